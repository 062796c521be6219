#include "internal/base/font/sfnt/sfnt.h"

#include <gtest/gtest.h>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;
using testing::CmapRecord;
using testing::CmapTable;
using testing::MinimalTrueType;

std::vector<uint8_t> F4(const CharMap& m) { return *tryBuildCmapFormat4Subtable(0, &m, sortedCmapCodes(m).codes); }

std::vector<uint8_t> F12(std::vector<std::array<uint32_t, 3>> groups) {
  Builder b;
  b.u16(12).u16(0).u32(static_cast<uint32_t>(16 + 12 * groups.size())).u32(0).u32(static_cast<uint32_t>(groups.size()));
  for (const auto& g : groups) b.u32(g[0]).u32(g[1]).u32(g[2]);
  return b.take();
}

std::vector<uint8_t> F6(uint16_t first, std::vector<uint16_t> glyphs) {
  Builder b;
  b.u16(6).u16(static_cast<uint32_t>(10 + 2 * glyphs.size())).u16(0).u16(first).u16(static_cast<uint32_t>(glyphs.size()));
  for (auto g : glyphs) b.u16(g);
  return b.take();
}

std::shared_ptr<SFNT> Parse(const FontTables& t) {
  auto r = ParseSFNTTables(t);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : nullptr;
}

std::string Err(const FontTables& t) {
  auto r = ParseSFNTTables(t);
  return r.ok() ? "" : r.error().Text();
}

const std::vector<uint8_t> kCmap = CmapTable({{3, 1, F4({{0x41, 1}})}});

