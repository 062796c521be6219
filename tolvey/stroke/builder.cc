#include "tolvey/stroke/builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/interval.h"

namespace tolvey {

namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr mpfr_prec_t kWidePrecisions[] = {128, 256, 512, 1024, 2048, 4096};

double up(double x) { return geometryNextUp(x); }
bool finite(const Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }
Point N(Point u) { return Point{u.Y, -u.X}; }
Point negN(Point u) { return Point{-u.Y, u.X}; }

platform::Error limitError(const char* detail) {
  return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail);
}
platform::Error invalidError(const char* detail) { return platform::Errorf("%w: %s", ErrInvalidDocument(), detail); }

}  // namespace

Point strokeOutlineDirection(Point from, Point to) {
  double dx = to.X - from.X, dy = to.Y - from.Y;
  if (!std::isfinite(dx) || !std::isfinite(dy)) {
    dx = std::fabs(to.X - from.X) > kMaxDouble ? to.X * 0.5 - from.X * 0.5 : (to.X - from.X) * 0.5;
    dy = std::fabs(to.Y - from.Y) > kMaxDouble ? to.Y * 0.5 - from.Y * 0.5 : (to.Y - from.Y) * 0.5;
  }
  const double m = std::max(std::fabs(dx), std::fabs(dy));
  const double h = std::hypot(dx / m, dy / m);
  return Point{dx / m / h, dy / m / h};
}

int strokeOutlineTriangleSign(Point p1, Point p2, Point p3) {
  const double l = (p3.Y - p1.Y) * (p2.X - p1.X);
  const double m = (p3.X - p1.X) * (p2.Y - p1.Y);
  const double e = 0x1p-52 * (8 * (std::fabs(l) + std::fabs(m))) + 0x1p-1070;
  if (std::isfinite(l) && std::isfinite(m) && std::isfinite(l - m) && std::isfinite(e) && std::fabs(l - m) > e) {
    return l > m ? 1 : -1;
  }
  const mpq_class x1(p1.X), y1(p1.Y), x2(p2.X), y2(p2.Y), x3(p3.X), y3(p3.Y);
  return sgn((x2 - x1) * (y3 - y1) - (y2 - y1) * (x3 - x1));
}

platform::Result<Point> strokeOutlineBuilder::outlineCombination(double a, double b, double c, double d, double e,
                                                                 double f, double g) const {
  const Matrix& M = transform;
  const double tol = 0.25 * fill.tolerance;
  const double ce = c + e, df = d + f;
  const bool underflow = g != 0 && ((ce != 0 && std::fabs(ce * g) < 0x1p-1022) || (df != 0 && std::fabs(df * g) < 0x1p-1022));
  using I = strokeMiterInterval;
  const I like{};
  const I X = I::add(I::constant(like, a), I::mul(I::add(I::constant(like, c), I::constant(like, e)), I::constant(like, g)));
  const I Y = I::add(I::constant(like, b), I::mul(I::add(I::constant(like, d), I::constant(like, f)), I::constant(like, g)));
  double out[2];
  for (int axis = 0; axis < 2; ++axis) {
    const double m1 = axis == 0 ? M.A : M.B, m2 = axis == 0 ? M.C : M.D, m3 = axis == 0 ? M.E : M.F;
    bool done = false;
    if (!underflow) {
      const I enc = I::add(I::add(I::mul(X, I::constant(like, m1)), I::mul(Y, I::constant(like, m2))), I::constant(like, m3));
      const double base = geometryLinearCombination(m3, m1, a, m2, b);
      const double S = ce * g, R = df * g;
      double est = std::numeric_limits<double>::quiet_NaN();
      if (std::isfinite(base) && std::isfinite(S) && std::isfinite(R)) est = geometryLinearCombination(base, m1, S, m2, R);
      const double err = up(std::max(est - enc.low, enc.high - est));
      if (std::isfinite(err) && std::isfinite(est) && err <= tol) {
        out[axis] = est;
        done = true;
      }
    }
    if (!done) {
      const mpq_class G(g);
      const mpq_class V = (mpq_class(a) + (mpq_class(c) + mpq_class(e)) * G) * mpq_class(m1) +
                          (mpq_class(b) + (mpq_class(d) + mpq_class(f)) * G) * mpq_class(m2) + mpq_class(m3);
      const double v = nearestDouble(V);
      if (!std::isfinite(v)) return limitError("stroke outline coordinate overflow");
      if (cmp(abs(V - mpq_class(v)), mpq_class(tol)) > 0) {
        return limitError("stroke outline coordinate precision exceeds tolerance");
      }
      out[axis] = v;
    }
  }
  return Point{out[0], out[1]};
}

