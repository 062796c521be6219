#include "tolvey/geometry/bounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/path_bounds.h"

namespace tolvey {
namespace {

GeometryRef Parse(const char* text) {
  auto g = parseGeometryLimited(text);
  EXPECT_TRUE(g.ok()) << text;
  return *g;
}

void ExpectRect(const Rect& r, double x, double y, double w, double h, double eps = 1e-12) {
  EXPECT_NEAR(r.X, x, eps);
  EXPECT_NEAR(r.Y, y, eps);
  EXPECT_NEAR(r.Width, w, eps);
  EXPECT_NEAR(r.Height, h, eps);
}

TEST(GeometryBounds, Examples) {
  struct Case {
    const char* data;
    Rect want;
  } const cases[] = {
      {"M 0,0 L 10,0 10,5 0,5", {0, 0, 10, 5}},
      {"M 0,0 Q 1,2 2,0", {0, 0, 2, 1}},
      {"M 0,0 A 1,1 0 0 1 2,0", {0, -1, 2, 1}},
      {"M 0,0 A 1,1 0 0 0 2,0", {0, 0, 2, 1}},
      {"M 0,0 A 0.2,0.2 0 0 1 1,0", {0, -0.5, 1, 0.5}},
      {"M 0,0 A 0,3 0 0 1 1,1", {0, 0, 1, 1}},
      {"M 1,1 A 3,3 0 1 1 1,1 L 2,2", {1, 1, 1, 1}},
      {"M 0,0 C 0,1 1,1 1,0", {0, 0, 1, 0.75}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    const auto g = Parse(c.data);
    auto r = Bounds(g.get());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    ExpectRect(*r, c.want.X, c.want.Y, c.want.Width, c.want.Height);
    auto t = transformedGeometryBounds(g.get(), Matrix::Identity());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t->ok);
    ExpectRect(t->rect, c.want.X, c.want.Y, c.want.Width, c.want.Height);
  }
  Geometry empty;
  auto r = Bounds(&empty);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Rect{});
  auto t = transformedGeometryBounds(&empty, Matrix::Identity());
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t->ok);
  EXPECT_FALSE(transformedGeometryBounds(nullptr, Matrix::Identity())->ok);
  EXPECT_EQ(Bounds(nullptr).error().Text(), "invalid document: nil geometry");
}

TEST(GeometryBounds, Failures) {
  auto g = Parse("M 0,0 A 1,1 0 0 1 2,0");
  Geometry bad = *g;
  bad.Figures[0].Segments[0].RadiusX = -1;
  EXPECT_EQ(Bounds(&bad).error().Text(), "invalid document: invalid arc radii or rotation");
  bad = *g;
  bad.Figures[0].Segments[0].Kind = static_cast<GeometrySegmentKind>(4);
  EXPECT_EQ(Bounds(&bad).error().Text(), "invalid document: unknown geometry segment kind 4");
  EXPECT_EQ(transformedGeometryBounds(&bad, Matrix::Identity()).error().Text(),
            "invalid document: unknown geometry segment kind 4");
  bad = *g;
  bad.Figures[0].StartPoint.Y = std::nan("");
  EXPECT_EQ(Bounds(&bad).error().Text(), "invalid document: non-finite figure coordinate");
  auto q = Parse("M 0,0 Q 1,2 2,0");
  bad = *q;
  bad.Figures[0].Segments[0].Control1.X = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Bounds(&bad).error().Text(), "invalid document: non-finite curve coordinate");
  EXPECT_EQ(transformedGeometryBounds(&bad, Matrix::Identity()).error().Text(),
            "invalid document: non-finite curve coordinate");
  // Values near the double limit that overflow once mapped.
  auto big = Parse("M -1e308,0 L 1e308,1");
  EXPECT_EQ(transformedGeometryBounds(big.get(), Matrix{10, 0, 0, 1, 0, 0}).error().Text(),
            "resource limit exceeded: transformed geometry bounds overflow");
  EXPECT_EQ(Bounds(big.get()).error().Text(), "resource limit exceeded: bounds exceed finite float64 range");
}

