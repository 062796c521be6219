#include "tolvey/stroke/stroke.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/stroke/closed.h"
#include "tolvey/stroke/curve.h"
#include "tolvey/stroke/dash.h"
#include "tolvey/stroke/flatten.h"

namespace tolvey {
namespace {

Path StrokedPath(const char* data, double thickness) {
  Path p;
  auto g = parseGeometryLimited(data);
  EXPECT_TRUE(g.ok()) << data;
  p.Data = *g;
  p.Stroke = NewBrush(BrushKind::kSolidColor);
  p.StrokeThickness = thickness;
  return p;
}

double Area(const Geometry& g) {
  double a = 0;
  for (const auto& f : g.Figures) {
    Point prev = f.StartPoint;
    for (const auto& s : f.Segments) {
      a += prev.X * s.Point.Y - s.Point.X * prev.Y;
      prev = s.Point;
    }
    a += prev.X * f.StartPoint.Y - f.StartPoint.X * prev.Y;
  }
  return a / 2;
}

std::string OutlineError(const Path& p, const StrokeOutlineOptions* o = nullptr, const Matrix& m = Matrix::Identity()) {
  auto r = StrokeOutline(nullptr, &p, o, m);
  return r.ok() ? "" : r.error().Text();
}

TEST(StrokeOutline, FailureTexts) {
  Path noData;
  EXPECT_EQ(OutlineError(noData), "invalid document: stroke outline parameters");
  EXPECT_EQ(pathStrokeEdgesContext(nullptr, &noData, 10, Matrix::Identity(), 0.25, 0).error().Text(),
            "invalid document: stroke path parameters");
  const Path line = StrokedPath("M 0,0 L 10,0", 2);
  EXPECT_EQ(OutlineError(line, nullptr, Matrix{std::nan(""), 0, 0, 1, 0, 0}), "invalid document: stroke outline parameters");
  StrokeOutlineOptions o;
  o.Tolerance = -1;
  EXPECT_EQ(OutlineError(line, &o), "invalid document: stroke outline tolerance");
  o = StrokeOutlineOptions{};
  o.MaxEdges = -1;
  EXPECT_EQ(OutlineError(line, &o), "invalid document: stroke outline max edges");
  o = StrokeOutlineOptions{};
  o.NominalWidth = -1;
  EXPECT_EQ(OutlineError(line, &o), "invalid document: stroke outline nominal width");
  EXPECT_EQ(pathStrokeEdgesContext(nullptr, &line, 10, Matrix::Identity(), 0, 0).error().Text(),
            "invalid document: stroke path parameters");
  EXPECT_EQ(pathStrokeEdgesContext(nullptr, &line, int64_t{1} << 61, Matrix::Identity(), 0.25, 0).error().Text(),
            "resource limit exceeded: stroke max edges");
  Path flat = line;
  flat.StrokeStartLineCap = "flat";
  EXPECT_EQ(OutlineError(flat), "invalid document: stroke path style");
  Path half = line;
  half.StrokeMiterLimit = 0.5;
  EXPECT_EQ(OutlineError(half), "invalid document: stroke path style");
  Path oddDash = line;
  oddDash.StrokeDashArray = {1};
  EXPECT_EQ(OutlineError(oddDash), "invalid document: stroke dash mode");
  Path badTransform = line;
  Geometry g = *line.Data;
  g.Transform = Matrix{std::nan(""), 0, 0, 1, 0, 0};
  badTransform.Data = std::make_shared<Geometry>(g);
  EXPECT_EQ(OutlineError(badTransform), "invalid document: stroke geometry transform");
  Path nanStart = line;
  g = *line.Data;
  g.Figures[0].StartPoint.X = std::nan("");
  nanStart.Data = std::make_shared<Geometry>(g);
  EXPECT_EQ(OutlineError(nanStart), "invalid document: stroke figure start");
  // Near 1e308 doubles lie far more than the tolerance apart.
  EXPECT_EQ(OutlineError(line, nullptr, Matrix{1, 0, 0, 1, 1e308, 0}),
            "resource limit exceeded: stroke outline coordinate precision exceeds tolerance");
  // A direct call sees the raw style: a record built in code without caps
  // is refused there, while the outline entry fills the defaults in.
  Path unstyled = line;
  unstyled.StrokeStartLineCap = unstyled.StrokeEndLineCap = unstyled.StrokeDashCap = "";
  unstyled.StrokeLineJoin = "";
  unstyled.StrokeMiterLimit = 0;
  auto k0 = pathStrokeEdgesContext(nullptr, &unstyled, 0, Matrix::Identity(), 0.25, 0);
  EXPECT_EQ(k0.error().Text(), "invalid document: stroke path style");
  Path styled = line;
  styled.StrokeStartLineCap = styled.StrokeEndLineCap = styled.StrokeDashCap = "Flat";
  styled.StrokeLineJoin = "Miter";
  styled.StrokeMiterLimit = 10;
  EXPECT_EQ(pathStrokeEdgesContext(nullptr, &styled, 0, Matrix::Identity(), 0.25, 0).error().Text(),
            "resource limit exceeded: stroke point budget exceeded");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_TRUE(platform::Is(StrokeOutline(&ctx, &line, nullptr, Matrix::Identity()).error(), platform::Canceled()));
}

TEST(StrokeOutline, SegmentBudgetCountsTheFigure) {
  Path p;
  auto g = std::make_shared<Geometry>();
  GeometryFigure f;
  GeometrySegment s;
  s.Kind = GeometrySegmentKind::SegmentLine;
  s.IsStroked = true;
  f.Segments.assign(1048576, s);
  g->Figures.push_back(f);
  p.Data = g;
  p.StrokeThickness = 1;
  StrokeOutlineOptions o;
  o.MaxEdges = 1000;
  EXPECT_EQ(OutlineError(p, &o), "resource limit exceeded: stroke segment budget");
  // 1,048,575 segments pass that check; the centre-line budget (the edge
  // budget) then runs out in flattening.
  g->Figures[0].Segments.pop_back();
  EXPECT_EQ(OutlineError(p, &o), "resource limit exceeded: stroke point budget exceeded");
}

TEST(StrokeOutline, DefaultsAndEmptyResults) {
  Path line = StrokedPath("M 0,0 L 10,0", 2);
  line.Stroke = nullptr;
  line.StrokeStartLineCap = line.StrokeEndLineCap = line.StrokeDashCap = "";
  line.StrokeLineJoin = "";
  line.StrokeMiterLimit = 0;
  auto r = StrokeOutline(nullptr, &line, nullptr, Matrix::Identity());
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(Area(**r), 20, 1e-9);  // a missing brush becomes a solid one
  // The caller's record keeps its empty caps and zero miter limit.
  EXPECT_TRUE(line.StrokeStartLineCap.empty());
  EXPECT_EQ(line.StrokeMiterLimit, 0);
  EXPECT_FALSE(line.Stroke);

  Path thin = StrokedPath("M 0,0 L 10,0", 0);
  r = StrokeOutline(nullptr, &thin, nullptr, Matrix::Identity());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->Figures.empty());
  StrokeOutlineOptions nominal;
  nominal.NominalWidth = 2;
  r = StrokeOutline(nullptr, &thin, &nominal, Matrix{3, 1, -2, 5, 7, 7});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // A device-space stroke 2 wide along the mapped line.
  EXPECT_NEAR(Area(**r), 2 * std::hypot(30, 10), 1e-6);

