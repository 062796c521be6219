#include "tolvey/stroke/builder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"

namespace tolvey {
namespace {

strokeOutlineBuilder Builder(const Matrix& m = Matrix::Identity(), double radius = 1, int64_t maxEdges = 200000) {
  strokeOutlineBuilder b;
  b.fill.tolerance = 0.0625;
  b.fill.maxEdges = maxEdges;
  b.transform = m;
  b.radius = radius;
  return b;
}

std::vector<Point> Path(const std::vector<geometryEdge>& e) {
  std::vector<Point> p;
  for (const auto& x : e) {
    if (p.empty()) p.push_back(x.start);
    EXPECT_EQ(p.back(), x.start) << "edges do not chain";
    p.push_back(x.end);
  }
  return p;
}

double SignedArea(const std::vector<geometryEdge>& e) {
  double a = 0;
  for (const auto& x : e) a += x.start.X * x.end.Y - x.end.X * x.start.Y;
  return a / 2;
}

TEST(StrokeBuilder, CapsWorkedExample) {
  auto b = Builder();
  ASSERT_FALSE(b.cap("Flat", {0, 0}, {1, 0}));
  EXPECT_TRUE(b.fill.edges.empty());
  ASSERT_FALSE(b.cap("Square", {0, 0}, {1, 0}));
  EXPECT_EQ(Path(b.fill.edges), (std::vector<Point>{{0, -1}, {1, -1}, {1, 1}, {0, 1}, {0, -1}}));
  b = Builder();
  ASSERT_FALSE(b.cap("Triangle", {0, 0}, {1, 0}));
  EXPECT_EQ(Path(b.fill.edges), (std::vector<Point>{{0, -1}, {1, 0}, {0, 1}, {0, -1}}));
  b = Builder();
  ASSERT_FALSE(b.cap("Round", {0, 0}, {1, 0}));
  const auto fan = Path(b.fill.edges);
  ASSERT_GT(fan.size(), 5u);
  EXPECT_EQ(fan.front(), (Point{0, 0}));
  EXPECT_EQ(fan[1], (Point{0, -1}));
  EXPECT_EQ(fan[fan.size() - 2], (Point{0, 1}));
  EXPECT_EQ(fan.back(), (Point{0, 0}));
  bool throughTip = false;
  for (size_t i = 1; i + 1 < fan.size(); ++i) {
    EXPECT_NEAR(std::hypot(fan[i].X, fan[i].Y), 1, 0.0625 / 8);
    EXPECT_GE(fan[i].X, -1e-12);
    throughTip |= fan[i] == Point{1, 0};
  }
  EXPECT_TRUE(throughTip);
  EXPECT_GT(SignedArea(b.fill.edges), 0);
  // A half disc of radius 1 within the tolerance.
  EXPECT_NEAR(SignedArea(b.fill.edges), M_PI / 2, 0.0625 * 2);
  b = Builder();
  EXPECT_EQ(b.cap("flat", {0, 0}, {1, 0}).Text(), "invalid document: stroke cap");
}

TEST(StrokeBuilder, JoinsWorkedExample) {
  auto b = Builder();
  ASSERT_FALSE(b.join("Bevel", {0, 0}, {1, 0}, {0, 1}, 10));
  EXPECT_EQ(Path(b.fill.edges), (std::vector<Point>{{0, 0}, {0, -1}, {1, 0}, {0, 0}}));
  b = Builder();
  ASSERT_FALSE(b.join("Round", {0, 0}, {1, 0}, {0, 1}, 10));
  const auto fan = Path(b.fill.edges);
  EXPECT_EQ(fan[1], (Point{0, -1}));
  EXPECT_EQ(fan[fan.size() - 2], (Point{1, 0}));
  EXPECT_NEAR(SignedArea(b.fill.edges), M_PI / 4, 0.03);
  // Mirrored: the same joins turn the other way in device space.
  for (const char* name : {"Bevel", "Round", "Miter"}) {
    auto m = Builder(Matrix{1, 0, 0, -1, 0, 0});
    ASSERT_FALSE(m.join(name, {0, 0}, {1, 0}, {0, 1}, 10));
    EXPECT_LT(SignedArea(m.fill.edges), 0) << name;
  }
  // Straight on: nothing, whatever the name.
  b = Builder();
  ASSERT_FALSE(b.join("Nonsense", {0, 0}, {1, 0}, {1, 0}, 10));
  EXPECT_TRUE(b.fill.edges.empty());
  // Reversal: bevel draws nothing, round a half disc ahead of the incoming segment.
  ASSERT_FALSE(b.join("Bevel", {0, 0}, {1, 0}, {-1, 0}, 10));
  EXPECT_TRUE(b.fill.edges.empty());
  ASSERT_FALSE(b.join("Round", {0, 0}, {1, 0}, {-1, 0}, 10));
  double maxX = 0;
  for (const auto& e : b.fill.edges) maxX = std::max(maxX, e.end.X);
  EXPECT_EQ(maxX, 1);
  EXPECT_EQ(b.join("Weird", {0, 0}, {1, 0}, {0, 1}, 10).Text(), "invalid document: stroke join");
}

// The certified corners are interval midpoints: within a quarter of the
// tolerance of the exact corners (here within a few units in the last
// place), not necessarily bit-equal to them.
void ExpectCorners(const std::vector<geometryEdge>& edges, const std::vector<Point>& want) {
  std::vector<Point> got{edges.front().start};
  for (const auto& e : edges) got.push_back(e.end);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].X, want[i].X, 1e-15) << i;
    EXPECT_NEAR(got[i].Y, want[i].Y, 1e-15) << i;
  }
}

