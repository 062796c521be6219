#include "tolvey/stroke/flatten.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/stroke/builder.h"
#include "tolvey/stroke/curve.h"

namespace tolvey {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMaxDouble = std::numeric_limits<double>::max();

double up(double x) { return strokeCurveUp(x); }
// The allowance of a magnitude: 0 for 0, else max(2^-47·|x|, 2^-1074).
double allowance(double x) { return x == 0 ? 0 : std::max(0x1p-47 * std::fabs(x), 0x1p-1074); }
double norm(Point p) { return std::hypot(p.X, p.Y); }
bool finite(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

platform::Error limitError(const char* detail) {
  return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail);
}

// (a − b)/2 without overflow in the difference.
double halfDifference(double a, double b) {
  if (std::fabs(a - b) > kMaxDouble) return a * 0.5 - b * 0.5;
  return (a - b) * 0.5;
}

struct strokeCurveBuilder {
  std::vector<Point> points;
  std::vector<double> lengthErrors;
  Point startDir, endDir;
  double lengthError = 0;
  Point origin, end;
  Matrix metric;
  double tolerance = 0, lengthTolerance = 1, metricNorm = 0, originError = 0, arcError = 0;
  int64_t maxPoints = 0, splits = 0;
  double angle = kPi, angleTan = 0;
  bool exactValid = false;
  strokeCurveExactSet exact;
  Point controls[4];
  int controlCount = 0;
  Matrix transform;
  bool arcStartStationary = false, arcEndStationary = false, solid = true;

  platform::Result<strokeCurveMapped> output(bool last, Point d) const {
    Point p{d.X + origin.X, d.Y + origin.Y};
    if (!finite(p)) return limitError("stroke output coordinate overflow");
    double e = std::hypot(strokeTwoSumError(d.X, origin.X), strokeTwoSumError(d.Y, origin.Y));
    if (last) {
      e += norm(Point{p.X - end.X, p.Y - end.Y});
      p = end;
    }
    return strokeCurveMapped{p, up(e)};
  }

  platform::Error appendPoint(Point p, double e) {
    if (static_cast<int64_t>(points.size()) >= maxPoints) return limitError("stroke point budget exceeded");
    points.push_back(p);
    lengthError = up(e + lengthError);
    lengthErrors.push_back(lengthError);
    return {};
  }

  platform::Error split(int depth) {
    if (depth < 64 && splits < maxPoints - 2) {
      ++splits;
      return {};
    }
    return limitError("stroke subdivision budget exceeded");
  }

  void fillExact() {
    if (exactValid) return;
    exact = strokeCurveExactControls(controlCount, Matrix{transform.A, transform.B, transform.C, transform.D, 0, 0}, controls);
    exactValid = true;
  }

  // Every tangent of the piece within the cone around a → b; doubles
  // first, exact hodograph when they cannot decide.
  platform::Result<bool> bezierAngle(int n, Point a, Point b, double t0, double t1, const Point* c, const double* err) {
    if (angle == kPi) return true;
    bool undecided = false;
    for (int i = 0; i + 1 < n; ++i) {
      auto v = strokeCurveAffine(true, Matrix::Identity(), c[i + 1], c[i]);
      if (!v.ok()) {
        undecided = true;
        continue;
      }
      const double E = up(v->err + err[i] + err[i + 1]);
      const int s = strokeCurveCone(v->v, E, a, b, angleTan);
      if (s < 0) return false;
      if (s == 0) undecided = true;
    }
    if (!undecided) return true;
    fillExact();
    strokeCurveExactSet h;
    for (int j = 0; j + 1 < n; ++j) {
      h[static_cast<size_t>(j)] = strokeCurveExact{exact[static_cast<size_t>(j + 1)].x - exact[static_cast<size_t>(j)].x,
                                                   exact[static_cast<size_t>(j + 1)].y - exact[static_cast<size_t>(j)].y};
    }
    const mpq_class T0(t0), T1(t1);
    if (t0 != 0) h = strokeCurveExactSplit(n - 1, T0, h).second;
    if (t1 != 1) h = strokeCurveExactSplit(n - 1, (T1 - T0) / (1 - T0), h).first;
    for (int j = 0; j + 1 < n; ++j) {
      if (!strokeCurveExactCone(a, b, angleTan, h[static_cast<size_t>(j)])) return false;
    }
    return true;
  }

  platform::Error line(const Point* v, const double* e) {
    auto out = output(true, v[1]);
    const double I = out.ok() ? up(out->err + e[1]) : 0;
    const double W = (originError == 0 && I == 0) || metricNorm == 0 ? 0 : (originError + I) * metricNorm;
    if (!out.ok() || !std::isfinite(I) || !std::isfinite(W) || !std::isfinite(norm(v[1])) ||
        (!solid && I > lengthTolerance) || W > tolerance) {
      return limitError("stroke line precision or length range exhausted");
    }
    VARNEL_ASSIGN_OR_RETURN(const bool inCone, bezierAngle(2, origin, end, 0, 1, v, e));
    if (!inCone) return limitError("stroke line angular precision exhausted");
    return appendPoint(end, I);
  }

