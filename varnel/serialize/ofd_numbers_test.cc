#include "varnel/serialize/ofd_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "varnel/serialize/number_forms_testing.h"

namespace varnel {
namespace {

using testing::ofdCompactCTM;
using testing::ofdCompactDelta;
using testing::ofdCompactList;
using testing::ofdCompactNumber;

std::string Number(double v) {
  std::string s = "prefix:";
  appendCompactNumber(s, v);
  return s.substr(7);
}
std::string List(std::string_view t) {
  std::string s;
  appendCompactList(s, t);
  return s;
}
std::string CTM(std::string_view t, bool omit) {
  std::string s;
  appendCompactCTM(s, t, omit);
  return s;
}
std::string Delta(std::string_view t) {
  std::string s, scratch = "left over";
  appendCompactDelta(s, t, scratch);
  return s;
}

TEST(OFDNumberFormsTest, Examples) {
  struct NumberCase {
    double v;
    std::string want;
  };
  const std::vector<NumberCase> numbers = {
      {1.5, "1.5"},
      {2.0, "2"},
      {-2.50, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333"},
      {123.456789012, "123.456789"},
      {210.0000004, "210"},
      {0.0000015, "0.000002"},  // halves away from zero
      {-0.0000015, "-0.000002"},
      {-0.0000004, "0"},
      {-0.0, "0"},
      {1e12, "1000000000000"},  // no exponent
      {-1234567890123.5, "-1234567890123.5"},
      {999999999.9999996, "1000000000"},
      {8589934591.123456, "8589934591.123456"},
      {1e-300, "0"},
      {NAN, "NaN"},
      {INFINITY, "+Inf"},
  };
  for (const NumberCase& c : numbers) {
    EXPECT_EQ(ofdCompactNumber(c.v), c.want) << c.v;
    EXPECT_EQ(Number(c.v), c.want) << c.v;
  }
  struct TextCase {
    char kind;  // L list, C ctm omitting identity, K ctm keeping it, D delta
    std::string in;
    std::string want;
  };
  const std::vector<TextCase> texts = {
      {'L', "10,20.50  30", "10 20.5 30"},
      {'L', " 1, x  2 ", " 1, x  2 "},
      {'L', "1 nan", "1 nan"},
      {'L', "   ", ""},
      {'L', "", ""},
      {'C', "1 0 0 1 0 0", ""},
      {'K', "1 0 0 1 0 0", "1 0 0 1 0 0"},
      {'K', "0.5 0 0 0.5 10.0000004 5", "0.5 0 0 0.5 10 5"},
      {'C', "1 0 0 1 0", "1 0 0 1 0"},
      {'C', "1 0 0 1 0 0 0", "1 0 0 1 0 0 0"},
      {'C', "-0 1 1 0 0 0", "-0 1 1 0 0 0"},
      {'C', "0.3527777777 0 0 0.3527777777 1e-7 -0", "0.3527777777 0 0 0.3527777777 0 0"},
      {'C', "  ", "  "},
      {'C', "", ""},
      {'D', "1 1 1", "1 1 1"},
      {'D', "1 1 1 1", "g 4 1"},
      {'D', "2.5 2.5 2.5", "g 3 2.5"},
      {'D', "g 2 3.5 3.5 1", "g 3 3.5 1"},
      {'D', "1.0000001 1,1 0.9999999", "g 4 1"},
      {'D', "g 2 7", "7 7"},
      {'D', "1 1 1 1 2 1 1 1 1", "g 4 1 2 g 4 1"},
      {'D', "g 9223372036854775807 1 1", "g 9223372036854775807 1 1"},
      {'D', "g 0 1", "g 0 1"},
      {'D', "g x 1", "g x 1"},
      {'D', "G 2 1", "G 2 1"},
      {'D', "1 g 2", "1 g 2"},
      {'D', "g", "g"},
      {'D', "1 2 x", "1 2 x"},
      {'D', " , ", ""},
      {'D', "", ""},
  };
  for (const TextCase& c : texts) {
    std::string platformForm, appended;
    switch (c.kind) {
      case 'L':
        platformForm = ofdCompactList(c.in);
        appended = List(c.in);
        break;
      case 'C':
      case 'K':
        platformForm = ofdCompactCTM(c.in, c.kind == 'C');
        appended = CTM(c.in, c.kind == 'C');
        break;
      default:
        platformForm = ofdCompactDelta(c.in);
        appended = Delta(c.in);
    }
    EXPECT_EQ(platformForm, c.want) << c.kind << " " << c.in;
    EXPECT_EQ(appended, c.want) << c.kind << " " << c.in;
  }
}

TEST(OFDNumberFormsTest, AppendedFormsMatchTheReferenceForms) {
  // Random values over every magnitude the writer meets, with their halves,
  // and random advance lists with runs and repeats.
  std::mt19937_64 rng(20240501);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-9, 13);
  for (int i = 0; i < 200000; ++i) {
    double v = mantissa(rng) * std::pow(10.0, exponent(rng));
    if (i % 4 == 1) v = std::round(v * 1e6) / 1e6 + 0.5e-6;  // a half
    if (i % 4 == 2) v = std::round(v * 100) / 100;           // a short decimal
    ASSERT_EQ(Number(v), ofdCompactNumber(v)) << v;
  }
  std::uniform_int_distribution<int> small(0, 4);
  const std::vector<std::string> values = {"1", "1.0000001", "0.9999996", "2.5", "-0", "3", "1e3", "1000"};
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int n = small(rng) * 3;
    for (int k = 0; k < n; ++k) {
      if (!t.empty()) t += small(rng) == 0 ? ", " : " ";
      if (small(rng) == 0) t += "g " + std::to_string(small(rng) + 1) + " ";
      t += values[static_cast<size_t>(rng() % values.size())];
    }
    ASSERT_EQ(Delta(t), ofdCompactDelta(t)) << t;
    ASSERT_EQ(List(t), ofdCompactList(t)) << t;
    ASSERT_EQ(CTM(t, true), ofdCompactCTM(t, true)) << t;
  }
  // Decimal texts of every shape: the first four numbers of a matrix keep
  // their shortest exact form, so any difference in reading shows there.
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> length(1, 24);
  auto decimal = [&] {
    std::string d;
    if (small(rng) == 0) d += small(rng) < 2 ? "-" : "+";
    const int n = length(rng);
    const int dot = small(rng) == 0 ? -1 : static_cast<int>(rng() % static_cast<uint64_t>(n + 1));
    for (int k = 0; k < n; ++k) {
      if (k == dot) d += '.';
      d += static_cast<char>('0' + (small(rng) == 0 ? 0 : digit(rng)));
    }
    if (dot == n) d += '.';
    if (small(rng) == 0) d += "e" + std::to_string(static_cast<int>(rng() % 40) - 20);
    return d;
  };
  for (int i = 0; i < 50000; ++i) {
    std::string t;
    for (int k = 0; k < 6; ++k) t += (k ? " " : "") + decimal();
    ASSERT_EQ(CTM(t, false), ofdCompactCTM(t, false)) << t;
  }
}

// The reference forms themselves, against texts worked out by hand.
TEST(OFDNumberReferenceTest, SixDecimalsHalvesAwayFromZero) {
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

TEST(OFDNumberReferenceTest, ListsMatricesAndDeltas) {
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
}  // namespace varnel
