#include "tolvey/stroke/curve.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/interval.h"
#include "tolvey/stroke/builder.h"

namespace tolvey {

namespace {


bool isIdentityLinear(const Matrix& m) { return m.A == 1 && m.B == 0 && m.C == 0 && m.D == 1; }

bool extreme(double v) {
  const double a = std::fabs(v);
  return v != 0 && (a < 0x1p-400 || a > 0x1p400);
}

// The next double above |exact − rounded|, or 0 when they are equal.
double roundingError(const mpq_class& exact, double rounded) {
  const mpq_class d = abs(exact - mpq_class(rounded));
  if (sgn(d) == 0) return 0;
  return strokeCurveUp(nearestDouble(d));
}

platform::Error limitError(const char* detail) {
  return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail);
}

}  // namespace

double strokeCurveUp(double x) { return x == 0 ? 0 : geometryNextUp(x); }

double strokeTwoSumError(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return (a - (s - bb)) + (b - bb);
}

std::pair<double, double> strokeCurveAffineAxis(double a, double b, double c, double ux, double uy, double ex,
                                                double ey) {
  const double h = a * ux, l = b * uy;
  const double r = h + l;
  const double result = c + r;
  const double o = strokeCurveUp(std::fabs(std::fma(a, ux, -h)) + std::fabs(std::fma(b, uy, -l)));
  const double t = strokeCurveUp(o + std::fabs(strokeTwoSumError(h, l)));
  double w = strokeCurveUp(t + std::fabs(strokeTwoSumError(c, r)));
  w = strokeCurveUp(strokeCurveUp(ex * std::fabs(a)) + w);
  return {result, strokeCurveUp(strokeCurveUp(ey * std::fabs(b)) + w)};
}

platform::Result<strokeCurveMapped> strokeCurveAffineExact(bool vector, const Matrix& m, Point p, Point q) {
  mpq_class ux(p.X), uy(p.Y);
  if (vector) {
    ux -= mpq_class(q.X);
    uy -= mpq_class(q.Y);
  }
  mpq_class x = mpq_class(m.A) * ux + mpq_class(m.C) * uy;
  mpq_class y = mpq_class(m.B) * ux + mpq_class(m.D) * uy;
  if (!vector) {
    x += mpq_class(m.E);
    y += mpq_class(m.F);
  }
  const double rx = nearestDouble(x), ry = nearestDouble(y);
  if (!std::isfinite(rx) || !std::isfinite(ry)) return limitError("stroke coordinate overflow");
  return strokeCurveMapped{Point{rx, ry}, strokeCurveUp(std::hypot(roundingError(x, rx), roundingError(y, ry)))};
}

platform::Result<strokeCurveMapped> strokeCurveAffine(bool vector, const Matrix& m, Point p, Point q) {
  if (isIdentityLinear(m)) {
    if (!vector && m.E == 0 && m.F == 0) return strokeCurveMapped{p, 0};
    if (vector) {
      const Point d{p.X - q.X, p.Y - q.Y};
      const double e = std::hypot(std::fabs(strokeTwoSumError(p.X, -q.X)), std::fabs(strokeTwoSumError(p.Y, -q.Y)));
      if (std::isfinite(d.X) && std::isfinite(d.Y) && std::isfinite(e)) return strokeCurveMapped{d, strokeCurveUp(e)};
    }
  }
  if (extreme(m.A) || extreme(m.B) || extreme(m.C) || extreme(m.D) || extreme(m.E) || extreme(m.F) || extreme(p.X) ||
      extreme(p.Y) || extreme(q.X) || extreme(q.Y)) {
    return strokeCurveAffineExact(vector, m, p, q);
  }
  Point u = p;
  double ex = 0, ey = 0;
  if (vector) {
    u = Point{p.X - q.X, p.Y - q.Y};
    ex = std::fabs(strokeTwoSumError(p.X, -q.X));
    ey = std::fabs(strokeTwoSumError(p.Y, -q.Y));
  }
  const auto [x, errX] = strokeCurveAffineAxis(m.A, m.C, vector ? 0 : m.E, u.X, u.Y, ex, ey);
  const auto [y, errY] = strokeCurveAffineAxis(m.B, m.D, vector ? 0 : m.F, u.X, u.Y, ex, ey);
  if (!std::isfinite(x) || !std::isfinite(y)) return strokeCurveAffineExact(vector, m, p, q);
  return strokeCurveMapped{Point{x, y}, strokeCurveUp(std::hypot(errX, errY))};
}

