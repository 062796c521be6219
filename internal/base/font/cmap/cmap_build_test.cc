#include "internal/base/font/cmap/cmap_build.h"

#include <gtest/gtest.h>

#include <random>

#include "internal/base/font/cmap/cmap_read.h"
#include "internal/base/font/cmap/cmap_testing.h"
#include "internal/base/font/table/bytes.h"

namespace font {
namespace {

struct Rec {
  uint16_t platform, encoding;
  uint32_t offset;
  bool operator==(const Rec&) const = default;
};

std::vector<Rec> Records(const std::vector<uint8_t>& t) {
  std::vector<Rec> out;
  for (size_t i = 0; i < U16(t.data() + 2); ++i) {
    const uint8_t* r = t.data() + 4 + 8 * i;
    out.push_back({U16(r), U16(r + 2), U32(r + 4)});
  }
  return out;
}

std::map<int32_t, uint16_t> Sorted(const CharMap& m) { return {m.begin(), m.end()}; }

// The subtable of a record, read alone by the general readers.
CharMap ReadSub(const std::vector<uint8_t>& t, size_t record) {
  const auto sub = std::span<const uint8_t>(t).subspan(U32(t.data() + 4 + 8 * record + 4));
  CharMap m;
  if (U16(sub, 0) == 4) parseCmapFormat4(sub, m);
  if (U16(sub, 0) == 12) parseCmapFormat12(sub, m);
  return m;
}

TEST(BuildCmapTable, EmptyMap) {
  const CharMap empty;
  const auto t = BuildCmapTable(10, &empty);
  ASSERT_EQ(t.size(), 44u);
  EXPECT_EQ(Records(t), (std::vector<Rec>{{0, 3, 20}, {3, 1, 20}}));
  const std::vector<uint8_t> sub(t.begin() + 20, t.end());
  EXPECT_EQ(sub, (std::vector<uint8_t>{0, 4, 0, 24, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF,
                                       0, 1, 0, 0}));
}

TEST(BuildCmapTable, AbsentMapIsIdentity) {
  const auto t = BuildCmapTable(5, nullptr);
  EXPECT_EQ(Records(t).size(), 2u);
  const uint8_t* sub = t.data() + 20;
  EXPECT_EQ(U16(sub + 6), 4);      // two segments
  EXPECT_EQ(U16(sub + 14), 4);     // end
  EXPECT_EQ(U16(sub + 20), 0);     // start
  EXPECT_EQ(U16(sub + 24), 0);     // delta
  EXPECT_EQ(Sorted(ReadSub(t, 0)), (std::map<int32_t, uint16_t>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}));
}

TEST(BuildCmapTable, SupplementaryCodesAddFormat12) {
  const CharMap m{{0x41, 3}, {0x1F600, 4}};
  const auto t = BuildCmapTable(10, &m);
  const auto recs = Records(t);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0].platform * 100 + recs[0].encoding, 3);
  EXPECT_EQ(recs[1].platform * 100 + recs[1].encoding, 4);
  EXPECT_EQ(recs[2].platform * 100 + recs[2].encoding, 301);
  EXPECT_EQ(recs[3].platform * 100 + recs[3].encoding, 310);
  EXPECT_EQ(Sorted(ReadSub(t, 0)), (std::map<int32_t, uint16_t>{{0x41, 3}}));
  EXPECT_EQ(Sorted(ReadSub(t, 1)), Sorted(m));

  const CharMap f{{0xFFFF, 9}, {0x20, 1}};
  const auto u = BuildCmapTable(10, &f);
  EXPECT_EQ(Records(u).size(), 4u);
  EXPECT_EQ(Sorted(ReadSub(u, 0)), (std::map<int32_t, uint16_t>{{0x20, 1}}));
  EXPECT_EQ(Sorted(ReadSub(u, 1)), Sorted(f));
}

TEST(buildCmapFormat4Segments, DeltaAndArraySegments) {
  CharMap m;
  const uint16_t glyphs[] = {3, 4, 5, 6, 20, 40, 60, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int i = 0; i < 16; ++i) m[0x20 + i] = glyphs[i];
  const auto codes = sortedCmapCodes(m);
  ASSERT_FALSE(codes.needsFormat12);
  const auto f = buildCmapFormat4Segments(m, codes.codes);
  ASSERT_EQ(f.segments.size(), 4u);
  EXPECT_EQ(f.segments[0].start, 0x20);
  EXPECT_EQ(f.segments[0].end, 0x23);
  EXPECT_FALSE(f.segments[0].useArray);
  EXPECT_EQ(f.segments[1].start, 0x24);
  EXPECT_EQ(f.segments[1].end, 0x26);
  EXPECT_TRUE(f.segments[1].useArray);
  EXPECT_EQ(f.segments[2].start, 0x27);
  EXPECT_EQ(f.segments[2].end, 0x2F);
  EXPECT_EQ(f.segments[3].start, 0xFFFF);
  EXPECT_EQ(f.arrayLength, 3u);
  const auto sub = buildCmapFormat4SubtableFromSegments(f.segments, f.arrayLength, &m);
  CharMap back;
  parseCmapFormat4(sub, back);
  EXPECT_EQ(Sorted(back), Sorted(m));

  const CharMap two{{0x41, 7}, {0x42, 3}};
  const auto g = buildCmapFormat4Segments(two, sortedCmapCodes(two).codes);
  ASSERT_EQ(g.segments.size(), 2u);
  EXPECT_TRUE(g.segments[0].useArray);
  EXPECT_EQ(g.arrayLength, 2u);
}

