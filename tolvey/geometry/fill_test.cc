#include "tolvey/geometry/fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

GeometryRef Parse(const char* text) {
  auto g = parseGeometryLimited(text);
  EXPECT_TRUE(g.ok()) << text;
  return g.ok() ? *g : std::make_shared<Geometry>();
}

std::vector<geometryEdge> Edges(const char* text, double tol = 0.25, const Matrix& m = Matrix::Identity(),
                                int64_t budget = 100000) {
  const auto g = Parse(text);
  auto r = geometryFillEdges(g.get(), budget, m, tol);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error().Text();
  return r.ok() ? *r : std::vector<geometryEdge>{};
}

std::string FillError(const Geometry* g, int64_t budget, const Matrix& m, double tol) {
  auto r = geometryFillEdges(g, budget, m, tol);
  return r.ok() ? "" : r.error().Text();
}

TEST(FillEdges, LinesAndClosing) {
  auto e = Edges("M 0,0 L 10,0 L 10,10 L 0,10");
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[3], (geometryEdge{{0, 10}, {0, 0}}));
  EXPECT_EQ(Edges("M 0,0 L 10,0 L 10,10 L 0,10 L 0,0 Z").size(), 4u);
  // A geometry transform of scale 2 under a device translation of (5, 5).
  auto g = Parse("M 1,1 L 3,1 L 3,3");
  g->Transform = Matrix{2, 0, 0, 2, 0, 0};
  auto r = geometryFillEdges(g.get(), 10, Matrix{1, 0, 0, 1, 5, 5}, 0.25);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].start, (Point{7, 7}));
}

TEST(FillEdges, ParametersAndValidation) {
  auto g = Parse("M 0,0 L 10,0 L 0,10");
  const Matrix id = Matrix::Identity();
  const double nan = std::nan("");
  for (double tol : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(FillError(g.get(), 10, id, tol), "invalid document: invalid fill geometry or flattening parameters");
  }
  EXPECT_EQ(FillError(g.get(), -1, id, 1), "invalid document: invalid fill geometry or flattening parameters");
  EXPECT_EQ(FillError(nullptr, 10, id, 1), "invalid document: invalid fill geometry or flattening parameters");
  EXPECT_EQ(FillError(g.get(), 0, id, 1), "resource limit exceeded: fill edge budget exceeded");
  EXPECT_EQ(FillError(g.get(), 10, Matrix{nan, 0, 0, 1, 0, 0}, 1), "invalid document: non-finite fill transform");
  Geometry empty;
  EXPECT_EQ(FillError(&empty, 0, id, 1), "");
  Geometry badRule = *g;
  badRule.FillRule = static_cast<GeometryFillRule>(2);
  EXPECT_EQ(FillError(&badRule, 10, id, 1), "invalid document: invalid geometry fill rule");
  Geometry composed = *g;
  composed.Transform = Matrix{1e300, 0, 0, 1e300, 0, 0};
  EXPECT_EQ(FillError(&composed, 10, Matrix{1e300, 0, 0, 1, 0, 0}, 1),
            "resource limit exceeded: fill transform composition overflow");
  EXPECT_EQ(FillError(g.get(), 10, Matrix{1e308, 0, 0, 1, 0, 0}, 1),
            "resource limit exceeded: fill coordinate overflow");

  // Unfilled figures draw nothing but are still validated, before any work.
  Geometry unfilled = *g;
  unfilled.Figures[0].IsFilled = false;
  auto r = geometryFillEdges(&unfilled, 10, id, 1);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  unfilled.Figures[0].StartPoint.X = nan;
  EXPECT_EQ(FillError(&unfilled, 10, id, 1), "invalid document: non-finite fill start point");
  Geometry badSeg = *g;
  badSeg.Figures[0].Segments[0].Kind = GeometrySegmentKind::SegmentArc;
  badSeg.Figures[0].Segments[0].RadiusX = -1;
  EXPECT_EQ(FillError(&badSeg, 10, id, 1), "invalid document: invalid fill segment");
  badSeg.Figures[0].Segments[0].Kind = static_cast<GeometrySegmentKind>(4);
  EXPECT_EQ(FillError(&badSeg, 10, id, 1), "invalid document: invalid fill segment");
}

