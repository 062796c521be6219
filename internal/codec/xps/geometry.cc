// Path geometry: arcs as cubic Beziers, bounds, axis-aligned rectangles and
// the OFD AbbreviatedData text.

#include <cmath>
#include <numbers>

#include "internal/codec/xps/xps.h"

namespace xps {

using tolvey::GeometryFigure;
using tolvey::GeometrySegmentKind;

namespace {

Point apply(const Matrix& m, Point p) { return Point{m.A * p.X + m.C * p.Y + m.E, m.B * p.X + m.D * p.Y + m.F}; }

// Running extent of points.
struct extent {
  bool any = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
  void add(Point p) {
    if (!any) {
      minX = maxX = p.X;
      minY = maxY = p.Y;
      any = true;
      return;
    }
    minX = std::min(minX, p.X);
    minY = std::min(minY, p.Y);
    maxX = std::max(maxX, p.X);
    maxY = std::max(maxY, p.Y);
  }
};

}  // namespace

double vectorAngle(double px, double py, double qx, double qy) {
  return std::atan2(px * qy - py * qx, px * qx + py * qy);
}

std::vector<std::array<Point, 3>> arcToCubics(const GeometrySegment& arc, Point p0) {
  const Point p1 = arc.Point;
  if (p0.X == p1.X && p0.Y == p1.Y) return {};
  double rx = std::fabs(arc.RadiusX), ry = std::fabs(arc.RadiusY);
  if (!(rx > 1e-12) || !(ry > 1e-12)) return {};
  const double phi = std::numbers::pi * arc.RotationAngle / 180;
  const double cphi = std::cos(phi), sphi = std::sin(phi);
  const double dx = (p0.X - p1.X) / 2, dy = (p0.Y - p1.Y) / 2;
  const double x1 = cphi * dx + sphi * dy, y1 = -sphi * dx + cphi * dy;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    const double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  const double den = y1 * y1 * rx * rx + x1 * x1 * ry * ry;
  if (!(den > 1e-24)) return {};
  const double num = rx * rx * ry * ry - y1 * y1 * rx * rx - x1 * x1 * ry * ry;
  double k0 = num > 0 ? std::sqrt(num / den) : 0;
  if (arc.IsLargeArc == arc.SweepClockwise) k0 = -k0;
  const double cxp = k0 * rx * y1 / ry, cyp = -k0 * ry * x1 / rx;
  const double cx = cphi * cxp - sphi * cyp + (p0.X + p1.X) / 2;
  const double cy = sphi * cxp + cphi * cyp + (p0.Y + p1.Y) / 2;
  const double ux = (x1 - cxp) / rx, uy = (y1 - cyp) / ry;
  const double vx = (-x1 - cxp) / rx, vy = (-y1 - cyp) / ry;
  const double theta1 = vectorAngle(1, 0, ux, uy);
  double dtheta = vectorAngle(ux, uy, vx, vy);
  if (!arc.SweepClockwise && dtheta > 0) dtheta -= 2 * std::numbers::pi;
  if (arc.SweepClockwise && dtheta < 0) dtheta += 2 * std::numbers::pi;
  if (!std::isfinite(dtheta) || !std::isfinite(theta1)) return {};
  // |dtheta| is at most 2*pi here, so at most four pieces.
  int n = static_cast<int>(std::ceil(std::fabs(dtheta) / (std::numbers::pi / 2)));
  n = std::clamp(n, 1, 4);
  const double delta = dtheta / n;
  const double k = 4.0 / 3.0 * std::tan(delta / 4);
  auto rot = [&](double u, double v) { return Point{cx + cphi * u - sphi * v, cy + sphi * u + cphi * v}; };
  std::vector<std::array<Point, 3>> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a1 = theta1 + i * delta, a2 = a1 + delta;
    const double c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    std::array<Point, 3> piece{rot(rx * (c1 - k * s1), ry * (s1 + k * c1)), rot(rx * (c2 + k * s2), ry * (s2 - k * c2)),
                               rot(rx * c2, ry * s2)};
    if (i == n - 1) piece[2] = p1;
    out.push_back(piece);
  }
  return out;
}

bool GeometryBounds(const Geometry* g, const Matrix& m, RectMM* out) {
  *out = RectMM{};
  if (!g || g->Figures.empty()) return false;
  const Matrix em = EffectiveMatrix(g, m);
  extent ex;
  for (const GeometryFigure& f : g->Figures) {
    ex.add(apply(em, f.StartPoint));
    Point cur = f.StartPoint;
    for (const GeometrySegment& s : f.Segments) {
      switch (s.Kind) {
        case GeometrySegmentKind::SegmentLine: ex.add(apply(em, s.Point)); break;
        case GeometrySegmentKind::SegmentCubic:
          ex.add(apply(em, s.Control1));
          ex.add(apply(em, s.Control2));
          ex.add(apply(em, s.Point));
          break;
        case GeometrySegmentKind::SegmentQuadratic:
          ex.add(apply(em, s.Control1));
          ex.add(apply(em, s.Point));
          break;
        case GeometrySegmentKind::SegmentArc: {
          auto pieces = arcToCubics(s, cur);
          if (pieces.empty()) ex.add(apply(em, s.Point));
          for (const auto& p : pieces)
            for (const Point& q : p) ex.add(apply(em, q));
          break;
        }
      }
      cur = s.Point;
    }
  }
  *out = RectMM{ex.minX, ex.minY, ex.maxX - ex.minX, ex.maxY - ex.minY};
  return true;
}

