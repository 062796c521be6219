#include <gtest/gtest.h>

#include <set>

#include "tolvey/font/cmap/cmap.h"
#include "tolvey/font/cmap/legacy.h"
#include "tolvey/font/testing/font_testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

fontCmap parse(const Bytes& table, uint32_t glyphs = 1000) {
  auto m = parseFontCmapWithWarning(table, glyphs, "", {});
  EXPECT_TRUE(m.ok()) << m.error().Text();
  return m.ok() ? *m : fontCmap{};
}

using Runes = std::vector<int32_t>;

TEST(ReverseMapping, Encodings) {
  Bytes symbolTable = cmapTable({{3, 0, cmapFormat4({{0xF041, 0xF041, int16_t(5 - 0xF041), {}}})}});
  fontCmap symbol = parse(symbolTable);
  EXPECT_EQ(symbol.runesForGlyph(5, 10), (Runes{0x41, 0xF041}));

  Bytes prcTable = cmapTable({{3, 3, cmapFormat4({{0x41, 0x41, int16_t(7 - 0x41), {}}, {0xD2BB, 0xD2BB, 0, {8}}})}});
  fontCmap prc = parse(prcTable);
  EXPECT_EQ(prc.runesForGlyph(8, 10), (Runes{0x4E00}));
  EXPECT_EQ(prc.runesForGlyph(7, 10), (Runes{0x41}));

  std::vector<uint8_t> roman(256, 0);
  roman[0x80] = 9;
  Bytes macTable = cmapTable({{1, 0, cmapFormat0(roman)}});
  fontCmap mac = parse(macTable);
  EXPECT_EQ(mac.runesForGlyph(9, 10), (Runes{0xC4}));

  // Format 13: one glyph for U+0000-U+FFFF, without surrogates.
  Bytes f13Table = cmapTable({{3, 10, cmapGroups(13, {{0, 0xFFFF, 3}})}});
  fontCmap f13 = parse(f13Table);
  Runes r = f13.runesForGlyph(3, 60000);
  ASSERT_EQ(r.size(), 60000u);
  EXPECT_EQ(r[0xD7FF], 0xD7FF);
  EXPECT_EQ(r[0xD800], 0xE000);

  // Format 8: the pair of U+1F600 counts only while its high word is marked.
  Bytes is32(8192, 0);
  is32[0xD83D / 8] |= uint8_t(0x80 >> (0xD83D % 8));
  Bytes f8Table = cmapTable({{3, 10, cmapGroups(8, {{0x41, 0x41, 4}, {0xD83DDE00, 0xD83DDE00, 5}}, is32)}});
  fontCmap f8 = parse(f8Table);
  EXPECT_EQ(f8.runesForGlyph(5, 10), (Runes{0x1F600}));
  EXPECT_EQ(f8.runesForGlyph(4, 10), (Runes{0x41}));
  // Validation refuses such a map; the walk must not rely on that.
  Bytes clear(f8.data.begin(), f8.data.end());
  clear[12 + 0xD83D / 8] = 0;
  fontCmap f8clear = f8;
  f8clear.data = clear;
  ASSERT_FALSE(f8clear.is32(0xD83D));
  EXPECT_TRUE(f8clear.runesForGlyph(5, 10).empty());
}

TEST(ReverseMapping, LimitsAndBadRequests) {
  // 5,000 code points reach glyph 2; the limit keeps the 1,024 lowest.
  Bytes table = cmapTable({{3, 1, cmapFormat4({{0x1000, 0x1000 + 4999, 0, std::vector<uint16_t>(5000, 2)}})}});
  fontCmap m = parse(table);
  Runes r = m.runesForGlyph(2, 1024);
  ASSERT_EQ(r.size(), 1024u);
  EXPECT_EQ(r.front(), 0x1000);
  EXPECT_EQ(r.back(), 0x1000 + 1023);
  EXPECT_TRUE(m.runesForGlyph(0, 10).empty());
  EXPECT_TRUE(m.runesForGlyph(1000, 10).empty());
  EXPECT_TRUE(m.runesForGlyph(2, 0).empty());
  EXPECT_TRUE(fontCmap{}.runesForGlyph(2, 10).empty());
}

// A face whose (3,x) legacy subtable maps every code of the code page to a
// glyph of its own gives, for every BMP code point, the glyph that the same
// face with a Unicode subtable gives; the reverse mapping inverts both.
TEST(ReverseMapping, LegacyEncodingsMatchUnicode) {
  for (uint16_t encoding = 2; encoding <= 5; ++encoding) {
    SCOPED_TRACE(encoding);
    auto ranges = fontCmapLegacyRanges(encoding);
    ASSERT_TRUE(ranges.ok());
    std::map<uint32_t, std::set<uint32_t>> codePoints;  // code -> code points
    for (uint32_t c = 0x20; c < 0x7F; ++c) codePoints[c].insert(c);
    for (const auto& range : *ranges)
      for (uint32_t k = 0; k <= uint32_t(range.last - range.first); ++k) codePoints[range.code + k].insert(range.first + k);
    std::map<uint32_t, uint16_t> byCode, byCodePoint;
    uint16_t next = 1;
    for (const auto& [code, cps] : codePoints) {
      byCode[code] = next;
      for (uint32_t cp : cps) byCodePoint[cp] = next;
      ++next;
    }
    Bytes legacyTable = cmapTable({{3, encoding, cmapGroups(12, groupsOf(byCode))}});
    Bytes unicodeTable = cmapTable({{3, 10, cmapGroups(12, groupsOf(byCodePoint))}});
    fontCmap legacy = parse(legacyTable, next), unicode = parse(unicodeTable, next);
    for (int32_t cp = 0; cp <= 0xFFFF; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      auto a = legacy.unicodeGlyph(cp);
      ASSERT_TRUE(a.ok()) << a.error().Text();
      ASSERT_EQ(*a, *unicode.unicodeGlyph(cp)) << std::hex << "U+" << cp;
    }
    int checked = 0;
    for (const auto& [code, cps] : codePoints) {
      if (byCode[code] % 401) continue;
      Runes want(cps.begin(), cps.end());
      ASSERT_EQ(legacy.runesForGlyph(byCode[code], 16), want) << std::hex << code;
      ASSERT_EQ(unicode.runesForGlyph(byCode[code], 16), want) << std::hex << code;
      ++checked;
    }
    EXPECT_GT(checked, 20);
  }
}

}  // namespace
}  // namespace tolvey
