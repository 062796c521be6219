#include "tolvey/geometry/matrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/geometry_testing.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {
namespace {

TEST(ParseMatrix, TextForms) {
  auto ok = ParseMatrix("1,0,0,1,0,0");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Matrix::Identity());
  ok = ParseMatrix(" \t1 , 0 ,0, 1\n,\r0 , 0 ");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, Matrix::Identity());
  ok = ParseMatrix("2.5,-1e2,+.5,4,1E1,-0");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, (Matrix{2.5, -100, 0.5, 4, 10, -0.0}));

  struct Bad {
    const char* text;
    int64_t offset;
    const char* message;
  } const bad[] = {
      {"1 0 0 1 0 0", 2, "expected comma between coordinates"},
      {"1,0,0,1,0,0 x", 12, "unexpected trailing matrix data"},
      {"1,0,0,1,0", 9, "expected comma between coordinates"},
      {"1,0,0,1,0,", 10, "expected decimal number"},
      {"", 0, "expected decimal number"},
      {"1,0,0,1,0,1e999", 15, "number exceeds finite float64 range"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    const auto r = ParseMatrix(b.text);
    ASSERT_FALSE(r.ok());
    const auto* rec = r.error().As<GeometrySyntaxError>();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Offset, b.offset);
    EXPECT_EQ(rec->Message, b.message);
    EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
  }
  EXPECT_EQ(ParseMatrix("1 0 0 1 0 0").error().Text(),
            "geometry syntax at byte 2: expected comma between coordinates");
}

TEST(Inverse, Examples) {
  auto r = Inverse(Matrix{2, 0, 0, 4, 10, 20});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Matrix{0.5, 0, 0, 0.25, -5, -5}));
  r = Inverse(Matrix::Identity());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Matrix::Identity());
  // A non-diagonal one: rotation by 90 degrees plus translation.
  r = Inverse(Matrix{0, 1, -1, 0, 3, 4});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (Matrix{0, -1, 1, 0, -4, 3}));

  r = Inverse(Matrix{1e-300, 0, 0, 1e-300, 0, 0});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->A, 1.0 / 1e-300);
  EXPECT_EQ(r->D, 1.0 / 1e-300);
  EXPECT_EQ(r->E, 0);
  EXPECT_EQ(r->F, 0);

  struct Bad {
    Matrix m;
    const char* text;
    bool invalid;  // else resource limit
  } const bad[] = {
      {{1, 0, 0, 0, 0, 0}, "invalid document: singular matrix", true},
      {{1, 2, 2, 4, 0, 0}, "invalid document: singular matrix", true},
      {{1e-310, 0, 0, 1e-310, 0, 0}, "resource limit exceeded: inverse exceeds finite float64 range",
       false},
      {{1, 0, 0, 1, std::numeric_limits<double>::infinity(), 0},
       "invalid document: matrix contains non-finite coefficients", true},
      {{std::nan(""), 0, 0, 1, 0, 0}, "invalid document: matrix contains non-finite coefficients",
       true},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    const auto e = Inverse(b.m);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().Text(), b.text);
    EXPECT_TRUE(platform::Is(e.error(), b.invalid ? ErrInvalidDocument() : ErrResourceLimitExceeded()));
  }
}

