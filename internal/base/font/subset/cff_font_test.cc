#include "internal/base/font/subset/cff_font.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::CFFSpec;
using testing::CmapTable;
using testing::Format4Subtable;
using testing::T2;

// Glyphs: 1 "A" through a local subroutine, 2 "acute" through a global one,
// 3 "Aacute" as A + acute, 4 "B", 5 "C" with width 900. 'A' to 'E' map to
// glyphs 1 to 5.
CFFSpec NamedSpec() {
  CFFSpec s;
  s.subrs = {T2().n(100).n(0).op(21).n(50).n(50).op(5).op(11).done(), T2().n(10).n(10).op(21).op(11).done()};
  s.gsubrs = {{11}, T2().n(10).n(20).op(21).n(5).n(5).op(5).op(11).done()};
  s.charstrings = {{14},
                   T2().n(500).n(-107).op(10).op(14).done(),
                   T2().n(-106).op(29).op(14).done(),
                   T2().n(600).n(30).n(200).n(65).n(194).op(14).done(),
                   T2().n(-106).op(10).op(14).done(),
                   T2().n(900).n(0).n(0).op(21).op(14).done()};
  s.charset = testing::Charset0({34, 125, 173, 35, 36});
  s.priv = cffDict{{20, {300}}, {21, {100}}};
  return s;
}

FontTables NamedFont(std::vector<uint8_t> uvs = {}) {
  std::vector<testing::CmapRecord> records = {{3, 1, Format4Subtable({{'A', 1}, {'B', 2}, {'C', 3}, {'D', 4}, {'E', 5}})}};
  if (!uvs.empty()) records.insert(records.begin(), {0, 5, uvs});
  return testing::MinimalCFF(testing::BuildCFF(NamedSpec()), 6, CmapTable(records));
}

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

// Whether glyph g's program is the same in both CFF tables.
bool SameProgram(const Bytes& a, const Bytes& b, size_t g) {
  const auto fa = readType2Font(a).value(), fb = readType2Font(b).value();
  return std::equal(fa.chars[g].begin(), fa.chars[g].end(), fb.chars[g].begin(), fb.chars[g].end());
}

TEST(CFFVerticalOrigins, CompactedToTheOrder) {
  auto vorg = [](std::vector<std::pair<uint16_t, int16_t>> records) {
    testing::Builder b;
    b.u32(0x00010000).u16(880).u16(static_cast<uint32_t>(records.size()));
    for (auto [g, y] : records) b.u16(g).u16(static_cast<uint16_t>(y));
    return b.take();
  };
  auto out = compactCFFVerticalOrigins(vorg({{2, 700}, {5, 750}}), 10, {0, 5, 9});
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(testing::Hex(*out), "00 01 00 00 03 70 00 01 00 01 02 ee");
  struct Bad {
    std::vector<uint8_t> table;
    const char* error;
  };
  std::vector<uint8_t> version2 = vorg({});
  version2[1] = 2;
  std::vector<uint8_t> truncated = vorg({{2, 1}});
  truncated.pop_back();
  const Bad bad[] = {
      {{0, 1, 0}, "invalid CFF vertical origin header"},
      {version2, "invalid CFF vertical origin header"},
      {truncated, "truncated CFF vertical origins"},
      {vorg({{5, 1}, {2, 1}}), "invalid CFF vertical origin glyph"},
      {vorg({{5, 1}, {5, 1}}), "invalid CFF vertical origin glyph"},
      {vorg({{10, 1}}), "invalid CFF vertical origin glyph"},
  };
  for (const auto& b : bad) {
    auto r = compactCFFVerticalOrigins(b.table, 10, {0, 5});
    ASSERT_FALSE(r.ok()) << b.error;
    EXPECT_EQ(r.error().Text(), b.error);
  }
}

TEST(CompactCFFTables, RebuildsEveryGlyphNumberedTable) {
  auto t = NamedFont();
  std::vector<uint8_t> vhea(36, 0);
  PutU32(vhea.data(), 0x00011000);
  PutU16(vhea.data() + 34, 6);
  t["vhea"] = Bytes(vhea);
  testing::Builder vmtx;
  for (uint16_t g = 0; g < 6; ++g) vmtx.u16(1000 + g).u16(g);
  t["vmtx"] = vmtx.done();
  t["VORG"] = testing::Builder().u32(0x00010000).u16(880).u16(1).u16(4).u16(777).done();
  t["GSUB"] = Bytes(std::vector<uint8_t>(10, 0));
  const auto font = Parse(t);
  KeepSet keep{{4, true}, {3, true}};
  auto compacted = compactCFFDirect(t.at("CFF "), 6, keep);
  ASSERT_TRUE(compacted.ok()) << compacted.error().Text();
  EXPECT_EQ(compacted->order, (std::vector<uint16_t>{0, 1, 2, 3, 4}));  // the accent's parts joined
  auto out = compactCFFTables(*font, compacted->cff, compacted->order, nullptr, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables r = Read(*out);
  const auto sub = Parse(r);
  EXPECT_EQ(sub->NumGlyphs(), 5);
  EXPECT_EQ(U16(r.at("hhea").data() + 34), 5);
  EXPECT_EQ(r.at("hmtx").size(), 20u);
  EXPECT_EQ(sub->GlyphAdvance(4), 540);
  EXPECT_EQ(U16(r.at("vhea").data() + 34), 5);
  EXPECT_EQ(sub->GlyphVerticalAdvance(3), 1003);
  EXPECT_EQ(testing::Hex(r.at("VORG")), "00 01 00 00 03 70 00 01 00 04 03 09");
  EXPECT_EQ(r.at("maxp").size(), 6u);
  EXPECT_EQ(U32(r.at("post").data()), 0x00030000u);
  EXPECT_EQ(r.count("GSUB"), 0u);
  EXPECT_EQ(sub->GlyphIndex('D'), 4);
  EXPECT_EQ(sub->GlyphIndex('E'), 0);
  EXPECT_EQ(testing::Sanitize(*out), "");
  for (size_t n : {size_t{0}, size_t{65536}}) {
    auto bad = compactCFFTables(*font, compacted->cff, std::vector<uint16_t>(n, 0), nullptr, std::nullopt);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().Text(), "invalid compact CFF glyph count");
  }
}

