#include "tolvey/geometry/bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxDouble = 1.7976931348623157e308;

bool finite(const Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

platform::Error invalid(const char* detail) { return platform::Errorf("%w: %s", ErrInvalidDocument(), detail); }
platform::Error limit(const char* detail) { return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail); }

struct boxAccumulator {
  bool seen = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;

  bool add(const Point& p) {
    if (!finite(p)) return false;
    if (!seen) {
      seen = true;
      minX = maxX = p.X;
      minY = maxY = p.Y;
      return true;
    }
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
    return true;
  }

  // The box; false when a side is not finite.
  bool finish(Rect* r) const {
    double w = maxX - minX;
    if (minX + w < maxX) w = std::nextafter(w, std::numeric_limits<double>::infinity());
    double h = maxY - minY;
    if (minY + h < maxY) h = std::nextafter(h, std::numeric_limits<double>::infinity());
    if (!std::isfinite(w) || !std::isfinite(h)) return false;
    *r = Rect{minX, minY, w, h};
    return true;
  }
};

double halfDiff(double p, double q) {
  if (std::fabs(p - q) > kMaxDouble) return 0.5 * p - 0.5 * q;
  return 0.5 * (p - q);
}
double halfSum(double p, double q) {
  if (std::fabs(p + q) > kMaxDouble) return 0.5 * p + 0.5 * q;
  return 0.5 * (p + q);
}

platform::Error checkArc(const GeometrySegment& a) {
  if (!std::isfinite(a.RadiusX) || !std::isfinite(a.RadiusY) || !std::isfinite(a.RotationAngle) ||
      a.RadiusX < 0 || a.RadiusY < 0) {
    return invalid("invalid arc radii or rotation");
  }
  return {};
}

}  // namespace

platform::Error geometryArcExtremaInto(std::vector<Point>& points, Point start, const GeometrySegment& arc) {
  if (auto err = checkArc(arc)) return err;
  const double x1 = start.X, y1 = start.Y, x2 = arc.Point.X, y2 = arc.Point.Y;
  double rx = arc.RadiusX, ry = arc.RadiusY;
  if ((x1 == x2 && y1 == y2) || rx == 0 || ry == 0) return {};
  const double largest = std::max({std::fabs(x1), std::fabs(y1), std::fabs(x2), std::fabs(y2), rx, ry});
  if (largest < 0x1p-500) {
    GeometrySegment scaled = arc;
    scaled.Point = Point{std::ldexp(x2, 512), std::ldexp(y2, 512)};
    scaled.RadiusX = std::ldexp(rx, 512);
    scaled.RadiusY = std::ldexp(ry, 512);
    std::vector<Point> inner;
    if (auto err = geometryArcExtremaInto(inner, Point{std::ldexp(x1, 512), std::ldexp(y1, 512)}, scaled)) return err;
    for (const Point& p : inner) {
      const auto [xlo, xhi] = geometryUnscaleInterval(512, p.X);
      const auto [ylo, yhi] = geometryUnscaleInterval(512, p.Y);
      points.push_back(Point{xlo, ylo});
      points.push_back(Point{xhi, yhi});
    }
    return {};
  }
  const auto [s, c] = geometryArcRotation(arc.RotationAngle);
  double hx = halfDiff(x1, x2), hy = halfDiff(y1, y2);
  int k = 0;
  if (hx == 0 && hy == 0) {
    hx = 0.5 * std::ldexp(x1 - x2, 512);
    hy = 0.5 * std::ldexp(y1 - y2, 512);
    k = -512;
  }
  const double xr = geometryLinearCombination(0, c, hx, s, hy);
  const double yr = geometryLinearCombination(0, -s, hx, c, hy);
  if (!std::isfinite(xr) || !std::isfinite(yr)) return limit("rotated arc chord exceeds finite float64 range");
  const geometryArcRatiosResult ratios = geometryArcRatios(xr, rx, yr, ry);
  const double ux = ratios.ra, uy = ratios.rc;
  double h = ratios.h;
  int N = ratios.n + k;
  double lambda = std::ldexp(h, N);
  if (lambda > 1) {
    int erx = 0, ery = 0;
    const double mrx = std::frexp(rx, &erx);
    const double mry = std::frexp(ry, &ery);
    rx = std::ldexp(mrx * h, erx + N);
    ry = std::ldexp(mry * h, ery + N);
    N = 0;
    lambda = 1;
    h = 1;
  }
  if (!std::isfinite(rx) || !std::isfinite(ry) || h == 0) return limit("arc normalization exceeds float64 range");
  double delta = 2 * std::asin(lambda);
  if (arc.IsLargeArc) delta = kTwoPi - delta;
  double sigma = std::sqrt((1 + lambda) * (1 - lambda));
  if (arc.IsLargeArc == arc.SweepClockwise) sigma = -sigma;
  const double tau = 0x1p-47 * std::min(1.0, delta);
  for (int axis = 0; axis < 2; ++axis) {
    const Point a = axis == 0 ? Point{rx * c, -ry * s} : Point{rx * s, ry * c};
    const double H = std::hypot(a.X, a.Y);
    if (!std::isfinite(H)) return limit("arc axis radius exceeds finite float64 range");
    if (H == 0) continue;
    const double half = axis == 0 ? hx : hy;
    int eh = 0, eH = 0;
    const double mh = std::frexp(half, &eh);
    const double mH = std::frexp(H, &eH);
    double S = std::ldexp(mh / mH / h, eh + k - eH - N);
    S = std::clamp(S, -1.0, 1.0);
    double cw = std::sqrt((1 + S) * (1 - S));
    if (geometryLinearCombination(0, a.Y, ux, -a.X, uy) < 0) cw = -cw;
    const double p1 = axis == 0 ? x1 : y1, p2 = axis == 0 ? x2 : y2;
    const double mid = halfSum(p1, p2);
    const double Z = sigma * cw, Y = -sigma * S, X = sigma * S, G = 1 + std::fabs(Z);
    for (const double d : {1.0, -1.0}) {
      double theta = std::atan2(d * std::fma(lambda, cw, Y), d * std::fma(lambda, S, Z));
      if (!arc.SweepClockwise) theta = -theta;
      const bool onArc = (-tau <= theta && theta <= delta + tau) ||
                         (theta < -tau && delta >= kPi && kTwoPi + theta <= delta + tau);
      if (!onArc) continue;
      double value;
      if (d * Z >= 0) {
        value = mid + d * ((geometryProductSquare(H, lambda) + geometryProductSquare(H, X)) / G);
      } else {
        value = geometryLinearCombination(mid, H, d, -H, Z);
      }
      if (!std::isfinite(value)) return limit("arc extrema exceed finite float64 range");
      points.push_back(axis == 0 ? Point{value, y1} : Point{x1, value});
    }
  }
  return {};
}