// Random matrices with coefficients near the ends of the double range
// (and some ordinary ones), inverted by us and by python's fractions. The
// exact inverse must be bit-identical to python's correctly rounded value;
// Inverse must give the same wherever its double path overflows or
// underflows, and stay within a few units in the last place elsewhere.
TEST(Inverse, RandomExtremeMatricesAgainstFractions) {
  if (testing::PythonInterpreter().empty()) GTEST_SKIP() << "python3 is not installed";
  constexpr int kCount = 100000;
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> mant(0.5, 1.0);
  auto coefficient = [&]() -> double {
    const int kind = static_cast<int>(rng() % 10);
    if (kind == 0) return 0.0;
    int e;
    switch (rng() % 3) {
      case 0: e = -1074 + static_cast<int>(rng() % 80); break;
      case 1: e = -20 + static_cast<int>(rng() % 40); break;
      default: e = 1024 - static_cast<int>(rng() % 70); break;
    }
    const double v = std::ldexp(mant(rng), e);
    return (rng() & 1) ? -v : v;
  };
  std::vector<Matrix> ms(kCount);
  std::ostringstream in;
  for (auto& m : ms) {
    m = Matrix{coefficient(), coefficient(), coefficient(), coefficient(), coefficient(), coefficient()};
    in << testing::HexDouble(m.A) << ' ' << testing::HexDouble(m.B) << ' ' << testing::HexDouble(m.C)
       << ' ' << testing::HexDouble(m.D) << ' ' << testing::HexDouble(m.E) << ' '
       << testing::HexDouble(m.F) << '\n';
  }
  // Integer arithmetic over the common scale 2^1074 keeps python fast;
  // int / int true division is correctly rounded (OverflowError beyond range).
  const std::string script = R"PY(
import sys
S = 1074
def scaled(x):  # x·2^1074, an exact integer for every double
    n, m = float.fromhex(x).as_integer_ratio()
    return n * (1 << S) // m
out = []
for line in sys.stdin:
    a, b, c, d, e, f = (scaled(x) for x in line.split())
    det = a * d - b * c
    if det == 0:
        out.append('singular')
        continue
    try:
        vals = [((n << S) / det).hex() for n in (d, -b, -c, a)]
        vals += [(n / det).hex() for n in (c * f - d * e, b * e - a * f)]
    except OverflowError:
        out.append('overflow')
        continue
    out.append(' '.join(vals))
sys.stdout.write('\n'.join(out) + '\n')
)PY";
  std::string why;
  const auto res = testing::RunPython(script, in.str(), &why);
  ASSERT_TRUE(res.has_value()) << why;
  std::istringstream lines(*res);
  int exactSame = 0, inverseSame = 0, singular = 0, overflow = 0;
  auto ulp = [](double x) {
    return std::nextafter(std::fabs(x), std::numeric_limits<double>::infinity()) - std::fabs(x);
  };
  for (int i = 0; i < kCount; ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const Matrix& m = ms[i];
    const auto exact = geometryExactInverse(m.A, m.B, m.C, m.D, m.E, m.F);
    const auto inv = Inverse(m);
    if (line == "singular") {
      ++singular;
      ASSERT_FALSE(exact.ok());
      EXPECT_EQ(exact.error().Text(), "invalid document: singular matrix");
      ASSERT_FALSE(inv.ok()) << i;
      EXPECT_TRUE(platform::Is(inv.error(), ErrInvalidDocument()));
      continue;
    }
    if (line == "overflow") {
      ++overflow;
      ASSERT_FALSE(exact.ok()) << i;
      EXPECT_EQ(exact.error().Text(), "resource limit exceeded: inverse exceeds finite float64 range");
      // The double path may round a value just past the range down to the
      // largest double; anything else must fail the same way.
      if (inv.ok()) {
        const double vals[6] = {inv->A, inv->B, inv->C, inv->D, inv->E, inv->F};
        bool nearMax = false;
        for (double v : vals) nearMax |= std::fabs(v) >= 0x1p1020;
        EXPECT_TRUE(nearMax) << i;
      } else {
        EXPECT_TRUE(platform::Is(inv.error(), ErrResourceLimitExceeded())) << i;
      }
      continue;
    }
    std::istringstream vs(line);
    double want[6];
    for (double& w : want) {
      std::string t;
      vs >> t;
      w = testing::ParseHexDouble(t);
    }
    ASSERT_TRUE(exact.ok()) << i << ": " << exact.error().Text();
    const double gotExact[6] = {exact->A, exact->B, exact->C, exact->D, exact->E, exact->F};
    bool same = true;
    for (int k = 0; k < 6; ++k) {
      // Bit for bit, except that an exact zero carries no sign.
      if (gotExact[k] == 0 && want[k] == 0) continue;
      EXPECT_EQ(std::bit_cast<uint64_t>(gotExact[k]), std::bit_cast<uint64_t>(want[k]))
          << "matrix " << i << " coefficient " << k;
    }
    ++exactSame;
    if (!inv.ok()) {
      // Only the range can stop the double path where the exact one succeeds.
      ADD_FAILURE() << i << ": " << inv.error().Text();
      continue;
    }
    const double got[6] = {inv->A, inv->B, inv->C, inv->D, inv->E, inv->F};
    // The double path divides by a compensated determinant: its error grows
    // with the determinant's condition (|AD| + |BC|) / |AD − BC|.
    const mpq_class ad = mpq_class(m.A) * mpq_class(m.D), bc = mpq_class(m.B) * mpq_class(m.C);
    const double kappa = nearestDouble((abs(ad) + abs(bc)) / abs(ad - bc));
    for (int k = 0; k < 6; ++k) {
      if (got[k] == want[k]) continue;
      same = false;
      double bound = (8 + 4 * kappa) * ulp(want[k]);
      if (k >= 4) {
        // Translations cancel: bound by the sizes of the summed products.
        const double x = k == 4 ? std::fabs(want[0] * m.E) + std::fabs(m.F * want[2])
                                : std::fabs(m.E * want[1]) + std::fabs(m.F * want[3]);
        bound += (8 + 4 * kappa) * 0x1p-52 * x;
      }
      EXPECT_LE(std::fabs(got[k] - want[k]), bound) << "matrix " << i << " coefficient " << k;
    }
    if (same) ++inverseSame;
  }
  RecordProperty("exact_inverses", exactSame);
  RecordProperty("inverse_bit_identical", inverseSame);
  RecordProperty("singular", singular);
  RecordProperty("overflow", overflow);
  EXPECT_GT(exactSame, kCount / 4);
  EXPECT_GT(singular, 0);
  EXPECT_GT(overflow, 0);
}

