#include "varnel/editor/path_bounds.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varnel {
namespace {

void expectBox(const Box& got, const Box& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.X, want.X, tol) << what;
  EXPECT_NEAR(got.Y, want.Y, tol) << what;
  EXPECT_NEAR(got.W, want.W, tol) << what;
  EXPECT_NEAR(got.H, want.H, tol) << what;
}

const double kS = std::sqrt(0.5);

TEST(GeometryPathBoundsTest, CurvesArcsAndMoves) {
  const Matrix id = IdentityMatrix();
  struct Case {
    const char* data;
    Matrix m;
    Box want;
  };
  const Case cases[] = {
      {"M 0 0 Q 5 10 10 0", id, {0, 0, 10, 5}},
      {"M 0 0 B 0 10 10 10 10 0", id, {0, 0, 10, 7.5}},
      {"M 5 5", id, {5, 5, 0, 0}},
      {"M 0 0 M 10 10", id, {0, 0, 10, 10}},
      {"", id, {0, 0, 0, 0}},
      {"M 0 0 A 5 5 0 0 1 10 0", id, {0, -5, 10, 5}},
      {"M 0 0 A 5 5 0 0 0 10 0", id, {0, 0, 10, 5}},
      {"M 0 0 A 2 2 0 0 1 10 0", id, {0, -5, 10, 5}},   // radii enlarged to reach the end
      {"M 3 3 A 5 5 0 0 1 3 3", id, {3, 3, 0, 0}},      // end at start: nothing drawn
      {"M 0 0 A 0 5 0 0 1 10 4", id, {0, 0, 10, 4}},    // zero radius: a line
      // A circle of radius 5 about (5, 5): stretched, then rotated by 45
      // degrees (its centre moves to (0, 5√2), its extent stays 10).
      {"M 0 5 A 5 5 0 0 1 10 5 A 5 5 0 0 1 0 5 C", Matrix{2, 0, 0, 1, 0, 0}, {0, 0, 20, 10}},
      {"M 0 5 A 5 5 0 0 1 10 5 A 5 5 0 0 1 0 5 C", Matrix{kS, kS, -kS, kS, 0, 0}, {-5, 10 * kS - 5, 10, 10}},
      // An ellipse 20 by 10 turned a quarter.
      {"M 0 5 A 10 5 0 0 1 20 5 A 10 5 0 0 1 0 5 C", Matrix{0, 1, -1, 0, 0, 0}, {-10, 0, 10, 20}},
      // A rotated ellipse: radii 10 and 5 at 90 degrees is the same figure
      // standing upright.
      {"M 5 0 A 10 5 90 0 1 5 20 A 10 5 90 0 1 5 0 C", id, {0, 0, 10, 20}},
      // Curves map as their control points.
      {"M 0 0 Q 5 10 10 0", Matrix{1, 0, 0, -2, 0, 0}, {0, -10, 10, 10}},
  };
  for (const Case& c : cases) {
    auto path = ParseGeometryPath(c.data);
    ASSERT_TRUE(path.ok()) << c.data;
    auto b = geometryPathBounds(*path, c.m);
    ASSERT_TRUE(b.ok()) << c.data << ": " << b.error().Text();
    expectBox(*b, c.want, 1e-9, c.data);
  }
  GeometrySegment line;
  line.Verb = VerbLine;
  line.End = {1, 1};
  GeometryPath noMove{line};
  EXPECT_EQ(geometryPathBounds(noMove).error().Text(), "geometry path must start with move");
  auto far = ParseGeometryPath("M -1e308 0 L 1e308 0");
  ASSERT_TRUE(far.ok());
  EXPECT_EQ(geometryPathBounds(*far).error().Text(), "geometry bounds overflow");
}

