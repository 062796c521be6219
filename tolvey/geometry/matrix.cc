#include "tolvey/geometry/matrix.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {

platform::Result<Matrix> ParseMatrix(std::string_view text) {
  geometryScanner s(text);
  s.skipSpace();
  double v[6];
  for (int i = 0; i < 6; ++i) {
    if (i > 0) s.separator(geometrySeparatorKind::kComma);
    v[i] = s.number();
  }
  s.skipSpace();
  if (!s.failed && !s.atEnd()) s.fail("unexpected trailing matrix data");
  if (s.failed) return s.error();
  return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

platform::Result<Matrix> geometryExactInverse(double a, double b, double c, double d, double e,
                                              double f) {
  const mpq_class A(a), B(b), C(c), D(d), E(e), F(f);
  const mpq_class det = A * D - B * C;
  if (sgn(det) == 0) return platform::Errorf("%w: singular matrix", ErrInvalidDocument());
  const mpq_class num[6] = {D, -B, -C, A, C * F - D * E, B * E - A * F};
  double out[6];
  for (int i = 0; i < 6; ++i) {
    out[i] = nearestDouble(num[i] / det);
    if (!std::isfinite(out[i])) {
      return platform::Errorf("%w: inverse exceeds finite float64 range", ErrResourceLimitExceeded());
    }
  }
  return Matrix{out[0], out[1], out[2], out[3], out[4], out[5]};
}

namespace {

// A value computed from a non-zero source that came out zero or subnormal
// has lost bits (a zero source cannot lose any).
bool lostPrecision(double v, double source) {
  return source != 0 && std::fabs(v) < std::numeric_limits<double>::min();
}

bool isSubnormal(double v) { return v != 0 && std::fabs(v) < std::numeric_limits<double>::min(); }

}  // namespace

platform::Result<Matrix> Inverse(Matrix m) {
  if (!m.finite()) {
    return platform::Errorf("%w: matrix contains non-finite coefficients", ErrInvalidDocument());
  }
  const double sx = std::max(std::fabs(m.A), std::fabs(m.B));
  const double sy = std::max(std::fabs(m.C), std::fabs(m.D));
  if (sx == 0 || sy == 0) return platform::Errorf("%w: singular matrix", ErrInvalidDocument());
  const double a = m.A / sx, b = m.B / sx, c = m.C / sy, d = m.D / sy;
  // Scaling destroys information not only when a coefficient underflows to
  // zero but also when it lands among the subnormals, where it keeps fewer
  // than 53 bits; the same holds for the quotients below. Either sends the
  // matrix to the exact path, so that an extreme matrix never comes back
  // with a silently inaccurate inverse.
  if (!lostPrecision(a, m.A) && !lostPrecision(b, m.B) && !lostPrecision(c, m.C) &&
      !lostPrecision(d, m.D)) {
    const double p = a * d;
    const double q = b * c;
    const double det = (std::fma(a, d, -p) - std::fma(b, c, -q)) + (p - q);
    if (det != 0 && !isSubnormal(det)) {
      const double qa = d / det, qb = -b / det, qc = -c / det, qd = a / det;
      Matrix r;
      r.A = qa / sx;
      r.B = qb / sy;
      r.C = qc / sx;
      r.D = qd / sy;
      r.E = -(r.A * m.E + m.F * r.C);
      r.F = -(m.E * r.B + m.F * r.D);
      if (r.finite() && !lostPrecision(qa, d) && !lostPrecision(qb, b) && !lostPrecision(qc, c) &&
          !lostPrecision(qd, a) && !lostPrecision(r.A, qa) && !lostPrecision(r.B, qb) &&
          !lostPrecision(r.C, qc) && !lostPrecision(r.D, qd) && !isSubnormal(r.E) &&
          !isSubnormal(r.F)) {
        return r;
      }
    }
  }
  return geometryExactInverse(m.A, m.B, m.C, m.D, m.E, m.F);
}

double geometryLinearCombination(double a, double b, double c, double d, double e) {
  const double s = std::fma(d, e, a);
  const double r = std::fma(b, c, s);
  if (std::isfinite(r)) return r;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d) ||
      !std::isfinite(e)) {
    return r;
  }
  const mpq_class exact = mpq_class(a) + mpq_class(b) * mpq_class(c) + mpq_class(d) * mpq_class(e);
  return nearestDouble(exact);
}

double geometryProductSquare(double a, double b) {
  int ea = 0, eb = 0;
  const double ma = std::frexp(a, &ea);
  const double mb = std::frexp(b, &eb);
  const double m = mb * (ma * mb);
  // The mantissa product lies in [1/8, 1); scaling it once by the summed
  // exponent rounds at most once, even into the subnormal range.
  return std::ldexp(m, ea + 2 * eb);
}