TEST(ExactRounding, NearestDoubleAtTheEdges) {
  constexpr double kMin = std::numeric_limits<double>::denorm_min();
  constexpr double kMax = std::numeric_limits<double>::max();
  // Half the smallest subnormal ties to even (zero); a hair more rounds up.
  EXPECT_EQ(nearestDouble(mpq_class(kMin) / 2), 0.0);
  EXPECT_EQ(nearestDouble(mpq_class(kMin) / 2 + mpq_class(kMin) / 1024), kMin);
  EXPECT_EQ(nearestDouble(mpq_class(kMin) * 3 / 2), 2 * kMin);  // tie to even
  EXPECT_EQ(nearestDouble(mpq_class(1, 3)), 1.0 / 3);
  EXPECT_EQ(nearestDouble(mpq_class(-2, 3)), -2.0 / 3);
  bool exact = false;
  EXPECT_EQ(nearestDouble(mpq_class(kMax), &exact), kMax);
  EXPECT_TRUE(exact);
  EXPECT_EQ(nearestDouble(mpq_class(kMax) * 2), std::numeric_limits<double>::infinity());
  EXPECT_EQ(nearestDouble(-mpq_class(kMax) * 2), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(nearestDouble(mpq_class(1, 3), &exact), 1.0 / 3);
  EXPECT_FALSE(exact);
  EXPECT_LT(doubleDown(mpq_class(1, 3)), doubleUp(mpq_class(1, 3)));
  EXPECT_EQ(doubleDown(mpq_class(1, 2)), 0.5);
  EXPECT_EQ(doubleUp(mpq_class(1, 2)), 0.5);
  EXPECT_EQ(doubleDown(mpq_class(kMax) * 2), kMax);
}

TEST(GeometryNumerics, LinearCombinationRecoversFromIntermediateOverflow) {
  EXPECT_EQ(geometryLinearCombination(1e308, 1e308, 10, -1e308, 10), 1e308);
  EXPECT_EQ(geometryLinearCombination(1, 2, 3, 4, 5), 27);
  EXPECT_EQ(geometryLinearCombination(1e308, 1e308, 10, 0, 0), std::numeric_limits<double>::infinity());
  // Two roundings only: fma(d, e, a) first, then b·c added.
  const double a = 1, b = 0x1p-60, c = 1, d = 0x1p-53, e = 1;
  EXPECT_EQ(geometryLinearCombination(a, b, c, d, e), std::fma(b, c, std::fma(d, e, a)));
}

TEST(GeometryNumerics, ProductSquareAvoidsEarlyUnderflowAndOverflow) {
  EXPECT_EQ(geometryProductSquare(1e300, 1e-200), nearestDouble(mpq_class(1e300) * mpq_class(1e-200) * mpq_class(1e-200)));
  EXPECT_EQ(geometryProductSquare(1e-300, 1e200), nearestDouble(mpq_class(1e-300) * mpq_class(1e200) * mpq_class(1e200)));
  EXPECT_EQ(geometryProductSquare(3, 2), 12);
  EXPECT_EQ(geometryProductSquare(0, 5), 0);
  EXPECT_EQ(geometryProductSquare(1e300, 1e300), std::numeric_limits<double>::infinity());
}

TEST(GeometryNumerics, ArcRatios) {
  const auto r = geometryArcRatios(3, 1, 4, 1);
  EXPECT_DOUBLE_EQ(std::ldexp(r.h, r.n), 5);
  EXPECT_DOUBLE_EQ(r.ra, 0.6);
  EXPECT_DOUBLE_EQ(r.rc, 0.8);
  // (1e300/1e-300, 1e-300/1e300) has no double quotient, but its direction does.
  const auto big = geometryArcRatios(1e300, 1e-300, 1e-300, 1e300);
  EXPECT_TRUE(std::isfinite(big.h));
  EXPECT_EQ(big.ra, 1);
  EXPECT_EQ(big.rc, 0);
  const auto yOnly = geometryArcRatios(0, 1, 2, 1);
  EXPECT_EQ(yOnly.ra, 0);
  EXPECT_EQ(yOnly.rc, 1);
  EXPECT_DOUBLE_EQ(std::ldexp(yOnly.h, yOnly.n), 2);
}

TEST(GeometryNumerics, ArcRotationIsExactAtQuarterTurns) {
  auto [s, c] = geometryArcRotation(90);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(c, 0);
  EXPECT_TRUE(std::signbit(c));
  std::tie(s, c) = geometryArcRotation(450);
  EXPECT_EQ(s, 1);
  EXPECT_TRUE(std::signbit(c) && c == 0);
  std::tie(s, c) = geometryArcRotation(-180);
  EXPECT_TRUE(std::signbit(s) && s == 0);
  EXPECT_EQ(c, -1);
  std::tie(s, c) = geometryArcRotation(45);
  const double x = -45 * 0.017453292519943295;
  EXPECT_EQ(s, std::cos(x));
  EXPECT_EQ(c, -std::sin(x));
  std::tie(s, c) = geometryArcRotation(0);
  EXPECT_EQ(s, 0);
  EXPECT_EQ(c, 1);
}

TEST(GeometryNumerics, ExtremaAndBezier) {
  const Point quad[3] = {{0, 0}, {1, 2}, {2, 0}};
  auto r = geometryExtremaArray(quad, 3, true);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.t[0], 0.5);
  EXPECT_TRUE(geometryExtrema(quad, 3, false).empty());  // x is linear: d0 == d1
  const Point cubic[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  r = geometryExtremaArray(cubic, 4, true);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.t[0], 0.5);
  const Point flat[4] = {{2, 2}, {2, 2}, {2, 2}, {2, 2}};
  EXPECT_EQ(geometryExtremaArray(flat, 4, false).count, 0);
  const Point wave[4] = {{0, 0}, {1, 3}, {2, -3}, {3, 0}};
  const auto two = geometryExtrema(wave, 4, true);
  ASSERT_EQ(two.size(), 2u);
  for (double t : two) {
    // The derivative of y vanishes there.
    const double dy = 3 * (1 - t) * (1 - t) * 3 + 6 * (1 - t) * t * (-6) + 3 * t * t * 3;
    EXPECT_NEAR(dy, 0, 1e-12);
  }
  const Point p = geometryBezier(cubic, 4, 0.5);
  EXPECT_EQ(p, (Point{0.5, 0.75}));
  EXPECT_EQ(geometryBezier(quad, 3, 1), (Point{2, 0}));
}