platform::Result<Rect> Bounds(const Geometry* g) {
  if (g == nullptr) return invalid("nil geometry");
  boxAccumulator box;
  auto add = [&](const Point& p) -> platform::Error {
    if (!box.add(p)) return limit("computed coordinate exceeds finite float64 range");
    return {};
  };
  for (const auto& f : g->Figures) {
    if (!finite(f.StartPoint)) return invalid("non-finite figure coordinate");
    if (auto err = add(f.StartPoint)) return err;
    Point current = f.StartPoint;
    for (const auto& s : f.Segments) {
      if (!finite(s.Point)) return invalid("non-finite segment coordinate");
      if (auto err = add(s.Point)) return err;
      switch (s.Kind) {
        case GeometrySegmentKind::SegmentLine: break;
        case GeometrySegmentKind::SegmentQuadratic:
        case GeometrySegmentKind::SegmentCubic: {
          const bool cubic = s.Kind == GeometrySegmentKind::SegmentCubic;
          const Point poly[4] = {current, s.Control1, cubic ? s.Control2 : s.Point, s.Point};
          const int n = cubic ? 4 : 3;
          for (int i = 0; i < n; ++i) {
            if (!finite(poly[i])) return invalid("non-finite curve coordinate");
          }
          for (const bool axisY : {false, true}) {
            const geometryExtremaRoots roots = geometryExtremaArray(poly, n, axisY);
            for (int i = 0; i < roots.count; ++i) {
              const double t = roots.t[static_cast<size_t>(i)];
              if (t > 0 && t < 1) {
                if (auto err = add(geometryBezier(poly, n, t))) return err;
              }
            }
          }
          break;
        }
        case GeometrySegmentKind::SegmentArc: {
          std::vector<Point> extra;
          extra.reserve(8);
          if (auto err = geometryArcExtremaInto(extra, current, s)) return err;
          for (const Point& p : extra) {
            if (auto err = add(p)) return err;
          }
          break;
        }
        default:
          return platform::Errorf("%w: unknown geometry segment kind %d", ErrInvalidDocument(),
                                  static_cast<int>(s.Kind));
      }
      current = s.Point;
    }
  }
  if (!box.seen) return Rect{};
  Rect r;
  if (!box.finish(&r)) return limit("bounds exceed finite float64 range");
  return r;
}

