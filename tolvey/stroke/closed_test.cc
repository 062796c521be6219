#include "tolvey/stroke/closed.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

std::vector<geometryEdge> Square(double x0, double y0) {
  const Point p[4] = {{x0, y0}, {x0 + 1, y0}, {x0 + 1, y0 + 1}, {x0, y0 + 1}};
  return {{p[0], p[1]}, {p[1], p[2]}, {p[2], p[3]}, {p[3], p[0]}};
}

std::vector<Point> Vertices(const GeometryFigure& f) {
  std::vector<Point> v{f.StartPoint};
  for (const auto& s : f.Segments) v.push_back(s.Point);
  return v;
}

TEST(ClosedOutline, ChainsIntoFigures) {
  auto g = edgesToClosedGeometryContext(nullptr, {}, true);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->FillRule, GeometryFillRule::FillNonZero);
  EXPECT_TRUE((*g)->Figures.empty());

  g = edgesToClosedGeometryContext(nullptr, Square(0, 0), true);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ((*g)->Figures.size(), 1u);
  const auto& f = (*g)->Figures[0];
  EXPECT_TRUE(f.IsClosed && f.IsFilled);
  EXPECT_EQ(Vertices(f), (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_TRUE(f.Segments[0].IsStroked);

  // Two squares sharing a side: the side cancels and one six-vertex figure remains.
  auto two = Square(0, 0);
  const auto right = Square(1, 0);
  two.insert(two.end(), right.begin(), right.end());
  g = edgesToClosedGeometryContext(nullptr, two, true);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ((*g)->Figures.size(), 1u);
  EXPECT_EQ(Vertices((*g)->Figures[0]), (std::vector<Point>{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}}));
  g = edgesToClosedGeometryContext(nullptr, two, false);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->Figures.size(), 2u);
}

TEST(ClosedOutline, CancellationAndDegenerateChains) {
  // Twice forwards and once backwards: the earlier forward copy stays.
  std::vector<geometryEdge> e = {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}, {{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 0}}};
  auto g = edgesToClosedGeometryContext(nullptr, e, true);
  ASSERT_TRUE(g.ok());
  ASSERT_EQ((*g)->Figures.size(), 1u);
  EXPECT_EQ(Vertices((*g)->Figures[0]), (std::vector<Point>{{0, 0}, {1, 0}, {1, 1}}));

  // An open chain and a there-and-back pair give nothing.
  g = edgesToClosedGeometryContext(nullptr, {{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}}, true);
  EXPECT_TRUE((*g)->Figures.empty());
  g = edgesToClosedGeometryContext(nullptr, {{{0, 0}, {1, 0}}, {{1, 0}, {0, 0}}}, false);
  EXPECT_TRUE((*g)->Figures.empty());
  // Zero-length edges are ignored in both modes.
  auto sq = Square(0, 0);
  sq.insert(sq.begin() + 1, geometryEdge{{1, 0}, {1, 0}});
  for (bool cancel : {true, false}) {
    g = edgesToClosedGeometryContext(nullptr, sq, cancel);
    ASSERT_EQ((*g)->Figures.size(), 1u);
    EXPECT_EQ((*g)->Figures[0].Segments.size(), 3u);
  }
  g = edgesToClosedGeometryContext(nullptr, {{{0, 0}, {std::nan(""), 0}}}, true);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().Text(), "resource limit exceeded: non-finite stroke outline edge");

  auto [ctx, cancelFn] = platform::WithCancel(platform::Context::Background());
  cancelFn({});
  g = edgesToClosedGeometryContext(&ctx, Square(0, 0), true);
  ASSERT_FALSE(g.ok());
  EXPECT_TRUE(platform::Is(g.error(), platform::Canceled()));

  std::vector<strokeOutNode> nodes = {{{0, 0}, 0, 1}, {{0, 1}, 1, 2}, {{1, 0}, 2, 3}};
  EXPECT_EQ(strokeFindOutNode(nodes, Point{0, 1}), 1);
  EXPECT_EQ(strokeFindOutNode(nodes, Point{1, 0}), 2);
  EXPECT_EQ(strokeFindOutNode(nodes, Point{0.5, 0}), -1);
}

}  // namespace
}  // namespace tolvey
