#include "internal/base/font/repair/repair.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/cmap/cmap_read.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::T2;
using Program = std::vector<uint8_t>;

// A small TrueType font with every table a repair looks at.
FontTables Complete(uint16_t glyphs = 4) {
  CharMap chars = {{'A', 1}, {'B', 2}};
  FontTables t = testing::MinimalTrueType(glyphs, BuildCmapTable(glyphs, &chars));
  t["OS/2"] = Bytes(BuildOS2TableWithMetrics(800, -200));
  t["name"] = Bytes(buildNameTable());
  t["post"] = Bytes(BuildPostTable());
  return t;
}

Bytes Write(const FontTables& t) { return Bytes(SerializeOTF(t).value()); }

FontTables Read(const Bytes& font) { return FileTables(font, 0).value(); }

// Whether FreeType opens the font and loads its last glyph.
bool FreeTypeOpens(const Bytes& font) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face face;
  bool ok = FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face) == 0;
  if (ok) {
    ok = FT_Load_Glyph(face, static_cast<FT_UInt>(face->num_glyphs - 1), FT_LOAD_NO_SCALE) == 0;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return ok;
}

// Every repair that changes a font must leave one that our parser and
// FreeType open.
FontRepair Fix(const Bytes& font, bool packed = false) {
  auto r = FixDataAggressive(font, packed, true);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  if (r.ok() && r->changed) {
    auto parsed = ParseSFNT(r->data);
    EXPECT_TRUE(parsed.ok()) << parsed.error().Text();
    EXPECT_TRUE(FreeTypeOpens(r->data));
  }
  return r.ok() ? *r : FontRepair{};
}

Bytes With(FontTables t, const std::string& tag, Program bytes) {
  t[tag] = Bytes(std::move(bytes));
  return Write(t);
}

TEST(FixData, WellFormedFontsStayUnlessPacked) {
  const Bytes font = Write(Complete());
  auto native = FixDataForNative(font, true);
  ASSERT_TRUE(native.ok()) << native.error().Text();
  EXPECT_FALSE(native->changed);
  EXPECT_EQ(native->data.data(), font.data());
  EXPECT_FALSE(native->cmapUnusable);

  const FontRepair packed = Fix(font, true);
  EXPECT_TRUE(packed.changed);
  ASSERT_TRUE(packed.characters.has_value());
  EXPECT_EQ(packed.characters->at('A'), 1);
  EXPECT_EQ(packed.characters->at(0xF0000 + 3), 3);
  EXPECT_EQ(packed.characters->size(), 6u);
  const auto map = ParseCmapMappings(TableOf(Read(packed.data), "cmap").span());
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at(0xF0002), 2);
  EXPECT_EQ(map->at('B'), 2);
}

TEST(FixData, SignaturesAndBareCFF) {
  const Program ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
  for (const Program& p : {ttc, Program{1, 2, 3}, Program{'w', 'O', 'F', 'F', 0, 0}}) {
    const Bytes b(p);
    auto a = FixDataAggressive(b, true, true);
    auto n = FixDataForNative(b, true);
    ASSERT_TRUE(a.ok() && n.ok());
    EXPECT_FALSE(a->changed || n->changed);
    auto pdf = NormalizePDFProgram(b);
    ASSERT_TRUE(pdf.ok());
    EXPECT_FALSE(pdf->changed);
  }
  testing::CFFSpec s;
  s.charstrings = {T2().op(14).done(), T2().n(10).n(0).op(21).n(100).op(6).op(14).done()};
  s.priv = cffDict{{20, {500}}};
  s.charset = testing::Charset0({34});  // "A"
  const Bytes cff(testing::BuildCFF(s));
  auto a = FixDataAggressive(cff, false, false);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_TRUE(a->changed);
  EXPECT_TRUE(a->cmapUnusable);
  ASSERT_TRUE(a->characters.has_value());
  EXPECT_EQ(a->characters->at('A'), 1);
  EXPECT_EQ(a->characters->at(0xF0001), 1);
  EXPECT_TRUE(ParseSFNT(a->data).ok());
  auto n = FixDataForNative(cff, false);
  ASSERT_TRUE(n.ok());
  EXPECT_TRUE(n->changed && n->cmapUnusable);
  EXPECT_FALSE(n->characters.has_value());
}