platform::Error strokeOutlineBuilder::polygon(const std::vector<Point>& p, Point centre, double scale) {
  for (const Point& q : p) {
    if (!finite(q)) return limitError("stroke outline coordinate overflow");
  }
  const int n = static_cast<int>(p.size());
  int s = 0;
  for (int i = 1; i + 1 < n && s == 0; ++i) {
    if (p[i] == p[0] || p[i + 1] == p[0]) continue;
    s = strokeOutlineTriangleSign(p[0], p[i], p[i + 1]);
  }
  if (s == 0) return {};
  VARNEL_ASSIGN_OR_RETURN(const Point q0, outlineCombination(centre.X, centre.Y, p[0].X, p[0].Y, 0, 0, scale));
  Point prev = q0;
  for (int i = 1; i < n; ++i) {
    const Point& o = p[static_cast<size_t>(s < 0 ? n - i : i)];
    VARNEL_ASSIGN_OR_RETURN(const Point q, outlineCombination(centre.X, centre.Y, o.X, o.Y, 0, 0, scale));
    if (auto err = fill.edge(prev, q)) return err;
    prev = q;
  }
  return fill.edge(prev, q0);
}

platform::Error strokeOutlineBuilder::devicePolygon(const Point* p, int n) {
  const int o = geometryMatrixOrientation(transform);
  int s = 0;
  for (int i = 1; i + 1 < n && s == 0; ++i) s = strokeOutlineTriangleSign(p[0], p[i], p[i + 1]);
  if (s == 0 || o == 0) return {};
  Point prev = p[0];
  for (int j = 1; j < n; ++j) {
    const Point& q = p[s == o ? j : n - j];
    if (auto err = fill.edge(prev, q)) return err;
    prev = q;
  }
  return fill.edge(prev, p[0]);
}

platform::Error strokeOutlineBuilder::cap(std::string_view name, Point p, Point u) {
  const double r = radius;
  auto at = [&](Point w, Point extra) { return outlineCombination(p.X, p.Y, w.X, w.Y, extra.X, extra.Y, r); };
  if (name == "Flat") return {};
  if (name == "Round") return round(p, N(u), negN(u));
  if (name == "Square") {
    Point q[4];
    const Point corners[4][2] = {{N(u), {0, 0}}, {N(u), u}, {negN(u), u}, {negN(u), {0, 0}}};
    for (int i = 0; i < 4; ++i) {
      VARNEL_ASSIGN_OR_RETURN(q[i], at(corners[i][0], corners[i][1]));
    }
    return devicePolygon(q, 4);
  }
  if (name == "Triangle") {
    Point q[3];
    VARNEL_ASSIGN_OR_RETURN(q[0], at(N(u), {0, 0}));
    VARNEL_ASSIGN_OR_RETURN(q[1], at(u, {0, 0}));
    VARNEL_ASSIGN_OR_RETURN(q[2], at(negN(u), {0, 0}));
    return devicePolygon(q, 3);
  }
  return invalidError("stroke cap");
}

platform::Error strokeOutlineBuilder::join(std::string_view name, Point p, Point u1, Point u2, double limit) {
  if (name == "Miter") return miter(p, u1, u2, limit);
  const int h = strokeOutlineTriangleSign(Point{0, 0}, u1, u2);
  if (h == 0 && u1.X * u2.X + u1.Y * u2.Y >= 0) return {};
  if (name == "Round") return h >= 0 ? round(p, N(u1), N(u2)) : round(p, negN(u2), negN(u1));
  if (name == "Bevel") {
    if (h >= 0) return polygon({Point{0, 0}, N(u1), N(u2)}, p, radius);
    return polygon({Point{0, 0}, negN(u1), negN(u2)}, p, radius);
  }
  return invalidError("stroke join");
}