platform::Result<geometryArcParams> geometryArcCenter(const GeometrySegment& arc, Point start) {
  if (auto err = checkArc(arc)) return err;
  geometryArcParams out;
  const double x1 = start.X, y1 = start.Y, x2 = arc.Point.X, y2 = arc.Point.Y;
  double rx = arc.RadiusX, ry = arc.RadiusY;
  if ((x1 == x2 && y1 == y2) || rx == 0 || ry == 0) return out;
  const auto [s, c] = geometryArcRotation(arc.RotationAngle);
  const double hx = halfDiff(x1, x2), hy = halfDiff(y1, y2);
  const double mx = halfSum(x1, x2), my = halfSum(y1, y2);
  const double xr = hy * s + hx * c, yr = hy * c - hx * s;
  if (!std::isfinite(xr) || !std::isfinite(yr) || !std::isfinite(mx) || !std::isfinite(my)) {
    return limit("rotated arc chord exceeds finite float64 range");
  }
  double px = xr / rx, py = yr / ry;
  double lambda = std::hypot(px, py);
  if (!std::isfinite(lambda)) return limit("arc normalization exceeds float64 range");
  if (lambda == 0) return out;
  if (lambda > 1) {
    rx *= lambda;
    ry *= lambda;
    if (!std::isfinite(rx) || !std::isfinite(ry) || rx == 0 || ry == 0) {
      return limit("arc normalization exceeds float64 range");
    }
    px = xr / rx;
    py = yr / ry;
    if (std::hypot(px, py) == 0) return out;
    // The enlarged radii reach the end point by construction: the chord is
    // a diameter. Recomputing λ from them lands a rounding error below 1,
    // and the centre offset sqrt(1 − λ²) would turn that into a shift of
    // about 1e-8 radii; taking λ = 1 keeps the half ellipse exact.
    lambda = 1;
  }
  const double qx = px / lambda, qy = py / lambda;
  double sigma = std::sqrt(std::max(0.0, (1 + lambda) * (1 - lambda)));
  if (arc.IsLargeArc == arc.SweepClockwise) sigma = -sigma;
  const double cxu = sigma * qy, cyu = -sigma * qx;
  const double t1 = std::atan2(py - cyu, px - cxu);
  const double t2 = std::atan2(-py - cyu, -px - cxu);
  double dt = 2 * std::asin(std::min(lambda, 1.0));
  if (arc.IsLargeArc) dt = kTwoPi - dt;
  if (!arc.SweepClockwise) dt = -dt;
  const double cx = mx + cxu * rx * c - cyu * ry * s;
  const double cy = my + cyu * ry * c + cxu * rx * s;
  out.u = Point{rx * c, rx * s};
  out.v = Point{-ry * s, ry * c};
  if (!finite(out.u) || !finite(out.v) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(t1) ||
      !std::isfinite(t2) || !std::isfinite(dt)) {
    return limit("arc center parameterization overflow");
  }
  out.ok = true;
  out.rx = rx;
  out.ry = ry;
  out.sin = s;
  out.cos = c;
  out.theta1 = t1;
  out.theta2 = t2;
  out.dtheta = dt;
  return out;
}