// The glyph-location format of a font's head.
uint16_t LocFormat(const Bytes& font) { return U16(TableOf(Read(font), "head").data() + 50); }

TEST(FixData, DamagedHeadKeepsGlyphLocations) {
  // A font with long loca: glyph 1 is one point at (10, 10).
  FontTables t = Complete();
  Program glyph = {0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 1, 0, 10, 0, 10, 0};
  t["glyf"] = Bytes(glyph);
  testing::Builder loca;
  for (uint32_t v : {0u, 0u, 20u, 20u, 20u}) loca.u32(v);
  t["loca"] = loca.done();
  Program head = buildHeadTable(1000);
  PutU16(head.data() + 50, 1);
  struct Case {
    std::string name;
    std::optional<Program> head;
  };
  Program small = head;
  PutU16(small.data() + 18, 10);
  const std::vector<Case> cases = {{"units 10", small}, {"short head", Program(head.begin(), head.begin() + 40)},
                                   {"no head", std::nullopt}};
  for (const auto& c : cases) {
    FontTables damaged = t;
    if (c.head) {
      damaged["head"] = Bytes(*c.head);
    } else {
      damaged.erase("head");
    }
    const FontRepair r = Fix(Write(damaged));
    ASSERT_TRUE(r.changed) << c.name;
    const FontTables fixed = Read(r.data);
    EXPECT_EQ(U16(TableOf(fixed, "head").data() + 18), 1000) << c.name;
    EXPECT_EQ(LocFormat(r.data), 1) << c.name;
    auto parsed = ParseSFNT(r.data);
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().Text();
    EXPECT_EQ(parsed.value()->UnitsPerEm(), 1000);
  }
}

TEST(FixData, TableRepairs) {
  // No maxp, short loca of 202 bytes: 100 glyphs and the fixed maxp body.
  FontTables noMaxp = Complete();
  noMaxp.erase("maxp");
  noMaxp["loca"] = Bytes(Program(202, 0));
  noMaxp["hmtx"] = Bytes(Program(400, 0));
  noMaxp["hhea"] = Bytes(buildHheaTableForUnits(100, 1000, 1000));
  FontRepair r = Fix(Write(noMaxp));
  ASSERT_TRUE(r.changed);
  Program maxp = {0, 1, 0, 0, 0, 100, 4, 0, 1, 0, 8, 0, 2, 0, 0, 2, 1, 0, 1, 0, 1, 0, 0, 64, 4, 0, 16, 0, 0, 64, 0, 16};
  EXPECT_EQ(TableOf(Read(r.data), "maxp").ToVector(), maxp);

  // hmtx 8 bytes too long is cut.
  FontTables longer = Complete();
  Program hmtx = TableOf(longer, "hmtx").ToVector();
  hmtx.resize(hmtx.size() + 8, 7);
  r = Fix(With(longer, "hmtx", hmtx));
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(TableOf(Read(r.data), "hmtx").size(), 16u);

  // OS/2 version 1 padded with zeros to 96 bytes is cut to 86; a non-zero
  // byte there keeps it.
  Program os2 = BuildOS2TableWithMetrics(800, -200);
  PutU16(os2.data(), 1);
  std::fill(os2.begin() + 86, os2.end(), 0);
  r = Fix(With(Complete(), "OS/2", os2));
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(TableOf(Read(r.data), "OS/2").size(), 86u);
  os2[90] = 1;
  r = Fix(With(Complete(), "OS/2", os2));
  EXPECT_FALSE(r.changed);

  // Missing OS/2, name and post come back generated; hhea's metrics feed OS/2.
  FontTables bare = Complete();
  bare.erase("OS/2");
  bare.erase("name");
  bare.erase("post");
  r = Fix(Write(bare));
  ASSERT_TRUE(r.changed);
  const FontTables fixed = Read(r.data);
  EXPECT_EQ(TableOf(fixed, "OS/2").ToVector(), BuildOS2TableWithMetrics(800, -200));
  EXPECT_EQ(TableOf(fixed, "name").ToVector(), buildNameTable());
  EXPECT_EQ(TableOf(fixed, "post").ToVector(), BuildPostTable());

  // Without hhea and hmtx: advances of half an em for every glyph.
  FontTables noMetrics = Complete();
  noMetrics.erase("hhea");
  noMetrics.erase("hmtx");
  r = Fix(Write(noMetrics));
  ASSERT_TRUE(r.changed);
  const FontTables metrics = Read(r.data);
  EXPECT_EQ(TableOf(metrics, "hmtx").ToVector(), buildHmtxTable(std::vector<uint16_t>(4, 500)));
  EXPECT_EQ(TableOf(metrics, "hhea").ToVector(), buildHheaTableForUnits(4, 1000, 500));
  EXPECT_TRUE(ParseSFNT(r.data).ok());

  // A name table without family or PostScript names is replaced only when
  // names are repaired.
  const Bytes nameless = With(Complete(), "name", {0, 0, 0, 0, 0, 6});
  auto plain = FixDataAggressive(nameless, false, false);
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->changed);
  r = Fix(nameless);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(TableOf(Read(r.data), "name").ToVector(), buildNameTable());
}

