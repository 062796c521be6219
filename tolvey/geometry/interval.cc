#include "tolvey/geometry/interval.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvey {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double down(double x) { return geometryNextDown(x); }
double up(double x) { return geometryNextUp(x); }

const strokeMiterInterval kUndecided{kNaN, kNaN};

bool anyNaN(std::initializer_list<double> v) {
  for (double x : v) {
    if (x != x) return true;
  }
  return false;
}

}  // namespace

strokeMiterInterval strokeMiterInterval::constant(const strokeMiterInterval&, double x) { return {x, x}; }

strokeMiterInterval strokeMiterInterval::add(const strokeMiterInterval& a, const strokeMiterInterval& b) {
  if (a.undecided() || b.undecided()) return kUndecided;
  return {down(a.low + b.low), up(a.high + b.high)};
}

strokeMiterInterval strokeMiterInterval::sub(const strokeMiterInterval& a, const strokeMiterInterval& b) {
  return add(a, strokeMiterInterval{-b.high, -b.low});
}

strokeMiterInterval strokeMiterInterval::mul(const strokeMiterInterval& a, const strokeMiterInterval& b) {
  if (a.undecided() || b.undecided()) return kUndecided;
  const double p[4] = {a.low * b.low, a.low * b.high, a.high * b.low, a.high * b.high};
  if (anyNaN({p[0], p[1], p[2], p[3]})) return kUndecided;
  return {down(*std::min_element(p, p + 4)), up(*std::max_element(p, p + 4))};
}

strokeMiterInterval strokeMiterInterval::quo(const strokeMiterInterval& a, const strokeMiterInterval& b) {
  if (a.undecided() || b.undecided() || !(b.low > 0)) return kUndecided;
  const double p[4] = {a.low / b.low, a.low / b.high, a.high / b.low, a.high / b.high};
  if (anyNaN({p[0], p[1], p[2], p[3]})) return kUndecided;
  return {down(*std::min_element(p, p + 4)), up(*std::max_element(p, p + 4))};
}

strokeMiterInterval strokeMiterInterval::square(const strokeMiterInterval& a) {
  if (a.undecided()) return kUndecided;
  const double l2 = a.low * a.low, h2 = a.high * a.high;
  double lo = (a.low <= 0 && 0 <= a.high) ? 0 : std::min(l2, h2);
  lo = down(lo);
  if (lo < 0) lo = 0;
  return {lo, up(std::max(l2, h2))};
}

strokeMiterInterval strokeMiterInterval::sqrt(const strokeMiterInterval& a) {
  if (a.undecided()) return kUndecided;
  return {std::max(0.0, down(std::sqrt(std::max(a.low, 0.0)))), up(std::sqrt(a.high))};
}

strokeMiterInterval strokeMiterInterval::minimum(const strokeMiterInterval& a, const strokeMiterInterval& b) {
  if (a.undecided() || b.undecided()) return kUndecided;
  return {std::min(a.low, b.low), std::min(a.high, b.high)};
}

std::pair<bool, double> strokeMiterInterval::coordinate(const strokeMiterInterval& a, double tol) {
  const double m = 0.5 * a.low + 0.5 * a.high;
  const double err = up(std::max(m - a.low, a.high - m));
  const bool decided = std::isfinite(a.low) && std::isfinite(a.high) && std::isfinite(m) && std::isfinite(err) &&
                       a.low <= a.high && err <= tol;
  return {decided, m};
}

bool strokeMiterInterval::near(const strokeMiterInterval& a, double v, double tol) {
  const double err = up(std::max(v - a.low, a.high - v));
  return std::isfinite(a.low) && std::isfinite(a.high) && std::isfinite(v) && std::isfinite(err) && err <= tol;
}

double strokeMiterInterval::upperAbs(const strokeMiterInterval& a) {
  if (a.undecided()) return kInf;
  return std::max(std::fabs(a.low), std::fabs(a.high));
}

bool strokeMiterInterval::atLeast(const strokeMiterInterval& a, double x) { return a.low >= x; }

// ---------------------------------------------------------------------------

namespace {

using wideOp = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

strokeWideRef make(mpfr_prec_t precision, auto&& fill) {
  auto w = std::make_shared<strokeWideFloat>(precision);
  fill(w->v);
  return w;
}

strokeWideRef binary(wideOp op, mpfr_prec_t precision, const strokeWideFloat& x, const strokeWideFloat& y,
                     mpfr_rnd_t rnd) {
  return make(precision, [&](mpfr_ptr v) { op(v, x.v, y.v, rnd); });
}

const strokeWideRef& lesser(const strokeWideRef& a, const strokeWideRef& b) { return mpfr_lessequal_p(a->v, b->v) ? a : b; }
const strokeWideRef& greater(const strokeWideRef& a, const strokeWideRef& b) {
  return mpfr_greaterequal_p(a->v, b->v) ? a : b;
}

// The four endpoint products or quotients, each rounded both ways.
strokeMiterWide corners(wideOp op, const strokeMiterWide& a, const strokeMiterWide& b) {
  const mpfr_prec_t p = a.precision;
  const strokeWideFloat* xs[2] = {a.low.get(), a.high.get()};
  const strokeWideFloat* ys[2] = {b.low.get(), b.high.get()};
  strokeWideRef lo, hi;
  for (const auto* x : xs) {
    for (const auto* y : ys) {
      strokeWideRef d = binary(op, p, *x, *y, MPFR_RNDD);
      strokeWideRef u = binary(op, p, *x, *y, MPFR_RNDU);
      if (mpfr_nan_p(d->v) || mpfr_nan_p(u->v)) return strokeMiterWide::at(p);
      lo = lo ? lesser(lo, d) : d;
      hi = hi ? greater(hi, u) : u;
    }
  }
  return strokeMiterWide{lo, hi, p};
}

}  // namespace