TEST(GeometryBounds, TinyArcsStillEncloseTheirExtremes) {
  GeometrySegment arc;
  arc.Kind = GeometrySegmentKind::SegmentArc;
  arc.Point = Point{2e-160, 0};
  arc.RadiusX = arc.RadiusY = 1e-160;
  arc.SweepClockwise = true;
  std::vector<Point> pts;
  ASSERT_FALSE(geometryArcExtremaInto(pts, Point{0, 0}, arc));
  double lowest = 0;
  for (const Point& p : pts) lowest = std::min(lowest, p.Y);
  // The true extreme is −1e-160 (the bottom of the half circle), enclosed.
  EXPECT_LE(compareExact(lowest, -mpq_class(1e-160)), 0);
  EXPECT_NEAR(lowest, -1e-160, 1e-174);
}

// Dense samples of random curves and arcs under random matrices must lie
// in the box, and the box must be no larger than their refined extremes.
TEST(GeometryBounds, RandomCurvesAreContainedAndTight) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> coord(-100, 100), unit(-1, 1), radius(0.5, 80);
  for (int iter = 0; iter < 400; ++iter) {
    const Matrix m{unit(rng) * 3, unit(rng) * 3, unit(rng) * 3, unit(rng) * 3, coord(rng), coord(rng)};
    const bool identity = iter % 4 == 0;
    const Matrix mm = identity ? Matrix::Identity() : m;
    GeometrySegment s;
    s.Kind = static_cast<GeometrySegmentKind>(1 + iter % 3);
    s.Point = Point{coord(rng), coord(rng)};
    s.Control1 = Point{coord(rng), coord(rng)};
    s.Control2 = Point{coord(rng), coord(rng)};
    s.RadiusX = radius(rng);
    s.RadiusY = radius(rng);
    s.RotationAngle = unit(rng) * 360;
    s.IsLargeArc = rng() & 1;
    s.SweepClockwise = rng() & 1;
    const Point start{coord(rng), coord(rng)};
    Geometry g;
    g.Figures.push_back(GeometryFigure{start, {s}, false, true});
    std::function<Point(double)> curve;
    if (s.Kind == GeometrySegmentKind::SegmentArc) {
      const auto c = geometryArcCenter(s, start);
      ASSERT_TRUE(c.ok() && c->ok);
      // Centre from the start point: start = centre + u cos θ1 + v sin θ1.
      const Point centre{start.X - c->u.X * std::cos(c->theta1) - c->v.X * std::sin(c->theta1),
                         start.Y - c->u.Y * std::cos(c->theta1) - c->v.Y * std::sin(c->theta1)};
      const geometryArcParams p = *c;
      curve = [p, centre](double t) {
        const double th = p.theta1 + t * p.dtheta;
        return Point{centre.X + p.u.X * std::cos(th) + p.v.X * std::sin(th),
                     centre.Y + p.u.Y * std::cos(th) + p.v.Y * std::sin(th)};
      };
    } else {
      const int n = s.Kind == GeometrySegmentKind::SegmentCubic ? 4 : 3;
      Point cp[4] = {start, s.Control1, n == 4 ? s.Control2 : s.Point, s.Point};
      curve = [cp, n](double t) { return geometryBezier(cp, n, t); };
    }
    auto mapped = [&](double t) {
      const Point p = curve(t);
      return Point{mm.A * p.X + mm.C * p.Y + mm.E, mm.B * p.X + mm.D * p.Y + mm.F};
    };
    Rect box;
    if (identity) {
      auto r = Bounds(&g);
      ASSERT_TRUE(r.ok()) << r.error().Text();
      box = *r;
    } else {
      auto r = transformedGeometryBounds(&g, mm);
      ASSERT_TRUE(r.ok()) << r.error().Text();
      box = r->rect;
    }
    const double scale = 1 + std::max({std::fabs(box.X), std::fabs(box.Y), box.Width, box.Height});
    const double slack = 1e-9 * scale;
    constexpr int kSamples = 4000;
    // Per axis and direction, the sample index of the extreme, refined by
    // golden-section search on the parameter.
    auto refine = [&](int axis, double sign) {
      int best = 0;
      double bestV = -std::numeric_limits<double>::infinity();
      for (int k = 0; k <= kSamples; ++k) {
        const Point p = mapped(static_cast<double>(k) / kSamples);
        const double v = sign * (axis ? p.Y : p.X);
        EXPECT_GE(p.X, box.X - slack);
        EXPECT_LE(p.X, box.X + box.Width + slack);
        EXPECT_GE(p.Y, box.Y - slack);
        EXPECT_LE(p.Y, box.Y + box.Height + slack);
        if (v > bestV) bestV = v, best = k;
      }
      double lo = std::max(0.0, (best - 1.0) / kSamples), hi = std::min(1.0, (best + 1.0) / kSamples);
      auto f = [&](double t) { const Point p = mapped(t); return sign * (axis ? p.Y : p.X); };
      for (int it = 0; it < 100; ++it) {
        const double a = lo + (hi - lo) * 0.381966, b = hi - (hi - lo) * 0.381966;
        if (f(a) < f(b)) lo = a; else hi = b;
      }
      return std::max({bestV, f(lo), f(hi)});
    };
    EXPECT_NEAR(-refine(0, -1), box.X, slack) << iter;
    EXPECT_NEAR(refine(0, 1), box.X + box.Width, slack) << iter;
    EXPECT_NEAR(-refine(1, -1), box.Y, slack) << iter;
    EXPECT_NEAR(refine(1, 1), box.Y + box.Height, slack) << iter;
  }
}