TEST(FixData, UnusableCmap) {
  // A cmap with only a Macintosh format 6 subtable is unusable: the native
  // repair replaces it with a usable (empty) one; the aggressive one without
  // the packed flag leaves it.
  Program f6 = {0, 6, 0, 14, 0, 0, 0, 'A', 0, 2, 0, 1, 0, 2};
  const Bytes font = With(Complete(), "cmap", testing::CmapTable({{1, 0, f6}}));
  auto native = FixDataForNative(font, true);
  ASSERT_TRUE(native.ok()) << native.error().Text();
  EXPECT_TRUE(native->changed);
  EXPECT_TRUE(native->cmapUnusable);
  const auto cmap = TableOf(Read(native->data), "cmap");
  EXPECT_TRUE(hasUsableCmap(cmap.span()));
  auto aggressive = FixDataAggressive(font, false, true);
  ASSERT_TRUE(aggressive.ok());
  EXPECT_FALSE(aggressive->changed);
  EXPECT_TRUE(aggressive->cmapUnusable);
}

TEST(FixData, PaddingAndDirectory) {
  FontTables t = Complete();
  t["zzzz"] = Bytes(Program{1, 2, 3, 4, 5, 6});  // the last table needs two bytes of padding
  const Bytes whole = Write(t);
  const FontRepair same = Fix(whole);
  EXPECT_FALSE(same.changed);
  const Bytes short1 = Bytes::Copy(whole.span().first(whole.size() - 1));
  EXPECT_TRUE(Fix(short1).changed);
  // A record beyond the data is dropped.
  const Bytes cut = Bytes::Copy(whole.span().first(whole.size() - 8));
  const FontRepair r = Fix(cut);
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(Read(r.data).count("zzzz"), 0u);
}

