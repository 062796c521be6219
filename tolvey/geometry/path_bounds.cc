#include "tolvey/geometry/path_bounds.h"

#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

bool finite(const Point& p) { return std::isfinite(p.X) && std::isfinite(p.Y); }
Point mapPoint(const Matrix& g, const Point& p) { return Point{g.A * p.X + g.C * p.Y + g.E, g.B * p.X + g.D * p.Y + g.F}; }
Point mapVector(const Matrix& g, double x, double y) { return Point{g.A * x + g.C * y, g.B * x + g.D * y}; }

strokeUnit firstUnit(std::initializer_list<Point> candidates) {
  for (const Point& d : candidates) {
    const strokeUnit u = strokeUnitVector(d.X, d.Y);
    if (u.ok) return u;
  }
  return {};
}

struct strokeSegDir {
  Point start, end;
  Point startT, endT;
  bool stroked = false;
};

}  // namespace

strokeUnit strokeUnitVector(double x, double y) {
  const double h = std::hypot(x, y);
  if (!std::isfinite(h) || h <= 1e-12) return {};
  return strokeUnit{true, Point{x / h, y / h}};
}

strokeTangents strokeSegmentUnitTangents(const GeometrySegment& s, Point start, const Matrix& g) {
  const Point p0 = mapPoint(g, start);
  const Point p3 = mapPoint(g, s.Point);
  const Point chord{p3.X - p0.X, p3.Y - p0.Y};
  strokeUnit a, b;
  auto lineRule = [&]() {
    a = b = strokeUnitVector(chord.X, chord.Y);
  };
  switch (s.Kind) {
    case GeometrySegmentKind::SegmentLine: lineRule(); break;
    case GeometrySegmentKind::SegmentQuadratic: {
      const Point c1 = mapPoint(g, s.Control1);
      a = firstUnit({Point{c1.X - p0.X, c1.Y - p0.Y}, chord});
      b = firstUnit({Point{p3.X - c1.X, p3.Y - c1.Y}, chord});
      break;
    }
    case GeometrySegmentKind::SegmentCubic: {
      const Point c1 = mapPoint(g, s.Control1);
      const Point c2 = mapPoint(g, s.Control2);
      a = firstUnit({Point{c1.X - p0.X, c1.Y - p0.Y}, Point{c2.X - p0.X, c2.Y - p0.Y}, chord});
      b = firstUnit({Point{p3.X - c2.X, p3.Y - c2.Y}, Point{p3.X - c1.X, p3.Y - c1.Y}, chord});
      break;
    }
    case GeometrySegmentKind::SegmentArc: {
      const auto params = geometryArcCenter(s, start);
      if (!params.ok() || !params->ok) {
        lineRule();
        break;
      }
      const geometryArcParams& p = *params;
      const double scale = std::max(p.rx, p.ry);
      const double k = s.SweepClockwise ? 1 : -1;
      auto tangent = [&](double theta) {
        const double st = std::sin(theta), ct = std::cos(theta);
        const double dx = k * (-(p.rx / scale) * p.cos * st - (p.ry / scale) * p.sin * ct);
        const double dy = k * (-(p.rx / scale) * p.sin * st + (p.ry / scale) * p.cos * ct);
        const Point d = mapVector(g, dx, dy);
        return strokeUnitVector(d.X, d.Y);
      };
      a = tangent(p.theta1);
      b = tangent(p.theta2);
      break;
    }
    default: return {};
  }
  if (!a.ok || !b.ok) return {};
  return strokeTangents{true, a.v, b.v};
}

Geometry geometryStrokedOnly(const Geometry& g) {
  Geometry out;
  out.FillRule = g.FillRule;
  for (const auto& f : g.Figures) {
    GeometryFigure run;
    bool open = false;
    auto flush = [&]() {
      if (open && !run.Segments.empty()) out.Figures.push_back(run);
      open = false;
      run = GeometryFigure{};
    };
    Point current = f.StartPoint;
    auto append = [&](const GeometrySegment& s) {
      if (!open) {
        run.StartPoint = current;
        open = true;
      }
      run.Segments.push_back(s);
    };
    for (const auto& s : f.Segments) {
      if (s.IsStroked) {
        append(s);
      } else {
        flush();
      }
      current = s.Point;
    }
    if (f.IsClosed && !(current == f.StartPoint)) {
      GeometrySegment closing;
      closing.Kind = GeometrySegmentKind::SegmentLine;
      closing.Point = f.StartPoint;
      closing.IsStroked = true;
      append(closing);
    }
    flush();
  }
  return out;
}

