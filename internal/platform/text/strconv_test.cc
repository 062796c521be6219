#include "internal/platform/text/strconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace platform::text {
namespace {

enum class Want { kOk, kSyntax, kRange };

uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

void ExpectError(const Error& err, Want want, const std::string& where) {
  switch (want) {
    case Want::kOk:
      EXPECT_FALSE(err) << where << ": " << err.Text();
      break;
    case Want::kSyntax:
      EXPECT_TRUE(Is(err, ErrSyntax())) << where << ": " << err.Text();
      break;
    case Want::kRange:
      EXPECT_TRUE(Is(err, ErrRange())) << where << ": " << err.Text();
      break;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

TEST(ParseFloatTest, SyntaxValuesAndRanges) {
  struct Case {
    std::string in;
    double want;
    Want err;
  };
  const std::string long_one = "0.1000000000000000055511151231257827021181583404541015625";
  const Case cases[] = {
      // Coordinates as OFD writes them.
      {"12.5", 12.5, Want::kOk},
      {"210", 210, Want::kOk},
      {"0.352778", 0.352778, Want::kOk},
      {"-3.1415926", -3.1415926, Want::kOk},
      {"+5", 5, Want::kOk},
      {".5", 0.5, Want::kOk},
      {"5.", 5, Want::kOk},
      {"1E-3", 0.001, Want::kOk},
      {"1e+10", 1e10, Want::kOk},
      {"000123.4500", 123.45, Want::kOk},
      {long_one, 0.1, Want::kOk},
      {"1e23", 1e23, Want::kOk},
      // Rounding: halfway cases go to even, digits beyond the 19th still count.
      {"9007199254740993", 9007199254740992.0, Want::kOk},
      {"9007199254740993.000000000000000000001", 9007199254740994.0, Want::kOk},
      {"2.2250738585072011e-308", 2.2250738585072009e-308, Want::kOk},
      {"4.9406564584124654e-324", kDenormMin, Want::kOk},
      {"3e-324", kDenormMin, Want::kOk},
      {"1.7976931348623157e308", kMax, Want::kOk},
      // Out of range: overflow is an error with ±Inf, underflow a quiet zero.
      {"1.7976931348623159e308", kInf, Want::kRange},
      {"1e400", kInf, Want::kRange},
      {"-1e400", -kInf, Want::kRange},
      {"1e100000000000", kInf, Want::kRange},
      {"2e-324", 0, Want::kOk},
      {"1e-400", 0, Want::kOk},
      {"0e100000", 0, Want::kOk},
      // The words, in any case; only the infinities take a sign.
      {"inf", kInf, Want::kOk},
      {"+Inf", kInf, Want::kOk},
      {"-Infinity", -kInf, Want::kOk},
      {"INFINITY", kInf, Want::kOk},
      {"infinit", 0, Want::kSyntax},
      {"infx", 0, Want::kSyntax},
      {"+nan", 0, Want::kSyntax},
      {"-NaN", 0, Want::kSyntax},
      // Hexadecimal floats need the binary exponent.
      {"0x1.8p3", 12, Want::kOk},
      {"0X1P-2", 0.25, Want::kOk},
      {"-0x.8p1", -1, Want::kOk},
      {"0x1.fffffffffffffp1023", kMax, Want::kOk},
      {"0x1p-1074", kDenormMin, Want::kOk},
      {"0x1p-1075", 0, Want::kOk},                    // halfway to the smallest: even is zero
      {"0x1.8p-1074", 2 * kDenormMin, Want::kOk},     // halfway: even is two
      {"0x1.00000000000000001p0", 1, Want::kOk},      // dropped bits below half
      {"0x1.00000000000008000000001p0", 1 + 0x1p-52, Want::kOk},  // just above half
      {"0x1p1024", kInf, Want::kRange},
      {"0x1", 0, Want::kSyntax},
      {"0x1p", 0, Want::kSyntax},
      {"0x", 0, Want::kSyntax},
      {"0xp1", 0, Want::kSyntax},
      // Underscores only between digits (or after a base prefix).
      {"1_000.5", 1000.5, Want::kOk},
      {"1_23.50_0_0e+1_2", 1.235e14, Want::kOk},
      {"0x_1_2.3_4p+1_2", 0x12.34p12, Want::kOk},
      {"_1", 0, Want::kSyntax},
      {"1_", 0, Want::kSyntax},
      {"1__0", 0, Want::kSyntax},
      {"1_.5", 0, Want::kSyntax},
      {"1e_5", 0, Want::kSyntax},
      // Malformed texts.
      {"", 0, Want::kSyntax},
      {".", 0, Want::kSyntax},
      {"-", 0, Want::kSyntax},
      {"e5", 0, Want::kSyntax},
      {"1e", 0, Want::kSyntax},
      {"1e+", 0, Want::kSyntax},
      {"1.5.2", 0, Want::kSyntax},
      {" 1", 0, Want::kSyntax},
      {"1 ", 0, Want::kSyntax},
      {"1x", 0, Want::kSyntax},
      {"1,5", 0, Want::kSyntax},
      {"1e400x", 0, Want::kSyntax},  // a bad tail outranks the range error
  };
  for (const Case& c : cases) {
    const NumResult<double> r = ParseFloat(c.in, 64);
    ExpectError(r.err, c.err, c.in);
    EXPECT_EQ(Bits(r.value), Bits(c.want)) << c.in << " gave " << r.value;
  }

  // Signed zeros keep their sign.
  EXPECT_TRUE(std::signbit(ParseFloat("-0").value));
  EXPECT_TRUE(std::signbit(ParseFloat("-1e-400").value));
  EXPECT_TRUE(std::signbit(ParseFloat("-0x1p-1080").value));
  EXPECT_TRUE(std::isnan(ParseFloat("nAn").value));
  EXPECT_TRUE(ParseFloat("nAn").ok());
}

TEST(ParseFloatTest, Float32RoundsOnceToFloat) {
  struct Case {
    std::string in;
    float want;
    Want err;
  };
  const Case cases[] = {
      {"1.1", 1.1f, Want::kOk},
      {"3.4028235e38", std::numeric_limits<float>::max(), Want::kOk},
      // Just above halfway between 1 and the next float: a detour through a
      // double would land exactly on the halfway point and round to even (1).
      {"1.00000005960464477539062501", 1.00000012f, Want::kOk},
      {"0x1p-149", std::numeric_limits<float>::denorm_min(), Want::kOk},
      {"1e-46", 0.0f, Want::kOk},
      {"3.5e38", std::numeric_limits<float>::infinity(), Want::kRange},
      {"0x1p128", std::numeric_limits<float>::infinity(), Want::kRange},
  };
  for (const Case& c : cases) {
    const NumResult<double> r = ParseFloat(c.in, 32);
    ExpectError(r.err, c.err, c.in);
    EXPECT_EQ(r.value, static_cast<double>(c.want)) << c.in;
  }
}

TEST(ParseFloatTest, ErrorsReadLikeGo) {
  EXPECT_EQ(ParseFloat("1x").err.Text(), "strconv.ParseFloat: parsing \"1x\": invalid syntax");
  EXPECT_EQ(ParseFloat("1e400").err.Text(),
            "strconv.ParseFloat: parsing \"1e400\": value out of range");
  EXPECT_EQ(ParseFloat("\xff\n").err.Text(),
            "strconv.ParseFloat: parsing \"\\xff\\n\": invalid syntax");
  const NumResult<double> r = ParseFloat("abc", 32);
  const NumError* ne = r.err.As<NumError>();
  ASSERT_NE(ne, nullptr);
  EXPECT_EQ(ne->func, "ParseFloat");
  EXPECT_EQ(ne->num, "abc");
  EXPECT_TRUE(ne->err.SameAs(ErrSyntax()));

  // A NumResult converts to Result for callers that only need the value.
  const Result<double> ok = ParseFloat("2.5");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 2.5);
  const Result<double> bad = ParseFloat("2.5.");
  EXPECT_TRUE(Is(bad.error(), ErrSyntax()));
}

TEST(ParseIntTest, BasesBitSizesAndRanges) {
  struct Case {
    std::string in;
    int base;
    int bits;
    int64_t want;
    Want err;
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMaxI = std::numeric_limits<int64_t>::max();
  const Case cases[] = {
      {"0", 10, 64, 0, Want::kOk},
      {"-42", 10, 64, -42, Want::kOk},
      {"+42", 10, 64, 42, Want::kOk},
      {"-9223372036854775808", 10, 64, kMin, Want::kOk},
      {"9223372036854775807", 10, 0, kMaxI, Want::kOk},
      {"9223372036854775808", 10, 64, kMaxI, Want::kRange},
      {"-9223372036854775809", 10, 64, kMin, Want::kRange},
      {"99999999999999999999x", 10, 64, kMaxI, Want::kRange},  // range is found before the bad byte
      {"127", 10, 8, 127, Want::kOk},
      {"128", 10, 8, 127, Want::kRange},
      {"-128", 10, 8, -128, Want::kOk},
      {"-129", 10, 8, -128, Want::kRange},
      {"2147483648", 10, 32, 2147483647, Want::kRange},
      // Base 0 takes the base from the prefix and allows digit separators.
      {"0x1F", 0, 64, 31, Want::kOk},
      {"-0b101", 0, 64, -5, Want::kOk},
      {"0o17", 0, 64, 15, Want::kOk},
      {"017", 0, 64, 15, Want::kOk},
      {"0_17", 0, 64, 15, Want::kOk},
      {"1_000", 0, 64, 1000, Want::kOk},
      {"0x_1f", 0, 64, 31, Want::kOk},
      {"08", 0, 64, 0, Want::kSyntax},
      {"0x", 0, 64, 0, Want::kSyntax},
      {"_1", 0, 64, 0, Want::kSyntax},
      {"1__0", 0, 64, 0, Want::kSyntax},
      {"1_", 0, 64, 0, Want::kSyntax},
      {"1_000", 10, 64, 0, Want::kSyntax},
      {"0x1F", 16, 64, 0, Want::kSyntax},
      {"zZ", 36, 64, 36 * 35 + 35, Want::kOk},
      {"2", 2, 64, 0, Want::kSyntax},
      {"", 10, 64, 0, Want::kSyntax},
      {"+", 10, 64, 0, Want::kSyntax},
      {"--1", 10, 64, 0, Want::kSyntax},
      {" 1", 10, 64, 0, Want::kSyntax},
  };
  for (const Case& c : cases) {
    const NumResult<int64_t> r = ParseInt(c.in, c.base, c.bits);
    ExpectError(r.err, c.err, c.in);
    EXPECT_EQ(r.value, c.want) << c.in;
  }
}

TEST(ParseIntTest, UnsignedAndAtoi) {
  constexpr uint64_t kMaxU = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(ParseUint("18446744073709551615").value, kMaxU);
  const NumResult<uint64_t> over = ParseUint("18446744073709551616");
  EXPECT_TRUE(Is(over.err, ErrRange()));
  EXPECT_EQ(over.value, kMaxU);
  const NumResult<uint64_t> byte_over = ParseUint("256", 10, 8);
  EXPECT_TRUE(Is(byte_over.err, ErrRange()));
  EXPECT_EQ(byte_over.value, 255u);
  EXPECT_TRUE(Is(ParseUint("-1").err, ErrSyntax()));
  EXPECT_TRUE(Is(ParseUint("+1").err, ErrSyntax()));

  EXPECT_EQ(Atoi("123").value, 123);
  EXPECT_EQ(Atoi("-0042").value, -42);
  EXPECT_EQ(Atoi("+7").value, 7);
  for (const char* bad : {"", "-", "+", "1_0", "0x10", "1.0", "12a"})
    EXPECT_TRUE(Is(Atoi(bad).err, ErrSyntax())) << bad;
  const NumResult<int64_t> big = Atoi("99999999999999999999");
  EXPECT_EQ(big.err.Text(), "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
  EXPECT_EQ(big.value, std::numeric_limits<int64_t>::max());
}

TEST(ParseIntTest, ErrorsReadLikeGo) {
  EXPECT_EQ(ParseInt("12", 1, 64).err.Text(), "strconv.ParseInt: parsing \"12\": invalid base 1");
  EXPECT_EQ(ParseUint("12", 37, 64).err.Text(), "strconv.ParseUint: parsing \"12\": invalid base 37");
  EXPECT_EQ(ParseUint("1", 10, 65).err.Text(),
            "strconv.ParseUint: parsing \"1\": invalid bit size 65");
  EXPECT_EQ(ParseInt("-1", 10, -1).err.Text(),
            "strconv.ParseInt: parsing \"-1\": invalid bit size -1");
  EXPECT_EQ(ParseInt("--1", 10, 64).err.Text(), "strconv.ParseInt: parsing \"--1\": invalid syntax");
  // An empty text is a syntax error before the base is even looked at.
  EXPECT_TRUE(Is(ParseInt("", 99, 64).err, ErrSyntax()));
  const Error base = ParseInt("7", 99, 64).err;
  EXPECT_FALSE(Is(base, ErrSyntax()));
  EXPECT_FALSE(Is(base, ErrRange()));
  ASSERT_NE(base.As<NumError>(), nullptr);
  EXPECT_EQ(base.As<NumError>()->err.Text(), "invalid base 99");
}

TEST(ParseBoolTest, GoSpellings) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"}) {
    EXPECT_TRUE(ParseBool(t).value) << t;
    EXPECT_TRUE(ParseBool(t).ok()) << t;
  }
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"}) {
    EXPECT_FALSE(ParseBool(f).value) << f;
    EXPECT_TRUE(ParseBool(f).ok()) << f;
  }
  for (const char* bad : {"", "yes", "tRUE", " true", "2"})
    EXPECT_TRUE(Is(ParseBool(bad).err, ErrSyntax())) << bad;
  EXPECT_EQ(ParseBool("yes").err.Text(), "strconv.ParseBool: parsing \"yes\": invalid syntax");
}

std::string Fmt(double v, char fmt, int prec, int bits = 64) {
  std::string s = "<";  // appends after existing content
  AppendFloat(s, v, fmt, prec, bits);
  return s.substr(1);
}

TEST(AppendFloatTest, FormsLikeGo) {
  struct Case {
    double v;
    char fmt;
    int prec;
    int bits;
    std::string want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1, 'e', 5, 64, "1.00000e+00"},
      {1, 'f', 5, 64, "1.00000"},
      {1, 'g', 5, 64, "1"},
      {1, 'g', -1, 64, "1"},
      {20, 'g', -1, 64, "20"},
      {200000, 'g', -1, 64, "200000"},
      {2000000, 'g', -1, 64, "2e+06"},
      {1234567.8, 'g', -1, 64, "1.2345678e+06"},
      {0.0001, 'g', -1, 64, "0.0001"},
      {0.00001, 'g', -1, 64, "1e-05"},
      {400, 'g', 2, 64, "4e+02"},
      {40, 'g', 2, 64, "40"},
      {4, 'g', 2, 64, "4"},
      {123456, 'G', 3, 64, "1.23E+05"},
      {0, 'g', 3, 64, "0"},
      {0, 'e', -1, 64, "0e+00"},
      {-0.0, 'g', -1, 64, "-0"},
      {0.1, 'g', 20, 64, "0.10000000000000000555"},
      {1e23, 'e', 17, 64, "9.99999999999999916e+22"},
      {1e23, 'E', -1, 64, "1E+23"},
      {1e23, 'g', -1, 64, "1e+23"},
      {1e23, 'f', -1, 64, "100000000000000000000000"},
      {1152921504606846976.0, 'f', -1, 64, "1152921504606847000"},
      {1e-7, 'f', -1, 64, "0.0000001"},
      {5e-324, 'e', -1, 64, "5e-324"},
      {5e-324, 'g', -1, 64, "5e-324"},
      {0.5, 'f', 0, 64, "0"},
      {1.5, 'f', 0, 64, "2"},
      {2.5, 'f', 0, 64, "2"},
      {-1e-10, 'f', 2, 64, "-0.00"},
      {123456789, 'f', 2, 64, "123456789.00"},
      {1.1, 'g', -1, 32, "1.1"},
      {16777216, 'g', -1, 32, "1.6777216e+07"},
      {1.1, 'e', 10, 32, "1.1000000238e+00"},
      {1, 'b', -1, 64, "4503599627370496p-52"},
      {-1, 'b', -1, 64, "-4503599627370496p-52"},
      {0, 'b', -1, 64, "0p-1074"},
      {1, 'b', -1, 32, "8388608p-23"},
      {1, 'x', -1, 64, "0x1p+00"},
      {1, 'x', 1, 64, "0x1.0p+00"},
      {0, 'x', -1, 64, "0x0p+00"},
      {0, 'x', 5, 64, "0x0.00000p+00"},
      {100, 'x', -1, 64, "0x1.9p+06"},
      {3.999, 'x', -1, 64, "0x1.ffdf3b645a1cbp+01"},
      {3.999, 'x', 0, 64, "0x1p+02"},
      {3.999, 'x', 1, 64, "0x1.0p+02"},
      {3.999, 'x', 3, 64, "0x1.ffep+01"},
      {-1, 'X', -1, 64, "-0X1P+00"},
      {5e-324, 'x', -1, 64, "0x1p-1074"},
      {1, 'y', -1, 64, "%y"},
      {nan, 'g', -1, 64, "NaN"},
      {-nan, 'f', 3, 64, "NaN"},
      {kInf, 'e', 2, 64, "+Inf"},
      {-kInf, 'x', -1, 64, "-Inf"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Fmt(c.v, c.fmt, c.prec, c.bits), c.want) << c.v << " " << c.fmt << " " << c.prec;

  // 1e300 is the shortest digits padded with zeros, not its binary expansion.
  EXPECT_EQ(Fmt(1e300, 'f', -1), "1" + std::string(300, '0'));
  // Wide precisions are written in full (the fraction of an integer is zeros).
  EXPECT_EQ(Fmt(1e308, 'f', 400), Fmt(1e308, 'f', 0) + "." + std::string(400, '0'));
  EXPECT_EQ(Fmt(0.5, 'e', 600), "5." + std::string(600, '0') + "e-01");
  EXPECT_EQ(Fmt(1, 'g', 500), "1");
}

TEST(AppendFloatTest, ShortestFormsReadBack) {
  const double values[] = {0.1,     1.0 / 3,  2.0 / 3 * 1e-300, 123456789.123, 5e-324,
                           1e-310,  kMax,     -kMax,            9007199254740993.0,
                           0.352778, -3.1415926, 1e21,          1e22,          4.35e-5};
  for (const double v : values) {
    for (const char fmt : {'e', 'f', 'g', 'x'}) {
      const std::string s = Fmt(v, fmt, -1);
      const NumResult<double> back = ParseFloat(s);
      EXPECT_TRUE(back.ok()) << s;
      EXPECT_EQ(Bits(back.value), Bits(v)) << fmt << " " << s;
    }
    const float f = static_cast<float>(v);
    if (std::isfinite(f)) {
      for (const char fmt : {'e', 'f', 'g', 'x'}) {
        const std::string s = Fmt(f, fmt, -1, 32);
        EXPECT_EQ(ParseFloat(s, 32).value, static_cast<double>(f)) << fmt << " " << s;
      }
    }
  }
}

TEST(ShortestDecimalTest, PositionalWithoutExponent) {
  struct Case {
    double v;
    std::string want;
  };
  const Case cases[] = {
      {3, "3"},       {0.1, "0.1"},         {1e-7, "0.0000001"},    {-0.0, "-0"},
      {210, "210"},   {297.5, "297.5"},     {0.5, "0.5"},           {12, "12"},
      {-2.5, "-2.5"}, {1e21, "1000000000000000000000"},             {0.1 + 0.2, "0.30000000000000004"},
      {kInf, "+Inf"}, {-kInf, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortestDecimal(c.v), c.want);
  EXPECT_EQ(ShortestDecimal(std::nan("")), "NaN");
  EXPECT_EQ(ShortestDecimal(kDenormMin), "0." + std::string(323, '0') + "5");
}

TEST(FormatIntTest, Bases) {
  EXPECT_EQ(FormatInt(0), "0");
  EXPECT_EQ(FormatInt(-255, 16), "-ff");
  EXPECT_EQ(FormatInt(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(FormatUint(std::numeric_limits<uint64_t>::max(), 2), std::string(64, '1'));
  EXPECT_EQ(FormatUint(1295, 36), "zz");
  EXPECT_EQ(Itoa(-7), "-7");
  std::string s = "n=";
  AppendInt(s, 42);
  EXPECT_EQ(s, "n=42");
}

}  // namespace
}  // namespace platform::text
