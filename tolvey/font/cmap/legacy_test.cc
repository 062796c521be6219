#include "tolvey/font/cmap/legacy.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>

#include "tolvey/font/testing/oracle.h"

namespace tolvey {
namespace {

std::optional<uint16_t> code(int32_t cp, uint16_t encoding) {
  auto r = fontCmapLegacyCode(cp, encoding);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : std::nullopt;
}

TEST(LegacyCodePages, CountsAndTellingRows) {
  struct Table {
    uint16_t encoding;
    size_t ranges;
    unsigned mapped;
  } tables[] = {{2, 6763, 9274}, {3, 10408, 23942}, {4, 12803, 19712}, {5, 8452, 17238}};
  for (const Table& t : tables) {
    auto r = fontCmapLegacyRanges(t.encoding);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->size(), t.ranges);
    unsigned total = 0;
    for (const auto& range : *r) total += range.last - range.first + 1u;
    EXPECT_EQ(total, t.mapped);
  }
  struct Row {
    uint16_t encoding;
    int32_t cp;
    int code;  // -1: none
  } rows[] = {
      {2, 0x2170, 0xFA40}, {2, 0xF8F0, 0xA0}, {2, 0xF8F3, 0xFF},  {3, 0x20AC, 0x80},   {3, 0xE000, 0xAAA1},
      {3, 0xF8F5, 0xFF},   {3, 0x4E00, 0xD2BB}, {3, 0x0E01, -1},  {4, 0x0080, 0x80},   {4, 0x2550, 0xF9F9},
      {4, 0xE000, 0xFA40}, {4, 0xF8F8, 0xFF},   {5, 0x0080, 0x80}, {5, 0xE000, 0xC9A1}, {5, 0xF8F7, 0xFF},
      {2, 0x0041, 0x41},   {3, 0x0041, 0x41},   {3, 0xD800, -1},   {3, 0x1F600, -1},    {6, 0x4E00, -1},
      {1, 0x0041, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.encoding << " U+" << std::hex << r.cp);
    auto c = code(r.cp, r.encoding);
    if (r.code < 0) {
      EXPECT_FALSE(c.has_value());
    } else {
      ASSERT_TRUE(c.has_value());
      EXPECT_EQ(*c, r.code);
    }
  }
  EXPECT_TRUE(code(0x00E9, 3).has_value());
}

// A damaged built-in table is an error for its callers, never the end of
// the process.
TEST(LegacyCodePages, DamagedTablesAreErrors) {
  const uint16_t overlapping[][3] = {{0x80, 0x90, 0x100}, {0x85, 0x86, 0x200}};
  EXPECT_EQ(checkFontCmapLegacyRowsForTesting(overlapping, 19).Text(),
            "unsupported feature: built-in code page 0 table is damaged at range 1");
  const uint16_t ascii[][3] = {{0x41, 0x41, 0x41}};
  EXPECT_FALSE(checkFontCmapLegacyRowsForTesting(ascii, 1).ok());
  const uint16_t good[][3] = {{0x80, 0x81, 0x100}, {0x90, 0x90, 0x300}};
  EXPECT_EQ(checkFontCmapLegacyRowsForTesting(good, 4).Text(),
            "unsupported feature: built-in code page 0 table maps 3 code points, not 4");
  EXPECT_TRUE(checkFontCmapLegacyRowsForTesting(good, 3).ok());
}

// Every double-byte entry outside the private-use area decodes back to its
// code point through Python's codec of the same code page (Python's codecs
// differ from Windows only in the other direction and the private-use area).
TEST(LegacyCodePages, DoubleByteEntriesDecodeBack) {
  struct Page {
    uint16_t encoding;
    const char* cp;
  } pages[] = {{2, "932"}, {3, "936"}, {4, "950"}, {5, "949"}};
  for (const Page& p : pages) {
    SCOPED_TRACE(p.cp);
    auto dump = font_testing::runOracle({"decode_codepage", p.cp});
    if (!dump) GTEST_SKIP() << "python3 missing";
    std::unordered_map<uint32_t, uint32_t> decoded;
    std::istringstream in(*dump);
    uint32_t c, u;
    while (in >> c >> u) decoded[c] = u;
    auto ranges = fontCmapLegacyRanges(p.encoding);
    ASSERT_TRUE(ranges.ok());
    int checked = 0;
    for (const auto& r : *ranges) {
      for (uint32_t k = 0; k <= uint32_t(r.last - r.first); ++k) {
        uint32_t cp = r.first + k, code = r.code + k;
        if (code < 256 || (cp >= 0xE000 && cp <= 0xF8FF)) continue;
        auto it = decoded.find(code);
        ASSERT_TRUE(it != decoded.end() && it->second == cp) << std::hex << "U+" << cp << " -> " << code;
        ++checked;
      }
    }
    EXPECT_GT(checked, 5000);
  }
}

TEST(LegacyCodePages, MacRomanEqualsPython) {
  auto dump = font_testing::runOracle({"mac_roman"});
  if (!dump) GTEST_SKIP() << "python3 missing";
  std::istringstream in(*dump);
  for (int i = 0; i < 128; ++i) {
    int cp = 0;
    in >> cp;
    EXPECT_EQ(kMacRoman[i], cp) << "code " << 0x80 + i;
  }
  EXPECT_EQ(kMacRoman[0xDB - 0x80], 0x20AC);
  EXPECT_EQ(kMacRoman[0xF0 - 0x80], 0xF8FF);
}

}  // namespace
}  // namespace tolvey
