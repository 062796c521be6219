#include "tolvey/geometry/path.h"

#include <gtest/gtest.h>

#include "internal/platform/errors.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {
namespace {

using Kind = GeometrySegmentKind;

struct SyntaxCase {
  const char* text;
  int64_t offset;
  const char* message;
};

TEST(ParseGeometry, SyntaxFailuresWithOffsets) {
  const SyntaxCase cases[] = {
      {"", 0, "geometry must begin with M or m after optional F0/F1"},
      {"   ", 3, "geometry must begin with M or m after optional F0/F1"},
      {"F1", 2, "geometry must begin with M or m after optional F0/F1"},
      {"L 1,1", 0, "geometry must begin with M or m after optional F0/F1"},
      {"F2 M 0,0", 1, "expected flag 0 or 1"},
      {"M 0,0 1,1", 6, "M accepts exactly one point; use an explicit L command"},
      {"M 0,0 L 1,1-2,2", 11, "repeated parameters require whitespace"},
      {"M 0,0 C 1,1,2,2 3,3", 11, "expected whitespace between parameters"},
      {"M 0,0 C 1,1 , 2,2 3,3", 12, "expected decimal number"},
      {"M 0,0 A 10,10 0 01 5,5", 17, "expected whitespace between parameters"},
      {"M 0,0 A 10,10 0 2 0 5,5", 16, "expected flag 0 or 1"},
      {"M 1e400,0", 7, "number exceeds finite float64 range"},
      {"M 0,0 L 1,1 X", 12, "unsupported XPS command 'X'"},
      {"M 0,0 F1", 6, "unsupported XPS command 'F'"},
      {"M 0,0 L 1,1 ,2,2", 12, "unsupported XPS command ','"},
      {"M 0,0 \x01", 6, "unsupported XPS command '\\x01'"},
      {"M 0,0 L", 7, "expected decimal number"},
      {"M 0,0 L 1", 9, "expected comma between coordinates"},
      {"M 0,0 A -1,1 0 0 0 5,5", 22, "arc radii must not be negative"},
      {"M 1e308,0 l 1e308,0", 19, "resolved coordinates exceed finite float64 range"},
      {"M 0,0 H 5.", 10, "decimal point must be followed by digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parseGeometryLimited(c.text);
    ASSERT_FALSE(r.ok());
    const auto* rec = r.error().As<GeometrySyntaxError>();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->Offset, c.offset);
    EXPECT_EQ(rec->Message, c.message);
    EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
  }
  EXPECT_EQ(parseGeometryLimited("M 0,0 L 1,1 X").error().Text(),
            "geometry syntax at byte 12: unsupported XPS command 'X'");
}

TEST(ParseGeometry, FiguresAndSegments) {
  auto g = parseGeometryLimited("F1 M 0,0 L 10,0 10,10 Z");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->FillRule, GeometryFillRule::FillNonZero);
  ASSERT_EQ((*g)->Figures.size(), 1u);
  const auto& f = (*g)->Figures[0];
  EXPECT_TRUE(f.IsClosed);
  EXPECT_TRUE(f.IsFilled);
  EXPECT_EQ(f.StartPoint, (Point{0, 0}));
  ASSERT_EQ(f.Segments.size(), 2u);
  EXPECT_EQ(f.Segments[1].Point, (Point{10, 10}));
  EXPECT_TRUE(f.Segments[1].IsStroked);
  EXPECT_FALSE((*g)->Transform.has_value());

