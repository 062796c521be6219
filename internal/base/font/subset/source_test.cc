#include "internal/base/font/subset/source.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::CmapTable;
using testing::Format4Subtable;
using testing::SimpleGlyph;

constexpr uint64_t kAnySize = uint64_t{1} << 40;

std::shared_ptr<SFNT> Parse(const FontTables& t) {
  auto f = ParseSFNTTables(t);
  EXPECT_TRUE(f.ok()) << f.error().Text();
  return f.ok() ? *f : nullptr;
}

FontTables Read(const std::vector<uint8_t>& file) {
  auto t = FileTables(Bytes(file), 0);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? *t : FontTables{};
}

std::vector<uint8_t> Subset(const FontTables& t, const sourceSubsetRequest& request, uint64_t bound = kAnySize) {
  const auto font = Parse(t);
  return font ? subsetSourceSFNTTables(*font, font->Tables, &request, bound) : std::vector<uint8_t>{};
}

sourceSubsetRequest Chars(std::initializer_list<int32_t> chars) {
  sourceSubsetRequest r;
  r.characters = chars;
  return r;
}

// The xMin of every simple glyph, which names its source glyph in the
// ten-glyph fixture; 100 for a composite, -1 for an empty glyph.
std::vector<int> Glyphs(const FontTables& t) {
  std::vector<int> out;
  const uint16_t n = U16(t.at("maxp").data() + 4);
  for (uint16_t g = 0; g < n; ++g) {
    auto d = trueTypeGlyphData(t, g).value();
    out.push_back(d.empty() ? -1 : I16(d.data()) < 0 ? 100 : I16(d.data() + 2));
  }
  return out;
}

// A single substitution 1 -> 7 in an otherwise empty GSUB.
Bytes SubstituteOneBySeven() {
  return testing::Builder()
      .u16(1).u16(0).u16(10).u16(12).u16(14).u16(0).u16(0)
      .u16(1).u16(4)                                   // one lookup at 4 from the list
      .u16(1).u16(0).u16(1).u16(8)                     // single substitution, one subtable
      .u16(1).u16(6).u16(6).u16(1).u16(1).u16(1)       // format 1, delta 6, coverage {1}
      .done();
}

TEST(SourceSubset, CompactOnlyWithoutLayoutAndGlyphNumbers) {
  const auto plain = testing::TenGlyphTrueType();
  {
    // Characters only, no layout tables: renumbered, composite parts last.
    const FontTables r = Read(Subset(plain, Chars({'A' + 3, 'A' + 9, 'Z'})));
    EXPECT_EQ(Glyphs(r), (std::vector<int>{0, 3, 100, 4, 2}));
    const auto sub = Parse(r);
    EXPECT_EQ(sub->GlyphIndex('A' + 3), 1);
    EXPECT_EQ(sub->GlyphIndex('A' + 9), 2);
  }
  {
    // The same request naming a glyph keeps every glyph number.
    sourceSubsetRequest request = Chars({'A' + 3, 'A' + 9});
    request.glyphs[5] = true;
    const FontTables r = Read(Subset(plain, request));
    EXPECT_EQ(Glyphs(r), (std::vector<int>{0, -1, 2, 3, 4, 5, -1, -1, -1, 100}));
    EXPECT_EQ(r.at("loca").size(), 22u);
  }
  for (const char* layout : {"GSUB", "GPOS", "GDEF", "kern", "MATH"}) {
    auto t = plain;
    t[layout] = std::string(layout) == "GSUB" ? SubstituteOneBySeven() : Bytes(std::vector<uint8_t>(8, 0));
    const FontTables r = Read(Subset(t, Chars({'A' + 1, 'A' + 3})));
    ASSERT_EQ(U16(r.at("maxp").data() + 4), 10) << layout;
    const std::vector<int> want = std::string(layout) == "GSUB" ? std::vector<int>{0, 1, -1, 3, -1, -1, -1, 7, -1, -1}
                                                                 : std::vector<int>{0, 1, -1, 3, -1, -1, -1, -1, -1, -1};
    EXPECT_EQ(Glyphs(r), want) << layout;
    EXPECT_EQ(r.count(layout), 1u) << layout;
  }
}