TEST(ParseSFNTTables, MetricsChecks) {
  EXPECT_EQ(Err(MinimalTrueType(5, kCmap)), "");
  struct Case {
    const char* name;
    std::function<void(FontTables&)> edit;
    std::string err;
  };
  auto set16 = [](FontTables& t, const char* tag, size_t at, uint16_t v) {
    auto b = t.at(tag).ToVector();
    PutU16(b.data() + at, v);
    t[tag] = Bytes(b);
  };
  auto resize = [](FontTables& t, const char* tag, size_t n) {
    auto b = t.at(tag).ToVector();
    b.resize(n);
    t[tag] = Bytes(b);
  };
  const std::vector<Case> cases = {
      {"head 53", [&](auto& t) { resize(t, "head", 53); }, "missing or truncated font metrics"},
      {"head 55", [&](auto& t) { resize(t, "head", 55); }, "missing or truncated font metrics"},
      {"maxp 5", [&](auto& t) { resize(t, "maxp", 5); }, "missing or truncated font metrics"},
      {"hhea 35", [&](auto& t) { resize(t, "hhea", 35); }, "missing or truncated font metrics"},
      {"upem 15", [&](auto& t) { set16(t, "head", 18, 15); }, "invalid font outlines or horizontal metrics"},
      {"upem 16", [&](auto& t) { set16(t, "head", 18, 16); }, ""},
      {"upem 16384", [&](auto& t) { set16(t, "head", 18, 16384); }, ""},
      {"upem 16385", [&](auto& t) { set16(t, "head", 18, 16385); }, "invalid font outlines or horizontal metrics"},
      {"no glyphs", [&](auto& t) { set16(t, "maxp", 4, 0); }, "invalid font outlines or horizontal metrics"},
      {"h > n", [&](auto& t) { set16(t, "hhea", 34, 6); }, "invalid font outlines or horizontal metrics"},
      {"h 0", [&](auto& t) { set16(t, "hhea", 34, 0); }, "invalid font outlines or horizontal metrics"},
      {"short hmtx", [&](auto& t) { resize(t, "hmtx", 19); }, "invalid font outlines or horizontal metrics"},
      {"exact hmtx", [&](auto& t) { set16(t, "hhea", 34, 2); resize(t, "hmtx", 4 * 2 + 2 * 3); }, ""},
      {"glyf and CFF", [&](auto& t) { t["CFF "] = Bytes(); }, "invalid font outlines or horizontal metrics"},
      {"CFF2 only", [&](auto& t) { t.erase("glyf"); t["CFF2"] = Bytes(); }, "invalid font outlines or horizontal metrics"},
      {"loca format 2", [&](auto& t) { set16(t, "head", 50, 2); }, "invalid glyph location table"},
      {"short loca", [&](auto& t) { resize(t, "loca", 11); }, "invalid glyph location table"},
      {"exact short loca", [&](auto& t) { resize(t, "loca", 12); }, ""},
      {"long loca too short", [&](auto& t) { set16(t, "head", 50, 1); }, "invalid glyph location table"},
      {"vhea short", [&](auto& t) { t["vhea"] = Bytes(std::vector<uint8_t>(35)); }, "truncated vertical metrics header"},
      {"vhea zero", [&](auto& t) { t["vhea"] = Bytes(std::vector<uint8_t>(36)); }, "invalid vertical metrics"},
      {"vmtx short",
       [&](auto& t) {
         std::vector<uint8_t> vhea(36);
         PutU16(vhea.data() + 34, 5);
         t["vhea"] = Bytes(vhea);
         t["vmtx"] = Bytes(std::vector<uint8_t>(19));
       },
       "invalid vertical metrics"},
      {"no cmap", [&](auto& t) { t.erase("cmap"); }, "missing or truncated cmap table"},
      {"cmap offset",
       [&](auto& t) {
         auto c = kCmap;
         PutU32(c.data() + 8, static_cast<uint32_t>(c.size() - 1));
         t["cmap"] = Bytes(c);
       },
       "invalid cmap subtable offset"},
      {"cmap format 7", [&](auto& t) { t["cmap"] = Bytes(CmapTable({{3, 1, {0, 7, 0, 0}}})); }, "unsupported cmap format 7"},
      {"glyph out of range f4", [&](auto& t) { t["cmap"] = Bytes(CmapTable({{3, 1, F4({{0x41, 5}})}})); },
       "cmap glyph index out of range"},
      {"glyph out of range f12", [&](auto& t) { t["cmap"] = Bytes(CmapTable({{3, 10, F12({{0x10000, 0x10004, 1}})}})); },
       "cmap glyph index out of range"},
      {"glyph out of range f6", [&](auto& t) { t["cmap"] = Bytes(CmapTable({{1, 0, F6(0x20, {1, 5})}})); },
       "cmap glyph index out of range"},
  };
  for (const auto& c : cases) {
    auto t = MinimalTrueType(5, kCmap);
    c.edit(t);
    EXPECT_EQ(Err(t), c.err) << c.name;
  }
}

TEST(SFNT, AdvancesAndVerticalMetrics) {
  auto t = MinimalTrueType(5, kCmap);
  auto hhea = t.at("hhea").ToVector();
  PutU16(hhea.data() + 34, 2);
  t["hhea"] = Bytes(hhea);
  auto f = Parse(t);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GlyphAdvance(0), 500);
  EXPECT_EQ(f->GlyphAdvance(1), 510);
  EXPECT_EQ(f->GlyphAdvance(4), 510);  // past the long metrics: the last one
  EXPECT_EQ(f->GlyphAdvance(5), 0);
  EXPECT_EQ(f->vertical, 0);
  EXPECT_EQ(f->GlyphVerticalAdvance(3), 1000);
  EXPECT_EQ(f->GlyphVerticalAdvance(9), 1000);

  std::vector<uint8_t> vhea(36), vmtx = {0x03, 0xE8, 0, 0, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  PutU16(vhea.data() + 34, 2);
  t["vhea"] = Bytes(vhea);
  t["vmtx"] = Bytes(vmtx);
  f = Parse(t);
  EXPECT_EQ(f->GlyphVerticalAdvance(0), 1000);
  EXPECT_EQ(f->GlyphVerticalAdvance(4), 1024);
  EXPECT_EQ(f->GlyphVerticalAdvance(5), 0);

  // hhea 800/-200/0; win 900/300; USE_TYPO_METRICS with a zero typo descender.
  auto withOS2 = [&](bool typo, int16_t typoDescender) {
    auto os2 = BuildOS2TableWithMetrics(700, typoDescender);
    PutU16(os2.data() + 74, 900);
    PutU16(os2.data() + 76, 300);
    PutU16(os2.data() + 62, typo ? 0xC0 : 0x40);
    auto u = t;
    u["OS/2"] = Bytes(os2);
    return Parse(u)->VerticalMetrics();
  };
  EXPECT_EQ(Parse(t)->VerticalMetrics(), (VMetrics{800, 200, 0}));
  EXPECT_EQ(withOS2(false, -100), (VMetrics{900, 300, 0}));
  EXPECT_EQ(withOS2(true, 0), (VMetrics{800, 200, 0}));
  EXPECT_EQ(withOS2(true, -100), (VMetrics{700, 100, 0}));
}