TEST(BuildCmapTable, OversizedBMPMapIsFormat12Only) {
  CharMap m;
  for (int32_t c = 0; c < 0xD800; ++c) m[c] = static_cast<uint16_t>(1 + (c % 2) * 100 + c % 7);
  const auto s = sortedCmapCodes(m);
  EXPECT_TRUE(s.needsFormat12);
  const auto t = BuildCmapTable(1000, &m);
  const auto recs = Records(t);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].platform * 100 + recs[0].encoding, 4);
  EXPECT_EQ(recs[1].platform * 100 + recs[1].encoding, 310);
  EXPECT_EQ(Sorted(ReadSub(t, 0)), Sorted(m));
}

TEST(buildSymbolCmapTable, KeepsBMPCodesOnly) {
  CharMap m;
  for (int32_t c = 0xF020; c <= 0xF0FF; ++c) m[c] = static_cast<uint16_t>(c - 0xF000);
  m[0x10041] = 5;
  const auto t = buildSymbolCmapTable(300, &m);
  EXPECT_EQ(Records(t), (std::vector<Rec>{{3, 0, 12}}));
  m.erase(0x10041);
  EXPECT_EQ(Sorted(ReadSub(t, 0)), Sorted(m));
}

TEST(buildPackedCmapTable, PackedRangeInFormat12) {
  const CharMap m{{0x41, 2}};
  const auto t = buildPackedCmapTable(3, m);
  const auto recs = Records(t);
  ASSERT_EQ(recs.size(), 4u);
  const uint8_t* f12 = t.data() + recs[1].offset;
  ASSERT_EQ(U16(f12), 12);
  ASSERT_EQ(U32(f12 + 12), 2u);
  EXPECT_EQ(U32(f12 + 16), 0x41u);
  EXPECT_EQ(U32(f12 + 20), 0x41u);
  EXPECT_EQ(U32(f12 + 24), 2u);
  EXPECT_EQ(U32(f12 + 28), 0xF0001u);
  EXPECT_EQ(U32(f12 + 32), 0xF0002u);
  EXPECT_EQ(U32(f12 + 36), 1u);
  EXPECT_EQ(Sorted(ReadSub(t, 0)), (std::map<int32_t, uint16_t>{{0x41, 2}}));

  // One glyph: U+F0000 would reach glyph 0, so the table is an ordinary one.
  const CharMap one{{0xF0000, 5}, {0x20, 1}};
  const auto u = buildPackedCmapTable(1, one);
  EXPECT_EQ(Records(u).size(), 2u);
  EXPECT_EQ(Sorted(ReadSub(u, 0)), (std::map<int32_t, uint16_t>{{0x20, 1}}));
}

TEST(buildCmapFormat12Groups, PackedRangeMergesAndSkips) {
  // A code continuing into the packed range merges with it; codes inside the
  // range are left to it.
  const CharMap m{{0xF0000, 0}, {0xEFFFF, 0}, {0xF0001, 9}, {0xF0005, 6}, {0x41, 2}};
  CharMap cleaned{{0x41, 2}, {0xF0001, 9}, {0xF0005, 6}};
  const std::vector<int32_t> codes{0x41, 0xF0001, 0xF0005};
  const auto g = buildCmapFormat12Groups(cleaned, codes, 3);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[1].startChar, 0xF0001u);
  EXPECT_EQ(g[1].endChar, 0xF0003u);
  EXPECT_EQ(g[2].startChar, 0xF0005u);
  EXPECT_EQ(g[2].startGID, 6u);
  // A preceding group that continues exactly is merged with the packed range.
  const CharMap cont{{0xF0004, 4}};
  const auto h = buildCmapFormat12Groups(cont, {0xF0004}, 3);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].endChar, 0xF0004u);
}

// Tables built here read back in fontTools with exactly the mappings given.
TEST(BuildCmapTable, FontToolsReadsBuiltTables) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  std::mt19937 rng(7);
  CharMap m;
  for (int i = 0; i < 3000; ++i) {
    const int32_t c = static_cast<int32_t>(rng() % 0x30000);
    if (validScalar(c) && c != 0xFFFF) m[c] = static_cast<uint16_t>(1 + rng() % 900);
  }
  for (int32_t c = 0x4E00; c < 0x5000; ++c) m[c] = static_cast<uint16_t>(c - 0x4E00 + 1000);
  CharMap bmp, supp;
  for (const auto& [c, g] : m) (c <= 0xFFFE ? bmp : supp)[c] = g;
  CharMap symbol;
  for (int32_t c = 0xF020; c < 0xF100; ++c) symbol[c] = static_cast<uint16_t>(c % 50 + 1);
  const uint16_t count = 2000;
  std::string why;
  const auto read = cmaptest::FontToolsCmaps(
      {BuildCmapTable(2000, &m), buildSymbolCmapTable(60, &symbol), buildPackedCmapTable(count, m)}, &why);
  ASSERT_EQ(read.size(), 3u) << why;

  const auto& unicode = read[0];
  std::map<int64_t, int> all(m.begin(), m.end()), low(bmp.begin(), bmp.end());
  EXPECT_EQ(unicode.at({0, 3, 4}), low);
  EXPECT_EQ(unicode.at({3, 1, 4}), low);
  EXPECT_EQ(unicode.at({0, 4, 12}), all);
  EXPECT_EQ(unicode.at({3, 10, 12}), all);

  EXPECT_EQ(read[1].at({3, 0, 4}), (std::map<int64_t, int>(symbol.begin(), symbol.end())));

  std::map<int64_t, int> withPacked = all;
  for (int g = 1; g < count; ++g) withPacked[0xF0000 + g] = g;
  EXPECT_EQ(read[2].at({0, 4, 12}), withPacked);
  EXPECT_EQ(read[2].at({3, 10, 12}), withPacked);
  EXPECT_EQ(read[2].at({0, 3, 4}), low);
}

}  // namespace
}  // namespace font