TEST(SourceSubset, CmapsMustAgree) {
  auto t = testing::TenGlyphTrueType();
  t["cmap"] = Bytes(CmapTable({{0, 3, Format4Subtable({{'x', 6}})}, {3, 1, Format4Subtable({{'x', 5}})}}));
  EXPECT_TRUE(Subset(t, Chars({'x'})).empty());
  t["cmap"] = Bytes(CmapTable({{0, 3, Format4Subtable({{'x', 5}})}, {3, 1, Format4Subtable({{'x', 5}, {'y', 6}})}}));
  EXPECT_FALSE(Subset(t, Chars({'x', 'y'})).empty());
}

TEST(SourceSubset, SymbolFontsLookUpTheirSymbolCmapsOnly) {
  auto t = testing::TenGlyphTrueType();
  t["cmap"] = Bytes(CmapTable({{1, 0, Format4Subtable({{'a', 8}, {'b', 7}})},
                               {3, 0, Format4Subtable({{0xF041, 2}, {'a', 3}})}}));
  t["GDEF"] = Bytes(std::vector<uint8_t>(8, 0));  // keep the numbering
  const FontTables r = Read(Subset(t, Chars({0xF041, 'a', 'b'})));
  EXPECT_EQ(Glyphs(r), (std::vector<int>{0, -1, 2, 3, -1, -1, -1, -1, -1, -1}));
  const auto sub = Parse(r);
  EXPECT_TRUE(sub->hasSymbolCmap);
  ASSERT_EQ(sub->cmaps.size(), 1u);
  EXPECT_EQ(sub->cmaps[0].lookup('a').first, 3);
  EXPECT_FALSE(sub->cmaps[0].lookup('b').second);
}

