#include "internal/base/font/uvs/cmap_variations.h"

#include <gtest/gtest.h>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::Builder;
using testing::CmapTable;

using Record = testing::UVSTestRecord;

std::vector<uint8_t> Format14(const std::vector<Record>& records) { return testing::Format14Subtable(records); }

std::vector<uint8_t> Format4() {
  // One segment 'A' (65) -> glyph 1, and the terminator.
  return Builder().u16(4).u16(32).u16(0).u16(4).u16(4).u16(1).u16(0)
      .u16(65).u16(0xFFFF).u16(0).u16(65).u16(0xFFFF).u16(0xFFC0).u16(1).u16(0).u16(0).take();
}

Bytes Cmap(const std::vector<Record>& records, uint16_t platform = 0, uint16_t encoding = 5) {
  return Bytes(CmapTable({{3, 1, Format4()}, {platform, encoding, Format14(records)}}));
}

std::vector<Record> Parsed(const std::vector<uint8_t>& sub) {
  std::vector<Record> out;
  for (size_t i = 0; i < U32(sub.data() + 6); ++i) {
    auto r = readUVSRecord(sub, i);
    EXPECT_TRUE(r.ok());
    if (r.ok()) out.push_back({r->selector, r->defaults, r->mappings});
  }
  return out;
}

TEST(CmapVariations, ExtractionChecksWhereTheSubtableSits) {
  const std::vector<Record> one = {{0xFE00, {{0x4E00, 3}}, {}}};
  EXPECT_TRUE(extractCmapVariationSubtable(Cmap(one)).second);
  EXPECT_FALSE(extractCmapVariationSubtable(Cmap(one)).first.empty());
  // Under (3,10): invalid for subsetting, while the font still has variations.
  const Bytes windows = Cmap(one, 3, 10);
  EXPECT_FALSE(extractCmapVariationSubtable(windows).second);
  auto tables = testing::MinimalTrueType(3, windows.ToVector());
  EXPECT_TRUE(HasCmapVariations(Bytes(SerializeOTF(tables).value())));
  EXPECT_FALSE(HasCmapVariations(Bytes(SerializeOTF(testing::MinimalTrueType(3, CmapTable({{3, 1, Format4()}})))
                                           .value())));
  // Two format 14 subtables.
  const Bytes two(CmapTable({{0, 5, Format14(one)}, {0, 5, Format14({{0xFE01, {{0x4E00, 3}}, {}}})}}));
  EXPECT_FALSE(extractCmapVariationSubtable(two).second);
  // No format 14 subtable: valid, none.
  const auto none = extractCmapVariationSubtable(Bytes(CmapTable({{3, 1, Format4()}})));
  EXPECT_TRUE(none.second);
  EXPECT_TRUE(none.first.empty());
}

TEST(CmapVariations, MalformedRecordsAreInvalid) {
  const std::vector<std::vector<Record>> bad = {
      {{0xFE00, {{0xD7F0, 0x20}}, {}}},                  // range runs into the surrogates
      {{0xFE00, {}, {{0x4E00, 10}}}},                    // glyph equal to the glyph count
      {{0xFE01, {}, {{0x4E00, 1}}}, {0xFE00, {}, {{0x4E00, 1}}}},  // selectors out of order
      {{0xFE00, {{0x4E00, 5}}, {{0x4E02, 1}}}},          // mapping inside a default range
      {{0xFE00, {}, {{0x4E01, 1}, {0x4E00, 2}}}},        // mappings out of order
      {{0xD800, {{0x4E00, 0}}, {}}},                     // surrogate selector
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    KeepSet glyphs;
    const std::vector<int32_t> chars = {0xFE00, 0xFE01, 0x4E00, 0x4E01, 0x4E02};
    EXPECT_FALSE(subsetCmapVariations(Cmap(bad[i]), chars, glyphs, 10).valid) << i;
  }
  // A record offset pointing into the record array, and one past the end.
  for (uint32_t off : {12u, 4000u}) {
    auto sub = Format14({{0xFE00, {{0x4E00, 3}}, {}}});
    PutU32(sub.data() + 13, off);
    KeepSet glyphs;
    const std::vector<int32_t> chars = {0xFE00, 0x4E00};
    EXPECT_FALSE(subsetCmapVariationTable(sub, chars, glyphs, 10, false).valid) << off;
  }
}

TEST(CmapVariations, DefaultRangesRebuiltOverKeptCharacters) {
  std::vector<int32_t> chars;
  for (int32_t c = 0x4E00; c <= 0x4F2B; ++c) chars.push_back(c);
  const auto out = subsetCmapDefaultVariations({{0x4E00, 255}, {0x4F00, 255}}, chars);
  EXPECT_EQ(testing::Hex(out), "00 4e 00 ff 00 4f 00 2b");
  // Gaps start new ranges; characters outside every range are left out.
  const std::vector<int32_t> sparse = {0x41, 0x4E00, 0x4E01, 0x4E03, 0x5000};
  EXPECT_EQ(testing::Hex(subsetCmapDefaultVariations({{0x4E00, 10}}, sparse)), "00 4e 00 01 00 4e 03 00");
}