platform::Result<Point> strokeCurveTangent(const Matrix& m, Point p, Point q) {
  VARNEL_ASSIGN_OR_RETURN(strokeCurveMapped r, strokeCurveAffine(true, m, q, p));
  if (r.err > 0 && std::hypot(r.v.X, r.v.Y) <= 16 * r.err) {
    VARNEL_ASSIGN_OR_RETURN(r, strokeCurveAffineExact(true, m, q, p));
  }
  if (r.v.X == 0 && r.v.Y == 0) {
    if (r.err == 0) return Point{0, 0};
    return limitError("stroke tangent underflow");
  }
  return strokeOutlineDirection(Point{0, 0}, r.v);
}

int strokeCurveCone(Point v, double eps, Point a, Point b, double tau) {
  if (v.X == 0 && v.Y == 0 && eps == 0) return 1;
  const double m = b.X - a.X, r = b.Y - a.Y;
  const double T = std::max(std::fabs(m), std::fabs(r));
  const double V = std::max(std::fabs(v.X), std::fabs(v.Y));
  if (!std::isfinite(T) || !std::isfinite(V) || !std::isfinite(eps) || T == 0 || V == 0) return 0;
  const double R = strokeCurveUp(
      2 * ((std::fabs(strokeTwoSumError(b.X, -a.X)) + std::fabs(strokeTwoSumError(b.Y, -a.Y))) / T + eps / V) + 0x1p-45);
  const double vx = v.X / V, vy = v.Y / V, mm = m / T, rr = r / T;
  const double dot = std::fma(mm, vx, rr * vy);
  const double cross = std::fabs(std::fma(mm, vy, -(rr * vx)));
  if (dot - R > 0 && (dot - R) * tau >= cross + R) return 1;
  if (dot + R < 0) return -1;
  if (cross - R > tau * std::max(0.0, dot + R)) return -1;
  return 0;
}

bool strokeCurveExactCone(Point a, Point b, double tau, const strokeCurveExact& v) {
  if (sgn(v.x) == 0 && sgn(v.y) == 0) return true;
  const mpq_class m = mpq_class(b.X) - mpq_class(a.X), r = mpq_class(b.Y) - mpq_class(a.Y);
  const mpq_class dot = m * v.x + r * v.y;
  if (sgn(dot) <= 0) return false;
  return cmp(abs(m * v.y - r * v.x), dot * mpq_class(tau)) <= 0;
}

strokeCurveExactSet strokeCurveExactControls(int n, const Matrix& m, const Point* p) {
  strokeCurveExactSet out;
  const mpq_class x0(p[0].X), y0(p[0].Y);
  for (int i = 0; i < n; ++i) {
    const mpq_class dx = mpq_class(p[i].X) - x0, dy = mpq_class(p[i].Y) - y0;
    out[static_cast<size_t>(i)] = strokeCurveExact{mpq_class(m.A) * dx + mpq_class(m.C) * dy,
                                                   mpq_class(m.B) * dx + mpq_class(m.D) * dy};
  }
  return out;
}