TEST(SourceSubset, KeptGlyphDataPaddingAndLocaFormat) {
  struct Case {
    std::vector<size_t> sizes;  // glyphs 1.., all kept
    size_t glyf;
    int16_t format;
  };
  const Case cases[] = {
      {{19, 20}, 40, 0},
      {{65535, 65535}, 131072, 1},
      {{65535, 65533}, 131070, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> bodies = {{}};
    sourceSubsetRequest request;
    for (size_t s : c.sizes) {
      request.glyphs[static_cast<uint16_t>(bodies.size())] = true;
      bodies.push_back(SimpleGlyph(s));
    }
    bodies.push_back(SimpleGlyph(40));  // one glyph left out
    auto t = testing::LongLocaTrueType(static_cast<uint16_t>(bodies.size()), CmapTable({{3, 1, Format4Subtable({})}}),
                                       bodies);
    const FontTables r = Read(Subset(t, request));
    EXPECT_EQ(r.at("glyf").size(), c.glyf);
    EXPECT_EQ(I16(r.at("head").data() + 50), c.format);
    EXPECT_EQ(r.at("loca").size(), (bodies.size() + 1) * (c.format == 0 ? 2 : 4));
    EXPECT_TRUE(trueTypeGlyphData(r, static_cast<uint16_t>(bodies.size() - 1)).value().empty());
  }
}

TEST(SourceSubset, NothingWhenTheSubsetCannotBeMade) {
  const auto plain = testing::TenGlyphTrueType();
  sourceSubsetRequest beyond;
  beyond.glyphs[10] = true;
  sourceSubsetRequest forbidden = Chars({'B'});
  forbidden.forbidSubset = true;
  auto noSubsetting = plain;
  std::vector<uint8_t> os2 = plain.at("OS/2").ToVector();
  PutU16(os2.data() + 8, 0x0100);
  noSubsetting["OS/2"] = Bytes(os2);
  auto brokenGSUB = plain;
  brokenGSUB["GSUB"] = Bytes(std::vector<uint8_t>{0, 2, 0, 0, 0, 10, 0, 12, 0, 14, 0, 0, 0, 0, 0, 0});
  auto bitmapOnly = testing::MinimalTrueType(3, CmapTable({{3, 1, Format4Subtable({{'A', 1}})}}));
  bitmapOnly["EBDT"] = Bytes(std::vector<uint8_t>(8, 0));
  auto unreadable = plain;
  std::vector<uint8_t> loca = plain.at("loca").ToVector();
  PutU16(loca.data() + 2 * 7, 0xFFFF);  // glyph 6 runs past glyf
  unreadable["loca"] = Bytes(loca);
  struct Case {
    const char* name;
    const FontTables& tables;
    sourceSubsetRequest request;
  };
  const Case cases[] = {
      {"glyph beyond the font", plain, beyond},
      {"forbidden", plain, forbidden},
      {"empty request", plain, sourceSubsetRequest{}},
      {"fsType 0x0100", noSubsetting, Chars({'B'})},
      {"GSUB not followed", brokenGSUB, Chars({'B'})},
      {"bitmaps without outlines", bitmapOnly, Chars({'A'})},
      {"unreadable glyph", unreadable, [] { sourceSubsetRequest r = Chars({'B'}); r.glyphs[1] = true; return r; }()},
  };
  for (const auto& c : cases) EXPECT_TRUE(Subset(c.tables, c.request).empty()) << c.name;
  const auto font = Parse(plain);
  EXPECT_TRUE(subsetSourceSFNTTables(*font, font->Tables, nullptr, kAnySize).empty());
  // The size bound: the subset must be strictly shorter.
  const auto whole = Subset(plain, Chars({'B'}));
  ASSERT_FALSE(whole.empty());
  EXPECT_TRUE(Subset(plain, Chars({'B'}), whole.size()).empty());
  EXPECT_EQ(Subset(plain, Chars({'B'}), whole.size() + 1), whole);
}

TEST(SourceSubset, VariationSequencesKeepTheirGlyphs) {
  auto t = testing::TenGlyphTrueType();
  t["cmap"] = Bytes(CmapTable({{0, 5, testing::Format14Subtable({{0xFE00, {}, {{'B', 6}}}, {0xFE01, {}, {{'B', 8}}}})},
                               {3, 1, Format4Subtable({{'B', 1}})}}));
  t["GDEF"] = Bytes(std::vector<uint8_t>(8, 0));
  const FontTables r = Read(Subset(t, Chars({'B', 0xFE00})));
  EXPECT_EQ(Glyphs(r), (std::vector<int>{0, 1, -1, -1, -1, -1, 6, -1, -1, -1}));
  const auto sub = Parse(r);
  EXPECT_TRUE(sub->HasCmapVariations());
}

testing::CFFSpec CIDSpec() {
  testing::CFFSpec s;
  s.strings = {"Adobe", "Identity"};
  s.top[1230] = {391, 392, 0};
  s.charset = testing::Charset0({10, 20, 30, 40});
  s.charstrings = {{14}, testing::T2().n(100).n(0).n(0).op(21).op(14).done(), testing::T2().n(200).n(0).n(0).op(21).op(14).done(),
                   testing::T2().n(300).n(0).n(0).op(21).op(14).done(), testing::T2().n(400).n(0).n(0).op(21).op(14).done()};
  s.fds = {{{}, {{20, {500}}}, {}}};
  s.fdselect = std::vector<uint8_t>{0, 0, 0, 0, 0, 0};
  return s;
}

// Whether glyph g of the subset's CFF table still has its outline program.
bool HasOutline(const FontTables& t, size_t g) {
  auto f = readType2Font(t.at("CFF ")).value();
  return f.chars[g].size() > 3;
}

TEST(SourceSubset, CFFGlyphsByNumberOrCID) {
  const auto t = testing::MinimalCFF(testing::BuildCFF(CIDSpec()), 5,
                                     CmapTable({{3, 1, Format4Subtable({{'A', 1}, {'B', 2}, {'C', 3}})}}));
  sourceSubsetRequest request = Chars({'A'});
  request.glyphs[3] = true;   // a glyph number
  request.glyphs[40] = true;  // CID 40 is glyph 4
  const FontTables r = Read(Subset(t, request));
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(U16(r.at("maxp").data() + 4), 5);
  for (size_t g = 1; g < 5; ++g) EXPECT_EQ(HasOutline(r, g), g != 2) << g;
  sourceSubsetRequest beyond;
  beyond.glyphs[5] = true;  // neither a glyph nor a CID
  EXPECT_TRUE(Subset(t, beyond).empty());
  // Characters only: the compact font.
  const FontTables compact = Read(Subset(t, Chars({'B'})));
  EXPECT_EQ(U16(compact.at("maxp").data() + 4), 2);
  EXPECT_EQ(Parse(compact)->GlyphIndex('B'), 1);
  EXPECT_EQ(testing::Sanitize(SerializeOTF(compact).value()), "");
}

}  // namespace
}  // namespace font