TEST(StrokeOutlineBoundsTest, CapsJoinsAndMapping) {
  // A peak with a right angle at (10, 10); the outer side is up.
  const std::string peak = "M 0 0 L 10 10 L 20 0";
  const double h = 1;  // half of width 2
  struct Case {
    const char* name;
    std::string data;
    strokeGeometry style;
    Matrix m;
    Box local;
    double mappedMaxY;
  };
  const Matrix id = IdentityMatrix();
  const Case cases[] = {
      {"butt line", "M 0 5 L 10 5", {1, "Butt", "Miter"}, id, {0, 4.5, 10, 1}, 5.5},
      {"square caps", "M 0 5 L 10 5", {1, "square", "Miter"}, id, {-0.5, 4.5, 11, 1}, 5.5},
      {"round caps", "M 0 5 L 10 5", {1, "Round", "Miter"}, Matrix{1, 0, 0, 3, 0, 0}, {-0.5, 4.5, 11, 1}, 16.5},
      // Miter tip h·√2 above the vertex; bevel corners h/√2 above; round h.
      {"miter", peak, {2, "Butt", "Miter"}, Matrix{2, 0, 0, 2, 0, 0},
       {-kS, -kS, 20 + 2 * kS, 10 + std::sqrt(2.0) * h + kS}, 2 * (10 + std::sqrt(2.0))},
      {"miter over its limit", peak, {2, "Butt", "Miter", 1.2}, id, {-kS, -kS, 20 + 2 * kS, 10 + 2 * kS}, 10 + kS},
      {"bevel", peak, {2, "Butt", "Bevel"}, id, {-kS, -kS, 20 + 2 * kS, 10 + 2 * kS}, 10 + kS},
      {"round", peak, {2, "Butt", "round"}, Matrix{1, 0, 0, 0.5, 0, 0}, {-kS, -kS, 20 + 2 * kS, 11 + kS}, 5.5},
      // A closed square: mitred corners all round, no caps.
      {"closed", "M 0 0 L 10 0 L 10 10 L 0 10 C", {2, "Round", "Miter"}, id, {-1, -1, 12, 12}, 11},
      // A lone move paints nothing; a zero-length line with round caps is a dot.
      {"dot", "M 9 9 M 3 3 L 3 3", {2, "Round", "Miter"}, id, {2, 2, 2, 2}, 4},
  };
  for (const Case& c : cases) {
    auto path = ParseGeometryPath(c.data);
    ASSERT_TRUE(path.ok()) << c.name;
    auto b = strokeOutlineBounds(*path, c.style, c.m);
    ASSERT_TRUE(b.ok()) << c.name << ": " << b.error().Text();
    expectBox(b->local, c.local, 1e-9, c.name);
    EXPECT_NEAR(b->mapped.Y + b->mapped.H, c.mappedMaxY, 1e-9) << c.name;
  }
  // Curves are flattened within the tolerance.
  auto circle = ParseGeometryPath("M 0 5 A 5 5 0 0 1 10 5 A 5 5 0 0 1 0 5 C");
  ASSERT_TRUE(circle.ok());
  auto round = strokeOutlineBounds(*circle, {1, "Butt", "Miter", 4.234, 0.005}, IdentityMatrix());
  ASSERT_TRUE(round.ok());
  expectBox(round->local, {-0.5, -0.5, 11, 11}, 0.005, "circle");
  auto cubic = ParseGeometryPath("M 0 0 B 0 10 10 10 10 0");
  ASSERT_TRUE(cubic.ok());
  auto curved = strokeOutlineBounds(*cubic, {1, "Butt", "Miter", 4.234, 0.005}, IdentityMatrix());
  ASSERT_TRUE(curved.ok());
  EXPECT_NEAR(curved->local.Y + curved->local.H, 8, 0.005);

  EXPECT_FALSE(strokeOutlineBounds(*circle, {0, "Butt", "Miter"}, IdentityMatrix()).ok());
  // A huge curve at a tiny tolerance exceeds the flattening budget.
  auto huge = ParseGeometryPath("M 0 0 B 0 1e9 1e9 1e9 1e9 0");
  ASSERT_TRUE(huge.ok());
  EXPECT_FALSE(strokeOutlineBounds(*huge, {1, "Butt", "Miter", 4.234, 1e-9}, IdentityMatrix()).ok());
}

TEST(ShapeFrameKindTest, RectanglesAndEllipsesAsTheShapeBuilderWritesThem) {
  struct Case {
    const char* data;
    const char* ctm;
    const char* boundary;
    std::string_view want;
  };
  const Case cases[] = {
      {"M 0 0 L 10 0 L 10 5 L 0 5 C", "", "1 2 10 5", "rectangle"},
      {"M 0 0 L 10.0 0 L 10 5.000 L 0 5 C", "", "1 2 10 5", "rectangle"},
      {"M 0 0 L 10 0 L 10 6 L 0 5 C", "", "1 2 10 5", ""},
      {"M 0 0 L 0 5 L 10 5 L 10 0 C", "", "1 2 10 5", ""},
      {"M 0 2.5 A 5 2.5 0 0 1 10 2.5 A 5 2.5 0 0 1 0 2.5 C", "", "0 0 10 5", "ellipse"},
      {"M 0 2.5 A 5 2.5 0 0 1 10 2.5 A 5 2.5 0 1 1 0 2.5 C", "", "0 0 10 5", ""},
      {"M 0 0 L 10 5", "", "0 0 10 5", ""},
      {"M 0 0 L 10 0 L 10 5 L 0 5 C", "0 1 -1 0 5 0", "0 0 5 10", "rectangle"},
      {"M 0 0 L 10 0 L 10 5 L 0 5 C", "0 0 0 0 0 0", "0 0 10 5", ""},
      {"M 0 0 L 10 0 L 10 5 L 0 5 C", "1 0 0 1 0", "0 0 10 5", ""},
      {"M 0 0 L 10 0 L 10 5 L 0 5 C", "", "bad", ""},
  };
  for (const Case& c : cases) {
    PathObject p;
    p.AbbreviatedData = c.data;
    p.CTM.set(c.ctm);
    p.Boundary.set(c.boundary);
    EXPECT_EQ(shapeFrameKind(p), c.want) << c.data << " / " << c.ctm;
  }
}

}  // namespace
}  // namespace varnel