TEST(StrokeBuilder, MiterWorkedExamples) {
  auto b = Builder();
  ASSERT_FALSE(b.miter({0, 0}, {1, 0}, {0, 1}, 10));
  // (0,0), (0,−1), the sharp corner (1,−1) twice, (1,0).
  std::vector<Point> corners{{0, 0}, {0, -1}, {1, -1}, {1, 0}, {0, 0}};
  if (b.fill.edges.size() == 5) corners.insert(corners.begin() + 2, Point{1, -1});
  ExpectCorners(b.fill.edges, corners);
  b = Builder();
  ASSERT_FALSE(b.miter({0, 0}, {1, 0}, {0, 1}, 1.2));
  const double tau = (1.2 - std::cos(M_PI / 4)) / std::sin(M_PI / 4);
  EXPECT_NEAR(tau, 0.6970563, 1e-7);
  ExpectCorners(b.fill.edges, {{0, 0}, {0, -1}, {tau, -1}, {1, -tau}, {1, 0}, {0, 0}});
  const auto p = Path(b.fill.edges);
  // The cut edge lies at distance 1.2 from the join point.
  EXPECT_NEAR(std::hypot((p[2].X + p[3].X) / 2, (p[2].Y + p[3].Y) / 2), 1.2, 1e-12);
  // A right angle: sharp at L = 1.5 (√2 ≤ 1.5), clipped at L = 1.4.
  b = Builder();
  ASSERT_FALSE(b.miter({0, 0}, {1, 0}, {0, 1}, 1.5));
  EXPECT_NEAR(SignedArea(b.fill.edges), 1, 1e-12);
  b = Builder();
  ASSERT_FALSE(b.miter({0, 0}, {1, 0}, {0, 1}, 1.4));
  EXPECT_NEAR(SignedArea(b.fill.edges), 1 - (std::sqrt(2.0) - 1.4) * (std::sqrt(2.0) - 1.4), 1e-12);
  // Directions of any length give the corners of their unit vectors.
  auto scaled = Builder();
  ASSERT_FALSE(scaled.miter({0, 0}, {3, 0}, {0, 0.25}, 1.2));
  b = Builder();
  ASSERT_FALSE(b.miter({0, 0}, {1, 0}, {0, 1}, 1.2));
  ASSERT_EQ(scaled.fill.edges.size(), b.fill.edges.size());
  for (size_t i = 0; i < b.fill.edges.size(); ++i) {
    EXPECT_NEAR(scaled.fill.edges[i].end.X, b.fill.edges[i].end.X, 1e-15);
    EXPECT_NEAR(scaled.fill.edges[i].end.Y, b.fill.edges[i].end.Y, 1e-15);
  }
  // A reversal: a rectangle of depth L·r ahead of the join point.
  b = Builder();
  ASSERT_FALSE(b.miter({0, 0}, {1, 0}, {-1, 0}, 3));
  double maxX = 0;
  for (const auto& e : b.fill.edges) maxX = std::max(maxX, e.end.X);
  EXPECT_EQ(maxX, 3);
  EXPECT_NEAR(std::fabs(SignedArea(b.fill.edges)), 6, 1e-12);
  // r = 0: five corners at the join point (up to their certified rounding).
  auto zero = Builder(Matrix::Identity(), 0);
  ASSERT_FALSE(zero.miter({0, 0}, {1, 0}, {0, 1}, 2));
  for (const auto& e : zero.fill.edges) EXPECT_LT(std::hypot(e.end.X, e.end.Y), 1e-300);
  for (const auto& bad : {std::make_tuple(Point{1, 0}, Point{0, 1}, 0.5, 1.0), std::make_tuple(Point{0, 0}, Point{0, 1}, 2.0, 1.0),
                          std::make_tuple(Point{1, 0}, Point{0, 1}, 2.0, -1.0)}) {
    auto x = Builder(Matrix::Identity(), std::get<3>(bad));
    EXPECT_EQ(x.miter({0, 0}, std::get<0>(bad), std::get<1>(bad), std::get<2>(bad)).Text(),
              "invalid document: stroke miter parameters");
  }
}