bool AxisAlignedRect(const Geometry* g, const Matrix& m, RectMM* out) {
  *out = RectMM{};
  if (!g || g->Figures.size() != 1) return false;
  const GeometryFigure& f = g->Figures[0];
  if (!f.IsClosed || !f.IsFilled || f.Segments.size() < 3) return false;
  const Matrix em = EffectiveMatrix(g, m);
  Point corners[5];
  int n = 0;
  corners[n++] = apply(em, f.StartPoint);
  for (const GeometrySegment& s : f.Segments) {
    if (s.Kind != GeometrySegmentKind::SegmentLine) return false;
    const Point p = apply(em, s.Point);
    const Point& last = corners[n - 1];
    if (std::fabs(p.X - last.X) <= 1e-6 && std::fabs(p.Y - last.Y) <= 1e-6) continue;
    if (n == 5) return false;
    corners[n++] = p;
  }
  if (n == 5 && std::fabs(corners[4].X - corners[0].X) <= 1e-6 && std::fabs(corners[4].Y - corners[0].Y) <= 1e-6) --n;
  if (n != 4) return false;
  int prev = -1;  // 0 horizontal, 1 vertical
  for (int j = 0; j < 4; ++j) {
    const double dx = corners[(j + 1) % 4].X - corners[j].X, dy = corners[(j + 1) % 4].Y - corners[j].Y;
    int kind;
    if (std::fabs(dy) <= 1e-5 && std::fabs(dx) > 1e-6) kind = 0;
    else if (std::fabs(dx) <= 1e-5 && std::fabs(dy) > 1e-6) kind = 1;
    else return false;
    if (kind == prev) return false;
    prev = kind;
  }
  extent ex;
  for (int j = 0; j < 4; ++j) ex.add(corners[j]);
  const RectMM r{ex.minX, ex.minY, ex.maxX - ex.minX, ex.maxY - ex.minY};
  if (!(r.W > 0) || !(r.H > 0)) return false;
  *out = r;
  return true;
}

bool GeometryToAbbreviatedData(const Geometry* g, bool filledOnly, const Matrix& m, double ox, double oy,
                               std::string* out) {
  out->clear();
  if (!g || g->Figures.empty()) return false;
  const Matrix em = EffectiveMatrix(g, m);
  size_t want = 0;
  for (const GeometryFigure& f : g->Figures) {
    if (filledOnly && !f.IsFilled) continue;
    want += 24 + 28 * f.Segments.size();
  }
  std::string s;
  s.reserve(want);
  auto point = [&](Point p) {
    const Point q = apply(em, p);
    s += ' ';
    appendTrimmedCoord(s, q.X - ox);
    s += ' ';
    appendTrimmedCoord(s, q.Y - oy);
  };
  auto command = [&](char c) {
    if (!s.empty()) s += ' ';
    s += c;
  };
  bool wrote = false;
  for (const GeometryFigure& f : g->Figures) {
    if (filledOnly && !f.IsFilled) continue;
    wrote = true;
    command('M');
    point(f.StartPoint);
    Point cur = f.StartPoint;
    for (const GeometrySegment& seg : f.Segments) {
      switch (seg.Kind) {
        case GeometrySegmentKind::SegmentLine:
          command('L');
          point(seg.Point);
          break;
        case GeometrySegmentKind::SegmentCubic:
          command('B');
          point(seg.Control1);
          point(seg.Control2);
          point(seg.Point);
          break;
        case GeometrySegmentKind::SegmentQuadratic:
          command('Q');
          point(seg.Control1);
          point(seg.Point);
          break;
        case GeometrySegmentKind::SegmentArc: {
          auto pieces = arcToCubics(seg, cur);
          if (pieces.empty()) {
            command('L');
            point(seg.Point);
          }
          for (const auto& p : pieces) {
            command('B');
            point(p[0]);
            point(p[1]);
            point(p[2]);
          }
          break;
        }
      }
      cur = seg.Point;
    }
    if (f.IsClosed) command('C');
  }
  if (!wrote) return false;
  *out = std::move(s);
  return true;
}

bool NeedsStrokeOutline(const Matrix& m, const tolvey::WalkPathEvent& ev) {
  if (!ev.Stroke || !(ev.StrokeThickness > 0)) return false;
  if (ev.StrokeStartLineCap == "Triangle" || ev.StrokeEndLineCap == "Triangle" || ev.StrokeDashCap == "Triangle") {
    return true;
  }
  if (ev.StrokeStartLineCap != ev.StrokeEndLineCap) return true;
  if (!ev.StrokeDashArray.empty() && !ev.StrokeDashCap.empty() && ev.StrokeDashCap != ev.StrokeStartLineCap) return true;
  double scale = 0;
  if (!IsUniformScale(m, &scale)) return true;
  if (ev.Data) {
    for (const tolvey::GeometryFigure& f : ev.Data->Figures) {
      for (const tolvey::GeometrySegment& s : f.Segments) {
        if (!s.IsStroked) return true;
      }
    }
  }
  return false;
}

}  // namespace xps
