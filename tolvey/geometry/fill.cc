#include "tolvey/geometry/fill.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

constexpr double kPi = 3.141592653589793;

bool finite(const Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

platform::Error resourceError(const char* detail) {
  return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail);
}
platform::Error invalidError(const char* detail) {
  return platform::Errorf("%w: %s", ErrInvalidDocument(), detail);
}

double midpoint(double a, double b) {
  const double s = a + b;
  if (std::isfinite(s)) return s / 2;
  return a / 2 + b / 2;
}

// (a − b)/2 without overflow in the difference.
double halfDifference(double a, double b) {
  const double d = a - b;
  if (std::isfinite(d)) return d / 2;
  return a / 2 - b / 2;
}

// x·y where x = m·2^e is given through its parts, y = 2^k.
double scaleByPower(double v, int k) { return std::ldexp(v, k); }

}  // namespace

platform::Result<Point> geometryFillPoint(const Matrix& m, double x, double y) {
  const double px = geometryLinearCombination(m.E, m.A, x, m.C, y);
  const double py = geometryLinearCombination(m.F, m.B, x, m.D, y);
  if (!std::isfinite(px) || !std::isfinite(py)) return resourceError("fill coordinate overflow");
  return Point{px, py};
}

platform::Result<Point> geometryFillArcPoint(Point start, Point u, Point v, double angle) {
  const double h = std::sin(angle / 2);
  return geometryFillPoint(Matrix{u.X, u.Y, v.X, v.Y, start.X, start.Y}, -2 * h * h, std::sin(angle));
}

platform::Error geometryFillValidateSegment(const GeometrySegment& s) {
  bool ok = false;
  switch (s.Kind) {
    case GeometrySegmentKind::SegmentLine: ok = finite(s.Point); break;
    case GeometrySegmentKind::SegmentCubic: ok = finite(s.Point) && finite(s.Control1) && finite(s.Control2); break;
    case GeometrySegmentKind::SegmentQuadratic: ok = finite(s.Point) && finite(s.Control1); break;
    case GeometrySegmentKind::SegmentArc:
      ok = finite(s.Point) && std::isfinite(s.RadiusX) && std::isfinite(s.RadiusY) &&
           std::isfinite(s.RotationAngle) && s.RadiusX >= 0 && s.RadiusY >= 0;
      break;
  }
  if (!ok) return invalidError("invalid fill segment");
  return {};
}

platform::Error geometryFillBuilder::edge(Point start, Point end) {
  if (start == end) return {};
  if (static_cast<int64_t>(edges.size()) >= maxEdges) return resourceError("fill edge budget exceeded");
  edges.push_back(geometryEdge{start, end});
  return {};
}

platform::Error geometryFillBuilder::bezier(int n, int depth, const Point* p) {
  const int d = n - 1;
  bool flat = true;
  for (int i = 1; i < d && flat; ++i) {
    Point chord = p[0];
    if (!(p[0] == p[d])) {
      const double t = static_cast<double>(i) / d;
      chord.X = geometryLinearCombination(0, 1 - t, p[0].X, t, p[d].X);
      chord.Y = geometryLinearCombination(0, 1 - t, p[0].Y, t, p[d].Y);
    }
    const double dist = std::hypot(p[i].X - chord.X, p[i].Y - chord.Y);
    flat = dist <= tolerance;
  }
  if (flat) return edge(p[0], p[d]);
  if (depth >= 64 || splits >= maxEdges) return resourceError("fill curve subdivision budget exceeded");
  ++splits;
  // De Casteljau at one half: left takes the first point of each level,
  // right the last, both ending in the split point.
  Point level[4];
  std::copy(p, p + n, level);
  Point left[4], right[4];
  left[0] = level[0];
  right[d] = level[d];
  for (int k = 1; k <= d; ++k) {
    for (int j = 0; j + k <= d; ++j) {
      level[j] = Point{midpoint(level[j].X, level[j + 1].X), midpoint(level[j].Y, level[j + 1].Y)};
    }
    left[k] = level[0];
    right[d - k] = level[d - k];
  }
  if (auto err = bezier(n, depth + 1, left)) return err;
  return bezier(n, depth + 1, right);
}

