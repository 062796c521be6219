// Band sweep: sub-bands split at exact crossings, vertical edges, exact
// ordering of nearly equal x, closure checks and the scan-work budget.
#include "tolvey/render/raster/band.h"

#include <gtest/gtest.h>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

rasterEdge Edge(Point a, Point b, int32_t region = 0) {
  rasterEdge e;
  if (a.Y < b.Y) {
    e.start = a;
    e.end = b;
    e.direction = 1;
  } else {
    e.start = b;
    e.end = a;
    e.direction = -1;
  }
  e.region = region;
  return e;
}

struct Span {
  std::string start, end;  // positions as rationals
  double l0, l1, r0, r1;
  Point leftStart;
};

struct Sweep {
  std::vector<rasterRegion> regions;
  std::vector<rasterBandEdge> band;
  rasterBandSweep sweep;
  int64_t exact = 1000;
  std::vector<Span> spans;

  explicit Sweep(GeometryFillRule rule, uint64_t budget = 1 << 20) {
    regions.resize(1);
    regions[0].rule = rule;
    sweep.scanBudget = budget;
    sweep.exact = &exact;
    sweep.span = [this](const rasterBandSpan& s) {
      auto text = [](const rasterBandPosition& p) {
        return p.exact ? p.exact->get_str() : mpq_class(p.value).get_str();
      };
      spans.push_back({text(*s.start), text(*s.end), s.leftStart, s.leftEnd, s.rightStart, s.rightEnd,
                       s.left->start});
      return platform::Error();
    };
  }
  platform::Error run(const std::vector<rasterEdge>& edges, double y0, double y1) {
    return rasterBandSpans(edges, band, regions, y0, y1, sweep);
  }
};

TEST(RasterBand, CrossingSplitsTheBand) {
  Sweep s(GeometryFillRule::FillEvenOdd);
  // An X: (0,0)-(3,3) and (3,0)-(0,3) cross at y = 3/2.
  ASSERT_FALSE(s.run({Edge({0, 0}, {3, 3}), Edge({3, 0}, {0, 3})}, 0, 3));
  ASSERT_EQ(s.spans.size(), 2u);
  EXPECT_EQ(s.spans[0].start, "0");
  EXPECT_EQ(s.spans[0].end, "3/2");
  EXPECT_EQ(s.spans[1].start, "3/2");
  EXPECT_EQ(s.spans[1].end, "3");
  EXPECT_EQ(s.spans[0].leftStart, (Point{0, 0}));  // left edge of the first sub-band
  EXPECT_EQ(s.spans[1].leftStart, (Point{3, 0}));  // the edges swapped sides
  EXPECT_EQ(s.spans[0].l0, 0);
  EXPECT_EQ(s.spans[0].l1, 1.5);
  EXPECT_EQ(s.spans[0].r0, 3);
  EXPECT_EQ(s.spans[0].r1, 1.5);
  EXPECT_EQ(s.spans[1].l1, 0);
  EXPECT_EQ(s.spans[1].r1, 3);

  // Under the nonzero rule two edges running the same way never close.
  Sweep nz(GeometryFillRule::FillNonZero);
  EXPECT_EQ(nz.run({Edge({0, 0}, {3, 3}), Edge({3, 0}, {0, 3})}, 0, 3).Text(),
            "invalid document: raster edges are not closed");
  // An even-odd band with an unmatched edge.
  Sweep odd(GeometryFillRule::FillEvenOdd);
  EXPECT_EQ(odd.run({Edge({0, 0}, {0, 3})}, 0, 3).Text(), "invalid document: raster edges are not closed");
}