TEST(FixData, CFFFonts) {
  testing::CFFSpec s;
  s.charstrings = {T2().op(14).done(), T2().n(10).n(0).op(21).n(100).op(6).op(14).done()};
  s.priv = cffDict{{20, {500}}};
  FontTables t;
  t["CFF "] = Bytes(testing::BuildCFF(s));
  t["head"] = Bytes(buildHeadTable(1000));
  t["hhea"] = Bytes(buildHheaTableForUnits(2, 1000, 500));
  t["hmtx"] = Bytes(buildHmtxTable(std::vector<uint16_t>{500, 500}));
  t["maxp"] = Bytes(buildCFFMaxpTable(2));
  t["OS/2"] = Bytes(BuildOS2TableWithMetrics(800, -200));
  t["name"] = Bytes(buildNameTable());
  CharMap chars = {{'A', 1}};
  t["cmap"] = Bytes(BuildCmapTable(2, &chars));
  t["post"] = Bytes(BuildPostTable());
  EXPECT_FALSE(Fix(Write(t)).changed);

  // post 1.0 in a CFF font becomes the generated 3.0.
  Program post = BuildPostTable();
  PutU32(post.data(), 0x00010000);
  FontRepair r = Fix(With(t, "post", post));
  ASSERT_TRUE(r.changed);
  EXPECT_EQ(TableOf(Read(r.data), "post").ToVector(), BuildPostTable());

  // A TrueType maxp in a CFF font, and no hmtx: CFF widths.
  FontTables bad = t;
  bad["maxp"] = Bytes(testing::MinimalTrueType(2, {}).at("maxp"));
  bad.erase("hmtx");
  r = Fix(Write(bad));
  ASSERT_TRUE(r.changed);
  const FontTables fixed = Read(r.data);
  EXPECT_EQ(TableOf(fixed, "maxp").ToVector(), buildCFFMaxpTable(2));
  EXPECT_EQ(TableOf(fixed, "hmtx").ToVector(), buildHmtxTable(std::vector<uint16_t>{500, 500}));
  EXPECT_TRUE(ParseSFNT(r.data).ok());
}