// ---------------------------------------------------------------------------
// Round arcs, in either certified number type.

namespace {

template <class T>
struct strokeRoundBuilder {
  T number;
  const strokeOutlineBuilder* source = nullptr;
  Point center;
  std::vector<Point> points;
  int64_t splits = 0;
  int64_t maxPoints = 0;
  int64_t maxSplits = 0;

  struct vec {
    T x, y;
  };
  T c(double v) const { return T::constant(number, v); }

  // r·(x, y) under the linear part, moved by the centre and (E, F) for a point.
  vec device(bool point, const vec& v) const {
    const Matrix& M = source->transform;
    const T r = c(source->radius);
    T wx = T::mul(v.x, r), wy = T::mul(v.y, r);
    if (point) {
      wx = T::add(wx, c(center.X));
      wy = T::add(wy, c(center.Y));
    }
    T x = T::add(T::mul(wx, c(M.A)), T::mul(wy, c(M.C)));
    T y = T::add(T::mul(wx, c(M.B)), T::mul(wy, c(M.D)));
    if (point) {
      x = T::add(x, c(M.E));
      y = T::add(y, c(M.F));
    }
    return vec{x, y};
  }

  vec normalize(const vec& v) const {
    const T len = T::sqrt(T::add(T::square(v.x), T::square(v.y)));
    return vec{T::quo(v.x, len), T::quo(v.y, len)};
  }

  // A certified device point of the direction md (doubles) / D (exact-ish).
  bool point(Point md, const vec& D, Point* out) const {
    const vec I = device(true, D);
    const double h = source->fill.tolerance / 8;
    if (finite(md)) {
      auto q = source->outlineCombination(center.X, center.Y, md.X, md.Y, 0, 0, source->radius);
      if (q.ok() && T::near(I.x, q->X, h) && T::near(I.y, q->Y, h)) {
        *out = *q;
        return true;
      }
    }
    const auto [dx, x] = T::coordinate(I.x, h);
    const auto [dy, y] = T::coordinate(I.y, h);
    if (!dx || !dy) return false;
    *out = Point{x, y};
    return true;
  }

  // Returns an error, or sets *decided.
  platform::Error arc(int depth, Point sd, Point ed, Point Q, const vec& Sd, const vec& Ed, bool* decided) {
    const double t = source->fill.tolerance;
    const vec sum{T::add(Sd.x, Ed.x), T::add(Sd.y, Ed.y)};
    const T q = T::add(T::square(sum.x), T::square(sum.y));
    if (T::atLeast(q, 1)) {
      const T dx = T::sub(Sd.x, Ed.x), dy = T::sub(Sd.y, Ed.y);
      const T k = T::quo(T::add(T::square(dx), T::square(dy)), T::mul(c(2), q));
      const vec v = device(false, vec{T::mul(sum.x, k), T::mul(sum.y, k)});
      for (const T& comp : {v.x, v.y}) {
        const double w = T::upperAbs(T::sub(comp, comp));
        if (!std::isfinite(w) || !(w <= std::max(t / 32, 0x1p-32 * T::upperAbs(comp)))) {
          *decided = false;
          return {};
        }
      }
      if (up(std::hypot(T::upperAbs(v.x), T::upperAbs(v.y))) <= t / 2) {
        if (static_cast<int64_t>(points.size()) >= maxPoints) return limitError("stroke round edge budget exceeded");
        points.push_back(Q);
        *decided = true;
        return {};
      }
    }
    if (depth >= 64) {
      *decided = false;
      return {};
    }
    const vec D = normalize(sum);
    const Point md = strokeOutlineDirection(Point{0, 0}, Point{sd.X + ed.X, sd.Y + ed.Y});
    Point M;
    if (!point(md, D, &M)) {
      *decided = false;
      return {};
    }
    if (splits >= maxSplits) return limitError("stroke round subdivision budget exceeded");
    ++splits;
    if (auto err = arc(depth + 1, sd, md, M, Sd, D, decided); err || !*decided) return err;
    return arc(depth + 1, md, ed, Q, D, Ed, decided);
  }
};

// The arc's device points (start first), its subdivision count, or
// undecided (decided false) in this number type.
template <class T>
platform::Error strokeRoundPoints(const strokeOutlineBuilder& b, bool half, T number, Point P, Point s, Point e,
                                  Point Ps, Point Pe, std::vector<Point>* points, int64_t* splits, bool* decided) {
  strokeRoundBuilder<T> rb;
  rb.number = number;
  rb.source = &b;
  rb.center = P;
  using vec = typename strokeRoundBuilder<T>::vec;
  const vec S = rb.normalize(vec{rb.c(s.X), rb.c(s.Y)});
  const vec E = rb.normalize(vec{rb.c(e.X), rb.c(e.Y)});
  rb.maxPoints = b.fill.maxEdges - static_cast<int64_t>(b.fill.edges.size()) - 1;
  rb.maxSplits = b.fill.maxEdges - b.fill.splits;
  const double h = b.fill.tolerance / 8;
  const vec ds = rb.device(true, S), de = rb.device(true, E);
  if (!T::near(ds.x, Ps.X, h) || !T::near(ds.y, Ps.Y, h) || !T::near(de.x, Pe.X, h) || !T::near(de.y, Pe.Y, h)) {
    *decided = false;
    return {};
  }
  if (rb.maxPoints < 2 || rb.maxSplits < 0) return limitError("stroke round edge budget exceeded");
  rb.points.push_back(Ps);
  if (half) {
    const vec mid{T::sub(rb.c(0), S.y), S.x};
    const Point md{-s.Y, s.X};
    Point M;
    if (!rb.point(md, mid, &M)) {
      *decided = false;
      return {};
    }
    if (rb.maxSplits == 0) return limitError("stroke round subdivision budget exceeded");
    rb.splits = 1;
    if (auto err = rb.arc(1, s, md, M, S, mid, decided); err || !*decided) return err;
    if (auto err = rb.arc(1, md, e, Pe, mid, E, decided); err || !*decided) return err;
  } else {
    if (auto err = rb.arc(0, s, e, Pe, S, E, decided); err || !*decided) return err;
  }
  *points = std::move(rb.points);
  *splits = rb.splits;
  return {};
}

}  // namespace

