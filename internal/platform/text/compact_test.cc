#include "internal/platform/text/compact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace platform::text {
namespace {

std::vector<std::string> AllFields(std::string_view s, bool commas) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const TextField f = NextField(s, pos, commas);
    if (f.text.empty()) {
      EXPECT_EQ(f.next, s.size());
      break;
    }
    EXPECT_GT(f.next, pos);
    out.emplace_back(f.text);
    pos = f.next;
  }
  return out;
}

TEST(NextFieldTest, SeparatorsAndCommas) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AllFields("  1 2\t3\r\n4  ", false), (V{"1", "2", "3", "4"}));
  EXPECT_EQ(AllFields("1,,2, 3", true), (V{"1", "2", "3"}));
  EXPECT_EQ(AllFields("1,,2", false), (V{"1,,2"}));
  EXPECT_EQ(AllFields("", true), V{});
  EXPECT_EQ(AllFields(" ,\v\f, ", true), V{});
  // Unicode white space separates: NEL, NBSP, ogham space, en quad, hair
  // space, line and paragraph separators, narrow NBSP, math space, ideographic space.
  EXPECT_EQ(AllFields("1\u00852\u00a03\u16804\u20005\u200a6\u20287\u20298\u202f9\u205fa\u3000b",
                      false),
            (V{"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b"}));
  // Zero-width space is no white space; invalid UTF-8 is no separator, and a
  // stray lead byte does not hide the separator after it.
  EXPECT_EQ(AllFields("1\u200b2 3", false), (V{"1\u200b2", "3"}));
  EXPECT_EQ(AllFields("1\xc2 2", false), (V{"1\xc2", "2"}));
  EXPECT_EQ(AllFields("1\xe2\xe2\x80\x80" "2", false), (V{"1\xe2", "2"}));
  EXPECT_EQ(AllFields("1\xe2\x80", false), (V{"1\xe2\x80"}));

  EXPECT_TRUE(IsSpaceRune(0x3000));
  EXPECT_TRUE(IsSpaceRune(0x2005));
  EXPECT_FALSE(IsSpaceRune(0x200B));
  EXPECT_FALSE(IsSpaceRune(0x180E));
}

TEST(OFDCompactNumberTest, SixDecimalsHalvesAwayFromZero) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {2.0, "2"},
      {-2.50, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333"},
      {-2.0 / 3, "-0.666667"},
      {123.456789012, "123.456789"},
      {210.0000004, "210"},
      {0.0000015, "0.000002"},
      {-0.0000015, "-0.000002"},
      {-0.0000004, "0"},
      {-0.0, "0"},
      {0.0, "0"},
      {1e12, "1000000000000"},
      {-1.5e15, "-1500000000000000"},
      {123456789.125, "123456789.125"},
      {1e-7, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ofdCompactNumber(c.v), c.want) << c.v;
}

TEST(OFDCompactFormsTest, ListsMatricesAndDeltas) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"list", ofdCompactList("10,20.50  30"), "10 20.5 30"},
      {"list", ofdCompactList("0 0 210.0000001 297"), "0 0 210 297"},
      {"list non-numeric", ofdCompactList(" 1, x  2 "), " 1, x  2 "},
      {"list infinite", ofdCompactList("1 inf"), "1 inf"},
      {"list nan", ofdCompactList("NaN 1"), "NaN 1"},
      {"list overflow", ofdCompactList("1 1e999"), "1 1e999"},
      {"list blanks", ofdCompactList("   "), ""},
      {"list empty", ofdCompactList(""), ""},
      {"list ideographic space", ofdCompactList("1\u30002.50"), "1 2.5"},

      {"ctm identity omitted", ofdCompactCTM("1 0 0 1 0 0", true), ""},
      {"ctm identity kept", ofdCompactCTM("1 0 0 1 0 0", false), "1 0 0 1 0 0"},
      {"ctm identity, other spelling", ofdCompactCTM("1.0,0,-0,1e0,0,0.0", true), ""},
      {"ctm", ofdCompactCTM("0.5 0 0 0.5 10.0000004 5", false), "0.5 0 0 0.5 10 5"},
      {"ctm scale not rounded", ofdCompactCTM("0.3527777777 0 0 0.3527777777 1e-7 -0", true),
       "0.3527777777 0 0 0.3527777777 0 0"},
      {"ctm signed zero", ofdCompactCTM("-0 1 1 0 0 0", true), "-0 1 1 0 0 0"},
      {"ctm five", ofdCompactCTM("1 0 0 1 0", true), "1 0 0 1 0"},
      {"ctm seven", ofdCompactCTM("1 0 0 1 0 0 0", true), "1 0 0 1 0 0 0"},
      {"ctm bad field", ofdCompactCTM("1 0 0 1 0 x", true), "1 0 0 1 0 x"},
      {"ctm nan", ofdCompactCTM("1 0 0 1 0 nan", true), "1 0 0 1 0 nan"},
      {"ctm repeat form is no number", ofdCompactCTM("g 2 1 0 0 1 0 0", true), "g 2 1 0 0 1 0 0"},
      {"ctm empty", ofdCompactCTM("", true), ""},
      {"ctm blanks", ofdCompactCTM("  ", true), "  "},

      {"delta three ones", ofdCompactDelta("1 1 1"), "1 1 1"},
      {"delta four ones", ofdCompactDelta("1 1 1 1"), "g 4 1"},
      {"delta three of 2.5", ofdCompactDelta("2.5 2.5 2.5"), "g 3 2.5"},
      {"delta run across a repeat", ofdCompactDelta("g 2 3.5 3.5 1"), "g 3 3.5 1"},
      {"delta equal after rounding", ofdCompactDelta("1.0000001 1,1 0.9999999"), "g 4 1"},
      {"delta short repeat expands", ofdCompactDelta("g 2 7"), "7 7"},
      {"delta runs split", ofdCompactDelta("1 1 1 1 2 1 1 1 1"), "g 4 1 2 g 4 1"},
      {"delta count zero", ofdCompactDelta("g 0 1"), "g 0 1"},
      {"delta count negative", ofdCompactDelta("1 g -2 1"), "1 g -2 1"},
      {"delta count not integer", ofdCompactDelta("g x 1"), "g x 1"},
      {"delta count fraction", ofdCompactDelta("g 2.0 1"), "g 2.0 1"},
      {"delta upper-case G", ofdCompactDelta("G 2 1"), "G 2 1"},
      {"delta no value", ofdCompactDelta("1 g 2"), "1 g 2"},
      {"delta lone g", ofdCompactDelta("g"), "g"},
      {"delta bad value", ofdCompactDelta("1 2 x"), "1 2 x"},
      {"delta value g", ofdCompactDelta("g 3 g"), "g 3 g"},
      {"delta blanks", ofdCompactDelta(" , "), ""},
      {"delta empty", ofdCompactDelta(""), ""},
      {"delta huge repeat", ofdCompactDelta("g 1000000000 0.5"), "g 1000000000 0.5"},
      // Two maximal counts do not add up past the count's range.
      {"delta count overflow", ofdCompactDelta("g 9223372036854775807 1 g 9223372036854775807 1"),
       "g 9223372036854775807 1 g 9223372036854775807 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace platform::text