platform::Error geometryFillBuilder::arc(const GeometrySegment& seg, Point s, Point ds, Point de, const Matrix& w0) {
  Point e = seg.Point;
  double rx = seg.RadiusX, ry = seg.RadiusY;
  Matrix w = w0;
  for (;;) {
    if (s == e) return {};
    if (rx == 0 || ry == 0) return edge(ds, de);
    if (w.A == 0 && w.B == 0 && w.C == 0 && w.D == 0) return {};
    const double m = std::max({std::fabs(s.X), std::fabs(s.Y), std::fabs(e.X), std::fabs(e.Y), rx, ry});
    if (m >= 0x1p-500) break;
    // Tiny arcs: scale the geometry up and the matrix down by the same power.
    s = Point{std::ldexp(s.X, 512), std::ldexp(s.Y, 512)};
    e = Point{std::ldexp(e.X, 512), std::ldexp(e.Y, 512)};
    rx = std::ldexp(rx, 512);
    ry = std::ldexp(ry, 512);
    w.A = std::ldexp(w.A, -512);
    w.B = std::ldexp(w.B, -512);
    w.C = std::ldexp(w.C, -512);
    w.D = std::ldexp(w.D, -512);
  }
  const auto [sinPhi, cosPhi] = geometryArcRotation(seg.RotationAngle);
  double dx = halfDifference(s.X, e.X);
  double dy = halfDifference(s.Y, e.Y);
  int correction = 0;
  if (dx == 0 && dy == 0) {
    dx = std::ldexp(s.X - e.X, 512) / 2;
    dy = std::ldexp(s.Y - e.Y, 512) / 2;
    correction = -512;
  }
  const double xr = geometryLinearCombination(0, cosPhi, dx, sinPhi, dy);
  const double yr = geometryLinearCombination(0, -sinPhi, dx, cosPhi, dy);
  if (!std::isfinite(xr) || !std::isfinite(yr)) return resourceError("fill arc chord overflow");
  const geometryArcRatiosResult ratios = geometryArcRatios(xr, rx, yr, ry);
  const double r1 = ratios.ra, r2 = ratios.rc, h = ratios.h;
  if (!std::isfinite(r1) || !std::isfinite(r2) || !std::isfinite(h) || !(h > 0)) {
    return resourceError("fill arc chord precision exhausted");
  }
  double lambda = scaleByPower(h, ratios.n + correction);
  if (lambda > 1) {
    int erx = 0, ery = 0;
    const double mrx = std::frexp(rx, &erx);
    const double mry = std::frexp(ry, &ery);
    rx = std::ldexp(mrx * h, erx + ratios.n + correction);
    ry = std::ldexp(mry * h, ery + ratios.n + correction);
    if (!std::isfinite(rx) || !std::isfinite(ry)) return resourceError("fill arc normalization overflow");
    lambda = 1;
  }
  double sq = std::sqrt((1 + lambda) * (1 - lambda));
  if (seg.IsLargeArc == seg.SweepClockwise) sq = -sq;
  const Point u{std::fma(lambda, r1, -(sq * r2)), std::fma(lambda, r2, sq * r1)};
  const Point v{-u.Y, u.X};
  const Matrix linear{w.A, w.B, w.C, w.D, 0, 0};
  auto a1 = geometryFillPoint(linear, rx * cosPhi, rx * sinPhi);
  if (!a1.ok()) return a1.error();
  auto a2 = geometryFillPoint(linear, -ry * sinPhi, ry * cosPhi);
  if (!a2.ok()) return a2.error();
  const Matrix basis{a1->X, a1->Y, a2->X, a2->Y, 0, 0};
  auto U = geometryFillPoint(basis, u.X, u.Y);
  if (!U.ok()) return U.error();
  auto V = geometryFillPoint(basis, v.X, v.Y);
  if (!V.ok()) return V.error();
  double theta = 2 * std::asin(lambda);
  if (seg.IsLargeArc) theta = 2 * kPi - theta;
  if (!seg.SweepClockwise) theta = -theta;

  const double R = std::max({std::fabs(U->X), std::fabs(U->Y), std::fabs(V->X), std::fabs(V->Y)});
  int64_t steps = 1;
  double step = theta;
  while (1.4142135623730951 * geometryProductSquare(R, step / 2) > tolerance / 2) {
    if (steps > (maxEdges - static_cast<int64_t>(edges.size())) / 2) {
      return resourceError("fill arc subdivision budget exceeded");
    }
    steps *= 2;
    step /= 2;
  }
  auto last = geometryFillArcPoint(ds, *U, *V, theta);
  if (!last.ok()) return last.error();
  const double miss = std::hypot(last->X - de.X, last->Y - de.Y);
  const double allowed =
      std::max(tolerance / 2, 1e-9 * std::max({1.0, std::fabs(ds.X), std::fabs(ds.Y), std::fabs(de.X),
                                                std::fabs(de.Y), R}));
  if (!(miss <= allowed)) return resourceError("fill arc endpoint precision exceeds tolerance");
  Point prev = ds;
  for (int64_t k = 1; k < steps; ++k) {
    auto p = geometryFillArcPoint(ds, *U, *V, static_cast<double>(k) * step);
    if (!p.ok()) return p.error();
    if (auto err = edge(prev, *p)) return err;
    prev = *p;
  }
  return edge(prev, de);
}

