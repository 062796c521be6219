#include "internal/codec/xps/xps.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace xps {
namespace {

using tolvey::GeometryFigure;
using tolvey::GeometrySegmentKind;

std::string coord(double x) {
  std::string s;
  appendTrimmedCoord(s, x);
  return s;
}
std::string number(double x) {
  std::string s;
  appendTrimmedNumber(s, x);
  return s;
}

TEST(NumberText, CoordAndNumberForms) {
  struct Case {
    double x;
    const char* coord;
    const char* number;
  };
  const Case cases[] = {
      {12.5, "12.5", "12.5"},
      {100, "100", "100"},
      {0.00005, "0.00005", "5e-05"},
      {0.00002, "0.00002", "2e-05"},
      {-0.00003, "-0.00003", "-3e-05"},
      {-0.0000004, "0", "-4e-07"},
      {1e-13, "0", "0"},
      {2.5e12, "2.5e+12", "2.5e+12"},
      {1e12, "1e+12", "1e+12"},
      {0.0001, "0.0001", "0.0001"},
      {0.26458333333333334, "0.264583", "0.264583"},
      {-1.0000004, "-1", "-1"},
      {215.9, "215.9", "215.9"},
      {1.23456789012e-5, "0.000012", "1.23456789e-05"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf", "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf", "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coord(c.x), c.coord) << c.x;
    EXPECT_EQ(number(c.x), c.number) << c.x;
  }
}

TEST(NumberText, ListsAndMatrices) {
  EXPECT_EQ(FormatNumbers({0, 10.5, 0.00002, 297}), "0 10.5 2e-05 297");
  EXPECT_EQ(FormatNumbers(std::vector<double>{}), "");
  EXPECT_EQ(FormatMatrix(kXPSUnitToMM, 0, 0, kXPSUnitToMM, 12.5, 0), "0.264583333333 0 0 0.264583333333 12.5 0");
  EXPECT_EQ(FormatMatrix(1.5e15, 0.00001, -2, 1e-13, 0.00002, 3e12), "1.5e+15 1e-05 -2 0 2e-05 3e+12");
  EXPECT_EQ(FormatMatrix(123456789012.5, 0.5, 1, 1, 0, 0), "123456789012 0.5 1 1 0 0");
}

TEST(Matrices, InvertIdentityUniformScale) {
  Matrix inv;
  ASSERT_TRUE(Invert(Matrix{2, 0, 0, 4, 10, 20}, &inv));
  EXPECT_EQ(inv, (Matrix{0.5, 0, 0, 0.25, -5, -5}));
  EXPECT_FALSE(Invert(Matrix{1e-13, 0, 0, 1, 0, 0}, &inv));
  EXPECT_FALSE(Invert(Matrix{std::numeric_limits<double>::quiet_NaN(), 0, 0, 1, 0, 0}, &inv));
  EXPECT_TRUE(IsIdentity(Matrix{1 + 1e-10, 0, 0, 1, 0, 1e-10}));
  EXPECT_FALSE(IsIdentity(Matrix{1, 0, 0, 1, 0.001, 0}));

  const double a = 30 * std::numbers::pi / 180;
  double s = 0;
  EXPECT_TRUE(IsUniformScale(Matrix{2 * std::cos(a), 2 * std::sin(a), -2 * std::sin(a), 2 * std::cos(a), 7, 9}, &s));
  EXPECT_NEAR(s, 2, 1e-12);
  EXPECT_FALSE(IsUniformScale(Matrix{1, 0, 0, 1.0002, 0, 0}, &s));
  EXPECT_TRUE(IsUniformScale(Matrix{-1, 0, 0, 1, 0, 0}, &s));
  EXPECT_EQ(s, 1);
  EXPECT_FALSE(IsUniformScale(Matrix{1, 0, 0.5, 1, 0, 0}, &s));  // sheared
  EXPECT_FALSE(IsUniformScale(Matrix{std::numeric_limits<double>::quiet_NaN(), 0, 0, 1, 0, 0}, &s));

  EXPECT_EQ(TransformRect(Matrix{0, 1, -1, 0, 0, 0}, RectMM{1, 2, 3, 4}), (RectMM{-6, 1, 4, 3}));
  Geometry g;
  g.Transform = Matrix{2, 0, 0, 2, 0, 0};
  EXPECT_EQ(EffectiveMatrix(&g, Matrix{1, 0, 0, 1, 5, 0}), (Matrix{2, 0, 0, 2, 5, 0}));
  EXPECT_EQ(EffectiveMatrix(nullptr, Matrix{1, 0, 0, 1, 5, 0}), (Matrix{1, 0, 0, 1, 5, 0}));
}

GeometrySegment line(double x, double y) {
  GeometrySegment s;
  s.Kind = GeometrySegmentKind::SegmentLine;
  s.Point = {x, y};
  s.IsStroked = true;
  return s;
}
GeometrySegment arc(double x, double y, double r, bool large, bool cw) {
  GeometrySegment s;
  s.Kind = GeometrySegmentKind::SegmentArc;
  s.Point = {x, y};
  s.RadiusX = s.RadiusY = r;
  s.IsLargeArc = large;
  s.SweepClockwise = cw;
  return s;
}
Geometry figure(Point start, std::vector<GeometrySegment> segs, bool closed = true, bool filled = true) {
  Geometry g;
  GeometryFigure f;
  f.StartPoint = start;
  f.Segments = std::move(segs);
  f.IsClosed = closed;
  f.IsFilled = filled;
  g.Figures.push_back(std::move(f));
  return g;
}

std::vector<std::string> tokens(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

TEST(AbbreviatedData, TrianglesArcsAndFilledOnly) {
  const Matrix id = Matrix::Identity();
  Geometry tri = figure({0, 0}, {line(10, 0), line(10, 10)});
  std::string out;
  ASSERT_TRUE(GeometryToAbbreviatedData(&tri, true, id, 0, 0, &out));
  EXPECT_EQ(out, "M 0 0 L 10 0 L 10 10 C");
  ASSERT_TRUE(GeometryToAbbreviatedData(&tri, true, id, 5, 5, &out));
  EXPECT_EQ(out, "M -5 -5 L 5 -5 L 5 5 C");

  Geometry unfilled = figure({0, 0}, {line(10, 0)}, false, false);
  EXPECT_FALSE(GeometryToAbbreviatedData(&unfilled, true, id, 0, 0, &out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(GeometryToAbbreviatedData(&unfilled, false, id, 0, 0, &out));
  EXPECT_EQ(out, "M 0 0 L 10 0");
  EXPECT_FALSE(GeometryToAbbreviatedData(nullptr, false, id, 0, 0, &out));

  // Arcs: to its own start a line; a half circle two pieces; just under a
  // full turn four; the last piece ends exactly at the end point.
  Geometry same = figure({3, 4}, {arc(3, 4, 5, false, true)}, false);
  ASSERT_TRUE(GeometryToAbbreviatedData(&same, false, id, 0, 0, &out));
  EXPECT_EQ(out, "M 3 4 L 3 4");
  Geometry half = figure({0, 0}, {arc(20, 0, 10, false, true)}, false);
  ASSERT_TRUE(GeometryToAbbreviatedData(&half, false, id, 0, 0, &out));
  auto t = tokens(out);
  EXPECT_EQ(std::count(t.begin(), t.end(), "B"), 2);
  EXPECT_EQ(t[t.size() - 2], "20");
  EXPECT_EQ(t.back(), "0");
  // Clockwise on a y-down page from (0,0) to (20,0) passes through y = -10.
  RectMM b;
  ASSERT_TRUE(GeometryBounds(&half, id, &b));
  EXPECT_NEAR(b.Y, -10, 1e-9);
  EXPECT_NEAR(b.H, 10, 1e-9);
  const double e = 0.01;
  Geometry most = figure({10, 0}, {arc(10 * std::cos(e), -10 * std::sin(e), 10, true, true)}, false);
  ASSERT_TRUE(GeometryToAbbreviatedData(&most, false, Matrix{1, 0, 0, 1, -10, 0}, 0, 0, &out));
  t = tokens(out);
  EXPECT_EQ(std::count(t.begin(), t.end(), "B"), 4);
  // Radii too small are scaled up; a zero radius gives a line.
  Geometry zero = figure({0, 0}, {arc(5, 5, 0, false, false)}, false);
  ASSERT_TRUE(GeometryToAbbreviatedData(&zero, false, id, 0, 0, &out));
  EXPECT_EQ(out, "M 0 0 L 5 5");
}

TEST(AbbreviatedData, ArcPiecesLieOnTheCircle) {
  // Every piece end of a quarter-circle split lies on the circle, under any
  // start point and sweep.
  for (bool cw : {false, true}) {
    for (bool large : {false, true}) {
      GeometrySegment s = arc(0, 10, 10, large, cw);
      auto pieces = arcToCubics(s, Point{10, 0});
      ASSERT_FALSE(pieces.empty());
      auto onCircle = [&](Point c) {
        for (const auto& p : pieces)
          if (std::fabs(std::hypot(p[2].X - c.X, p[2].Y - c.Y) - 10) > 1e-9) return false;
        return true;
      };
      EXPECT_TRUE(onCircle(Point{0, 0}) || onCircle(Point{10, 10}));
      EXPECT_EQ(pieces.back()[2].X, 0);
      EXPECT_EQ(pieces.back()[2].Y, 10);
      EXPECT_EQ(pieces.size(), large ? 3u : 1u);
    }
  }
}

TEST(AxisAlignedRect, AcceptsAndRefuses) {
  const Matrix id = Matrix::Identity();
  RectMM r;
  Geometry explicitClose = figure({0, 0}, {line(10, 0), line(10, 5), line(0, 5), line(0, 0)});
  ASSERT_TRUE(AxisAlignedRect(&explicitClose, id, &r));
  EXPECT_EQ(r, (RectMM{0, 0, 10, 5}));
  Geometry repeated = figure({0, 0}, {line(10, 0), line(10, 0), line(10, 5), line(0, 5)});
  ASSERT_TRUE(AxisAlignedRect(&repeated, Matrix{2, 0, 0, 2, 1, 1}, &r));
  EXPECT_EQ(r, (RectMM{1, 1, 20, 10}));
  Geometry rect = figure({0, 0}, {line(10, 0), line(10, 10), line(0, 10)});
  EXPECT_FALSE(AxisAlignedRect(&rect, Matrix{0.7071067811865476, 0.7071067811865476, -0.7071067811865476,
                                              0.7071067811865476, 0, 0},
                               &r));
  EXPECT_TRUE(AxisAlignedRect(&rect, Matrix{0, 1, -1, 0, 0, 0}, &r));  // a quarter turn stays axis-aligned
  GeometrySegment curve;
  curve.Kind = GeometrySegmentKind::SegmentCubic;
  curve.Point = {0, 10};
  Geometry withCurve = figure({0, 0}, {line(10, 0), line(10, 10), curve});
  EXPECT_FALSE(AxisAlignedRect(&withCurve, id, &r));
  Geometry open = figure({0, 0}, {line(10, 0), line(10, 10), line(0, 10)}, false);
  EXPECT_FALSE(AxisAlignedRect(&open, id, &r));
  Geometry flat = figure({0, 0}, {line(10, 0), line(10, 0), line(0, 0)});
  EXPECT_FALSE(AxisAlignedRect(&flat, id, &r));
  Geometry zigzag = figure({0, 0}, {line(10, 0), line(20, 0), line(20, 10), line(0, 10)});
  EXPECT_FALSE(AxisAlignedRect(&zigzag, id, &r));
}

TEST(Bounds, ControlPolygonsUnderTheEffectiveMatrix) {
  GeometrySegment c;
  c.Kind = GeometrySegmentKind::SegmentCubic;
  c.Control1 = {0, 20};
  c.Control2 = {10, -20};
  c.Point = {10, 0};
  Geometry g = figure({0, 0}, {c}, false);
  g.Transform = Matrix{2, 0, 0, 1, 0, 0};
  RectMM b;
  ASSERT_TRUE(GeometryBounds(&g, Matrix{1, 0, 0, 1, 1, 1}, &b));
  EXPECT_EQ(b, (RectMM{1, -19, 20, 40}));
  Geometry empty;
  EXPECT_FALSE(GeometryBounds(&empty, Matrix::Identity(), &b));
}

TEST(StrokeOutline, WhenOFDStrokesCannotDrawIt) {
  auto line = std::make_shared<Geometry>();
  GeometryFigure f;
  f.StartPoint = {0, 0};
  tolvey::GeometrySegment s;
  s.Point = {10, 0};
  s.IsStroked = true;
  f.Segments = {s, s};
  line->Figures = {f};
  auto unstroked = std::make_shared<Geometry>(*line);
  unstroked->Figures[0].Segments[1].IsStroked = false;

  struct Case {
    const char* name;
    const char *start, *end, *dashCap;
    std::vector<double> dashes;
    double thickness;
    Matrix m;
    bool half;  // a segment left unstroked
    bool want;
  };
  const Matrix k{0.5, 0, 0, 0.5, 0, 0};
  const Case cases[] = {
      {"round caps", "Round", "Round", "Flat", {}, 1, k, false, false},
      {"round and flat", "Round", "Flat", "Flat", {}, 1, k, false, true},
      {"square dash cap, no dashes", "Flat", "Flat", "Square", {}, 1, k, false, false},
      {"square dash cap, dashed", "Flat", "Flat", "Square", {1, 1}, 1, k, false, true},
      {"dash cap equal to the caps", "Round", "Round", "Round", {1, 1}, 1, k, false, false},
      {"triangle dash cap", "Flat", "Flat", "Triangle", {}, 1, k, false, true},
      {"triangle start and end", "Triangle", "Triangle", "Flat", {}, 1, k, false, true},
      {"non-uniform scale", "Round", "Round", "Flat", {}, 1, Matrix{1, 0, 0, 2, 0, 0}, false, true},
      {"rotated uniform scale", "Flat", "Flat", "Flat", {}, 1, Matrix{0, 2, -2, 0, 5, 5}, false, false},
      {"unstroked segment", "Flat", "Flat", "Flat", {}, 1, k, true, true},
      {"thickness 0", "Triangle", "Round", "Triangle", {1}, 0, Matrix{1, 0, 0, 2, 0, 0}, true, false},
  };
  for (const Case& c : cases) {
    tolvey::WalkPathEvent ev;
    ev.Data = c.half ? unstroked : line;
    ev.Stroke = tolvey::NewBrush(tolvey::BrushKind::kSolidColor);
    ev.StrokeThickness = c.thickness;
    ev.StrokeStartLineCap = c.start;
    ev.StrokeEndLineCap = c.end;
    ev.StrokeDashCap = c.dashCap;
    ev.StrokeDashArray = c.dashes;
    EXPECT_EQ(NeedsStrokeOutline(c.m, ev), c.want) << c.name;
  }
  tolvey::WalkPathEvent noBrush;
  noBrush.Data = line;
  noBrush.StrokeStartLineCap = "Triangle";
  EXPECT_FALSE(NeedsStrokeOutline(k, noBrush));
}

TEST(OutputFormatNames, Table) {
  EXPECT_EQ(*OutputFormat(" OXPS "), tolvey::Format::kOpenXPS);
  EXPECT_EQ(*OutputFormat("openxps"), tolvey::Format::kOpenXPS);
  EXPECT_EQ(*OutputFormat(""), tolvey::Format::kXPS);
  EXPECT_EQ(*OutputFormat("Xps"), tolvey::Format::kXPS);
  auto bad = OutputFormat("pdf");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "unsupported XPS format \"pdf\"");
}

}  // namespace
}  // namespace xps