platform::Error strokeOutlineBuilder::round(Point P, Point s, Point e) {
  const double r = radius;
  if (!finite(P) || !finite(s) || !finite(e) || !std::isfinite(r) || r < 0 || (s.X == 0 && s.Y == 0) ||
      (e.X == 0 && e.Y == 0)) {
    return invalidError("stroke round parameters");
  }
  int g = strokeOutlineTriangleSign(Point{0, 0}, s, e);
  if (s == e || (s.X == -e.X && s.Y == -e.Y)) g = 0;
  if (g < 0) return invalidError("stroke round exceeds half turn");
  bool half = false;
  if (g == 0) {
    const bool same = s.X != 0 ? std::signbit(s.X) == std::signbit(e.X) : std::signbit(s.Y) == std::signbit(e.Y);
    if (same) return {};
    half = true;
  }
  VARNEL_ASSIGN_OR_RETURN(const Point Pc, outlineCombination(P.X, P.Y, 0, 0, 0, 0, 1));
  VARNEL_ASSIGN_OR_RETURN(const Point Ps, outlineCombination(P.X, P.Y, s.X, s.Y, 0, 0, r));
  VARNEL_ASSIGN_OR_RETURN(const Point Pe, outlineCombination(P.X, P.Y, e.X, e.Y, 0, 0, r));
  std::vector<Point> pts;
  int64_t splitsUsed = 0;
  bool decided = false;
  if (auto err = strokeRoundPoints(*this, half, strokeMiterInterval{}, P, s, e, Ps, Pe, &pts, &splitsUsed, &decided)) {
    return err;
  }
  for (const mpfr_prec_t prec : kWidePrecisions) {
    if (decided) break;
    if (auto err = strokeRoundPoints(*this, half, strokeMiterWide::at(prec), P, s, e, Ps, Pe, &pts, &splitsUsed, &decided)) {
      return err;
    }
  }
  if (!decided) return limitError("stroke round coordinate precision exceeds tolerance");
  fill.splits += splitsUsed;
  if (auto err = fill.edge(Pc, pts.front())) return err;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (auto err = fill.edge(pts[i - 1], pts[i])) return err;
  }
  return fill.edge(pts.back(), Pc);
}