platform::Result<std::vector<Point>> transformedArcExtrema(const GeometrySegment& arc, Point start, const Matrix& m) {
  VARNEL_ASSIGN_OR_RETURN(const geometryArcParams p, geometryArcCenter(arc, start));
  std::vector<Point> out;
  if (!p.ok) return out;
  const Point u{m.A * p.u.X + m.C * p.u.Y, m.B * p.u.X + m.D * p.u.Y};
  const Point v{m.A * p.v.X + m.C * p.v.Y, m.B * p.v.X + m.D * p.v.Y};
  const Point S{m.A * start.X + m.C * start.Y + m.E, m.B * start.X + m.D * start.Y + m.F};
  const Point E{m.A * arc.Point.X + m.C * arc.Point.Y + m.E, m.B * arc.Point.X + m.D * arc.Point.Y + m.F};
  if (!finite(u) || !finite(v) || !finite(S) || !finite(E)) return limit("transformed arc bounds overflow");
  double candidates[4];
  int n = 0;
  if (u.X != 0 || v.X != 0) {
    candidates[n] = std::atan2(v.X, u.X);
    candidates[n + 1] = kPi + candidates[n];
    n += 2;
  }
  if (u.Y != 0 || v.Y != 0) {
    candidates[n] = std::atan2(v.Y, u.Y);
    candidates[n + 1] = candidates[n] + kPi;
    n += 2;
  }
  const double span = std::fabs(p.dtheta);
  for (int i = 0; i < n; ++i) {
    const double theta = candidates[i];
    double P = arc.SweepClockwise ? std::fmod(theta - p.theta1, kTwoPi) : std::fmod(p.theta1 - theta, kTwoPi);
    if (P < 0) P += kTwoPi;
    if (!(P > 0 && P < span)) continue;
    Point base;
    double baseAngle, V;
    if (P > span / 2) {
      base = E;
      baseAngle = p.theta2;
      V = arc.SweepClockwise ? -(span - P) : span - P;
    } else {
      base = S;
      baseAngle = p.theta1;
      V = arc.SweepClockwise ? P : -P;
    }
    const double sm = std::sin(baseAngle + V / 2), cm = std::cos(baseAngle + V / 2), sv = std::sin(V / 2);
    const double alpha = -2 * sv * sm, beta = 2 * sv * cm;
    const Point q{(base.X + alpha * u.X) + beta * v.X, (base.Y + alpha * u.Y) + beta * v.Y};
    if (!finite(q)) return limit("transformed arc bounds overflow");
    out.push_back(q);
  }
  return out;
}

platform::Result<TransformedBounds> transformedGeometryBounds(const Geometry* g, const Matrix& m) {
  TransformedBounds out;
  if (g == nullptr || g->Figures.empty()) return out;
  boxAccumulator box;
  auto map = [&](const Point& p) { return Point{(m.A * p.X + m.C * p.Y) + m.E, (m.B * p.X + m.D * p.Y) + m.F}; };
  auto add = [&](const Point& p) -> platform::Error {
    if (!box.add(p)) return limit("transformed geometry bounds overflow");
    return {};
  };
  for (const auto& f : g->Figures) {
    if (!finite(f.StartPoint)) return invalid("non-finite figure coordinate");
    if (auto err = add(map(f.StartPoint))) return err;
    Point current = f.StartPoint;
    for (const auto& s : f.Segments) {
      if (!finite(s.Point)) return invalid("non-finite segment coordinate");
      if (auto err = add(map(s.Point))) return err;
      switch (s.Kind) {
        case GeometrySegmentKind::SegmentLine: break;
        case GeometrySegmentKind::SegmentQuadratic:
        case GeometrySegmentKind::SegmentCubic: {
          const bool cubic = s.Kind == GeometrySegmentKind::SegmentCubic;
          if (!finite(s.Control1) || (cubic && !finite(s.Control2))) return invalid("non-finite curve coordinate");
          const int n = cubic ? 4 : 3;
          Point poly[4] = {map(current), map(s.Control1), cubic ? map(s.Control2) : map(s.Point), map(s.Point)};
          for (int i = 0; i < n; ++i) {
            if (!finite(poly[i])) return limit("transformed geometry bounds overflow");
          }
          for (const bool axisY : {false, true}) {
            for (const double t : geometryExtrema(poly, n, axisY)) {
              if (t > 0 && t < 1) {
                if (auto err = add(geometryBezier(poly, n, t))) return err;
              }
            }
          }
          break;
        }
        case GeometrySegmentKind::SegmentArc: {
          VARNEL_ASSIGN_OR_RETURN(const std::vector<Point> extra, transformedArcExtrema(s, current, m));
          for (const Point& p : extra) {
            if (auto err = add(p)) return err;
          }
          break;
        }
        default:
          return platform::Errorf("%w: unknown geometry segment kind %d", ErrInvalidDocument(),
                                  static_cast<int>(s.Kind));
      }
      current = s.Point;
    }
  }
  if (!box.finish(&out.rect)) return limit("transformed geometry bounds overflow");
  out.ok = true;
  return out;
}

}  // namespace tolvey