Path StrokedPath(const char* data, double thickness) {
  Path p;
  p.Data = Parse(data);
  p.Stroke = NewBrush(BrushKind::kSolidColor);
  p.StrokeThickness = thickness;
  return p;
}

TEST(PathBounds, FillAndStrokeExamples) {
  Path plain;
  plain.Data = Parse("M 0,0 L 10,0 10,5");
  auto r = pathElementBounds(&plain, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  ExpectRect(r->rect, 0, 0, 10, 5);

  Path zero = StrokedPath("M 0,0 L 10,0", 0);
  r = pathElementBounds(&zero, Matrix::Identity());
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->ok);

  Path square = StrokedPath("M 0,0 L 10,0 10,10 0,10 Z", 2);
  square.StrokeMiterLimit = 10;
  r = pathElementBounds(&square, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  ExpectRect(r->rect, -1, -1, 12, 12);

  // Square dash caps grow the padding by √2.
  Path dashed = StrokedPath("M 0,5 L 10,5", 2);
  dashed.StrokeDashArray = {1, 1};
  dashed.StrokeDashCap = "Square";
  r = pathElementBounds(&dashed, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  ExpectRect(r->rect, -std::sqrt(2.0), 5 - std::sqrt(2.0), 10 + 2 * std::sqrt(2.0), 2 * std::sqrt(2.0));

  Path caps = StrokedPath("M 0,0 L 10,10", 2);
  caps.StrokeStartLineCap = caps.StrokeEndLineCap = "Square";
  r = pathElementBounds(&caps, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  const double s2 = std::sqrt(2.0);
  ExpectRect(r->rect, -s2, -s2, 10 + 2 * s2, 10 + 2 * s2);

  Path triangle = StrokedPath("M 0,0 L 10,0", 2);
  triangle.StrokeEndLineCap = "Triangle";
  r = pathElementBounds(&triangle, Matrix{2, 0, 0, 2, 0, 0});
  ASSERT_TRUE(r.ok() && r->ok);
  ExpectRect(r->rect, -2, -2, 24, 4);

  Path negative = StrokedPath("M 0,0 L 10,0", -1);
  EXPECT_EQ(pathElementBounds(&negative, Matrix::Identity()).error().Text(), "invalid document: path stroke thickness");
  Path nanLimit = StrokedPath("M 0,0 L 10,0", 1);
  nanLimit.StrokeMiterLimit = std::nan("");
  EXPECT_EQ(pathElementBounds(&nanLimit, Matrix::Identity()).error().Text(),
            "invalid document: path stroke miter limit");
}

TEST(PathBounds, JoinsReversalsAndGaps) {
  // A reversal with a miter join adds the corners at the limit distance.
  Path back = StrokedPath("M 0,0 L 10,0 0,0", 2);
  back.StrokeMiterLimit = 3;
  auto r = pathElementBounds(&back, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  ExpectRect(r->rect, -1, -1, 14, 2);
  back.StrokeLineJoin = "Bevel";
  r = pathElementBounds(&back, Matrix::Identity());
  ExpectRect(r->rect, -1, -1, 12, 2);

  // A sharp turn beyond the limit adds the two corners of the cut miter.
  Path sharp = StrokedPath("M 0,0 L 10,0 0,1", 2);
  sharp.StrokeMiterLimit = 2;
  r = pathElementBounds(&sharp, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  // The cut edge lies at distance 2 from the join, perpendicular to the
  // bisector; its far corner (on the second segment's offset line) is at
  // x = 10 + 2·w.x + q·n.x with w the bisector, q the half length of the cut.
  EXPECT_NEAR(r->rect.X + r->rect.Width, 12.0424237, 1e-6);
  sharp.StrokeMiterLimit = 100;
  r = pathElementBounds(&sharp, Matrix::Identity());
  EXPECT_GT(r->rect.X + r->rect.Width, 25);  // the sharp tip, about 20 half widths out

  // An unstroked segment ends a run: caps appear on both sides of the gap.
  Path gap = StrokedPath("M 0,0 L 10,0 L 20,0 L 30,0", 2);
  Geometry data = *gap.Data;
  data.Figures[0].Segments[1].IsStroked = false;
  gap.Data = std::make_shared<Geometry>(data);
  gap.StrokeStartLineCap = gap.StrokeEndLineCap = "Triangle";
  const Geometry only = geometryStrokedOnly(data);
  ASSERT_EQ(only.Figures.size(), 2u);
  EXPECT_EQ(only.Figures[1].StartPoint, (Point{20, 0}));
  r = pathElementBounds(&gap, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  ExpectRect(r->rect, -1, -1, 32, 2);

  // A closed figure whose closing line is degenerate joins last and first.
  Path closed = StrokedPath("M 0,0 L 10,1 L 10,-1 L 0,0 Z", 2);
  r = pathElementBounds(&closed, Matrix::Identity());
  ASSERT_TRUE(r.ok() && r->ok);
  EXPECT_LT(r->rect.X, -9);  // the sharp miter at the origin, cut at 10 half widths
  Geometry open = *closed.Data;
  open.Figures[0].IsClosed = false;
  closed.Data = std::make_shared<Geometry>(open);
  r = pathElementBounds(&closed, Matrix::Identity());
  EXPECT_GT(r->rect.X, -1.5);
}

TEST(PathBounds, TangentsAndUnitVectors) {
  EXPECT_FALSE(strokeUnitVector(0, 1e-13).ok);
  EXPECT_EQ(strokeUnitVector(3, 4).v, (Point{0.6, 0.8}));
  GeometrySegment arc;
  arc.Kind = GeometrySegmentKind::SegmentArc;
  arc.Point = Point{1, 1};
  arc.RadiusX = arc.RadiusY = 1;
  arc.SweepClockwise = true;
  const strokeTangents t = strokeSegmentUnitTangents(arc, Point{0, 0}, Matrix::Identity());
  ASSERT_TRUE(t.ok);
  EXPECT_NEAR(t.start.X, 1, 1e-12);
  EXPECT_NEAR(t.start.Y, 0, 1e-12);
  EXPECT_NEAR(t.end.X, 0, 1e-12);
  EXPECT_NEAR(t.end.Y, 1, 1e-12);
  GeometrySegment cubic;
  cubic.Kind = GeometrySegmentKind::SegmentCubic;
  cubic.Control1 = Point{0, 0};
  cubic.Control2 = Point{0, 5};
  cubic.Point = Point{5, 5};
  const strokeTangents c = strokeSegmentUnitTangents(cubic, Point{0, 0}, Matrix::Identity());
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.start, (Point{0, 1}));  // falls back to Control2 − start
  EXPECT_EQ(c.end, (Point{1, 0}));
}

}  // namespace
}  // namespace tolvey