  Path singular = StrokedPath("M 0,0 L 10,0", 2);
  r = StrokeOutline(nullptr, &singular, nullptr, Matrix{1, 2, 2, 4, 0, 0});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->Figures.empty());
  Path empty = singular;
  empty.Data = std::make_shared<Geometry>();
  r = StrokeOutline(nullptr, &empty, nullptr, Matrix::Identity());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)->Figures.empty());

  // Gaps all 0: solid.
  Path solidDash = StrokedPath("M 0,0 L 10,0", 2);
  solidDash.StrokeDashArray = {2, 0};
  r = StrokeOutline(nullptr, &solidDash, nullptr, Matrix::Identity());
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(Area(**r), 20, 1e-9);
}

TEST(StrokeOutline, OrientationFollowsTheDeterminant) {
  for (const Matrix& m : {Matrix::Identity(), Matrix{1, 0, 0, -1, 0, 0}, Matrix{0, 2, 3, 0, 1, 1}}) {
    Path p = StrokedPath("M 0,0 C 10,0 10,10 20,10 A 5,5 0 0 1 30,10 L 30,30 Z", 3);
    p.StrokeLineJoin = "Round";
    auto r = StrokeOutline(nullptr, &p, nullptr, m);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    const int o = geometryMatrixOrientation(m);
    for (const auto& f : (*r)->Figures) {
      GeometryFigure one = f;
      Geometry single;
      single.Figures.push_back(one);
      // Each figure of the union turns like the matrix (holes are not produced for this path).
      if (std::fabs(Area(single)) > 1e-9) {
        EXPECT_EQ(Area(single) > 0 ? 1 : -1, o);
      }
    }
  }
}