TEST(CmapVariations, SubsettingByCharacterAndByGlyph) {
  const std::vector<Record> records = {
      {0xFE00, {{0x4E00, 2}}, {{0x4E10, 5}, {0x4E11, 6}}},
      {0xE0100, {}, {{0x845B, 7}, {0x8FBB, 8}}},
  };
  const Bytes cmap = Cmap(records);
  {
    // By character: the record of the dropped selector U+FE00 goes whole,
    // although its characters are kept; a kept mapping adds its glyph.
    KeepSet glyphs{{0, true}};
    const std::vector<int32_t> chars = {0x4E00, 0x4E10, 0x845B, 0xE0100};
    const auto r = subsetCmapVariations(cmap, chars, glyphs, 10);
    ASSERT_TRUE(r.valid);
    ASSERT_TRUE(r.subtable);
    const auto parsed = Parsed(*r.subtable);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0].selector, 0xE0100u);
    EXPECT_TRUE(parsed[0].defaults.empty());
    ASSERT_EQ(parsed[0].mappings.size(), 1u);
    EXPECT_EQ(parsed[0].mappings[0].character, 0x845Bu);
    EXPECT_EQ(parsed[0].mappings[0].glyph, 7);
    EXPECT_TRUE(glyphs.count(7));
    EXPECT_EQ(U32(r.subtable->data() + 2), r.subtable->size());
  }
  {
    // By glyph: every record stays; a mapping whose character was dropped
    // stays for its kept glyph.
    KeepSet glyphs{{0, true}, {8, true}};
    const std::vector<int32_t> chars = {0x4E01};
    const auto r = subsetCmapVariationsForGlyphs(cmap, chars, glyphs, 10);
    ASSERT_TRUE(r.valid);
    ASSERT_TRUE(r.subtable);
    const auto parsed = Parsed(*r.subtable);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(testing::Hex(subsetCmapDefaultVariations(parsed[0].defaults, chars)), "00 4e 01 00");
    EXPECT_TRUE(parsed[0].mappings.empty());
    ASSERT_EQ(parsed[1].mappings.size(), 1u);
    EXPECT_EQ(parsed[1].mappings[0].character, 0x8FBBu);
  }
  {
    // Nothing kept: valid and none.
    KeepSet glyphs{{0, true}};
    const std::vector<int32_t> chars = {0x41};
    const auto r = subsetCmapVariations(cmap, chars, glyphs, 10);
    EXPECT_TRUE(r.valid);
    EXPECT_FALSE(r.subtable);
  }
}

TEST(CmapVariations, RemappingAndJoining) {
  const auto sub = Format14({{0xFE00, {{0x4E00, 2}}, {{0x4E10, 12}, {0x4E11, 3}}}});
  const auto r = remapCmapVariations(sub, {{12, 1}, {3, 2}});
  ASSERT_TRUE(r.valid);
  const auto parsed = Parsed(*r.subtable);
  EXPECT_EQ(parsed[0].mappings[0].glyph, 1);
  EXPECT_EQ(parsed[0].mappings[1].glyph, 2);
  EXPECT_FALSE(remapCmapVariations(sub, {{3, 2}}).valid);
  EXPECT_TRUE(remapCmapVariations({}, {}).valid);

  const CharMap m = {{0x41, 1}, {0x1F600, 2}};
  EXPECT_EQ(buildCmapWithVariations(3, &m, std::nullopt), BuildCmapTable(3, &m));
  const auto table = buildCmapWithVariations(3, &m, sub);
  // Records (0,3), (0,4), (0,5), (3,1), (3,10); the format 14 subtable intact.
  ASSERT_EQ(U16(table.data() + 2), 5);
  const std::pair<int, int> want[] = {{0, 3}, {0, 4}, {0, 5}, {3, 1}, {3, 10}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(U16(table.data() + 4 + 8 * i), want[i].first);
    EXPECT_EQ(U16(table.data() + 6 + 8 * i), want[i].second);
  }
  const uint32_t off = U32(table.data() + 4 + 8 * 2 + 4);
  EXPECT_EQ(std::vector<uint8_t>(table.begin() + off, table.begin() + off + sub.size()), sub);
  // The parsed font reads it back.
  auto font = ParseSFNTTables(testing::MinimalTrueType(3, table));
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_TRUE((*font)->HasCmapVariations());
  EXPECT_EQ((*font)->GlyphIndex(0x1F600), 2);
}

}  // namespace
}  // namespace font