TEST(StrokeBuilder, RoundArcs) {
  auto b = Builder();
  ASSERT_FALSE(b.round({0, 0}, {1, 0}, {1, 0}));
  EXPECT_TRUE(b.fill.edges.empty());
  EXPECT_EQ(b.round({0, 0}, {0, 1}, {1, 0}).Text(), "invalid document: stroke round exceeds half turn");
  EXPECT_EQ(b.round({0, 0}, {0, 0}, {1, 0}).Text(), "invalid document: stroke round parameters");
  // A half turn is split once at the perpendicular before any chord test.
  ASSERT_FALSE(b.round({0, 0}, {1, 0}, {-1, 0}));
  EXPECT_GE(b.fill.splits, 1);
  bool perpendicular = false;
  for (const auto& e : b.fill.edges) perpendicular |= e.end == Point{0, 1};
  EXPECT_TRUE(perpendicular);
  // Zero radius: every edge has length zero.
  auto z = Builder(Matrix::Identity(), 0);
  ASSERT_FALSE(z.round({5, 5}, {1, 0}, {-1, 0}));
  ASSERT_FALSE(z.cap("Square", {5, 5}, {1, 0}));
  EXPECT_TRUE(z.fill.edges.empty());
  // Fewer than three edges left.
  auto tight = Builder(Matrix::Identity(), 1, 2);
  EXPECT_EQ(tight.round({0, 0}, {1, 0}, {0, 1}).Text(), "resource limit exceeded: stroke round edge budget exceeded");
  // A singular transform: device polygons are dropped.
  auto flat = Builder(Matrix{1, 0, 1, 0, 0, 0});
  ASSERT_FALSE(flat.cap("Square", {0, 0}, {1, 0}));
  EXPECT_TRUE(flat.fill.edges.empty());
}

TEST(StrokeBuilder, ArithmeticPrimitives) {
  const Point d = strokeOutlineDirection({1, 1}, {1, 1});
  EXPECT_TRUE(std::isnan(d.X) && std::isnan(d.Y));
  EXPECT_EQ(strokeOutlineDirection({-1.7976931348623157e308, 0}, {1.7976931348623157e308, 0}), (Point{1, 0}));
  // Collinear points with large coordinates: exactly 0, though the double
  // products differ by rounding.
  EXPECT_EQ(strokeOutlineTriangleSign({1e16, 1e16 + 2}, {3e16, 3e16 + 6}, {2e16 + 1, 2e16 + 5}),
            sgn((mpq_class(3e16) - 1e16) * (mpq_class(2e16 + 5) - (1e16 + 2)) -
                (mpq_class(3e16 + 6) - (1e16 + 2)) * (mpq_class(2e16 + 1) - 1e16)));
  EXPECT_EQ(strokeOutlineTriangleSign({0, 0}, {1, 1}, {2, 2}), 0);
  EXPECT_EQ(strokeOutlineTriangleSign({0, 0}, {1, 0}, {0, 1}), 1);
  auto b = Builder(Matrix{1e308, 0, 0, 1, 0, 0});
  EXPECT_EQ(b.outlineCombination(10, 0, 0, 0, 0, 0, 1).error().Text(),
            "resource limit exceeded: stroke outline coordinate overflow");
  // Doubles spaced wider than half the tolerance cannot hold the value.
  auto coarse = Builder(Matrix{1, 0, 0, 1, 1e17, 0});
  EXPECT_EQ(coarse.outlineCombination(0.5, 0, 0, 0, 0, 0, 1).error().Text(),
            "resource limit exceeded: stroke outline coordinate precision exceeds tolerance");
  // Underflowing offsets are computed exactly.
  auto tiny = Builder(Matrix{1e300, 0, 0, 1e300, 0, 0});
  auto p = tiny.outlineCombination(0, 0, 1e-300, 0, 0, 0, 1e-20);
  ASSERT_TRUE(p.ok());
  EXPECT_NEAR(p->X, 1e-20, 1e-30);
}