TEST(SFNT, CmapPriorityAndDuplicates) {
  const auto shared = F4({{0x41, 1}, {0x42, 2}});
  auto f = Parse(MinimalTrueType(5, CmapTable({{3, 1, shared}, {0, 3, shared}, {1, 0, F6(0x41, {3, 3, 3})}})));
  ASSERT_EQ(f->cmaps.size(), 3u);
  EXPECT_EQ(f->cmaps[0].platform, 3);
  EXPECT_FALSE(f->cmaps[0].duplicate);
  EXPECT_EQ(f->cmaps[1].platform, 0);
  EXPECT_TRUE(f->cmaps[1].duplicate);
  EXPECT_EQ(f->cmaps[0].sub.get(), f->cmaps[1].sub.get());
  EXPECT_TRUE(f->hasUnicodeCmap);
  EXPECT_EQ(f->GlyphIndex(0x41), 1);
  EXPECT_EQ(f->GlyphIndex(0x43), 0);  // the Macintosh subtable is not consulted

  // Symbol and Macintosh only: both are consulted, symbol first.
  auto s = Parse(MinimalTrueType(5, CmapTable({{1, 0, F6(0x41, {3, 3, 3})}, {3, 0, F4({{0x41, 1}})}})));
  EXPECT_FALSE(s->hasUnicodeCmap);
  EXPECT_TRUE(s->hasSymbolCmap);
  EXPECT_EQ(s->GlyphIndex(0x41), 1);
  EXPECT_EQ(s->GlyphIndex(0x43), 3);

  // A format 12 group from glyph 0 maps its first character to nothing, so
  // the lookup falls through to the BMP subtable.
  auto z = Parse(MinimalTrueType(5, CmapTable({{3, 1, F4({{0x41, 4}})}, {3, 10, F12({{0x41, 0x43, 0}})}})));
  EXPECT_EQ(z->GlyphIndex(0x41), 4);
  EXPECT_EQ(z->GlyphIndex(0x42), 1);
  EXPECT_EQ(z->cmaps[0].sub->entries, 2u);

  // Surrogates and values past Unicode never come from format 12 groups.
  auto g = Parse(MinimalTrueType(5, CmapTable({{3, 10, F12({{0xD7FE, 0xD801, 1}, {0x10FFFF, 0x110001, 2}})}})));
  EXPECT_EQ(g->GlyphIndex(0xD7FF), 2);
  EXPECT_EQ(g->GlyphIndex(0xD800), 0);
  EXPECT_EQ(g->GlyphIndex(0x10FFFF), 2);
  EXPECT_EQ(g->GlyphIndex(0x110000), 0);
  EXPECT_EQ(g->GlyphIndex(-1), 0);
}