TEST(RasterBand, EmptyBandsAndVerticalEdges) {
  Sweep s(GeometryFillRule::FillNonZero);
  ASSERT_FALSE(s.run({}, 0, 1));
  EXPECT_TRUE(s.spans.empty());
  EXPECT_EQ(s.sweep.scanWork, 1u);  // one charge of the region count

  Sweep v(GeometryFillRule::FillNonZero);
  ASSERT_FALSE(v.run({Edge({1, 0}, {1, 2}), Edge({2, 2}, {5, 0})}, 0, 2));
  ASSERT_EQ(v.spans.size(), 1u);
  EXPECT_EQ(v.spans[0].l0, 1);
  EXPECT_EQ(v.spans[0].l1, 1);
  EXPECT_EQ(v.spans[0].r0, 5);
  EXPECT_EQ(v.spans[0].r1, 2);

  // A band one ulp high still reports its span.
  Sweep z(GeometryFillRule::FillNonZero);
  ASSERT_FALSE(z.run({Edge({1, 0}, {1, 2}), Edge({2, 2}, {5, 0})}, 1, 1 + 0x1p-52));
  EXPECT_EQ(z.spans.size(), 1u);
}

TEST(RasterBand, NearlyEqualXIsOrderedExactly) {
  // Two edges about 1e-12 apart inside the band: the order comes from exact x.
  Sweep s(GeometryFillRule::FillNonZero);
  const rasterEdge a = Edge({1, 0}, {1 + 1e-12, 4});
  const rasterEdge b = Edge({1 + 1e-12, 4}, {1 + 2e-12, 0});
  ASSERT_FALSE(s.run({b, a}, 1, 3));
  EXPECT_LT(s.exact, 1000);
  ASSERT_FALSE(s.spans.empty());
  EXPECT_EQ(s.spans[0].leftStart, (Point{1, 0}));
  // Overlapping edges on one line with the strip between counted inside:
  // a span of zero width.
  Sweep o(GeometryFillRule::FillNonZero);
  ASSERT_FALSE(o.run({Edge({0, 0}, {0, 2}), Edge({0, 2}, {0, 0}), Edge({1, 0}, {1, 2}), Edge({1, 2}, {1, 0})}, 0,
                     2));
  bool zero = false;
  for (const auto& sp : o.spans) zero |= sp.l0 == sp.r0 && sp.l1 == sp.r1;
  EXPECT_TRUE(zero);
}

TEST(RasterBand, Budgets) {
  // Two edges, one region: each sub-band charges 1 + 2·(1 + 7) = 17.
  Sweep s(GeometryFillRule::FillEvenOdd, 33);
  EXPECT_EQ(s.run({Edge({0, 0}, {3, 3}), Edge({3, 0}, {0, 3})}, 0, 3).Text(),
            "resource limit exceeded: raster scan work");
  Sweep ok(GeometryFillRule::FillEvenOdd, 34);
  EXPECT_FALSE(ok.run({Edge({0, 0}, {3, 3}), Edge({3, 0}, {0, 3})}, 0, 3));
  // The crossing needs exact work.
  Sweep e(GeometryFillRule::FillEvenOdd);
  e.exact = 0;
  EXPECT_EQ(e.run({Edge({0, 0}, {3, 3}), Edge({3, 0}, {0, 3})}, 0, 3).Text(),
            "resource limit exceeded: raster exact arithmetic work");
  uint64_t counter = 5;
  EXPECT_FALSE(rasterSweepCharge(counter, 5, 10));
  EXPECT_EQ(counter, 10u);
  EXPECT_TRUE(rasterSweepCharge(counter, 1, 10));
  EXPECT_EQ(counter, 10u);
}

TEST(RasterBand, Intersections) {
  int64_t exact = 10;
  // The filter answers in doubles for an ordinary edge.
  auto x = rasterIntersection(0, 0, 10, 10, 2.5, exact);
  ASSERT_TRUE(x.ok());
  EXPECT_NEAR(*x, 2.5, 1e-14);  // the middle of a few-ulp enclosure
  EXPECT_EQ(exact, 10);
  // At a rational height the x is the exact value rounded.
  rasterBandPosition third{0, mpq_class(1, 3)};
  auto r = rasterBandIntersection(Edge({0, 0}, {3, 1}), third, exact);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 1.0);
  EXPECT_EQ(exact, 9);
  auto parallel = rasterCrossingY(Edge({0, 0}, {1, 1}), Edge({2, 0}, {3, 1}), exact);
  ASSERT_TRUE(parallel.ok());
  EXPECT_FALSE(parallel->has_value());
}

}  // namespace
}  // namespace tolvey