strokeMiterWide strokeMiterWide::constant(const strokeMiterWide& like, double x) {
  const mpfr_prec_t p = like.precision;
  auto lo = make(p, [&](mpfr_ptr v) { mpfr_set_d(v, x, MPFR_RNDD); });
  auto hi = make(p, [&](mpfr_ptr v) { mpfr_set_d(v, x, MPFR_RNDU); });
  return strokeMiterWide{lo, hi, p};
}

strokeMiterWide strokeMiterWide::add(const strokeMiterWide& a, const strokeMiterWide& b) {
  if (a.undecided() || b.undecided()) return at(a.precision);
  return strokeMiterWide{binary(mpfr_add, a.precision, *a.low, *b.low, MPFR_RNDD),
                         binary(mpfr_add, a.precision, *a.high, *b.high, MPFR_RNDU), a.precision};
}

strokeMiterWide strokeMiterWide::sub(const strokeMiterWide& a, const strokeMiterWide& b) {
  if (a.undecided() || b.undecided()) return at(a.precision);
  return strokeMiterWide{binary(mpfr_sub, a.precision, *a.low, *b.high, MPFR_RNDD),
                         binary(mpfr_sub, a.precision, *a.high, *b.low, MPFR_RNDU), a.precision};
}

strokeMiterWide strokeMiterWide::mul(const strokeMiterWide& a, const strokeMiterWide& b) {
  if (a.undecided() || b.undecided()) return at(a.precision);
  return corners(mpfr_mul, a, b);
}

strokeMiterWide strokeMiterWide::quo(const strokeMiterWide& a, const strokeMiterWide& b) {
  if (a.undecided() || b.undecided() || mpfr_sgn(b.low->v) <= 0) return at(a.precision);
  return corners(mpfr_div, a, b);
}

strokeMiterWide strokeMiterWide::square(const strokeMiterWide& a) {
  strokeMiterWide r = mul(a, a);
  if (!r.undecided() && mpfr_sgn(r.low->v) < 0) {
    r.low = make(a.precision, [](mpfr_ptr v) { mpfr_set_zero(v, 1); });
  }
  return r;
}

strokeMiterWide strokeMiterWide::sqrt(const strokeMiterWide& a) {
  if (a.undecided()) return at(a.precision);
  auto lo = make(a.precision, [&](mpfr_ptr v) { mpfr_sqrt(v, a.low->v, MPFR_RNDD); });
  auto hi = make(a.precision, [&](mpfr_ptr v) { mpfr_sqrt(v, a.high->v, MPFR_RNDU); });
  if (mpfr_nan_p(lo->v) || mpfr_nan_p(hi->v)) return at(a.precision);
  return strokeMiterWide{lo, hi, a.precision};
}

strokeMiterWide strokeMiterWide::minimum(const strokeMiterWide& a, const strokeMiterWide& b) {
  if (a.undecided() || b.undecided()) return at(a.precision);
  return strokeMiterWide{lesser(a.low, b.low), lesser(a.high, b.high), a.precision};
}

std::pair<bool, double> strokeMiterWide::coordinate(const strokeMiterWide& a, double tol) {
  if (a.undecided()) return {false, 0};
  strokeWideFloat sum(a.precision);
  mpfr_add(sum.v, a.low->v, a.high->v, MPFR_RNDN);
  mpfr_div_2ui(sum.v, sum.v, 1, MPFR_RNDN);
  const double m = mpfr_get_d(sum.v, MPFR_RNDN);
  if (!std::isfinite(m)) return {false, 0};
  return {near(a, m, tol), m};
}

bool strokeMiterWide::near(const strokeMiterWide& a, double v, double tol) {
  if (a.undecided() || !std::isfinite(v)) return false;
  strokeWideFloat d(a.precision);
  mpfr_d_sub(d.v, v, a.low->v, MPFR_RNDU);
  if (!(mpfr_get_d(d.v, MPFR_RNDU) <= tol)) return false;
  mpfr_sub_d(d.v, a.high->v, v, MPFR_RNDU);
  return mpfr_get_d(d.v, MPFR_RNDU) <= tol;
}

double strokeMiterWide::upperAbs(const strokeMiterWide& a) {
  if (a.undecided()) return kInf;
  const mpfr_srcptr big = mpfr_cmpabs(a.low->v, a.high->v) >= 0 ? a.low->v : a.high->v;
  strokeWideFloat m(mpfr_get_prec(big));
  mpfr_abs(m.v, big, MPFR_RNDN);
  return mpfr_get_d(m.v, MPFR_RNDU);
}

bool strokeMiterWide::atLeast(const strokeMiterWide& a, double x) {
  if (a.undecided()) return false;
  return mpfr_cmp_d(a.low->v, x) >= 0;
}

}  // namespace tolvey
