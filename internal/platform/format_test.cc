#include "internal/platform/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(FormatTest, VerbsLikeGo) {
  struct Case {
    std::string got, want;
  };
  const Case cases[] = {
      {Sprintf("打印完成：%s（作业%d，%d页）", "/out/a.ofd", 3, 12), "打印完成：/out/a.ofd（作业3，12页）"},
      {Sprintf("%d|%5d|%-5d|%05d|%+d", -7, 42, 42, -42, 3), "-7|   42|42   |-0042|+3"},
      {Sprintf("%x|%X|%#x|%08x", 255, 255, 255, 0xbeef), "ff|FF|0xff|0000beef"},
      {Sprintf("%x", std::string("\x01\xab")), "01ab"},
      {Sprintf("%s|%10s|%-4s|", "ab", "右", "x"), "ab|         右|x   |"},
      {Sprintf("%.2s", "日本語"), "日本"},
      {Sprintf("%v %v %t", true, 12u, false), "true 12 false"},
      {Sprintf("%c|%q", 0x4E2D, 'x'), "中|'x'"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("a", 1), "a%!(EXTRA 1)"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%v", Error::New("boom")), "boom"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, FloatsLikeGo) {
  struct Case {
    double v;
    const char* verb;
    std::string want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {100000, "%v", "100000"},
      {1000000, "%v", "1e+06"},
      {1e21, "%v", "1e+21"},
      {0.1, "%v", "0.1"},
      {0.0001, "%v", "0.0001"},
      {0.00001, "%v", "1e-05"},
      {-0.0, "%v", "-0"},
      {1.0 / 3, "%v", "0.3333333333333333"},
      {2.5, "%f", "2.500000"},
      {2.5, "%.0f", "2"},
      {3.5, "%.0f", "4"},
      {1.005, "%.2f", "1.00"},
      {1234.5678, "%e", "1.234568e+03"},
      {1234.5678, "%.3g", "1.23e+03"},
      {1.5, "%.5g", "1.5"},
      {123456, "%g", "123456"},
      {1234567, "%g", "1.234567e+06"},
      {inf, "%v", "+Inf"},
      {-inf, "%v", "-Inf"},
      {std::nan(""), "%v", "NaN"},
      {3.25, "%8.2f", "    3.25"},
      {-3.25, "%08.2f", "-0003.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(SprintfList(c.verb, {FmtArg(c.v)}), c.want) << c.verb << " " << c.v;
  EXPECT_EQ(Sprintf("%v", 0.1f), "0.1");
  EXPECT_EQ(FormatFloat(1e21, 'f', -1), "1000000000000000000000");
  EXPECT_EQ(FormatFloat(0.000001, 'e', -1), "1e-06");
  // Shortest digits laid out, never the exact binary expansion.
  EXPECT_EQ(FormatFloat(1e23, 'f', -1), "100000000000000000000000");
  EXPECT_EQ(FormatFloat(1152921504606846976.0, 'f', -1), "1152921504606847000");
  EXPECT_EQ(FormatFloat(0.000123, 'f', -1), "0.000123");
  EXPECT_EQ(FormatFloat(-2.5, 'f', -1), "-2.5");
  EXPECT_EQ(FormatFloat(0, 'f', -1), "0");
  EXPECT_EQ(FormatFloat(1e300, 'f', 300).size(), 301u + 1 + 300);
  EXPECT_EQ(FormatFloat(1, 'e', 500).size(), 2u + 500 + 4);
}

TEST(FormatTest, QuoteLikeStrconv) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"x:y.xml", "\"x:y.xml\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\n\r\a\b\f\v", "\"tab\\there\\n\\r\\a\\b\\f\\v\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"中文 路径", "\"中文 路径\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // an encoded surrogate is invalid UTF-8
      {"\xc2\xa0", "\"\\u00a0\""},              // no-break space is not printable in Go's sense
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},  // a format character outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
  EXPECT_EQ(Sprintf("%q", std::string("a\nb")), "\"a\\nb\"");
  EXPECT_EQ(QuoteRune('\''), "'\\''");
}

}  // namespace
}  // namespace platform