strokeCurveExact strokeCurveExactLerp(const mpq_class& t, const strokeCurveExact& p, const strokeCurveExact& q) {
  return strokeCurveExact{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
}

std::pair<strokeCurveExactSet, strokeCurveExactSet> strokeCurveExactSplit(int n, const mpq_class& t,
                                                                        const strokeCurveExactSet& x) {
  strokeCurveExactSet level = x, before, after;
  const int d = n - 1;
  before[0] = level[0];
  after[static_cast<size_t>(d)] = level[static_cast<size_t>(d)];
  for (int k = 1; k <= d; ++k) {
    for (int j = 0; j + k <= d; ++j) {
      level[static_cast<size_t>(j)] = strokeCurveExactLerp(t, level[static_cast<size_t>(j)], level[static_cast<size_t>(j + 1)]);
    }
    before[static_cast<size_t>(k)] = level[0];
    after[static_cast<size_t>(d - k)] = level[static_cast<size_t>(d - k)];
  }
  return {before, after};
}

platform::Result<strokeCurveMapped> strokeCurveExactFloat(const strokeCurveExact& x) {
  const double rx = nearestDouble(x.x), ry = nearestDouble(x.y);
  if (!std::isfinite(rx) || !std::isfinite(ry)) return limitError("stroke angular control overflow");
  return strokeCurveMapped{Point{rx, ry}, strokeCurveUp(std::hypot(roundingError(x.x, rx), roundingError(x.y, ry)))};
}

strokeCurvePolynomial strokeCurveDerivativePolynomial(int n, int axis, const strokeCurveExactSet& x) {
  auto coord = [&](int i) -> const mpq_class& { return axis == 0 ? x[static_cast<size_t>(i)].x : x[static_cast<size_t>(i)].y; };
  mpq_class d[3];
  for (int i = 0; i + 1 < n; ++i) d[i] = coord(i + 1) - coord(i);
  if (n == 2) return {0, 0, d[0]};
  if (n == 3) return {0, d[1] - d[0], d[0]};
  return {d[2] - 2 * d[1] + d[0], 2 * (d[1] - d[0]), d[0]};
}

mpq_class strokeCurvePolynomialValue(const mpq_class& t, const strokeCurvePolynomial& p) {
  return (p.a * t + p.b) * t + p.c;
}

platform::Result<std::vector<std::pair<mpq_class, mpq_class>>> strokeCurveRootIntervals(const strokeCurvePolynomial& p) {
  std::vector<std::pair<mpq_class, mpq_class>> found;
  if (sgn(p.a) != 0) {
    const mpq_class D = p.b * p.b - 4 * p.a * p.c;
    if (sgn(D) > 0) {
      mpfr_t lo, hi;
      mpfr_inits2(256, lo, hi, static_cast<mpfr_ptr>(nullptr));
      mpfr_set_q(lo, D.get_mpq_t(), MPFR_RNDD);
      mpfr_sqrt(lo, lo, MPFR_RNDD);
      mpfr_set_q(hi, D.get_mpq_t(), MPFR_RNDU);
      mpfr_sqrt(hi, hi, MPFR_RNDU);
      mpq_class sLo, sHi;
      mpfr_get_q(sLo.get_mpq_t(), lo);
      mpfr_get_q(sHi.get_mpq_t(), hi);
      mpfr_clears(lo, hi, static_cast<mpfr_ptr>(nullptr));
      for (const int sigma : {-1, 1}) {
        const mpq_class r1 = (sigma * sLo - p.b) / (2 * p.a), r2 = (sigma * sHi - p.b) / (2 * p.a);
        found.emplace_back(std::min(r1, r2), std::max(r1, r2));
      }
      if (found[1].first < found[0].first) std::swap(found[0], found[1]);
    }
  } else if (sgn(p.b) != 0) {
    const mpq_class r = -p.c / p.b;
    found.emplace_back(r, r);
  }
  std::vector<std::pair<mpq_class, mpq_class>> out;
  for (auto& iv : found) {
    if (iv.second <= 0 || iv.first >= 1) continue;
    if (iv.first <= 0 || iv.second >= 1) return limitError("stroke stationary root isolation exhausted");
    out.push_back(std::move(iv));
  }
  return out;
}

bool strokeCurveRegularBezier(int n, const Point* c, const double* err) {
  for (int axis = 0; axis < 2; ++axis) {
    bool increasing = true, decreasing = true;
    for (int j = 0; j + 1 < n; ++j) {
      const double a = axis == 0 ? c[j].X : c[j].Y;
      const double b = axis == 0 ? c[j + 1].X : c[j + 1].Y;
      const double diff = b - a;
      if (!std::isfinite(diff)) {
        increasing = decreasing = false;
        break;
      }
      const double h = strokeCurveUp(std::fabs(strokeTwoSumError(b, -a)) + err[j] + err[j + 1]);
      increasing = increasing && diff > h;
      decreasing = decreasing && diff < -h;
    }
    if (increasing || decreasing) return true;
  }
  return false;
}

}  // namespace tolvey