  for (const char* ok : {"M0,0L1,1", "M .5,-.5", "M 0,0 L 1,1 \t\r\n", " M0,0"}) {
    SCOPED_TRACE(ok);
    const auto r = parseGeometryLimited(ok);
    EXPECT_TRUE(r.ok()) << r.error().Text();
  }
  g = parseGeometryLimited("M 0,0 L 1,1 -2,2");
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->Figures[0].Segments.size(), 2u);
  EXPECT_EQ((*g)->Figures[0].Segments[1].Point, (Point{-2, 2}));

  // Relative commands; the current point after a close is the start point.
  g = parseGeometryLimited("m 10,10 l 5,0 z m 1,1 l 1,0 h 2 v -3");
  ASSERT_TRUE(g.ok());
  ASSERT_EQ((*g)->Figures.size(), 2u);
  EXPECT_EQ((*g)->Figures[1].StartPoint, (Point{11, 11}));
  const auto& segs = (*g)->Figures[1].Segments;
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].Point, (Point{12, 11}));
  EXPECT_EQ(segs[1].Point, (Point{14, 11}));
  EXPECT_EQ(segs[2].Point, (Point{14, 8}));

  // A drawing command after a close starts a new (charged) figure.
  int figures = 0, segments = 0;
  auto counter = [&](int64_t f, int64_t s) -> platform::Error {
    figures += static_cast<int>(f);
    segments += static_cast<int>(s);
    return {};
  };
  g = parseGeometryLimited("M 0,0 L 1,1 Z L 2,2", counter);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ((*g)->Figures.size(), 2u);
  EXPECT_EQ((*g)->Figures[1].StartPoint, (Point{0, 0}));
  EXPECT_FALSE((*g)->Figures[1].IsClosed);
  EXPECT_EQ((*g)->Figures[1].Segments[0].Point, (Point{2, 2}));
  EXPECT_EQ(figures, 2);
  EXPECT_EQ(segments, 2);

  g = parseGeometryLimited("M 0,0 Z Z");
  ASSERT_TRUE(g.ok());
  ASSERT_EQ((*g)->Figures.size(), 1u);
  EXPECT_TRUE((*g)->Figures[0].IsClosed);
}

TEST(ParseGeometry, CurvesArcsAndReflection) {
  auto g = parseGeometryLimited("M 0,0 C 1,0 2,1 3,3 S 5,5 6,6");
  ASSERT_TRUE(g.ok());
  auto segs = (*g)->Figures[0].Segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].Kind, Kind::SegmentCubic);
  EXPECT_EQ(segs[1].Kind, Kind::SegmentCubic);
  EXPECT_EQ(segs[1].Control1, (Point{4, 5}));
  EXPECT_EQ(segs[1].Control2, (Point{5, 5}));
  EXPECT_EQ(segs[1].Point, (Point{6, 6}));

  g = parseGeometryLimited("M 0,0 Q 1,0 3,3 S 5,5 6,6");
  ASSERT_TRUE(g.ok());
  segs = (*g)->Figures[0].Segments;
  EXPECT_EQ(segs[0].Kind, Kind::SegmentQuadratic);
  EXPECT_EQ(segs[0].Control1, (Point{1, 0}));
  EXPECT_EQ(segs[1].Control1, (Point{3, 3}));

  g = parseGeometryLimited("M 1,1 a 5,4 30 1 0 10,0 A 0,0 0 0 1 2,2");
  ASSERT_TRUE(g.ok());
  segs = (*g)->Figures[0].Segments;
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].Kind, Kind::SegmentArc);
  EXPECT_EQ(segs[0].RadiusX, 5);  // radii and angle are never offset
  EXPECT_EQ(segs[0].RadiusY, 4);
  EXPECT_EQ(segs[0].RotationAngle, 30);
  EXPECT_TRUE(segs[0].IsLargeArc);
  EXPECT_FALSE(segs[0].SweepClockwise);
  EXPECT_EQ(segs[0].Point, (Point{11, 1}));
  EXPECT_TRUE(segs[1].SweepClockwise);
  EXPECT_EQ(segs[1].RadiusX, 0);

  EXPECT_EQ(String(GeometryFillRule::FillEvenOdd), "EvenOdd");
  EXPECT_EQ(String(static_cast<GeometryFillRule>(7)), "GeometryFillRule(7)");
  const GeometrySegmentKind k = Kind::SegmentQuadratic;
  EXPECT_EQ(String(&k), "Quadratic");
  EXPECT_EQ(String(static_cast<GeometrySegmentKind>(9)), "GeometrySegmentKind(9)");
}

TEST(ParseGeometry, ChargeCallbackErrorsReturnUnchanged) {
  const platform::Error refusal = platform::Error::New("budget");
  int figures = 0;
  auto secondFigure = [&](int64_t f, int64_t) -> platform::Error {
    figures += static_cast<int>(f);
    return figures == 2 ? refusal : platform::Error();
  };
  auto r = parseGeometryLimited("M 0,0 M 1,1", secondFigure);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().SameAs(refusal));

  // The segment is charged even when its own syntax just failed, and the
  // charge's error wins.
  auto noSegments = [&](int64_t, int64_t s) -> platform::Error { return s ? refusal : platform::Error(); };
  r = parseGeometryLimited("M 0,0 A -1,1 0 0 0 5,5", noSegments);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().SameAs(refusal));
}

}  // namespace
}  // namespace tolvey