TEST(GeometryNumerics, UnscaleIntervalEnclosesTheExactValue) {
  auto [lo, hi] = geometryUnscaleInterval(512, 3);
  EXPECT_EQ(lo, hi);
  EXPECT_EQ(lo, std::ldexp(3.0, -512));
  // Scaling into the subnormal range loses bits: the pair brackets them.
  const double x = 1.2345678901234567;
  std::tie(lo, hi) = geometryUnscaleInterval(1070, x);
  EXPECT_LT(lo, hi);
  const mpq_class exactV = mpq_class(x) / (mpq_class(1) << 1070);
  EXPECT_LE(compareExact(lo, exactV), 0);
  EXPECT_GE(compareExact(hi, exactV), 0);
}

TEST(MatrixOrientation, ExactSign) {
  EXPECT_EQ(geometryMatrixOrientation(Matrix{1, 0, 0, 1, 5, 7}), 1);
  EXPECT_EQ(geometryMatrixOrientation(Matrix{0, 1, 1, 0, 0, 0}), -1);
  EXPECT_EQ(geometryMatrixOrientation(Matrix{2, 4, 1, 2, 0, 0}), 0);
  EXPECT_EQ(geometryMatrixOrientation(Matrix{1e-200, 0, 0, 1e-200, 0, 0}), 1);
  EXPECT_EQ(geometryMatrixOrientation(Matrix{1e200, 1e200, 1e200, 1e200, 0, 0}), 0);
  // Products that round to the same double but differ exactly.
  const double a = 1 + 0x1p-52, d = 1 - 0x1p-53;
  EXPECT_EQ(geometryMatrixOrientation(Matrix{a, 1, 1, d, 0, 0}), sgn(mpq_class(a) * mpq_class(d) - 1));
}

TEST(MatrixProduct, AppliesTheInnerMatrixFirst) {
  const Matrix translate{1, 0, 0, 1, 5, 7};
  const Matrix scale{2, 0, 0, 2, 0, 0};
  EXPECT_EQ(strokePathCompose(translate, scale), (Matrix{2, 0, 0, 2, 5, 7}));
  EXPECT_EQ(strokePathCompose(scale, translate), (Matrix{2, 0, 0, 2, 10, 14}));
  // Entries are recovered exactly where the fused form overflows.
  const Matrix big{1e308, 0, -1e308, 1, 0, 0};
  const Matrix tall{1, 0, 10, 9.5, 0, 0};
  const double c = strokePathCompose(big, tall).C;
  EXPECT_EQ(c, nearestDouble(mpq_class(1e308) * 10 - mpq_class(1e308) * mpq_class(9.5)));
  EXPECT_TRUE(std::isfinite(c));
}

}  // namespace
}  // namespace tolvey