TEST(SFNT, OverlappingFormat4UsesTheGeneralReader) {
  // Two segments 0x41-0x45 and 0x43-0x48: not the direct form.
  Builder b;
  b.u16(4).u16(16 + 8 * 3).u16(0).u16(6).u16(0).u16(0).u16(0);
  b.u16(0x45).u16(0x48).u16(0xFFFF).u16(0);
  b.u16(0x41).u16(0x43).u16(0xFFFF);
  b.u16(static_cast<uint16_t>(1 - 0x41)).u16(static_cast<uint16_t>(2 - 0x43)).u16(1);
  b.u16(0).u16(0).u16(0);
  auto f = Parse(MinimalTrueType(10, CmapTable({{3, 1, b.take()}})));
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->cmaps[0].sub->format4);
  EXPECT_EQ(f->GlyphIndex(0x41), 1);
  EXPECT_EQ(f->GlyphIndex(0x44), 3);  // the later segment wins
  EXPECT_EQ(f->GlyphIndex(0x48), 7);
}

TEST(format12GroupMaxGID, ClippedAndSurrogates) {
  EXPECT_EQ(format12GroupMaxGID(0x41, 0x43, 5), (std::pair<uint32_t, bool>{7, true}));
  EXPECT_EQ(format12GroupMaxGID(0x41, 0x41, 0), (std::pair<uint32_t, bool>{0, false}));
  EXPECT_EQ(format12GroupMaxGID(0x100, 0x200, 0xFFF0), (std::pair<uint32_t, bool>{0xFFFF, true}));
  EXPECT_EQ(format12GroupMaxGID(0xD000, 0xD900, 1), (std::pair<uint32_t, bool>{1 + 0x7FF, true}));
  EXPECT_EQ(format12GroupMaxGID(0xD800, 0xD900, 1), (std::pair<uint32_t, bool>{0, false}));
  EXPECT_EQ(format12GroupMaxGID(0x43, 0x41, 1), (std::pair<uint32_t, bool>{0, false}));
}

TEST(SFNTName, FirstNonEmptyInTableOrder) {
  auto name = Builder().u16(0).u16(3).u16(6 + 36);
  name.u16(3).u16(1).u16(0x409).u16(4).u16(4).u16(0);  // "Fu" full name
  name.u16(1).u16(0).u16(0).u16(6).u16(3).u16(4);      // Mac Roman PostScript name
  name.u16(3).u16(1).u16(0x409).u16(1).u16(0).u16(0);  // empty family
  name.u16('F').u16('u').str("P\x80S");
  FontTables t{{"name", name.done()}};
  EXPECT_EQ(SFNTName(t, {6, 4, 1}), "P\xC3\x84S");
  EXPECT_EQ(SFNTName(t, {1, 4}), "Fu");
  EXPECT_EQ(SFNTName(t, {3}), "");
  EXPECT_EQ(SFNTName(FontTables{}, {6}), "");
}

// Parsed fonts and table maps keep the bytes they view alive: the caller
// may drop its own (the sanitizer build would report a read after free).
TEST(SFNT, ViewsOwnTheirBytes) {
  std::shared_ptr<SFNT> f;
  FontTables tables;
  {
    const Bytes file(SerializeOTF(MinimalTrueType(5, kCmap)).value());
    f = ParseSFNT(file).value();
    tables = FileTables(file, 0).value();
  }
  EXPECT_EQ(f->GlyphIndex(0x41), 1);
  EXPECT_EQ(f->GlyphAdvance(2), 520);
  EXPECT_EQ(f->glyphCharacters(1), std::vector<int32_t>{0x41});
  EXPECT_EQ(U16(tables.at("maxp").data() + 4), 5);
}

TEST(SFNT, WriteAndCIDMapOfTrueType) {
  auto t = MinimalTrueType(3, kCmap);
  auto f = Parse(t);
  EXPECT_EQ(f->Write(), SerializeOTF(t).value());
  EXPECT_FALSE(f->CFFCIDToGID().has_value());
}

}  // namespace
}  // namespace font