geometryArcRatiosResult geometryArcRatios(double a, double b, double c, double d) {
  int ea = 0, eb = 0, ec = 0, ed = 0;
  const double ma = std::frexp(a, &ea);
  const double mb = std::frexp(b, &eb);
  const double mc = std::frexp(c, &ec);
  const double md = std::frexp(d, &ed);
  const int d1 = ea - eb;
  const int d2 = ec - ed;
  int n;
  if (a == 0) {
    n = d2;
  } else if (c != 0) {
    n = std::max(d1, d2);
  } else {
    n = d1;
  }
  const double ra0 = std::ldexp(ma / mb, d1 - n);
  const double rc0 = std::ldexp(mc / md, d2 - n);
  const double h = std::hypot(ra0, rc0);
  return geometryArcRatiosResult{n, ra0 / h, rc0 / h, h};
}

std::pair<double, double> geometryArcRotation(double degrees) {
  const double r = std::remainder(degrees, 360.0);
  const double q = std::round(r / 90.0);  // halves away from zero
  const double x = (r - 90.0 * q) * 0.017453292519943295;
  const double s = std::sin(x);
  const double c = std::cos(x);
  if (q == 1) return {c, -s};
  if (q == -1) return {-c, s};
  if (q == 2 || q == -2) return {-s, -c};
  return {s, c};
}

std::pair<double, double> geometryUnscaleInterval(int n, double x) {
  const double y = std::ldexp(x, -n);
  const double z = std::ldexp(y, n);
  constexpr double inf = std::numeric_limits<double>::infinity();
  if (x < z) return {std::nextafter(y, -inf), y};
  if (x > z) return {y, std::nextafter(y, inf)};
  return {y, y};
}

geometryExtremaRoots geometryExtremaArray(const Point* points, int n, bool axisY) {
  geometryExtremaRoots out;
  n = std::min(n, 4);
  if (n < 3) return out;
  double w[4] = {0, 0, 0, 0};
  double m = 0;
  for (int i = 0; i < n; ++i) {
    w[i] = axisY ? points[i].Y : points[i].X;
    m = std::max(m, std::fabs(w[i]));
  }
  if (m == 0) return out;
  for (int i = 0; i < n; ++i) w[i] /= m;
  const double d0 = w[1] - w[0];
  const double d1 = w[2] - w[1];
  if (n == 3) {
    if (d0 == d1) return out;
    out.count = 1;
    out.t[0] = d0 / (d0 - d1);
    return out;
  }
  const double qa = (w[3] - w[2]) + (d0 - 2 * d1);
  const double qb = 2 * (d1 - d0);
  const double qc = d0;
  if (qa == 0) {
    if (qb != 0) {
      out.count = 1;
      out.t[0] = -qc / qb;
    }
    return out;
  }
  const double disc = qb * qb - 4 * qa * qc;
  if (disc < 0) return out;
  if (disc == 0) {
    out.count = 1;
    out.t[0] = -qb / (2 * qa);
    return out;
  }
  const double q = -0.5 * (qb + std::copysign(std::sqrt(disc), qb));
  out.count = 2;
  out.t[0] = q / qa;
  out.t[1] = qc / q;
  return out;
}

std::vector<double> geometryExtrema(const Point* points, int n, bool axisY) {
  const geometryExtremaRoots r = geometryExtremaArray(points, n, axisY);
  return std::vector<double>(r.t.begin(), r.t.begin() + r.count);
}

Point geometryBezier(const Point* points, int n, double t) {
  n = std::clamp(n, 1, 4);
  Point p[4];
  for (int i = 0; i < n; ++i) p[i] = points[i];
  for (int k = n - 1; k >= 1; --k) {
    const double u = 1 - t;
    for (int j = 0; j < k; ++j) {
      p[j].X = p[j].X * u + p[j + 1].X * t;
      p[j].Y = p[j].Y * u + p[j + 1].Y * t;
    }
  }
  return p[0];
}

Matrix strokePathCompose(const Matrix& m, const Matrix& g) {
  Matrix r;
  r.A = geometryLinearCombination(0, m.A, g.A, m.C, g.B);
  r.B = geometryLinearCombination(0, m.B, g.A, m.D, g.B);
  r.C = geometryLinearCombination(0, m.A, g.C, m.C, g.D);
  r.D = geometryLinearCombination(0, m.B, g.C, m.D, g.D);
  r.E = geometryLinearCombination(m.E, m.A, g.E, m.C, g.F);
  r.F = geometryLinearCombination(m.F, m.B, g.E, m.D, g.F);
  return r;
}

int geometryMatrixOrientation(const Matrix& m) {
  const double p = m.D * m.A;
  const double q = m.C * m.B;
  const double beta = 0x1p-52 * (8 * (std::fabs(p) + std::fabs(q)));
  if (std::isfinite(p) && std::isfinite(q) && std::isfinite(beta) && std::fabs(p - q) > beta) {
    return p > q ? 1 : -1;
  }
  if (!std::isfinite(m.A) || !std::isfinite(m.B) || !std::isfinite(m.C) || !std::isfinite(m.D)) {
    return 0;
  }
  const mpq_class det = mpq_class(m.A) * mpq_class(m.D) - mpq_class(m.B) * mpq_class(m.C);
  return sgn(det);
}

}  // namespace tolvey