TEST(SubsetCFFFont, KeepsNumbersAndCutsTheRest) {
  auto t = NamedFont();
  t["GSUB"] = Bytes(std::vector<uint8_t>{0, 1, 0, 0, 0, 10, 0, 12, 0, 14, 0, 0, 0, 0, 0, 0});
  t["GPOS"] = Bytes(std::vector<uint8_t>(12, 1));
  t["DSIG"] = Bytes(std::vector<uint8_t>(8, 1));
  const auto font = Parse(t);
  for (bool retain : {false, true}) {
    auto out = subsetCFFFont(*font, {}, retain);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    const FontTables r = Read(*out);
    const auto sub = Parse(r);
    EXPECT_EQ(sub->NumGlyphs(), 6);
    EXPECT_TRUE(SameProgram(r.at("CFF "), t.at("CFF "), 0));
    for (size_t g = 1; g < 6; ++g) EXPECT_FALSE(SameProgram(r.at("CFF "), t.at("CFF "), g)) << g;
    EXPECT_EQ(sub->GlyphIndex('A'), 0);
    EXPECT_EQ(r.count("DSIG"), 0u);
    EXPECT_EQ(r.count("GSUB"), retain ? 1u : 0u);
    EXPECT_EQ(r.count("GPOS"), retain ? 1u : 0u);
    if (retain) {
      EXPECT_EQ(r.at("GPOS"), t.at("GPOS"));
    }
  }
  auto out = subsetCFFFont(*font, {3}, false);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables r = Read(*out);
  for (size_t g : {1, 2, 3}) EXPECT_TRUE(SameProgram(r.at("CFF "), t.at("CFF "), g)) << g;
  const auto sub = Parse(r);
  EXPECT_EQ(sub->GlyphIndex('C'), 3);
  EXPECT_EQ(sub->GlyphIndex('A'), 1);  // the accent's base came along
  EXPECT_EQ(sub->GlyphIndex('D'), 0);
  auto bad = subsetCFFFont(*font, {6}, false);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "CFF glyph index out of range");
}

TEST(SubsetCFFFont, WholeFontWhenItCannotBeSubset) {
  auto unfollowable = NamedFont();
  unfollowable["GSUB"] = Bytes(std::vector<uint8_t>{0, 2, 0, 0, 0, 10, 0, 12, 0, 14, 0, 0, 0, 0, 0, 0});
  CFFSpec random = NamedSpec();
  random.charstrings[4] = T2().n(0).n(0).op(1223).op(21).op(14).done();  // random, then a move
  auto randomFont = testing::MinimalCFF(testing::BuildCFF(random), 6, NamedFont().at("cmap").ToVector());
  auto broken = NamedFont();
  broken["CFF "] = Bytes(std::vector<uint8_t>{1, 0, 4, 4, 0, 0});
  struct Case {
    FontTables tables;
    bool retain;
  };
  const Case cases[] = {{unfollowable, true}, {randomFont, false}, {broken, false}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto font = ParseSFNTTables(cases[i].tables);
    ASSERT_TRUE(font.ok()) << i << font.error().Text();
    auto out = subsetCFFFont(**font, {4}, cases[i].retain);
    ASSERT_TRUE(out.ok()) << i << out.error().Text();
    EXPECT_EQ(*out, SerializeOTF(cases[i].tables).value()) << i;
  }
}

// The glyph a variation sequence names is kept with its outline, although
// only the base character's glyph was asked for.
TEST(SubsetCFFFont, VariantGlyphsKeepTheirOutlines) {
  const auto t = NamedFont(testing::Format14Subtable({{0xFE00, {}, {{'D', 5}}}}));
  const auto font = Parse(t);
  ASSERT_TRUE(font->HasCmapVariations());
  auto out = subsetCFFFont(*font, {4}, true);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables r = Read(*out);
  EXPECT_TRUE(SameProgram(r.at("CFF "), t.at("CFF "), 5));
  EXPECT_FALSE(SameProgram(r.at("CFF "), t.at("CFF "), 1));
  const auto sub = Parse(r);
  EXPECT_TRUE(sub->HasCmapVariations());
  EXPECT_EQ(sub->GlyphIndex('D'), 4);
}

}  // namespace
}  // namespace font
