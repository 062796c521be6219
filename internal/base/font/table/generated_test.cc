#include "internal/base/font/table/generated.h"

#include <gtest/gtest.h>

#include "internal/base/font/table/bytes.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

TEST(GeneratedTables, Head) {
  struct Case {
    uint16_t units;
    int16_t yMin, max;
  };
  for (const Case& c : {Case{1000, -500, 1000}, Case{1001, -500, 1001}, Case{40000, -20000, 32767}}) {
    const auto h = buildHeadTable(c.units);
    ASSERT_EQ(h.size(), 54u);
    EXPECT_EQ(U32(h.data() + 12), 0x5F0F3CF5u);
    EXPECT_EQ(U16(h.data() + 18), c.units);
    EXPECT_EQ(I16(h.data() + 36), 0);
    EXPECT_EQ(I16(h.data() + 38), c.yMin);
    EXPECT_EQ(I16(h.data() + 40), c.max);
    EXPECT_EQ(I16(h.data() + 42), c.max);
    EXPECT_EQ(I16(h.data() + 48), 2);
    EXPECT_EQ(I16(h.data() + 50), 0);
  }
}

TEST(GeneratedTables, VerticalMetricsAndHhea) {
  EXPECT_EQ(defaultVerticalMetrics(0), defaultVerticalMetrics(1000));
  EXPECT_EQ(defaultVerticalMetrics(1000), (std::pair<int16_t, int16_t>{800, -200}));
  EXPECT_EQ(defaultVerticalMetrics(2048), (std::pair<int16_t, int16_t>{1638, -410}));
  const auto a = buildHheaTableForUnits(5, 1000, 600);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(I16(a.data() + 4), 800);
  EXPECT_EQ(I16(a.data() + 6), -200);
  EXPECT_EQ(U16(a.data() + 10), 1000);  // the em wins over a smaller width
  EXPECT_EQ(I16(a.data() + 18), 0);     // caret slope 0/0
  EXPECT_EQ(U16(a.data() + 34), 5);
  const auto b = buildHheaTableForUnits(5, 1000, 40000);
  EXPECT_EQ(U16(b.data() + 10), 40000);
  EXPECT_EQ(I16(b.data() + 16), 32767);
}

TEST(GeneratedTables, OS2) {
  const auto t = BuildOS2TableWithMetrics(800, -200);
  ASSERT_EQ(t.size(), 96u);
  EXPECT_EQ(U16(t.data()), 3);
  EXPECT_EQ(I16(t.data() + 2), 500);
  for (size_t off : {10, 12, 18, 20, 28}) EXPECT_EQ(I16(t.data() + off), 250) << off;
  EXPECT_EQ(I16(t.data() + 26), 50);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data() + 58), 4), "PfEd");
  EXPECT_EQ(U16(t.data() + 62), 0x40);
  EXPECT_EQ(U16(t.data() + 66), 255);
  EXPECT_EQ(U16(t.data() + 74), 800);
  EXPECT_EQ(U16(t.data() + 76), 200);
  // Degenerate spans fall back to 1000; the strikeout is never thinner than 1.
  EXPECT_EQ(I16(BuildOS2TableWithMetrics(0, 0).data() + 2), 500);
  const auto tiny = BuildOS2TableWithMetrics(10, 0);
  EXPECT_EQ(I16(tiny.data() + 2), 5);
  EXPECT_EQ(I16(tiny.data() + 10), 3);
  EXPECT_EQ(I16(tiny.data() + 26), 1);
}

TEST(GeneratedTables, NamePostMaxpHmtx) {
  const auto n = buildNameTable();
  ASSERT_EQ(n.size(), 92u);
  EXPECT_EQ(U16(n.data() + 4), 54);
  std::string family;
  for (size_t i = 54; i < 78; i += 2) family += static_cast<char>(U16(n.data() + i));
  EXPECT_EQ(family, "VarnelSubset");
  const auto p = BuildPostTable();
  EXPECT_EQ(p.size(), 32u);
  EXPECT_EQ(U32(p.data()), 0x00030000u);
  EXPECT_EQ(buildCFFMaxpTable(7), (std::vector<uint8_t>{0, 0, 0x50, 0, 0, 7}));
  const uint16_t adv[] = {500, 0xFFFF};
  EXPECT_EQ(buildHmtxTable(adv), (std::vector<uint8_t>{1, 0xF4, 0, 0, 0xFF, 0xFF, 0, 0}));
  EXPECT_TRUE(buildHmtxTable({}).empty());
}

// The generated tables make a font that fontTools reads with the values
// written.
TEST(GeneratedTables, ReadBackByFontTools) {
  if (!testing::HaveFontTools()) GTEST_SKIP() << "python3-fonttools missing";
  const uint16_t adv[] = {500, 600, 700};
  FontTables t{{"head", Bytes(buildHeadTable(2048))},
               {"hhea", Bytes(buildHheaTableForUnits(3, 2048, 700))},
               {"maxp", Bytes(buildCFFMaxpTable(3))},
               {"OS/2", Bytes(BuildOS2TableWithMetrics(1638, -410))},
               {"name", Bytes(buildNameTable())},
               {"post", Bytes(BuildPostTable())},
               {"hmtx", Bytes(buildHmtxTable(adv))}};
  auto f = SerializeOTF(t);
  ASSERT_TRUE(f.ok());
  testing::TempDir dir;
  ASSERT_TRUE(testing::WriteFile(dir.File("g.ttf"), *f));
  auto r = testing::RunPython(R"(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1])
print(f['head'].unitsPerEm, f['head'].yMin, f['hhea'].ascent, f['hhea'].descent, f['maxp'].numGlyphs)
print(f['OS/2'].achVendID, f['OS/2'].usWinAscent, f['OS/2'].usWinDescent, f['name'].getDebugName(6), f['name'].getDebugName(2))
print(f['post'].formatType, [f['hmtx'][g][0] for g in f.getGlyphOrder()])
)", {dir.File("g.ttf")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "2048 -1024 1638 -410 3\nPfEd 1638 410 VarnelSubset Regular\n3.0 [500, 600, 700]\n");
}

}  // namespace
}  // namespace font