// ---------------------------------------------------------------------------
// Miter joins.

namespace {

template <class T>
bool strokeMiterCoordinates(int sign, Point p, Point u1, Point u2, double r, double L, double tol, const Matrix& M,
                            const T& number, Point out[5]) {
  auto c = [&](double v) { return T::constant(number, v); };
  const T zero = c(0), one = c(1), half = c(0.5);
  auto unit = [&](Point u, T* x, T* y) {
    const T ux = c(u.X), uy = c(u.Y);
    const T len = T::sqrt(T::add(T::square(ux), T::square(uy)));
    *x = T::quo(ux, len);
    *y = T::quo(uy, len);
  };
  T w1x, w1y, w2x, w2y;
  unit(u1, &w1x, &w1y);
  unit(u2, &w2x, &w2y);
  const T sr = c(sign < 0 ? -r : r);
  const T o1x = T::mul(sr, w1y), o1y = T::sub(zero, T::mul(sr, w1x));
  const T o2x = T::mul(sr, w2y), o2y = T::sub(zero, T::mul(sr, w2x));
  const T rr = c(r);
  T tau;
  if (sign != 0) {
    const T ax = T::add(w1x, w2x), ay = T::add(w1y, w2y);
    const T bx = T::sub(w1x, w2x), by = T::sub(w1y, w2y);
    const T C = T::mul(T::sqrt(T::add(T::square(ax), T::square(ay))), half);
    const T S = T::mul(T::sqrt(T::add(T::square(bx), T::square(by))), half);
    const T sharp = T::quo(T::mul(rr, S), C);
    const T cut = T::mul(rr, T::add(T::quo(T::sub(c(L), one), S), T::quo(S, T::add(one, C))));
    tau = T::minimum(sharp, cut);
  } else {
    tau = T::mul(rr, c(L));
  }
  const T px[5] = {zero, o1x, T::add(o1x, T::mul(tau, w1x)), T::sub(o2x, T::mul(tau, w2x)), o2x};
  const T py[5] = {zero, o1y, T::add(o1y, T::mul(tau, w1y)), T::sub(o2y, T::mul(tau, w2y)), o2y};
  for (int i = 0; i < 5; ++i) {
    const T X = T::add(c(p.X), px[i]), Y = T::add(c(p.Y), py[i]);
    const T x = T::add(T::add(T::mul(X, c(M.A)), T::mul(Y, c(M.C))), c(M.E));
    const T y = T::add(T::add(T::mul(X, c(M.B)), T::mul(Y, c(M.D))), c(M.F));
    const auto [dx, vx] = T::coordinate(x, tol);
    const auto [dy, vy] = T::coordinate(y, tol);
    if (!dx || !dy) {
      for (int k = 0; k < 5; ++k) out[k] = Point{};
      return false;
    }
    out[i] = Point{vx, vy};
  }
  return true;
}

}  // namespace

platform::Error strokeOutlineBuilder::miter(Point p, Point u1, Point u2, double L) {
  const double r = radius;
  if (!finite(p) || !finite(u1) || !finite(u2) || !std::isfinite(L) || !std::isfinite(r) ||
      (u1.X == 0 && u1.Y == 0) || (u2.X == 0 && u2.Y == 0) || !(L >= 1) || !(r >= 0)) {
    return invalidError("stroke miter parameters");
  }
  const int sign = strokeOutlineTriangleSign(Point{0, 0}, u1, u2);
  if (sign == 0) {
    const bool same = u1.X != 0 ? std::signbit(u1.X) == std::signbit(u2.X) : std::signbit(u1.Y) == std::signbit(u2.Y);
    if (same) return {};
  }
  const double tol = fill.tolerance / 4;
  Point corners[5];
  bool decided = strokeMiterCoordinates(sign, p, u1, u2, r, L, tol, transform, strokeMiterInterval{}, corners);
  for (const mpfr_prec_t prec : kWidePrecisions) {
    if (decided) break;
    decided = strokeMiterCoordinates(sign, p, u1, u2, r, L, tol, transform, strokeMiterWide::at(prec), corners);
  }
  if (!decided) return limitError("stroke miter coordinate precision exceeds tolerance");
  return devicePolygon(corners, 5);
}

}  // namespace tolvey