platform::Result<std::vector<geometryEdge>> geometryFillEdges(const Geometry* g, int64_t maxEdges,
                                                              const Matrix& device, double tolerance) {
  if (g == nullptr || !std::isfinite(tolerance) || !(tolerance > 0) || maxEdges < 0) {
    return invalidError("invalid fill geometry or flattening parameters");
  }
  if (g->FillRule != GeometryFillRule::FillEvenOdd && g->FillRule != GeometryFillRule::FillNonZero) {
    return invalidError("invalid geometry fill rule");
  }
  if (!device.finite() || (g->Transform && !g->Transform->finite())) {
    return invalidError("non-finite fill transform");
  }
  Matrix w = device;
  if (g->Transform) {
    w = strokePathCompose(device, *g->Transform);
    if (!w.finite()) return resourceError("fill transform composition overflow");
  }
  for (const auto& f : g->Figures) {
    if (!finite(f.StartPoint)) return invalidError("non-finite fill start point");
    for (const auto& s : f.Segments) {
      if (auto err = geometryFillValidateSegment(s)) return err;
    }
  }
  geometryFillBuilder b;
  b.tolerance = tolerance;
  b.maxEdges = maxEdges;
  for (const auto& f : g->Figures) {
    if (!f.IsFilled) continue;
    auto start = geometryFillPoint(w, f.StartPoint.X, f.StartPoint.Y);
    if (!start.ok()) return start.error();
    Point current = *start;
    Point currentGeom = f.StartPoint;
    for (const auto& s : f.Segments) {
      auto end = geometryFillPoint(w, s.Point.X, s.Point.Y);
      if (!end.ok()) return end.error();
      platform::Error err;
      switch (s.Kind) {
        case GeometrySegmentKind::SegmentLine: err = b.edge(current, *end); break;
        case GeometrySegmentKind::SegmentQuadratic: {
          auto c1 = geometryFillPoint(w, s.Control1.X, s.Control1.Y);
          if (!c1.ok()) return c1.error();
          const Point pts[3] = {current, *c1, *end};
          err = b.bezier(3, 0, pts);
          break;
        }
        case GeometrySegmentKind::SegmentCubic: {
          auto c1 = geometryFillPoint(w, s.Control1.X, s.Control1.Y);
          if (!c1.ok()) return c1.error();
          auto c2 = geometryFillPoint(w, s.Control2.X, s.Control2.Y);
          if (!c2.ok()) return c2.error();
          const Point pts[4] = {current, *c1, *c2, *end};
          err = b.bezier(4, 0, pts);
          break;
        }
        case GeometrySegmentKind::SegmentArc: err = b.arc(s, currentGeom, current, *end, w); break;
      }
      if (err) return err;
      current = *end;
      currentGeom = s.Point;
    }
    if (auto err = b.edge(current, *start)) return err;
  }
  return std::move(b.edges);
}

}  // namespace tolvey