TEST(StrokeFlatten, ArcWorkedExample) {
  strokeFlattenInput in;
  in.start = Point{0, 0};
  in.segment.Kind = GeometrySegmentKind::SegmentArc;
  in.segment.Point = Point{1, 1};
  in.segment.RadiusX = in.segment.RadiusY = 1;
  in.segment.SweepClockwise = true;
  in.segment.IsStroked = true;
  in.transform = in.metric = Matrix::Identity();
  in.tolerance = 0.01;
  in.angle = 0.2;
  in.pointBudget = 1000;
  auto r = strokeFlattenSegmentMode(in);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_NEAR(r->startDir.X, 1, 1e-12);
  EXPECT_NEAR(r->startDir.Y, 0, 1e-12);
  EXPECT_NEAR(r->endDir.X, 0, 1e-12);
  EXPECT_NEAR(r->endDir.Y, 1, 1e-12);
  EXPECT_EQ(r->points.back(), (Point{1, 1}));
  for (const Point& p : r->points) EXPECT_NEAR(std::hypot(p.X, p.Y - 1), 1, 1e-9);  // centre (0, 1)
  in.segment.SweepClockwise = false;
  r = strokeFlattenSegmentMode(in);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR(r->startDir.Y, 1, 1e-12);
  EXPECT_NEAR(r->endDir.X, 1, 1e-12);
  for (const Point& p : r->points) EXPECT_NEAR(std::hypot(p.X - 1, p.Y), 1, 1e-9);  // centre (1, 0)
  // A point budget of 1 fails before anything is transformed.
  in.pointBudget = 1;
  EXPECT_EQ(strokeFlattenSegmentMode(in).error().Text(), "resource limit exceeded: stroke point budget exceeded");
  // A cusp is split exactly at its parameter.
  in.pointBudget = 1000;
  in.segment.Kind = GeometrySegmentKind::SegmentCubic;
  in.segment.Control1 = Point{1, 1};
  in.segment.Control2 = Point{0, 1};
  in.segment.Point = Point{1, 0};
  r = strokeFlattenSegmentMode(in);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  bool cusp = false;
  for (const Point& p : r->points) cusp |= p == Point{0.5, 0.75};
  EXPECT_TRUE(cusp);
  // Collinear and reversing: one point per stationary point plus the end.
  in.segment.Control1 = Point{2, 0};
  in.segment.Control2 = Point{-1, 0};
  in.segment.Point = Point{1, 0};
  r = strokeFlattenSegmentMode(in);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->points.size(), 4u);
}

TEST(StrokeDash, SpanTables) {
  struct Case {
    std::vector<double> entries;
    double length, thickness, offset;
    std::vector<strokeDashSpan> want;
  } const cases[] = {
      {{0, 0}, 10, 1, 0, {{0, 10}}},
      {{1, 1}, 4, 1, 0, {{0, 1}, {2, 3}, {4, 4}}},
      {{1, 1}, 2, 1, 1, {{0, 0}, {1, 2}}},
      {{0, 2}, 4, 1, 0, {{0, 0}, {2, 2}, {4, 4}}},
      {{1, 1}, 3, 1, 0, {{0, 1}, {2, 3}}},
      {{2, 2}, 10.5, 1, 0.5, {{0, 1.5}, {3.5, 5.5}, {7.5, 9.5}}},
      {{2, 2}, 10, 1, 0, {{0, 2}, {4, 6}, {8, 10}}},
      // An offset of −0.5 or 7.5 with total 2 acts as 1.5.
      {{1, 1}, 4, 1, -0.5, {{0.5, 1.5}, {2.5, 3.5}}},
      {{1, 1}, 4, 1, 7.5, {{0.5, 1.5}, {2.5, 3.5}}},
      {{1, 1}, 4, 1, 1.5, {{0.5, 1.5}, {2.5, 3.5}}},
  };
  for (const auto& c : cases) {
    std::vector<strokeDashBounds> bounds;
    auto r = strokeDashSpansWithBounds(c.entries, 100, &bounds, c.length, c.thickness, c.offset);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, c.want);
    EXPECT_EQ(bounds.size(), r->size());
  }
  std::vector<strokeDashBounds> bounds;
  auto r = strokeDashSpansWithBounds({0, 0}, 5, &bounds, 10, 1, 0);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(bounds[0].startClipped && bounds[0].endClipped);
  EXPECT_EQ(strokeDashSpansWithBounds({0, 0}, 0, nullptr, 10, 1, 0).error().Text(),
            "resource limit exceeded: stroke dash span budget");
  EXPECT_EQ(strokeDashSpansWithBounds({1, 1}, 5, nullptr, 10, 0, 0).error().Text(),
            "unsupported feature: zero-thickness dash requires a device stroke policy");
  EXPECT_TRUE(strokeDashSpansWithBounds({0, 0}, 5, nullptr, 10, 0, 0).ok());
  EXPECT_EQ(strokeDashSpansWithBounds({1}, 5, nullptr, 10, 1, 0).error().Text(),
            "invalid document: invalid stroke dash parameters");
  EXPECT_EQ(strokeDashSpansWithBounds({1, -1}, 5, nullptr, 10, 1, 0).error().Text(),
            "invalid document: invalid stroke dash entry");
  EXPECT_EQ(strokeDashSpansWithBounds({1, 1}, 5, nullptr, 10, 1, std::nan("")).error().Text(),
            "invalid document: invalid stroke dash parameters");
  EXPECT_EQ(strokeDashSpansWithBounds(std::vector<double>(4098, 1), 5, nullptr, 10, 1, 0).error().Text(),
            "resource limit exceeded: stroke dash pattern size");
  EXPECT_EQ(strokeDashSpansWithBounds({1, 1}, 2, nullptr, 10, 1, 0).error().Text(),
            "resource limit exceeded: stroke dash span budget");

  auto mode = strokePathDashMode({2, 0}, 0);
  EXPECT_FALSE(mode->dashed);
  EXPECT_TRUE(strokePathDashMode({2, 0, 1, 3}, 0)->dashed);
  EXPECT_FALSE(strokePathDashMode({}, -5)->offset);
  EXPECT_TRUE(strokePathDashMode({1, 1}, -5)->offset);
  EXPECT_FALSE(strokePathDashMode({1, 1}, -2)->offset);
}

