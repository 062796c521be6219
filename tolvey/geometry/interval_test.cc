#include "tolvey/geometry/interval.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace tolvey {
namespace {

using I = strokeMiterInterval;
using W = strokeMiterWide;

constexpr double kInf = std::numeric_limits<double>::infinity();
double Up(double x) { return std::nextafter(x, kInf); }

W Wide(double lo, double hi, mpfr_prec_t p = 128) {
  const W like = W::at(p);
  const W a = W::constant(like, lo), b = W::constant(like, hi);
  return W{a.low, b.high, p};
}
double Lo(const W& w) { return mpfr_get_d(w.low->v, MPFR_RNDD); }
double Hi(const W& w) { return mpfr_get_d(w.high->v, MPFR_RNDU); }

TEST(CertifiedNumbers, EdgeCases) {
  const I like{};
  EXPECT_TRUE(I::quo(I{1, 1}, I{0, 2}).undecided());
  EXPECT_TRUE(W::quo(Wide(1, 1), Wide(0, 2)).undecided());

  const I sq = I::square(I{-2, 3});
  EXPECT_EQ(sq.low, 0);
  EXPECT_EQ(sq.high, Up(9));
  const I rt = I::sqrt(I{-0.5, 4});
  EXPECT_EQ(rt.low, 0);
  EXPECT_EQ(rt.high, Up(2));
  const W wsq = W::square(Wide(-2, 3));
  EXPECT_EQ(Lo(wsq), 0);
  EXPECT_EQ(Hi(wsq), 9);

  EXPECT_FALSE(I::coordinate(I::constant(like, 1), 0).first);  // its error bound is the next double above 0
  const auto wc = W::coordinate(Wide(1, 1), 0);
  EXPECT_TRUE(wc.first);
  EXPECT_EQ(wc.second, 1);

  const I nan{std::nan(""), 1};
  for (const I& r : {I::add(nan, I{1, 1}), I::mul(I{1, 1}, nan), I::quo(nan, I{1, 1}), I::sqrt(nan), I::square(nan),
                     I::minimum(nan, I{0, 0}), I::sub(I{0, 0}, nan)}) {
    EXPECT_TRUE(r.undecided());
  }
  EXPECT_FALSE(I::near(nan, 1, 10));
  EXPECT_FALSE(I::atLeast(nan, -10));
  EXPECT_EQ(I::upperAbs(nan), kInf);
  const W absent = W::at(128);
  EXPECT_TRUE(W::add(absent, Wide(1, 1)).undecided());
  EXPECT_FALSE(W::near(absent, 1, 10));
  EXPECT_FALSE(W::atLeast(absent, -10));
  EXPECT_EQ(W::upperAbs(absent), kInf);
  EXPECT_EQ(W::coordinate(absent, 1).second, 0);
  // 0·∞ has no enclosure.
  EXPECT_TRUE(I::mul(I{0, 0}, I{1, kInf}).undecided());
}

// Random expressions: both types enclose the exact value (checked with MPFR
// at a far higher precision), and every interval operation widens.
TEST(CertifiedNumbers, RandomExpressionsEncloseTheirValue) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> d(-10, 10);
  for (int i = 0; i < 2000; ++i) {
    const double a = d(rng), b = d(rng), c = std::fabs(d(rng)) + 0.1;
    // (a·b + c) / c − sqrt(a² + b²), minimum with a
    auto eval = [&](auto like) {
      using T = decltype(like);
      const T A = T::constant(like, a), B = T::constant(like, b), C = T::constant(like, c);
      const T x = T::sub(T::quo(T::add(T::mul(A, B), C), C), T::sqrt(T::add(T::square(A), T::square(B))));
      return T::minimum(x, A);
    };
    mpfr_t e, t, u;
    mpfr_inits2(2000, e, t, u, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_d(t, a, MPFR_RNDN);
    mpfr_mul_d(t, t, b, MPFR_RNDN);
    mpfr_add_d(t, t, c, MPFR_RNDN);
    mpfr_div_d(t, t, c, MPFR_RNDN);
    mpfr_set_d(u, a, MPFR_RNDN);
    mpfr_sqr(u, u, MPFR_RNDN);
    mpfr_set_d(e, b, MPFR_RNDN);
    mpfr_sqr(e, e, MPFR_RNDN);
    mpfr_add(u, u, e, MPFR_RNDN);
    mpfr_sqrt(u, u, MPFR_RNDN);
    mpfr_sub(e, t, u, MPFR_RNDN);
    if (mpfr_cmp_d(e, a) > 0) mpfr_set_d(e, a, MPFR_RNDN);
    const I iv = eval(I{});
    ASSERT_FALSE(iv.undecided());
    EXPECT_LE(mpfr_cmp_d(e, iv.high), 0);
    EXPECT_GE(mpfr_cmp_d(e, iv.low), 0);
    EXPECT_LE(iv.low, iv.high);
    const W wv = eval(W::at(256));
    ASSERT_FALSE(wv.undecided());
    EXPECT_LE(mpfr_cmp(wv.low->v, e), 0);
    EXPECT_GE(mpfr_cmp(wv.high->v, e), 0);
    EXPECT_TRUE(W::coordinate(wv, 1e-12).first);  // narrow, up to the final rounding
    EXPECT_LT(I::upperAbs(iv), kInf);
    mpfr_clears(e, t, u, static_cast<mpfr_ptr>(nullptr));
  }
}

}  // namespace
}  // namespace tolvey