TEST(StrokePiece, StripsJoinsAndCaps) {
  strokePathPiece straight;
  straight.points = {{0, 0}, {10, 0}};
  straight.joins = {false, false};
  straight.directions.resize(2);
  straight.startDir = straight.endDir = Point{1, 0};
  straight.startCap = straight.endCap = "Flat";
  auto b = Builder();
  ASSERT_FALSE(b.pathPieceContext(nullptr, "Miter", 10, straight));
  EXPECT_EQ(b.fill.edges.size(), 4u);
  EXPECT_NEAR(SignedArea(b.fill.edges), 20, 1e-12);

  // A gentle arc of eight flattened segments: one strip of 18 edges.
  strokePathPiece arc;
  for (int i = 0; i <= 8; ++i) {
    const double a = i * 0.05;
    arc.points.push_back(Point{100 * std::sin(a), 100 - 100 * std::cos(a)});
  }
  arc.joins.assign(9, false);
  arc.directions.resize(9);
  arc.startDir = strokeOutlineDirection(arc.points[0], arc.points[1]);
  arc.endDir = strokeOutlineDirection(arc.points[7], arc.points[8]);
  arc.startCap = arc.endCap = "Flat";
  b = Builder();
  ASSERT_FALSE(b.pathPieceContext(nullptr, "Miter", 10, arc));
  EXPECT_EQ(b.fill.edges.size(), 18u);

  // A corner with a join vertex: two strips and a miter between them.
  strokePathPiece corner = straight;
  corner.points = {{0, 0}, {10, 0}, {10, 10}};
  corner.joins = {false, true, false};
  corner.directions.resize(3);
  corner.endDir = Point{0, 1};
  b = Builder();
  ASSERT_FALSE(b.pathPieceContext(nullptr, "Miter", 10, corner));
  EXPECT_EQ(b.fill.edges.size(), 4u + 4u + 4u);
  EXPECT_GT(SignedArea(b.fill.edges), 0);
  auto mirrored = Builder(Matrix{1, 0, 0, -1, 0, 0});
  ASSERT_FALSE(mirrored.pathPieceContext(nullptr, "Miter", 10, corner));
  EXPECT_LT(SignedArea(mirrored.fill.edges), 0);

  // A closed piece whose points coincide: a full disc; an open one: its caps.
  strokePathPiece dot;
  dot.points = {{3, 3}, {3, 3}};
  dot.joins = {false, false};
  dot.startDir = dot.endDir = Point{1, 0};
  dot.startCap = dot.endCap = "Round";
  dot.closed = true;
  b = Builder();
  ASSERT_FALSE(b.pathPieceContext(nullptr, "Miter", 10, dot));
  EXPECT_NEAR(SignedArea(b.fill.edges), M_PI, 0.2);
  dot.closed = false;
  dot.startCap = dot.endCap = "Square";
  b = Builder();
  ASSERT_FALSE(b.pathPieceContext(nullptr, "Miter", 10, dot));
  EXPECT_NEAR(SignedArea(b.fill.edges), 4, 1e-12);

  // A vertex inserted by flattening where the tangents turn by 90 degrees.
  strokePathPiece kink = straight;
  kink.points = {{0, 0}, {10, 0}, {10, 10}};
  kink.joins = {false, false, false};
  kink.directions.resize(3);
  b = Builder();
  EXPECT_EQ(b.pathPieceContext(nullptr, "Miter", 10, kink).Text(),
            "resource limit exceeded: stroke subdivision direction continuity");
  // A cusp (reversal at an inserted vertex): the strip breaks, no join.
  kink.points = {{0, 0}, {10, 0}, {5, 0}};
  b = Builder();
  ASSERT_FALSE(b.pathPieceContext(nullptr, "Miter", 10, kink));
  EXPECT_EQ(b.fill.edges.size(), 8u);
}

}  // namespace
}  // namespace tolvey