platform::Result<TransformedBounds> pathElementBounds(const Path* path, const Matrix& m) {
  TransformedBounds none;
  if (path == nullptr || !path->Data || path->Data->Figures.empty()) return none;
  const Geometry& data = *path->Data;
  Matrix g = Matrix::Identity();
  Matrix p = m;
  if (data.Transform) {
    if (!data.Transform->finite()) return platform::Errorf("%w: path data transform", ErrInvalidDocument());
    g = *data.Transform;
    p = strokePathCompose(m, g);
    if (!p.finite()) return platform::Errorf("%w: path data transform overflow", ErrResourceLimitExceeded());
  }
  const double t = path->StrokeThickness;
  if (path->Stroke && (!std::isfinite(t) || t < 0)) {
    return platform::Errorf("%w: path stroke thickness", ErrInvalidDocument());
  }
  if (!path->Stroke || t == 0) {
    if (path->Fill || !path->Stroke) return transformedGeometryBounds(&data, p);
    return none;
  }
  if (!std::isfinite(path->StrokeMiterLimit)) {
    return platform::Errorf("%w: path stroke miter limit", ErrInvalidDocument());
  }
  TransformedBounds fillBox;
  if (path->Fill) {
    VARNEL_ASSIGN_OR_RETURN(fillBox, transformedGeometryBounds(&data, p));
  }
  const Geometry strokedOnly = geometryStrokedOnly(data);
  VARNEL_ASSIGN_OR_RETURN(const TransformedBounds sb, transformedGeometryBounds(&strokedOnly, p));
  if (!sb.ok) return fillBox;
  const double h = t / 2;
  const double f = (!path->StrokeDashArray.empty() && path->StrokeDashCap == "Square") ? 1.4142135623730951 : 1;
  const double px = std::hypot(m.A, m.C) * (f * h);
  const double py = std::hypot(m.B, m.D) * (f * h);
  if (!std::isfinite(px) || !std::isfinite(py)) {
    return platform::Errorf("%w: path stroke padding overflow", ErrResourceLimitExceeded());
  }
  double minX = sb.rect.X - px, maxX = sb.rect.X + sb.rect.Width + px;
  double minY = sb.rect.Y - py, maxY = sb.rect.Y + sb.rect.Height + py;
  bool overflow = false;
  auto add = [&](Point q) {
    const Point d{(m.C * q.Y + m.A * q.X) + m.E, (m.D * q.Y + m.B * q.X) + m.F};
    if (!finite(d)) {
      overflow = true;
      return;
    }
    minX = std::min(minX, d.X);
    maxX = std::max(maxX, d.X);
    minY = std::min(minY, d.Y);
    maxY = std::max(maxY, d.Y);
  };

  const bool miter = path->StrokeLineJoin.empty() || path->StrokeLineJoin == "Miter";
  double limit = path->StrokeMiterLimit;
  if (limit <= 0) limit = 10;
  limit = std::max(limit, 1.0);
  auto join = [&](Point q, Point ti, Point to) {
    if (!miter) return;
    const double d = std::hypot(ti.X - to.X, ti.Y - to.Y);
    if (d <= 1e-12) return;
    const double cm = std::hypot(ti.X + to.X, ti.Y + to.Y) / 2;
    const double reach = limit * h;
    if (cm <= 1e-12) {
      if (d <= 1) return;
      const Point n{-ti.Y, ti.X};
      add(Point{q.X + reach * ti.X + h * n.X, q.Y + reach * ti.Y + h * n.Y});
      add(Point{q.X + reach * ti.X - h * n.X, q.Y + reach * ti.Y - h * n.Y});
      return;
    }
    const double r = 1 / cm;
    if (r <= 1) return;
    const Point w{(ti.X - to.X) / d, (ti.Y - to.Y) / d};
    if (limit >= r) {
      add(Point{q.X + (h * r) * w.X, q.Y + (h * r) * w.Y});
      return;
    }
    const double cut = std::max(0.0, cm * (r - limit) * h / std::max(d / 2, 1e-12));
    const Point n{-w.Y, w.X};
    add(Point{q.X + reach * w.X + cut * n.X, q.Y + reach * w.Y + cut * n.Y});
    add(Point{q.X + reach * w.X - cut * n.X, q.Y + reach * w.Y - cut * n.Y});
  };
  auto startCap = [&](Point s, Point tv) {
    const std::string& cap = path->StrokeStartLineCap;
    if (cap == "Square") {
      add(Point{s.X - h * tv.X + h * tv.Y, s.Y - h * tv.Y - h * tv.X});
      add(Point{s.X - h * tv.X - h * tv.Y, s.Y - h * tv.Y + h * tv.X});
    } else if (cap == "Triangle") {
      add(Point{s.X - h * tv.X, s.Y - h * tv.Y});
    }
  };
  auto endCap = [&](Point e, Point tv) {
    const std::string& cap = path->StrokeEndLineCap;
    if (cap == "Square") {
      add(Point{e.X + h * tv.X - h * tv.Y, e.Y + h * tv.Y + h * tv.X});
      add(Point{e.X + h * tv.X + h * tv.Y, e.Y + h * tv.Y - h * tv.X});
    } else if (cap == "Triangle") {
      add(Point{e.X + h * tv.X, e.Y + h * tv.Y});
    }
  };

  for (const auto& fig : data.Figures) {
    std::vector<strokeSegDir> entries;
    Point current = fig.StartPoint;
    for (const auto& s : fig.Segments) {
      const strokeTangents tg = strokeSegmentUnitTangents(s, current, g);
      if (tg.ok) {
        entries.push_back(strokeSegDir{mapPoint(g, current), mapPoint(g, s.Point), tg.start, tg.end, s.IsStroked});
      } else if (!s.IsStroked) {
        entries.push_back(strokeSegDir{});
      }
      current = s.Point;
    }
    if (fig.IsClosed && !(current == fig.StartPoint)) {
      const Point a = mapPoint(g, current), b = mapPoint(g, fig.StartPoint);
      const strokeUnit u = strokeUnitVector(b.X - a.X, b.Y - a.Y);
      if (u.ok) entries.push_back(strokeSegDir{a, b, u.v, u.v, true});
    }
    const size_t n = entries.size();
    for (size_t j = 0; j < n; ++j) {
      const strokeSegDir& e = entries[j];
      if (!e.stroked) continue;
      const bool predecessor = (j > 0 && entries[j - 1].stroked) ||
                               (fig.IsClosed && n > 1 && j == 0 && entries[n - 1].stroked);
      bool joined = false;
      if (j + 1 < n && entries[j + 1].stroked) {
        join(e.end, e.endT, entries[j + 1].startT);
        joined = true;
      } else if (fig.IsClosed && n > 1 && j == n - 1 && entries[0].stroked) {
        join(e.end, e.endT, entries[0].startT);
        joined = true;
      }
      if (!predecessor) startCap(e.start, e.startT);
      if (!joined) endCap(e.end, e.endT);
    }
  }
  auto overflowError = [] { return platform::Errorf("%w: path stroke bounds overflow", ErrResourceLimitExceeded()); };
  if (overflow) return overflowError();
  Rect r{minX, minY, maxX - minX, maxY - minY};
  if (fillBox.ok) {
    const double right = std::max(r.X + r.Width, fillBox.rect.X + fillBox.rect.Width);
    const double bottom = std::max(r.Y + r.Height, fillBox.rect.Y + fillBox.rect.Height);
    r.X = std::min(r.X, fillBox.rect.X);
    r.Y = std::min(r.Y, fillBox.rect.Y);
    r.Width = right - r.X;
    r.Height = bottom - r.Y;
  }
  if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Width) || !std::isfinite(r.Height) ||
      !std::isfinite(r.X + r.Width) || !std::isfinite(r.Y + r.Height)) {
    return overflowError();
  }
  return TransformedBounds{r, true};
}

}  // namespace tolvey