TEST(StrokeDash, RunsAndSlices) {
  strokePathRun run;
  run.points = {{0, 0}, {10, 0}};
  run.joins = {false, false};
  ASSERT_FALSE(strokePathMeasure(run));
  EXPECT_EQ(run.lengthBounds.back(), (strokeDistanceRange{10, 10}));
  Path p;
  p.StrokeDashArray = {2, 2};
  p.StrokeThickness = 1;
  int64_t work = 100000;
  auto spans = strokePathDashSpans(p, 100, work, 0.1, 0.01, run);
  ASSERT_TRUE(spans.ok()) << spans.error().Text();
  EXPECT_EQ(*spans, (std::vector<strokeDashSpan>{{0, 2}, {4, 6}, {8, 10}}));
  int64_t poor = 5;
  EXPECT_EQ(strokePathDashSpans(p, 100, poor, 0.1, 0.01, run).error().Text(),
            "resource limit exceeded: stroke dash localization work budget");

  auto chord = strokePathChordLength({0, 0}, {3, 4});
  EXPECT_EQ(chord->length, 5);
  EXPECT_EQ(chord->error, 0);
  chord = strokePathChordLength({0, 0}, {1, 1});
  EXPECT_EQ(chord->error, strokeCurveUp(0x1p-47 * std::hypot(1.0, 1.0)));

  // A dash start exactly on a vertex starts the slice there without repeating it.
  strokePathRun corner;
  corner.points = {{0, 0}, {2, 0}, {2, 2}};
  corner.joins = {false, true, false};
  ASSERT_FALSE(strokePathMeasure(corner));
  auto piece = strokePathSlice(10, 2, 3, corner);
  ASSERT_TRUE(piece.ok());
  EXPECT_EQ(piece->points, (std::vector<Point>{{2, 0}, {2, 1}}));
  piece = strokePathSlice(10, 1, 2, corner);
  EXPECT_EQ(piece->points, (std::vector<Point>{{1, 0}, {2, 0}}));
  piece = strokePathSlice(10, 1, 3, corner);
  EXPECT_EQ(piece->points, (std::vector<Point>{{1, 0}, {2, 0}, {2, 1}}));
  EXPECT_EQ(piece->joins, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(strokePathSlice(2, 1, 3, corner).error().Text(), "resource limit exceeded: stroke piece point budget");
}

TEST(StrokeDash, DashedOutlines) {
  // A closed square whose dashes meet at the start point: one piece joined there.
  Path square = StrokedPath("M 0,0 L 8,0 8,8 0,8 Z", 1);
  square.StrokeDashArray = {2, 2};
  square.StrokeDashOffset = 0;
  auto r = StrokeOutline(nullptr, &square, nullptr, Matrix::Identity());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_GT((*r)->Figures.size(), 4u);
  // Half of the 32-unit perimeter is dashed, 1 unit wide, plus the corner joins.
  EXPECT_NEAR(Area(**r), 16, 1.0);
  // A dash offset below minus the pattern sum turns on the 1-unit nominal pen.
  Path line = StrokedPath("M 0,0 L 10,0", 4);
  line.StrokeDashArray = {1, 1};
  line.StrokeDashOffset = -5;
  r = StrokeOutline(nullptr, &line, nullptr, Matrix::Identity());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_GT(Area(**r), 0);
}

}  // namespace
}  // namespace tolvey