  platform::Error bezier(int n, int depth, bool last, double L, double t0, double t1, const Point* c, const double* err) {
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped pe, output(last, c[n - 1]));
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped ps, output(false, c[0]));
    const Point q = points.back();
    const double A = ps.err + norm(Point{ps.v.X - q.X, ps.v.Y - q.Y});
    double l = 0;
    if (!solid) {
      double P = 0;
      for (int i = 1; i < n; ++i) {
        const double d = norm(Point{c[i].X - c[i - 1].X, c[i].Y - c[i - 1].Y});
        P = up(d + P + err[i] + err[i - 1] + allowance(d));
      }
      const double ch = norm(Point{c[n - 1].X - c[0].X, c[n - 1].Y - c[0].Y});
      l = up(allowance(ch) + std::max(0.0, P - ch) + A + pe.err + err[0] + err[n - 1]);
    }
    const double S = originError + std::max(A, pe.err);
    bool flat = true;
    for (int i = 1; i + 1 < n && flat; ++i) {
      const double tau = static_cast<double>(i) / (n - 1);
      const Point g{geometryLinearCombination(0, 1 - tau, c[0].X, tau, c[n - 1].X),
                    geometryLinearCombination(0, 1 - tau, c[0].Y, tau, c[n - 1].Y)};
      const Point d{c[i].X - g.X, c[i].Y - g.Y};
      auto md = geometryFillPoint(metric, d.X, d.Y);
      if (!finite(d) || !md.ok()) {
        flat = false;
        break;
      }
      const double m = allowance(std::max({std::fabs(g.X), std::fabs(g.Y), std::fabs(c[i].X), std::fabs(c[i].Y)})) +
                       err[i] + S + std::max(err[0], err[n - 1]);
      const double N = m == 0 ? 0 : metricNorm * m;
      flat = tolerance >= N + norm(*md);
    }
    if (flat && (solid || (std::isfinite(l) && l <= 0.5 * L))) {
      VARNEL_ASSIGN_OR_RETURN(const bool inCone, bezierAngle(n, q, pe.v, t0, t1, c, err));
      if (inCone) return appendPoint(pe.v, l);
    }
    if (auto e = split(depth)) return e;
    Point level[4], left[4], right[4];
    double lerr[4], le[4], re[4];
    std::copy(c, c + n, level);
    std::copy(err, err + n, lerr);
    const int d = n - 1;
    left[0] = level[0];
    le[0] = lerr[0];
    right[d] = level[d];
    re[d] = lerr[d];
    auto mid = [](double a, double b) {
      const double s = a + b;
      return std::fabs(s) > kMaxDouble ? a * 0.5 + b * 0.5 : s * 0.5;
    };
    for (int k = 1; k <= d; ++k) {
      for (int j = 0; j + k <= d; ++j) {
        const Point p{mid(level[j].X, level[j + 1].X), mid(level[j].Y, level[j + 1].Y)};
        double eps = mid(lerr[j], lerr[j + 1]);
        if (eps == 0 && (lerr[j] != 0 || lerr[j + 1] != 0)) eps = 0x1p-1074;
        lerr[j] = up(up(eps) + allowance(std::max(std::fabs(p.X), std::fabs(p.Y))));
        level[j] = p;
      }
      left[k] = level[0];
      le[k] = lerr[0];
      right[d - k] = level[d - k];
      re[d - k] = lerr[d - k];
    }
    const double tm = (t0 + t1) * 0.5;
    if (angle < kPi && (tm == t0 || tm == t1)) return limitError("stroke angular parameter precision exhausted");
    if (auto e = bezier(n, depth + 1, false, 0.5 * L, t0, tm, left, le)) return e;
    return bezier(n, depth + 1, last, 0.5 * L, tm, t1, right, re);
  }

  platform::Error collinearBezier(int n, int k) {
    const strokeCurvePolynomial poly = strokeCurveDerivativePolynomial(n, k, exact);
    VARNEL_ASSIGN_OR_RETURN(auto intervals, strokeCurveRootIntervals(poly));
    intervals.emplace_back(mpq_class(1), mpq_class(1));
    const strokeCurvePolynomial px = strokeCurveDerivativePolynomial(n, 0, exact);
    const strokeCurvePolynomial py = strokeCurveDerivativePolynomial(n, 1, exact);
    mpq_class V = 0;
    for (int i = 1; i < n; ++i) {
      const mpq_class s = abs(exact[static_cast<size_t>(i)].x - exact[static_cast<size_t>(i - 1)].x) +
                          abs(exact[static_cast<size_t>(i)].y - exact[static_cast<size_t>(i - 1)].y);
      if (s > V) V = s;
    }
    V *= (n - 1);
    mpq_class prev = 0;
    double prevErr = 0;
    for (size_t j = 0; j < intervals.size(); ++j) {
      const auto& [lo, hi] = intervals[j];
      const bool lastOne = j + 1 == intervals.size();
      if (prev >= lo) return limitError("stroke stationary roots overlap");
      if (!lastOne) {
        if (auto e = split(0)) return e;
      }
      const mpq_class mu = (prev + lo) / 2;
      const strokeCurveExact D{strokeCurvePolynomialValue(mu, px), strokeCurvePolynomialValue(mu, py)};
      const mpq_class tau = (lo + hi) / 2;
      const strokeCurveExact at = strokeCurveExactSplit(n, tau, exact).first[static_cast<size_t>(n - 1)];
      VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped p, strokeCurveExactFloat(at));
      const mpq_class deltaExact = (hi - lo) * V / 2;
      bool exactDelta = false;
      double delta = nearestDouble(deltaExact, &exactDelta);
      if (!exactDelta && compareExact(delta, deltaExact) < 0) delta = up(delta);
      VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped o, output(lastOne, p.v));
      const double U = up(delta + p.err + o.err);
      const double W = (originError == 0 && U == 0) || metricNorm == 0 ? 0 : (originError + U) * metricNorm;
      if (!std::isfinite(U) || !std::isfinite(W) || W > tolerance || !strokeCurveExactCone(points.back(), o.v, angleTan, D)) {
        return limitError("stroke collinear angular or output precision exhausted");
      }
      if (auto e = appendPoint(o.v, up(U + prevErr))) return e;
      prev = hi;
      prevErr = U;
    }
    return {};
  }

  platform::Error bezierStart(int n, const Point* v, const double* e) {
    if (angle == kPi || strokeCurveRegularBezier(n, v, e)) return bezier(n, 0, true, lengthTolerance, 0, 1, v, e);
    fillExact();
    int refIndex = -1;
    for (int i = 1; i < n; ++i) {
      const strokeCurveExact& x = exact[static_cast<size_t>(i)];
      if (sgn(x.x) == 0 && sgn(x.y) == 0) continue;
      if (refIndex < 0) {
        refIndex = i;
        continue;
      }
      const strokeCurveExact& R = exact[static_cast<size_t>(refIndex)];
      if (x.x * R.y == x.y * R.x) continue;
      // Not collinear: a cusp is where both derivative coordinates vanish.
      const strokeCurvePolynomial dx = strokeCurveDerivativePolynomial(n, 0, exact);
      const strokeCurvePolynomial dy = strokeCurveDerivativePolynomial(n, 1, exact);
      mpq_class coef, constant;
      if (sgn(dx.a) == 0) {
        coef = dx.b;
        constant = dx.c;
      } else if (sgn(dy.a) == 0) {
        coef = dy.b;
        constant = dy.c;
      } else {
        coef = dx.b * dy.a - dy.b * dx.a;
        constant = dx.c * dy.a - dy.c * dx.a;
      }
      if (sgn(coef) != 0) {
        const mpq_class w = -constant / coef;
        if (w > 0 && w < 1 && sgn(strokeCurvePolynomialValue(w, dx)) == 0 && sgn(strokeCurvePolynomialValue(w, dy)) == 0) {
          if (auto err = split(0)) return err;
          const auto halves = strokeCurveExactSplit(n, w, exact);
          for (int half = 0; half < 2; ++half) {
            exact = half == 0 ? halves.first : halves.second;
            Point c[4];
            double ce[4];
            for (int k = 0; k < n; ++k) {
              VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped f, strokeCurveExactFloat(exact[static_cast<size_t>(k)]));
              c[k] = f.v;
              ce[k] = f.err;
            }
            if (auto err = bezier(n, 1, half == 1, 0.5 * lengthTolerance, 0, 1, c, ce)) return err;
          }
          return {};
        }
      }
      return bezier(n, 0, true, lengthTolerance, 0, 1, v, e);
    }
    const int axis = refIndex >= 0 && sgn(exact[static_cast<size_t>(refIndex)].x) == 0 ? 1 : 0;
    return collinearBezier(n, axis);
  }

  // ---- arcs -----------------------------------------------------------

  Point arcTangent(bool atEnd, Point r, Point s, double psi, double delta) const {
    const double sn = std::sin(psi), cs = std::cos(psi);
    Point T{geometryLinearCombination(0, -sn, r.X, cs, s.X), geometryLinearCombination(0, -sn, r.Y, cs, s.Y)};
    double sign = std::signbit(delta) ? -1 : 1;
    if (T.X == 0 && T.Y == 0) {
      T = Point{geometryLinearCombination(0, -cs, r.X, -sn, s.X), geometryLinearCombination(0, -cs, r.Y, -sn, s.Y)};
      sign = atEnd ? -1 : 1;
    }
    if ((T.X == 0 && T.Y == 0) || !finite(T)) return Point{0, 0};
    const Point u = strokeOutlineDirection(Point{0, 0}, T);
    return Point{sign * u.X, sign * u.Y};
  }

  bool arcAngle(bool last, Point T0, Point T1, double betaM, double psi0, double psi1, Point q, Point p) const {
    if (angle == kPi) return true;
    const double E = up(4 * allowance(betaM) + arcError);
    const double sg = psi1 - psi0 < 0 ? -1 : 1;
    if (!(psi0 == 0 && arcStartStationary) && strokeCurveCone(Point{sg * T0.X, sg * T0.Y}, E, q, p, angleTan) != 1) {
      return false;
    }
    if (!(last && arcEndStationary) && strokeCurveCone(Point{sg * T1.X, sg * T1.Y}, E, q, p, angleTan) != 1) {
      return false;
    }
    return true;
  }

  platform::Error arcInterval(int depth, bool last, Point Q, Point S, double psi0, double psi1, double L) {
    if (std::fabs(psi1 - psi0) <= kPi / 2) {
      VARNEL_ASSIGN_OR_RETURN(const Point p0, geometryFillArcPoint(Point{0, 0}, Q, S, psi0));
      VARNEL_ASSIGN_OR_RETURN(const Point p1, geometryFillArcPoint(Point{0, 0}, Q, S, psi1));
      VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped pe, output(last, p1));
      VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped ps, output(false, p0));
      const Point q = points.back();
      const double A = ps.err + norm(Point{ps.v.X - q.X, ps.v.Y - q.Y});
      const Point T0{geometryLinearCombination(0, -std::sin(psi0), Q.X, std::cos(psi0), S.X),
                     geometryLinearCombination(0, -std::sin(psi0), Q.Y, std::cos(psi0), S.Y)};
      const Point T1{geometryLinearCombination(0, -std::sin(psi1), Q.X, std::cos(psi1), S.X),
                     geometryLinearCombination(0, -std::sin(psi1), Q.Y, std::cos(psi1), S.Y)};
      const double betaM = std::max({std::fabs(Q.X), std::fabs(Q.Y), std::fabs(S.X), std::fabs(S.Y)});
      const double G = (allowance(betaM) + arcError) * std::min(std::max(std::fabs(psi0), std::fabs(psi1)), 4.0);
      double l = 0;
      if (!solid) {
        const double H = (norm(T0) + norm(T1)) * std::fabs(std::tan((psi1 - psi0) / 2));
        const double c = norm(Point{p1.X - p0.X, p1.Y - p0.Y});
        l = up(allowance(H + c) + std::max(0.0, H - c) + 2 * G + A + pe.err + std::fabs(psi1 - psi0) * arcError);
      }
      auto Qm = geometryFillPoint(metric, Q.X, Q.Y);
      auto Sm = geometryFillPoint(metric, S.X, S.Y);
      if (Qm.ok() && Sm.ok()) {
        const double big = std::max({std::fabs(Qm->X), std::fabs(Qm->Y), std::fabs(Sm->X), std::fabs(Sm->Y)});
        const double Sg = 1.4142135623730951 * geometryProductSquare(big, (psi1 - psi0) / 2);
        const double O = metricNorm == 0 ? 0 : (G + std::max(A, pe.err) + originError) * metricNorm;
        if ((solid || (std::isfinite(l) && l <= 0.5 * L)) && std::isfinite(Sg) && std::isfinite(O) &&
            tolerance >= O + Sg && arcAngle(last, T0, T1, betaM, psi0, psi1, q, pe.v)) {
          return appendPoint(pe.v, l);
        }
      }
    }
    if (auto e = split(depth)) return e;
    const double pm = (psi0 + psi1) * 0.5;
    if (pm == psi0 || pm == psi1) return limitError("stroke arc subdivision precision exhausted");
    if (auto e = arcInterval(depth + 1, false, Q, S, psi0, pm, 0.5 * L)) return e;
    return arcInterval(depth + 1, last, Q, S, pm, psi1, 0.5 * L);
  }

  platform::Error collinearArc(Point Q, Point S, double delta, const Matrix& M) {
    Point g{M.A, M.B};
    if (g.X == 0 && g.Y == 0) g = Point{M.C, M.D};
    const bool axisY = std::fabs(g.Y) > std::fabs(g.X);
    const double qk = axisY ? Q.Y : Q.X, sk = axisY ? S.Y : S.X, u = axisY ? g.Y : g.X;
    const double amp = std::hypot(qk, sk);
    const double phi0 = std::atan2(sk, qk);
    const double J = up(4 * arcError + 8 * allowance(std::max(std::fabs(qk), std::fabs(sk))));
    if (!std::isfinite(amp) || !std::isfinite(J) || amp <= J) {
      return limitError("stroke projected arc amplitude precision exhausted");
    }
    const double Lp = up(0x1p-44 + 8 * J / amp);
    std::vector<double> stops;
    for (int i = -3; i <= 3; ++i) {
      const double psi = i * kPi + phi0;
      if (Lp >= std::fabs(psi)) {
        if (!arcStartStationary) return limitError("stroke projected arc start root unresolved");
        continue;
      }
      if (Lp >= std::fabs(psi - delta)) {
        if (!arcEndStationary) return limitError("stroke projected arc end root unresolved");
        continue;
      }
      const double f = psi / delta;
      if (f > 0 && f < 1) stops.push_back(psi);
    }
    std::sort(stops.begin(), stops.end(), [&](double a, double b) { return a / delta < b / delta; });
    stops.push_back(delta);
    double prev = 0, prevErr = 0;
    const double dsign = std::signbit(delta) ? -1 : 1;
    for (size_t j = 0; j < stops.size(); ++j) {
      const double psi = stops[j];
      const bool lastOne = j + 1 == stops.size();
      if (!lastOne) {
        if (auto e = split(0)) return e;
      }
      const double pm = (prev + psi) / 2;
      const double w = dsign * geometryLinearCombination(0, -qk, std::sin(pm), sk, std::cos(pm));
      if (J >= std::fabs(w)) return limitError("stroke projected arc direction unresolved");
      const int sign = (w < 0 ? -1 : 1) * (u < 0 ? -1 : 1);
      const strokeCurveExact dir{sign * mpq_class(g.X), sign * mpq_class(g.Y)};
      mpq_class x;
      if (lastOne) {
        const double h = std::sin(delta / 2);
        const double xd = geometryLinearCombination(0, -2 * h * h, qk, std::sin(delta), sk);
        if (!std::isfinite(xd)) return limitError("stroke projected arc endpoint overflow");
        x = mpq_class(xd);
      } else {
        x = (std::cos(psi - phi0) < 0 ? -mpq_class(amp) : mpq_class(amp)) - mpq_class(qk);
      }
      const mpq_class scale = x / mpq_class(u);
      VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped p,
                              strokeCurveExactFloat(strokeCurveExact{scale * mpq_class(g.X), scale * mpq_class(g.Y)}));
      VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped o, output(lastOne, p.v));
      const double U = up(p.err + o.err + 2 * J);
      const double W = metricNorm == 0 ? 0 : (originError + U) * metricNorm;
      if (!std::isfinite(U) || !std::isfinite(W) || W > tolerance || !strokeCurveExactCone(points.back(), o.v, angleTan, dir)) {
        return limitError("stroke projected arc angular or output precision exhausted");
      }
      if (auto e = appendPoint(o.v, up(U + prevErr))) return e;
      prev = psi;
      prevErr = U;
    }
    return {};
  }

  platform::Result<Point> arcPreciseDirection(int k, bool large, bool sweep, bool atEnd, double x1d, double y1d,
                                              double Rxd, double Ryd, double sinPhi, double cosPhi, const Matrix& M) const {
    mpq_class x1(x1d), y1(y1d);
    if (k < 0) {
      x1 /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-k));
      y1 /= mpq_class(mpz_class(1) << static_cast<mp_bitcnt_t>(-k));
    }
    const mpq_class Rx(Rxd), Ry(Ryd);
    const mpq_class den = Rx * Rx * y1 * y1 + Ry * Ry * x1 * x1;
    if (sgn(den) == 0) return limitError("stroke arc tangent normalization exhausted");
    mpq_class rho = Rx * Rx * Ry * Ry / den - 1;
    if (sgn(rho) < 0) rho = 0;
    mpq_class pt = -Rx * y1 / Ry, qt = Ry * x1 / Rx;
    if (atEnd) {
      pt = -pt;
      qt = -qt;
    }
    mpq_class g1 = -x1, g2 = -y1;
    if (large == sweep) {
      g1 = x1;
      g2 = y1;
    }
    const mpq_class s(sinPhi), c(cosPhi);
    const mpq_class rows[2][2] = {{mpq_class(M.A) * c + mpq_class(M.C) * s, -mpq_class(M.A) * s + mpq_class(M.C) * c},
                                  {mpq_class(M.B) * c + mpq_class(M.D) * s, -mpq_class(M.B) * s + mpq_class(M.D) * c}};
    mpfr_t sq, comp[2], tmp, bound;
    mpfr_inits2(256, sq, comp[0], comp[1], tmp, bound, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_q(sq, rho.get_mpq_t(), MPFR_RNDN);
    mpfr_sqrt(sq, sq, MPFR_RNDN);
    bool zero[2] = {false, false};
    platform::Error err;
    for (int i = 0; i < 2 && !err; ++i) {
      const mpq_class alpha = rows[i][0] * pt + rows[i][1] * qt;
      const mpq_class gamma = rows[i][0] * g1 + rows[i][1] * g2;
      if ((sgn(alpha) == 0 && (sgn(gamma) == 0 || sgn(rho) == 0)) ||
          (sgn(alpha) * sgn(gamma) < 0 && alpha * alpha == rho * gamma * gamma)) {
        zero[i] = true;
        mpfr_set_zero(comp[i], 1);
        continue;
      }
      mpfr_set_q(tmp, gamma.get_mpq_t(), MPFR_RNDN);
      mpfr_mul(tmp, tmp, sq, MPFR_RNDN);
      mpfr_set_q(comp[i], alpha.get_mpq_t(), MPFR_RNDN);
      mpfr_abs(bound, comp[i], MPFR_RNDN);
      mpfr_add(comp[i], comp[i], tmp, MPFR_RNDN);
      mpfr_abs(tmp, tmp, MPFR_RNDN);
      mpfr_add(bound, bound, tmp, MPFR_RNDN);
      mpfr_mul_2si(bound, bound, -200, MPFR_RNDN);
      if (mpfr_cmpabs(comp[i], bound) <= 0) err = limitError("stroke arc tangent precision exhausted");
    }
    Point out{0, 0};
    if (!err && !(zero[0] && zero[1])) {
      mpfr_ptr big = mpfr_cmpabs(comp[0], comp[1]) >= 0 ? comp[0] : comp[1];
      mpfr_abs(tmp, big, MPFR_RNDN);
      mpfr_div(comp[0], comp[0], tmp, MPFR_RNDN);
      mpfr_div(comp[1], comp[1], tmp, MPFR_RNDN);
      const double dx = mpfr_get_d(comp[0], MPFR_RNDN), dy = mpfr_get_d(comp[1], MPFR_RNDN);
      const double h = std::hypot(dx, dy);
      out = Point{dx / h, dy / h};
      if (!sweep) out = Point{-out.X, -out.Y};
    }
    mpfr_clears(sq, comp[0], comp[1], tmp, bound, static_cast<mpfr_ptr>(nullptr));
    if (err) return err;
    return out;
  }

  platform::Error arc(Point start, const GeometrySegment& seg, const Matrix& M0) {
    Matrix M = M0;
    if (M.A == 0 && M.B == 0 && M.C == 0 && M.D == 0) return appendPoint(end, 0);
    double sx = start.X, sy = start.Y, ex = seg.Point.X, ey = seg.Point.Y, Rx = seg.RadiusX, Ry = seg.RadiusY;
    if (std::max({std::fabs(sx), std::fabs(sy), std::fabs(ex), std::fabs(ey), Rx, Ry}) < 0x1p-500) {
      sx = std::ldexp(sx, 512);
      sy = std::ldexp(sy, 512);
      ex = std::ldexp(ex, 512);
      ey = std::ldexp(ey, 512);
      Rx = std::ldexp(Rx, 512);
      Ry = std::ldexp(Ry, 512);
      double* entries[4] = {&M.A, &M.B, &M.C, &M.D};
      for (double* e : entries) {
        const double before = *e;
        *e = std::ldexp(*e, -512);
        if (before != 0 && *e == 0) return limitError("stroke arc transform underflow");
      }
    }
    const auto [sinPhi, cosPhi] = geometryArcRotation(seg.RotationAngle);
    double hx = halfDifference(sx, ex), hy = halfDifference(sy, ey);
    int k = 0;
    if (hx == 0 && hy == 0) {
      hx = std::ldexp(sx - ex, 512) * 0.5;
      hy = std::ldexp(sy - ey, 512) * 0.5;
      k = -512;
    }
    const double x1 = geometryLinearCombination(0, cosPhi, hx, sinPhi, hy);
    const double y1 = geometryLinearCombination(0, -sinPhi, hx, cosPhi, hy);
    if (!std::isfinite(x1) || !std::isfinite(y1)) return limitError("stroke arc chord overflow");
    const geometryArcRatiosResult ratios = geometryArcRatios(x1, Rx, y1, Ry);
    const double ux = ratios.ra, uy = ratios.rc, eta = ratios.h;
    if (!std::isfinite(ux) || !std::isfinite(uy) || !std::isfinite(eta) || !(eta > 0)) {
      return limitError("stroke arc normalization precision exhausted");
    }
    double lambda = std::ldexp(eta, ratios.n + k);
    double mu = -1;
    if (k == 0 && lambda >= 0.9999999 && lambda <= 1.0000001) {
      // Near the critical radius λ² is taken exactly.
      const mpq_class hxq = (mpq_class(sx) - mpq_class(ex)) / 2, hyq = (mpq_class(sy) - mpq_class(ey)) / 2;
      const mpq_class xq = mpq_class(cosPhi) * hxq + mpq_class(sinPhi) * hyq;
      const mpq_class yq = -mpq_class(sinPhi) * hxq + mpq_class(cosPhi) * hyq;
      const mpq_class l2 = (xq / mpq_class(Rx)) * (xq / mpq_class(Rx)) + (yq / mpq_class(Ry)) * (yq / mpq_class(Ry));
      if (l2 <= 1) {
        lambda = std::sqrt(nearestDouble(l2));
        mu = std::sqrt(nearestDouble(1 - l2));
      } else {
        lambda = std::max(1.0, lambda);
        mu = 0;
      }
    }
    if (lambda > 1) {
      int erx = 0, ery = 0;
      const double mrx = std::frexp(Rx, &erx), mry = std::frexp(Ry, &ery);
      Rx = std::ldexp(mrx * eta, erx + ratios.n + k);
      Ry = std::ldexp(mry * eta, ery + ratios.n + k);
      lambda = 1;
    }
    if (!std::isfinite(Rx) || !std::isfinite(Ry) || lambda == 0) return limitError("stroke arc radius or angle range exhausted");
    if (mu < 0) mu = std::sqrt((1 + lambda) * (1 - lambda));
    const double beta = std::atan2(lambda, mu);
    const double sigma = seg.IsLargeArc == seg.SweepClockwise ? -mu : mu;
    const Point s{std::fma(lambda, ux, -(sigma * uy)), std::fma(lambda, uy, sigma * ux)};
    const Point t{std::fma(-lambda, ux, -(sigma * uy)), std::fma(-lambda, uy, sigma * ux)};
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped U, strokeCurveAffine(true, M, Point{Rx * cosPhi, Rx * sinPhi}, Point{0, 0}));
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped V, strokeCurveAffine(true, M, Point{-Ry * sinPhi, Ry * cosPhi}, Point{0, 0}));
    if ((U.v.X == 0 && U.v.Y == 0 && U.err > 0) || (V.v.X == 0 && V.v.Y == 0 && V.err > 0)) {
      return limitError("stroke arc basis underflow");
    }
    const Matrix basis{U.v.X, U.v.Y, V.v.X, V.v.Y, 0, 0};
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped Q, strokeCurveAffine(true, basis, s, Point{0, 0}));
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped S, strokeCurveAffine(true, basis, Point{-s.Y, s.X}, Point{0, 0}));
    arcError = up(Q.err + S.err + 2 * (V.err + U.err));
    double delta = seg.IsLargeArc ? 2 * kPi - 2 * beta : 2 * beta;
    if (!seg.SweepClockwise) delta = -delta;
    startDir = arcTangent(false, Q.v, S.v, 0, delta);
    VARNEL_ASSIGN_OR_RETURN(const Point Qe, geometryFillPoint(basis, t.X, t.Y));
    VARNEL_ASSIGN_OR_RETURN(const Point Se, geometryFillPoint(basis, -t.Y, t.X));
    endDir = arcTangent(true, Qe, Se, 0, delta);
    const double basisAllowance = allowance(std::max({std::fabs(U.v.X), std::fabs(U.v.Y), std::fabs(V.v.X), std::fabs(V.v.Y)}));
    if (basisAllowance >= norm(S.v)) {
      VARNEL_ASSIGN_OR_RETURN(startDir, arcPreciseDirection(k, seg.IsLargeArc, seg.SweepClockwise, false, x1, y1, Rx, Ry,
                                                            sinPhi, cosPhi, M));
      if (startDir.X == 0 && startDir.Y == 0) {
        arcStartStationary = true;
        startDir = arcTangent(false, Q.v, Point{0, 0}, 0, delta);
      }
    }
    if (basisAllowance >= norm(Se)) {
      VARNEL_ASSIGN_OR_RETURN(endDir, arcPreciseDirection(k, seg.IsLargeArc, seg.SweepClockwise, true, x1, y1, Rx, Ry,
                                                          sinPhi, cosPhi, M));
      if (endDir.X == 0 && endDir.Y == 0) {
        arcEndStationary = true;
        endDir = arcTangent(true, Qe, Point{0, 0}, 0, delta);
      }
    }
    if (angle < kPi && geometryMatrixOrientation(M) == 0) return collinearArc(Q.v, S.v, delta, M);
    return arcInterval(0, true, Q.v, S.v, 0, delta, lengthTolerance);
  }
};

}  // namespace

