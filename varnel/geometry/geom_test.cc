#include "varnel/geometry/geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NextFieldTest, SeparatorsAndEnd) {
  struct Case {
    std::string text;
    bool commas;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"1,,2", true, {"1", "2"}},
      {"1,,2", false, {"1,,2"}},
      {"  a \t\r\n b  ", false, {"a", "b"}},
      // Unicode white space separates; an incomplete sequence does not.
      {"1\u30002\u00a03\u20284", false, {"1", "2", "3", "4"}},
      {"1\xe3\x80" "2", false, {"1\xe3\x80" "2"}},
      {"", true, {}},
      {" , ", true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    size_t pos = 0;
    for (;;) {
      const TextField f = nextField(c.text, pos, c.commas);
      if (f.text.empty()) {
        EXPECT_EQ(f.next, c.text.size()) << c.text;
        break;
      }
      got.emplace_back(f.text);
      EXPECT_GT(f.next, pos);
      pos = f.next;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ParseBoxTest, Table) {
  struct Case {
    std::string text;
    bool ok;
    Box want;
  };
  const Case cases[] = {
      {"0 0 210 297", true, {0, 0, 210, 297}},
      {" \t1\n2  3\r\n4 ", true, {1, 2, 3, 4}},
      {"0 0 -5 10", true, {0, 0, -5, 10}},
      {"1\u30002 3 4", true, {1, 2, 3, 4}},
      // The lenient reader takes hexadecimal forms; tiny magnitudes read as zero.
      {"0x1p3 0 1 1", true, {8, 0, 1, 1}},
      {"1e-400 0 1 1", true, {0, 0, 1, 1}},
      {"0,0,210,297", false, {}},
      {"0 0 210,297 1", false, {}},
      {"1 2 3", false, {}},
      {"1 2 3 4 5", false, {}},
      {"1 2 NaN 4", false, {}},
      {"1 2 inf 4", false, {}},
      {"1 2 1e400 4", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    const platform::Result<Box> got = ParseBox(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      EXPECT_EQ(got.error().Text(), "invalid box: " + c.text);
    }
  }
}

TEST(NewMatrixTest, Table) {
  const Matrix id = IdentityMatrix();
  struct Case {
    std::string text;
    Matrix want;
  };
  const Case cases[] = {
      {"", id},
      {"1 2 3 4 5", id},
      {"1 2 3 4 5 6 7", id},
      {"2 0 0 2 10 20", {2, 0, 0, 2, 10, 20}},
      {"1,0,0,1,5,6", {1, 0, 0, 1, 5, 6}},
      {"1, 2, 3, 4, 5, 6", {1, 2, 3, 4, 5, 6}},
      {"1 0 0 x 1 5 6", {1, 0, 0, 1, 5, 6}},
      {"2 0 0 2 nan 3 4", {2, 0, 0, 2, 3, 4}},
      {"g 2 1 g 2 0 g 2 3", {1, 1, 0, 0, 3, 3}},
      {"g 6 1", {1, 1, 1, 1, 1, 1}},
      {"g 7 1", id},
      {"g 1000000000 1", id},
      {"1 2 3 4 5 g", id},
      // Upper-case G is no repeat token, only an unreadable field.
      {"G 2 1 1 1 1 1", {2, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(NewMatrix(c.text), c.want) << c.text;
}

TEST(ParseFloatsTest, Table) {
  struct Case {
    std::string text;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"", {}},
      {"1 2 g 3 0.5", {1, 2, 0.5, 0.5, 0.5}},
      {"a 1 b 2", {1, 2}},
      {"1,,2, 3", {1, 2, 3}},
      {"g 3 1.5", {1.5, 1.5, 1.5}},
      {"g 0 5", {5}},
      {"g -2 5", {5}},
      {"g x 5", {5}},
      {"g 3 x 5", {5}},
      {"g 1.5 5", {5}},
      {"g 99999999999999999999 4", {4}},
      {"g g 2 7", {7, 7}},
      {"1 g", {1}},
      {"1 g 3", {1}},
      {"g 2 1 2", {1, 1, 2}},
      {"G 3 1", {3, 1}},
      {"1 inf 1e400 2", {1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFloats(c.text), c.want) << c.text;
}

TEST(ParseFloatsTest, RepeatLimit) {
  const std::vector<double> ones = parseFloats("g 2000000 1");
  ASSERT_EQ(ones.size(), kMaxRepeatedNumbers);
  EXPECT_EQ(ones.front(), 1);
  EXPECT_EQ(ones.back(), 1);

  // The cap applies to the sum of all runs, and reading stops there.
  const std::vector<double> v = parseFloats("1 2 g 1048575 9 5 6");
  ASSERT_EQ(v.size(), kMaxRepeatedNumbers);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  EXPECT_EQ(v.back(), 9);
}

TEST(ParsePageAreaBoxTest, Table) {
  struct Case {
    std::string physical, application, content, bleed;
    bool ok;
    Box want;
    std::string err;
  };
  const Case cases[] = {
      {"", "0 0 100 100", "", "", true, {0, 0, 100, 100}, ""},
      {"", "", "", "0 0 5 5", true, {0, 0, 210, 297}, ""},
      {" \t", " 0 0 1 2 ", "", "", true, {0, 0, 1, 2}, ""},
      {"0 0 0 297", "0 0 100 100", "", "", false, {}, "invalid page box: 0 0 0 297"},
      {" 0 0 10 -1\n", "", "", "", false, {}, "invalid page box: 0 0 10 -1"},
      {"", "bad", "0 0 1 1", "", false, {}, "invalid page box: bad"},
  };
  for (const Case& c : cases) {
    const platform::Result<Box> got = parsePageAreaBox(c.physical, c.application, c.content, c.bleed);
    ASSERT_EQ(got.ok(), c.ok) << c.physical << "|" << c.application;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().Text(), c.err);
      EXPECT_FALSE(got.error().Unwrap());
    }
  }
}

TEST(MatrixTest, TransformBox) {
  EXPECT_EQ((Matrix{0, 1, -1, 0, 0, 0}.TransformBox({0, 0, 10, 20})), (Box{-20, 0, 20, 10}));
  EXPECT_EQ((Matrix{2, 0, 0, 3, 5, 7}.TransformBox({1, 1, 2, 2})), (Box{7, 10, 4, 6}));
  // A negative extent still yields the bounding box of the corners.
  EXPECT_EQ(IdentityMatrix().TransformBox({10, 10, -4, -6}), (Box{6, 4, 4, 6}));

  // A NaN entry spoils x alone.
  const Box nan_c = Matrix{1, 0, kNaN, 1, 0, 0}.TransformBox({0, 0, 1, 1});
  EXPECT_TRUE(std::isnan(nan_c.X));
  EXPECT_TRUE(std::isnan(nan_c.W));
  EXPECT_EQ(nan_c.Y, 0);
  EXPECT_EQ(nan_c.H, 1);
  // Only the last two corners are NaN (0·inf); a comparison-based minimum
  // would silently keep the first two.
  const Box nan_late = IdentityMatrix().TransformBox({0, 0, 1, kInf});
  EXPECT_TRUE(std::isnan(nan_late.X));
  EXPECT_TRUE(std::isnan(nan_late.W));
}

TEST(MatrixTest, Invert) {
  struct Case {
    Matrix m;
    bool ok;
    Matrix want;
  };
  const Matrix id = IdentityMatrix();
  const Case cases[] = {
      {{2, 0, 0, 4, 10, 20}, true, {0.5, 0, 0, 0.25, -5, -5}},
      {{0, 1, -1, 0, 3, 4}, true, {0, -1, 1, 0, -4, 3}},
      {{1, 2, 2, 4, 0, 0}, false, id},
      {{0, 0, 0, 0, 1, 1}, false, id},
      {{1, kNaN, 0, 1, 0, 0}, false, id},
      {{1, 0, 0, 1, kInf, 0}, false, id},
  };
  for (const Case& c : cases) {
    const auto [inv, ok] = c.m.Invert();
    EXPECT_EQ(ok, c.ok) << c.m.String();
    EXPECT_EQ(inv, c.want) << c.m.String() << " -> " << inv.String();
  }
}

TEST(MatrixTest, InvertBeyondPlainDeterminant) {
  // det = 1e-400 underflows in plain arithmetic; the inverse is still exact enough.
  const auto [tiny, tiny_ok] = Matrix{1e-200, 0, 0, 1e-200, 0, 0}.Invert();
  ASSERT_TRUE(tiny_ok);
  EXPECT_NEAR(tiny.a / 1e200, 1, 1e-12);
  EXPECT_NEAR(tiny.d / 1e200, 1, 1e-12);
  EXPECT_EQ(tiny.b, 0);
  EXPECT_EQ(tiny.e, 0);

  // det = 1e400 overflows; the inverse has entries near 1e-200.
  const auto [huge, huge_ok] = Matrix{1e200, 0, 0, 1e200, 1e200, 0}.Invert();
  ASSERT_TRUE(huge_ok);
  EXPECT_NEAR(huge.a / 1e-200, 1, 1e-12);
  EXPECT_NEAR(huge.e, -1, 1e-12);

  // A general matrix: inverse times matrix is the identity.
  const Matrix m{3, 1, -2, 5, 7, -11};
  const auto [inv, ok] = m.Invert();
  ASSERT_TRUE(ok);
  const double x = 1.25, y = -3.5;
  const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
  EXPECT_NEAR(inv.a * px + inv.c * py + inv.e, x, 1e-12);
  EXPECT_NEAR(inv.b * px + inv.d * py + inv.f, y, 1e-12);
}

TEST(MatrixTest, Text) {
  EXPECT_EQ(IdentityMatrix().String(), "1 0 0 1 0 0");
  EXPECT_EQ((Matrix{0.5, -0.0, 1e-7, 1e21, 0.1, -2.25}.String()),
            "0.5 -0 0.0000001 1000000000000000000000 0.1 -2.25");
  std::string buf = "CTM=";
  appendMatrix(buf, Matrix{1.0 / 3, 2, 0, 0, 0, 0});
  EXPECT_EQ(buf, "CTM=0.3333333333333333 2 0 0 0 0");
  // What is written reads back to the same matrix.
  const Matrix m{1.0 / 3, 2.0 / 7, 1e-300, 123456789.123, -0.0001, 5e-324};
  EXPECT_EQ(NewMatrix(m.String()), m);
}

TEST(MatrixProductTest, Difference) {
  struct Case {
    double a, b, c, d;
    double want;
    bool trusted;
  };
  const double e = 0x1p-52;
  const Case cases[] = {
      {2, 3, 1, 5, 1, true},
      {0, 5, 0, 7, 0, true},
      {2, 0, 0, 4, 0, true},
      {2, 3, 0, 4, 6, true},
      // One product zero, the other subnormal: too small to trust.
      {1e-160, 1e-160, 0, 4, 1e-160 * 1e-160, false},
      // Exact (1+e)(1-e) - 1 = -e², recovered by the compensation but
      // cancelled far below the products' magnitude.
      {1 + e, 1 - e, 1, 1, -e * e, false},
      // Underflow of a product whose factors are not zero.
      {1e-200, 1e-200, 0, 1, 0, false},
  };
  for (const Case& c : cases) {
    const auto [g, trusted] = matrixProductDifference(c.a, c.b, c.c, c.d);
    EXPECT_EQ(g, c.want) << c.a << " " << c.b << " " << c.c << " " << c.d;
    EXPECT_EQ(trusted, c.trusted) << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
  const auto [big, big_ok] = matrixProductDifference(1e200, 1e200, 1, 1);
  EXPECT_TRUE(std::isinf(big));
  EXPECT_FALSE(big_ok);
}

TEST(MatrixProductTest, Sum) {
  struct Case {
    double a, b, c, d;
    double mantissa;
    int exp;
  };
  const Case cases[] = {
      {3, 4, 5, 6, 0.65625, 6},                         // 42
      {0x1p600, 0x1p600, 0x1p600, 0x1p600, 0.5, 1202},  // 2^1201, far beyond a double
      {0x1p-600, 0x1p-600, 0, 0, 0.5, -1199},           // 2^-1200, far below
      {1e300, 1e300, -1e300, 1e300, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [m, x] = matrixProductSum(c.a, c.b, c.c, c.d);
    EXPECT_EQ(m, c.mantissa);
    if (c.mantissa != 0) {
      EXPECT_EQ(x, c.exp);
    }
  }
  // The rounding error of each product is kept: (1+e)² - 1 = 2e + e².
  const double e = 0x1p-30;
  const auto [m, x] = matrixProductSum(1 + e, 1 + e, -1, 1);
  EXPECT_EQ(std::ldexp(m, x), 2 * e + e * e);
}

TEST(CreationNumbersTest, Table) {
  struct Case {
    std::string text;
    int n;
    std::vector<double> want;
    std::string err;
  };
  const Case cases[] = {
      {"1 2 3", 2, {}, "expected 2 numbers"},
      {"", 1, {}, "expected 1 numbers"},
      {"", 0, {}, ""},
      {"1e3", 1, {1000}, ""},
      {" -1.5\t2 ", 2, {-1.5, 2}, ""},
      {"0x10", 1, {}, "invalid number \"0x10\""},
      {"1_000", 1, {}, "invalid number \"1_000\""},
      {"1X", 1, {}, "invalid number \"1X\""},
      {"NaN", 1, {}, "invalid number \"NaN\""},
      {"1 -Inf", 2, {}, "invalid number \"-Inf\""},
      {"1e400", 1, {}, "invalid number \"1e400\""},
      {"1,2", 1, {}, "invalid number \"1,2\""},
      {"1,2", 2, {}, "expected 2 numbers"},
      {"\x01", 1, {}, "invalid number \"\\x01\""},
  };
  for (const Case& c : cases) {
    const auto got = creationNumbers(c.text, c.n);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Text(), c.err) << c.text;
    }
  }
}

TEST(CreationBoxTest, Table) {
  struct Case {
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {"0 0 10 20", ""},
      {"-5 -5 1 1", ""},
      {"0 0 10 0", "boundary dimensions must be positive"},
      {"0 0 -1 5", "boundary dimensions must be positive"},
      {"1e308 0 1e308 1", "boundary coordinates must be finite"},
      {"0 1e308 1 1e308", "boundary coordinates must be finite"},
      {"0 0 10", "expected 4 numbers"},
      {"0 0 0x1 1", "invalid number \"0x1\""},
  };
  for (const Case& c : cases) {
    const auto got = creationBox(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, ParseBox(c.text).value());
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error().Text(), c.err) << c.text;
    }
  }
  // NaN is caught as a coordinate, before the sign test can miss it.
  EXPECT_EQ(validateCreationBox(0, 0, kNaN, 1).Text(), "boundary coordinates must be finite");
  EXPECT_EQ(validateCreationBox(0, 0, 1, -0.0).Text(), "boundary dimensions must be positive");
  EXPECT_FALSE(validateCreationBox(0, 0, 1, 1));
}

TEST(CreationDeltasTest, Table) {
  struct Case {
    std::string text;
    std::string err;
  };
  const Case cases[] = {
      {"", ""},
      {"1 2.5 -3", ""},
      {"g 3 1.5 2", ""},
      {"1 g 2 0.5 g 1 7", ""},
      {"g 3", "incomplete delta repetition"},
      {"1 g", "incomplete delta repetition"},
      {"g 0 1", "invalid delta repetition"},
      {"g x 1", "invalid delta repetition"},
      {"g -2 1", "invalid delta repetition"},
      {"g 1.5 1", "invalid delta repetition"},
      {"g 2 x", "invalid number \"x\""},
      {"g 2 g", "invalid number \"g\""},
      {"1,2", "invalid number \"1,2\""},
      {"1 0x2", "invalid number \"0x2\""},
      {"G 2 1", "invalid number \"G\""},
  };
  for (const Case& c : cases) {
    const platform::Error err = creationDeltas(c.text);
    EXPECT_EQ(err.Text(), c.err) << c.text;
  }
}

TEST(ReadNumberTest, LenientAndStrict) {
  struct Case {
    std::string field;
    bool lenient;
    bool strict;
    double want;
  };
  const Case cases[] = {
      {"1.5", true, true, 1.5},   {"-.5", true, true, -0.5},    {"+2E-1", true, true, 0.2},
      {"0x1p-2", true, false, 0.25}, {"1_0", true, false, 10},  {"1e-400", true, true, 0},
      {"Infinity", false, false, 0}, {"nan", false, false, 0},  {"1.", true, true, 1},
      {"", false, false, 0},      {"1e", false, false, 0},      {"--1", false, false, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(readNumber(c.field, &v), c.lenient) << c.field;
    if (c.lenient) {
      EXPECT_EQ(v, c.want) << c.field;
    }
    double s = -1;
    EXPECT_EQ(!readStrictNumber(c.field, &s), c.strict) << c.field;
  }
}

}  // namespace
}  // namespace varnel