TEST(InferNumbers, GlyphsAndUnits) {
  struct Case {
    std::string name;
    FontTables tables;
    bool headValid;
    uint32_t want;
  };
  Program longHead = buildHeadTable(1000);
  PutU16(longHead.data() + 50, 1);
  Program hhea = buildHheaTableForUnits(3, 1000, 500);
  const std::vector<Case> cases = {
      {"short loca", {{"head", Bytes(buildHeadTable(1000))}, {"loca", Bytes(Program(202, 0))}}, true, 100},
      {"long loca", {{"head", Bytes(longHead)}, {"loca", Bytes(Program(404, 0))}}, true, 100},
      {"head not trusted", {{"head", Bytes(buildHeadTable(1000))}, {"loca", Bytes(Program(202, 0))}}, false, 0},
      {"metrics", {{"hhea", Bytes(hhea)}, {"hmtx", Bytes(Program(16, 0))}}, false, 5},
      {"short hmtx", {{"hhea", Bytes(hhea)}, {"hmtx", Bytes(Program(8, 0))}}, false, 3},
      {"hmtx only", {{"hmtx", Bytes(Program(40, 0))}}, false, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(inferTrueTypeNumGlyphs(c.tables, c.headValid), c.want) << c.name;

  testing::CFFSpec s;
  s.top[1207] = {0.0005, 0, 0, 0.0005, 0, 0};
  s.charstrings = {T2().op(14).done()};
  EXPECT_EQ(inferCFFUnitsPerEm(testing::BuildCFF(s)), 2000);
  s.top[1207] = {0, 0, 0, 0, 0, 0};
  EXPECT_EQ(inferCFFUnitsPerEm(testing::BuildCFF(s)), 0);
  EXPECT_EQ(inferCFFUnitsPerEm(Program{1, 0, 9}), 0);
}

// The bytes of a font with its numTables field set to `n`.
Bytes WithCount(const Bytes& font, uint16_t n) {
  Program p = font.ToVector();
  PutU16(p.data() + 4, n);
  return Bytes(std::move(p));
}

TEST(NormalizePDFProgram, DirectoryCounts) {
  FontTables t = Complete();  // 10 tables
  ASSERT_EQ(t.size(), 10u);
  const Bytes font = Write(t);
  ASSERT_EQ(U32(font.data() + 12 + 8), 172u);  // the first table right after the directory
  auto fixed = NormalizePDFProgram(WithCount(font, 12));
  ASSERT_TRUE(fixed.ok()) << fixed.error().Text();
  EXPECT_TRUE(fixed->changed);
  EXPECT_EQ(U16(fixed->data.data() + 4), 10);
  EXPECT_EQ(Read(fixed->data).size(), 10u);

  Program printable = WithCount(font, 12).ToVector();
  std::memcpy(printable.data() + 12 + 16 * 11, "abcd", 4);
  EXPECT_EQ(NormalizePDFProgram(Bytes(printable)).error().Text(), "ambiguous PDF font table count");
  // A table that starts inside the directory gap.
  Program overlap = font.ToVector();
  PutU32(overlap.data() + 12 + 8, 170);
  EXPECT_EQ(NormalizePDFProgram(Bytes(overlap)).error().Text(), "ambiguous PDF font directory overlap");
  EXPECT_EQ(NormalizePDFProgram(WithCount(font, 0)).error().Text(), "unrecoverable PDF font directory size");
  EXPECT_EQ(NormalizePDFProgram(WithCount(font, 4000)).error().Text(), "unrecoverable PDF font directory size");
  auto same = NormalizePDFProgram(font);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->changed);
}

TEST(NormalizePDFProgram, LongTables) {
  struct Case {
    std::string tag;
    Program table;
    size_t want;
  };
  Program head = buildHeadTable(1000);
  head.resize(56);
  Program hhea = buildHheaTableForUnits(4, 1000, 500);
  hhea.resize(38);
  Program maxp = TableOf(Complete(), "maxp").ToVector();
  maxp.resize(34);
  Program post = BuildPostTable();
  post.resize(40);
  const std::vector<Case> cases = {
      {"head", head, 54}, {"hhea", hhea, 36}, {"maxp", maxp, 32}, {"post", post, 32}, {"cvt ", {0, 4, 0}, 2},
  };
  for (const auto& c : cases) {
    auto r = NormalizePDFProgram(With(Complete(), c.tag, c.table));
    ASSERT_TRUE(r.ok()) << c.tag;
    EXPECT_TRUE(r->changed) << c.tag;
    EXPECT_EQ(TableOf(Read(r->data), c.tag).size(), c.want) << c.tag;
  }
  auto odd = NormalizePDFProgram(With(Complete(), "cvt ", {0, 4, 1}));
  ASSERT_TRUE(odd.ok());
  EXPECT_FALSE(odd->changed);
}

TEST(NormalizePDFProgram, CFFFrames) {
  testing::CFFSpec s;
  s.charstrings = {T2().op(14).done(), T2().n(10).n(0).op(21).n(100).op(6).op(14).done()};
  const Bytes cff(testing::BuildCFF(s));
  // Only CFF, cmap and name: the CFF is wrapped.
  FontTables only{{"CFF ", cff}, {"cmap", Bytes(BuildCmapTable(2, nullptr))}, {"name", Bytes(buildNameTable())}};
  auto r = NormalizePDFProgram(Write(only));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(Read(r->data).size(), 9u);

  // A TrueType maxp over a CFF of as many glyphs: the maxp becomes 0.5.
  FontTables t = only;
  t["head"] = Bytes(buildHeadTable(1000));
  t["maxp"] = Bytes(testing::MinimalTrueType(2, {}).at("maxp"));
  r = NormalizePDFProgram(Write(t));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_TRUE(r->changed);
  EXPECT_EQ(TableOf(Read(r->data), "maxp").ToVector(), buildCFFMaxpTable(2));
  EXPECT_EQ(TableOf(Read(r->data), "cmap"), TableOf(t, "cmap"));

  // Other glyph counts: wrapped when the units agree, an error otherwise.
  t["maxp"] = Bytes(testing::MinimalTrueType(5, {}).at("maxp"));
  r = NormalizePDFProgram(Write(t));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(Read(r->data).size(), 9u);
  t["head"] = Bytes(buildHeadTable(2048));
  EXPECT_EQ(NormalizePDFProgram(Write(t)).error().Text(), "CFF and SFNT design units differ");
}

}  // namespace
}  // namespace font