platform::Result<strokeFlattenResult> strokeFlattenSegmentMode(const strokeFlattenInput& in) {
  const GeometrySegment& seg = in.segment;
  if (!finite(in.start) || !std::isfinite(in.tolerance) || !std::isfinite(in.lengthTolerance) ||
      !std::isfinite(in.angle) || !(in.tolerance > 0) || (!in.solid && !(in.lengthTolerance > 0)) ||
      !(in.angle > 0) || !(in.angle <= kPi) || in.pointBudget < 0 || !in.transform.finite() || !in.metric.finite()) {
    return platform::Errorf("%w: invalid stroke flattening parameters", ErrInvalidDocument());
  }
  if (auto err = geometryFillValidateSegment(seg)) return err;
  if (in.pointBudget < 2) return limitError("stroke point budget exceeded");
  strokeCurveBuilder b;
  VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped origin, strokeCurveAffine(false, in.transform, in.start, Point{0, 0}));
  VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped end, strokeCurveAffine(false, in.transform, seg.Point, Point{0, 0}));
  b.origin = origin.v;
  b.originError = origin.err;
  b.end = end.v;
  b.points.push_back(b.origin);
  b.lengthErrors.push_back(0);
  b.metric = Matrix{in.metric.A, in.metric.B, in.metric.C, in.metric.D, 0, 0};
  b.metricNorm = (in.metric.B == 0 && in.metric.C == 0) ? std::max(std::fabs(in.metric.A), std::fabs(in.metric.D))
                                                        : std::hypot(in.metric.A, in.metric.B) + std::hypot(in.metric.C, in.metric.D);
  b.tolerance = in.tolerance;
  b.lengthTolerance = in.solid ? 1.0 : in.lengthTolerance;
  b.maxPoints = in.pointBudget;
  b.angle = in.angle;
  b.solid = in.solid;
  int n = 2;
  if (seg.Kind == GeometrySegmentKind::SegmentQuadratic) n = 3;
  if (seg.Kind == GeometrySegmentKind::SegmentCubic) n = 4;
  Point ctl[4] = {in.start, seg.Point, seg.Point, seg.Point};
  if (n == 3) ctl[1] = seg.Control1;
  if (n == 4) {
    ctl[1] = seg.Control1;
    ctl[2] = seg.Control2;
  }
  if (in.angle < kPi) {
    double t = std::tan(std::min(in.angle, kPi / 2)) * 0.9999999999999716;
    t = std::nextafter(t, 0.0);
    b.angleTan = std::max(t, 0.0);
    std::copy(ctl, ctl + 4, b.controls);
    b.controlCount = n;
    b.transform = in.transform;
  }
  Point v[4] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
  double e[4] = {0, 0, 0, 0};
  for (int i = 1; i < n; ++i) {
    VARNEL_ASSIGN_OR_RETURN(const strokeCurveMapped m, strokeCurveAffine(true, in.transform, ctl[i], in.start));
    v[i] = m.v;
    e[i] = m.err;
  }
  const bool arc = seg.Kind == GeometrySegmentKind::SegmentArc;
  if (arc && !(in.start == seg.Point) && seg.RadiusX != 0 && seg.RadiusY != 0) {
    if (auto err = b.arc(in.start, seg, in.transform)) return err;
  } else {
    if (arc) n = 2;  // a degenerate arc is its chord
    for (int j = 1; j < n; ++j) {
      VARNEL_ASSIGN_OR_RETURN(const Point d, strokeCurveTangent(in.transform, ctl[0], ctl[j]));
      if (d.X != 0 || d.Y != 0) {
        b.startDir = d;
        break;
      }
    }
    for (int j = n - 2; j >= 0; --j) {
      VARNEL_ASSIGN_OR_RETURN(const Point d, strokeCurveTangent(in.transform, ctl[j], ctl[n - 1]));
      if (d.X != 0 || d.Y != 0) {
        b.endDir = d;
        break;
      }
    }
    if (n == 2) {
      if (auto err = b.line(v, e)) return err;
    } else {
      if (auto err = b.bezierStart(n, v, e)) return err;
    }
  }
  if (!in.solid && (!std::isfinite(b.lengthError) || b.lengthError > in.lengthTolerance)) {
    return limitError("stroke length precision exhausted");
  }
  strokeFlattenResult r;
  r.points = std::move(b.points);
  r.lengthErrors = std::move(b.lengthErrors);
  r.startDir = b.startDir;
  r.endDir = b.endDir;
  r.lengthError = b.lengthError;
  return r;
}

}  // namespace tolvey