TEST(FillEdges, Beziers) {
  // Control points evenly spaced on the chord: flat at once.
  EXPECT_EQ(Edges("M 0,0 C 10,0 20,0 30,0", 1).size(), 2u);  // the curve and the closing edge
  // Control points on the ends: straight, but uniform chord points make it split.
  const auto e = Edges("M 0,0 C 0,0 30,0 30,0", 1);
  EXPECT_GT(e.size(), 4u);
  EXPECT_EQ(e.back(), (geometryEdge{{30, 0}, {0, 0}}));
  auto g = Parse("M 0,0 C 0,0 30000,0 30000,0");
  EXPECT_EQ(FillError(g.get(), 100, Matrix::Identity(), 0.25),
            "resource limit exceeded: fill curve subdivision budget exceeded");
}

TEST(FillEdges, Arcs) {
  auto e = Edges("M 0,0 A 5,5 0 0 1 10,0");
  ASSERT_EQ(e.size(), 17u);
  EXPECT_NEAR(e[7].end.X, 5, 1e-12);
  EXPECT_NEAR(e[7].end.Y, -5, 1e-12);
  EXPECT_EQ(e[15].end, (Point{10, 0}));
  EXPECT_EQ(e[16], (geometryEdge{{10, 0}, {0, 0}}));
  // Radii too small are enlarged to the half circle through both points.
  const auto small = Edges("M 0,0 A 1,1 0 0 1 10,0");
  ASSERT_EQ(small.size(), e.size());
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_NEAR(small[i].end.X, e[i].end.X, 1e-12);
    EXPECT_NEAR(small[i].end.Y, e[i].end.Y, 1e-12);
  }
  EXPECT_EQ(Edges("M 1,1 A 5,5 0 0 1 1,1 L 2,2").size(), 2u);  // arc to its start: nothing
  EXPECT_EQ(Edges("M 0,0 A 0,5 0 0 1 10,0").size(), 2u);       // zero radius: a line
  auto g = Parse("M 0,0 A 5,5 0 0 1 10,0");
  auto r = geometryFillEdges(g.get(), 100, Matrix{0, 0, 0, 0, 3, 4}, 0.25);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(FillError(g.get(), 15, Matrix::Identity(), 0.25),
            "resource limit exceeded: fill arc subdivision budget exceeded");
  // Tiny arcs are stepped after rescaling, under a matrix that enlarges them.
  auto tiny = Parse("M 0,0 A 1e-160,1e-160 0 0 1 2e-160,0");
  r = geometryFillEdges(tiny.get(), 100, Matrix{1e160, 0, 0, 1e160, 0, 0}, 0.25);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_GT(r->size(), 2u);
  EXPECT_NEAR((*r)[r->size() / 2 - 1].end.Y, -1, 0.25);
}

// Distance from p to the segment a-b.
double SegmentDistance(Point p, Point a, Point b) {
  const double vx = b.X - a.X, vy = b.Y - a.Y;
  const double len2 = vx * vx + vy * vy;
  double t = len2 == 0 ? 0 : ((p.X - a.X) * vx + (p.Y - a.Y) * vy) / len2;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.X - (a.X + t * vx), p.Y - (a.Y + t * vy));
}

