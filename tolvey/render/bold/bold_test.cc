// Emboldening: grown squares with round corners, holes that shrink without
// joins, overlapping and touching contours, mirrored matrices, parameter
// errors, budgets, and byte-identical output across runs.
#include "tolvey/render/bold/bold.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

GeometryFigure Figure(std::vector<Point> pts) {
  GeometryFigure f;
  f.StartPoint = pts[0];
  f.IsClosed = true;
  f.IsFilled = true;
  for (size_t i = 1; i < pts.size(); ++i) {
    GeometrySegment s;
    s.Point = pts[i];
    f.Segments.push_back(s);
  }
  return f;
}

GeometryFigure Square(double x0, double y0, double x1, double y1) {
  return Figure({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

struct Bolder {
  int64_t edges = 1 << 20;
  int64_t exact = kBoldExactWork;
  uint64_t work = uint64_t{1} << 30;
  boldBudget budget;
  Bolder() {
    budget.charge = [this](uint64_t n) -> platform::Error {
      if (n > work) return platform::WrapDetail(ErrResourceLimitExceeded(), "scene work budget");
      work -= n;
      return {};
    };
    budget.edges = &edges;
    budget.exact = &exact;
    budget.tolerance = 0.01;
  }
  platform::Result<std::vector<geometryEdge>> run(const Geometry& g, double r, Matrix m = Matrix::Identity()) {
    return boldGeometryEdges(&g, false, r, m, budget);
  }
};

bool Inside(const std::vector<geometryEdge>& edges, Point p) {
  const auto index = buildRasterRegionYIndex(edges);
  int64_t counter = 1 << 20;
  auto r = rasterRegionYIndexContains(index.get(), GeometryFillRule::FillNonZero, p, counter);
  EXPECT_TRUE(r.ok());
  return r.ok() && *r;
}

TEST(Bold, SquareGrowsWithRoundCorners) {
  Geometry g;
  g.FillRule = GeometryFillRule::FillNonZero;
  g.Figures.push_back(Square(0, 0, 10, 10));
  Bolder b;
  auto edges = b.run(g, 1);
  ASSERT_TRUE(edges.ok()) << edges.error().Text();
  struct Case {
    Point p;
    bool in;
  } cases[] = {{{5, 5}, true},       {{-0.99, 5}, true},  {{-1.01, 5}, false},  {{5, 10.99}, true},
               {{5, 11.01}, false},  {{10.99, 5}, true},  {{11.01, 5}, false},  {{5, -0.99}, true},
               {{-0.69, -0.69}, true}, {{-0.72, -0.72}, false}, {{10.69, 10.69}, true}, {{10.72, 10.72}, false}};
  for (const auto& c : cases) EXPECT_EQ(Inside(*edges, c.p), c.in) << c.p.X << "," << c.p.Y;
  // The same outline once more: the same edges, in the same order.
  Bolder again;
  auto second = again.run(g, 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*edges, *second);
}

TEST(Bold, HolesShrinkAndOverlapsMerge) {
  Geometry holed;
  holed.FillRule = GeometryFillRule::FillEvenOdd;
  holed.Figures.push_back(Square(0, 0, 10, 10));
  holed.Figures.push_back(Square(3, 3, 7, 7));
  Bolder b;
  auto edges = b.run(holed, 1);
  ASSERT_TRUE(edges.ok()) << edges.error().Text();
  // The hole shrinks to [4, 6] with sharp corners: no join rounds them.
  EXPECT_TRUE(Inside(*edges, {3.9, 5}));
  EXPECT_FALSE(Inside(*edges, {4.1, 5}));
  EXPECT_FALSE(Inside(*edges, {4.05, 4.05}));
  EXPECT_FALSE(Inside(*edges, {5, 5}));

  Geometry overlap;
  overlap.FillRule = GeometryFillRule::FillNonZero;
  overlap.Figures.push_back(Square(0, 0, 6, 6));
  overlap.Figures.push_back(Square(4, 4, 10, 10));
  Bolder o;
  auto merged = o.run(overlap, 0.5);
  ASSERT_TRUE(merged.ok()) << merged.error().Text();
  EXPECT_TRUE(Inside(*merged, {5, 5}));
  EXPECT_TRUE(Inside(*merged, {6.4, 2}));
  EXPECT_FALSE(Inside(*merged, {6.6, 2}));
  EXPECT_TRUE(Inside(*merged, {10.4, 9}));
}

TEST(Bold, TouchingSquaresTraceTwoLoops) {
  boldBoundary b;
  rasterEdge l1{{0, 0}, {0, 1}, 0, 0, 1, 0}, r1{{1, 0}, {1, 1}, 0, 0, -1, 0};
  rasterEdge l2{{1, 1}, {1, 2}, 0, 0, 1, 0}, r2{{2, 1}, {2, 2}, 0, 0, -1, 0};
  ASSERT_FALSE(b.add(0, 1, l1, 0, 0, r1, 1, 1));
  ASSERT_FALSE(b.add(1, 2, l2, 1, 1, r2, 2, 2));
  auto loops = b.contours([](uint64_t) { return platform::Error(); });
  ASSERT_TRUE(loops.ok()) << loops.error().Text();
  ASSERT_EQ(loops->size(), 2u);
  EXPECT_EQ((*loops)[0].size(), 4u);
  EXPECT_EQ((*loops)[1].size(), 4u);
}

TEST(Bold, MirroredMatricesStaySolid) {
  Geometry g;
  g.FillRule = GeometryFillRule::FillNonZero;
  g.Figures.push_back(Square(0, 0, 10, 10));
  Bolder b;
  auto edges = b.run(g, 1, Matrix{-2, 0, 0, 1, 40, 0});  // mirrored and stretched: x' = 40 − 2x
  ASSERT_TRUE(edges.ok()) << edges.error().Text();
  EXPECT_TRUE(Inside(*edges, {30, 5}));
  EXPECT_TRUE(Inside(*edges, {41.9, 5}));
  EXPECT_FALSE(Inside(*edges, {42.1, 5}));
  EXPECT_TRUE(Inside(*edges, {18.1, 5}));
  EXPECT_FALSE(Inside(*edges, {17.9, 5}));
}

TEST(Bold, NothingToGrowAndErrors) {
  Geometry empty;
  Bolder b;
  auto none = b.run(empty, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  Geometry flat;
  GeometryFigure line = Figure({{0, 1}, {5, 1}});
  flat.Figures.push_back(line);
  none = b.run(flat, 1);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  Geometry g;
  g.Figures.push_back(Square(0, 0, 1, 1));
  const double nan = std::nan("");
  EXPECT_EQ(errorOf(b.run(g, 0)).Text(), "invalid document: bold geometry parameters");
  EXPECT_EQ(errorOf(b.run(g, -1)).Text(), "invalid document: bold geometry parameters");
  EXPECT_EQ(errorOf(b.run(g, 1, Matrix{nan, 0, 0, 1, 0, 0})).Text(), "invalid document: bold geometry parameters");
  EXPECT_EQ(errorOf(b.run(g, 1, Matrix{0, 0, 0, 0, 0, 0})).Text(), "resource limit exceeded: bold geometry scale");
  EXPECT_EQ(errorOf(boldGeometryEdges(nullptr, false, 1, Matrix::Identity(), b.budget)).Text(),
            "invalid document: missing scene geometry");
  Bolder few;
  few.edges = 20;
  EXPECT_EQ(errorOf(few.run(g, 1)).Text(), "resource limit exceeded: bold output edge budget");
  Bolder poor;
  poor.work = 10;
  EXPECT_EQ(errorOf(poor.run(g, 1)).Text(), "resource limit exceeded: scene work budget");
}

TEST(Bold, CancelEdges) {
  std::vector<geometryEdge> e = {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}, {{2, 0}, {3, 0}},
                                 {{3, 0}, {2, 0}}, {{3, 0}, {2, 0}}, {{5, 5}, {5, 6}}};
  ASSERT_FALSE(boldCancelEdges(e, [](uint64_t) { return platform::Error(); }));
  const std::vector<geometryEdge> want = {{{3, 0}, {2, 0}}, {{5, 5}, {5, 6}}};
  EXPECT_EQ(e, want);
}

}  // namespace
}  // namespace tolvey