// Independent centre form of an arc (the usual endpoint conversion).
struct ArcCentre {
  double cx, cy, rx, ry, phi, t1, dt;
};
ArcCentre Centre(Point s, const GeometrySegment& a) {
  const double phi = a.RotationAngle * M_PI / 180;
  const double c = std::cos(phi), sn = std::sin(phi);
  const double dx = (s.X - a.Point.X) / 2, dy = (s.Y - a.Point.Y) / 2;
  const double x1 = c * dx + sn * dy, y1 = -sn * dx + c * dy;
  double rx = a.RadiusX, ry = a.RadiusY;
  const double lam = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lam > 1) {
    rx *= std::sqrt(lam);
    ry *= std::sqrt(lam);
  }
  double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  num = std::max(num, 0.0);
  double coef = std::sqrt(num / (rx * rx * y1 * y1 + ry * ry * x1 * x1));
  if (a.IsLargeArc == a.SweepClockwise) coef = -coef;
  const double cxp = coef * rx * y1 / ry, cyp = -coef * ry * x1 / rx;
  const double cx = c * cxp - sn * cyp + (s.X + a.Point.X) / 2;
  const double cy = sn * cxp + c * cyp + (s.Y + a.Point.Y) / 2;
  const double t1 = std::atan2((y1 - cyp) / ry, (x1 - cxp) / rx);
  double t2 = std::atan2((-y1 - cyp) / ry, (-x1 - cxp) / rx);
  double dt = t2 - t1;
  if (a.SweepClockwise && dt < 0) dt += 2 * M_PI;
  if (!a.SweepClockwise && dt > 0) dt -= 2 * M_PI;
  return {cx, cy, rx, ry, phi, t1, dt};
}

TEST(FillEdges, RandomCurvesStayWithinTolerance) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-50, 50), unit(-1, 1), radius(1, 40);
  for (int iter = 0; iter < 300; ++iter) {
    Matrix m{unit(rng) * 3, unit(rng) * 3, unit(rng) * 3, unit(rng) * 3, coord(rng), coord(rng)};
    if (std::fabs(m.A * m.D - m.B * m.C) < 0.1) continue;
    const double tol = 0.05 + std::fabs(unit(rng)) * 0.5;
    Geometry g;
    GeometryFigure f;
    f.StartPoint = Point{coord(rng), coord(rng)};
    f.IsFilled = true;
    GeometrySegment s;
    s.Kind = static_cast<GeometrySegmentKind>(1 + iter % 3);
    s.Point = Point{coord(rng), coord(rng)};
    s.Control1 = Point{coord(rng), coord(rng)};
    s.Control2 = Point{coord(rng), coord(rng)};
    s.RadiusX = radius(rng);
    s.RadiusY = radius(rng);
    s.RotationAngle = unit(rng) * 180;
    s.IsLargeArc = rng() & 1;
    s.SweepClockwise = rng() & 1;
    f.Segments.push_back(s);
    g.Figures.push_back(f);
    auto r = geometryFillEdges(&g, 1000000, m, tol);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    ASSERT_GE(r->size(), 2u);
    std::vector<geometryEdge> curve(r->begin(), r->end() - 1);  // without the closing edge
    auto map = [&](double x, double y) { return Point{m.A * x + m.C * y + m.E, m.B * x + m.D * y + m.F}; };
    const ArcCentre ac = s.Kind == GeometrySegmentKind::SegmentArc ? Centre(f.StartPoint, s) : ArcCentre{};
    for (int k = 0; k <= 2000; ++k) {
      const double t = k / 2000.0;
      Point p;
      if (s.Kind == GeometrySegmentKind::SegmentArc) {
        const double th = ac.t1 + t * ac.dt;
        const double x = ac.rx * std::cos(th), y = ac.ry * std::sin(th);
        p = map(ac.cx + std::cos(ac.phi) * x - std::sin(ac.phi) * y, ac.cy + std::sin(ac.phi) * x + std::cos(ac.phi) * y);
      } else {
        Point cp[4] = {f.StartPoint, s.Control1, s.Control2, s.Point};
        const int n = s.Kind == GeometrySegmentKind::SegmentCubic ? 4 : 3;
        if (n == 3) cp[2] = s.Point;
        const Point u = geometryBezier(cp, n, t);
        p = map(u.X, u.Y);
      }
      double best = std::numeric_limits<double>::infinity();
      for (const auto& e : curve) best = std::min(best, SegmentDistance(p, e.start, e.end));
      ASSERT_LE(best, tol * 1.0000001 + 1e-9) << "iteration " << iter << " kind " << String(s.Kind);
    }
  }
}

}  // namespace
}  // namespace tolvey
