// Coverage masks: the validation table, cell ownership on boundaries, fill
// rules and unions, exact decisions near edges, the y index; and 10,000
// random regions against an exact integer oracle in python.
#include "tolvey/render/raster/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/geometry_testing.h"

namespace tolvey {
namespace {

rasterRegion Polygon(std::vector<Point> pts, GeometryFillRule rule = GeometryFillRule::FillNonZero) {
  rasterRegion r;
  r.rule = rule;
  for (size_t i = 0; i < pts.size(); ++i) r.edges.push_back({pts[i], pts[(i + 1) % pts.size()]});
  return r;
}

rasterRegion Box(double x0, double y0, double x1, double y1, GeometryFillRule rule = GeometryFillRule::FillNonZero) {
  return Polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, rule);
}

platform::Error Cover(const std::vector<const rasterRegion*>& regions, rasterRect r, rasterMask& m,
                      uint64_t pixels = uint64_t{1} << 40, int64_t edges = int64_t{1} << 40,
                      uint64_t work = uint64_t{1} << 40) {
  rasterScratch scratch;
  return rasterRegionsCoverageBudget(regions, r.Min, r.Max, pixels, edges, work, m, &scratch);
}

// Rows of the mask as strings of '#' and '.'.
std::vector<std::string> Rows(const rasterMask& m) {
  std::vector<std::string> out;
  for (int64_t y = 0; y < m.Rect.dy(); ++y) {
    std::string s;
    for (int64_t x = 0; x < m.Rect.dx(); ++x) s += m.Pix[static_cast<size_t>(y * m.Stride + x)] ? '#' : '.';
    out.push_back(s);
  }
  return out;
}

TEST(RasterCoverage, ValidationTable) {
  const rasterRegion box = Box(0, 0, 1, 1);
  rasterRegion badRule = box;
  badRule.rule = static_cast<GeometryFillRule>(2);
  rasterRegion nan = box;
  nan.edges[1].end.X = std::nan("");
  std::vector<const rasterRegion*> many(1025, &box);
  std::vector<const rasterRegion*> limit(1024, &box);
  struct Case {
    const char* name;
    std::vector<const rasterRegion*> regions;
    rasterRect rect;
    int64_t edges;
    uint64_t pixels;
    const char* want;  // "" for success
  } cases[] = {
      {"empty list", {}, {{0, 0}, {4, 4}}, 100, 1 << 20, "invalid document: raster regions or bounds"},
      {"inverted", {&box}, {{4, 0}, {0, 4}}, 100, 1 << 20, "invalid document: raster regions or bounds"},
      {"negative edge budget", {&box}, {{0, 0}, {4, 4}}, -1, 1 << 20, "invalid document: raster regions or bounds"},
      {"1,024 regions", limit, {{0, 0}, {4, 4}}, 1 << 20, 1 << 20, ""},
      {"1,025 regions", many, {{0, 0}, {4, 4}}, 1 << 20, 1 << 20, "resource limit exceeded: raster region count"},
      {"fill rule", {&badRule}, {{0, 0}, {4, 4}}, 100, 1 << 20, "invalid document: raster fill rule"},
      {"edge budget", {&box, &box}, {{0, 0}, {4, 4}}, 7, 1 << 20, "resource limit exceeded: raster edge count"},
      {"edge budget exact", {&box, &box}, {{0, 0}, {4, 4}}, 8, 1 << 20, ""},
      {"coordinate range", {&box}, {{-(1 << 30) - 1, 0}, {0, 1}}, 100, 1 << 20,
       "resource limit exceeded: raster coordinate range"},
      {"width 2^20", {&box}, {{0, 0}, {1 << 20, 1}}, 100, 1 << 20, ""},
      {"width 2^20+1", {&box}, {{0, 0}, {(1 << 20) + 1, 1}}, 100, uint64_t{1} << 30,
       "resource limit exceeded: raster dimensions"},
      {"pixel budget", {&box}, {{0, 0}, {10, 10}}, 100, 99, "resource limit exceeded: raster dimensions"},
      {"pixel budget exact", {&box}, {{0, 0}, {10, 10}}, 100, 100, ""},
      {"non-finite edge", {&nan}, {{0, 0}, {4, 4}}, 100, 1 << 20, "invalid document: non-finite raster edge"},
  };
  for (const auto& c : cases) {
    rasterMask m;
    const platform::Error err = Cover(c.regions, c.rect, m, c.pixels, c.edges);
    EXPECT_EQ(err ? err.Text() : "", c.want) << c.name;
  }
}

TEST(RasterCoverage, OwnershipOnBoundaries) {
  struct Case {
    const char* name;
    rasterRegion region;
    std::vector<std::string> want;
  } cases[] = {
      // Corners on cell boundaries cover exactly the cells inside.
      {"aligned square", Box(1, 1, 3, 3), {"....", ".##.", ".##.", "...."}},
      // Left side through a column of centres covers it, right side does not.
      {"sides on centres", Box(0.5, 0, 2.5, 4), {"##..", "##..", "##..", "##.."}},
      // Top side on the centre line of row 2 counts, bottom on row 5 does not.
      {"rows 2.5 to 5.5", Box(0, 2.5, 1, 5.5), {"#...", "#...", "#..."}},
      // The same square traced the other way round.
      {"reversed", Polygon({{1, 1}, {1, 3}, {3, 3}, {3, 1}}), {"....", ".##.", ".##.", "...."}},
  };
  for (const auto& c : cases) {
    rasterMask m;
    rasterRect r{{0, 0}, {4, 4}};
    if (std::string(c.name) == "rows 2.5 to 5.5") r = {{0, 2}, {4, 5}};
    ASSERT_FALSE(Cover({&c.region}, r, m)) << c.name;
    EXPECT_EQ(Rows(m), c.want) << c.name;
  }
}

TEST(RasterCoverage, RulesUnionsAndOpenEdges) {
  // Two nested squares of the same orientation in one region.
  rasterRegion nested = Box(0, 0, 4, 4, GeometryFillRule::FillEvenOdd);
  const rasterRegion inner = Box(1, 1, 3, 3);
  nested.edges.insert(nested.edges.end(), inner.edges.begin(), inner.edges.end());
  rasterMask m;
  ASSERT_FALSE(Cover({&nested}, {{0, 0}, {4, 4}}, m));
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"####", "#..#", "#..#", "####"}));
  nested.rule = GeometryFillRule::FillNonZero;
  ASSERT_FALSE(Cover({&nested}, {{0, 0}, {4, 4}}, m));
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"####", "####", "####", "####"}));

  // Overlapping squares in two regions (one even-odd) give their union.
  const rasterRegion a = Box(0, 0, 3, 2, GeometryFillRule::FillEvenOdd), b = Box(2, 1, 4, 4);
  ASSERT_FALSE(Cover({&a, &b}, {{0, 0}, {4, 4}}, m));
  EXPECT_EQ(Rows(m), (std::vector<std::string>{"###.", "####", "..##", "..##"}));

  // One lone edge is not a closed region.
  rasterRegion lone;
  lone.edges.push_back({{1, 0}, {1, 4}});
  EXPECT_EQ(Cover({&lone}, {{0, 0}, {4, 4}}, m).Text(), "invalid document: raster edges are not closed");

  // Only horizontal edges, or an empty rectangle: all zero after validation.
  rasterRegion flat;
  flat.edges.push_back({{0, 1}, {4, 1}});
  ASSERT_FALSE(Cover({&flat}, {{0, 0}, {4, 4}}, m));
  EXPECT_EQ(m.Pix, std::vector<uint8_t>(16, 0));
  ASSERT_FALSE(Cover({&a}, {{0, 0}, {0, 4}}, m));
  EXPECT_TRUE(m.Pix.empty());
}

TEST(RasterCoverage, ScanWorkBudget) {
  const rasterRegion box = Box(0, 0, 8, 8);
  rasterMask m;
  // Mask area 64, plus (2·3 + 4)·4 input edges, plus 8 rows of
  // 2·(1 + 2·(3 + 1 + 5)).
  const uint64_t need = 64 + 40 + 8 * 38;
  EXPECT_FALSE(Cover({&box}, {{0, 0}, {8, 8}}, m, 1 << 20, 100, need));
  EXPECT_EQ(Cover({&box}, {{0, 0}, {8, 8}}, m, 1 << 20, 100, need - 1).Text(),
            "resource limit exceeded: raster scan work");
}

TEST(RasterPredicate, ExactNearEdges) {
  // 3·fl(1/3) rounds to 1 in doubles, so only the exact form tells that
  // the point lies left of the edge from (0, 0) to (1, 3).
  const Point a{0, 0}, b{1, 3}, p{1.0 / 3, 1};
  int64_t counter = 10;
  auto r = rasterAtOrRight(counter, a, b, p);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(counter, 9);
  counter = 0;
  EXPECT_EQ(errorOf(rasterAtOrRight(counter, a, b, p)).Text(), "resource limit exceeded: raster exact arithmetic work");
  EXPECT_EQ(counter, 0);
  std::atomic<int64_t> shared{1};
  ASSERT_TRUE(rasterAtOrRightAtomic(shared, a, b, p).ok());
  EXPECT_EQ(errorOf(rasterAtOrRightAtomic(shared, a, b, p)).Text(),
            "resource limit exceeded: raster exact arithmetic work");
  // A point exactly on the edge counts as right of it.
  counter = 10;
  auto on = rasterAtOrRight(counter, {0, 0}, {3, 3}, {1, 1});
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(*on);
}

TEST(RasterPredicate, FirstSample) {
  struct Case {
    int64_t origin, count;
    double v;
    int64_t want;
  } cases[] = {{0, 10, 0.5, 0}, {0, 10, 0.50001, 1}, {0, 10, 9.5, 9}, {0, 10, 9.6, 10}, {-5, 10, -4.5, 0},
               {-5, 10, -2.5, 2}, {0, 0, 3, 0},      {7, 4, 8.5, 1},   {0, 10, -1e300, 0}, {0, 10, 1e300, 10}};
  for (const auto& c : cases) EXPECT_EQ(rasterFirstSample(c.origin, c.count, c.v), c.want) << c.v;
}

TEST(RasterYIndex, PointsAgainstRegion) {
  EXPECT_EQ(buildRasterRegionYIndex({{{0, 1}, {4, 1}}}), nullptr);
  rasterRegion ring = Box(0, 0, 10, 10);
  const rasterRegion hole = Polygon({{3, 3}, {3, 7}, {7, 7}, {7, 3}});  // opposite turn
  ring.edges.insert(ring.edges.end(), hole.edges.begin(), hole.edges.end());
  const auto index = buildRasterRegionYIndex(ring.edges);
  ASSERT_NE(index, nullptr);
  int64_t counter = 100;
  struct Case {
    Point p;
    bool want;
  } cases[] = {{{1, 1}, true},  {{5, 5}, false}, {{0, 5}, true},   {{10, 5}, false}, {{5, 0}, true},
               {{5, 10}, false}, {{-1, 5}, false}, {{3, 5}, false}, {{7, 5}, true},   {{9.99, 9.99}, true}};
  for (const auto& c : cases) {
    auto r = rasterRegionYIndexContains(index.get(), GeometryFillRule::FillNonZero, c.p, counter);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.p.X << "," << c.p.Y;
  }
  // Even-odd with the hole turned the same way still has the hole.
  rasterRegion same = Box(0, 0, 10, 10);
  const rasterRegion inner = Box(3, 3, 7, 7);
  same.edges.insert(same.edges.end(), inner.edges.begin(), inner.edges.end());
  const auto sameIndex = buildRasterRegionYIndex(same.edges);
  std::atomic<int64_t> shared{100};
  auto r = rasterRegionYIndexContainsAtomic(sameIndex.get(), GeometryFillRule::FillEvenOdd, {5, 5}, shared);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  r = rasterRegionYIndexContainsAtomic(sameIndex.get(), GeometryFillRule::FillNonZero, {5, 5}, shared);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
}

// The oracle decides each crossing column with integers: coordinates are
// dyadic, so scaling by their common power-of-two denominator makes the
// comparison (centre − a.X)(b.Y − a.Y) >= (b.X − a.X)(y − a.Y) exact.
constexpr const char* kCoverageOracle = R"PY(
import sys
out = []
for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    x0, y0, w, h, rule = int(f[0]), int(f[1]), int(f[2]), int(f[3]), int(f[4])
    vals = [float.fromhex(t).as_integer_ratio() for t in f[5:]]
    D = 2
    for n, d in vals:
        if d > D:
            D = d
    c = [n * (D // d) for n, d in vals]
    edges = []
    for i in range(0, len(c), 4):
        ax, ay, bx, by = c[i:i + 4]
        if ay == by:
            continue
        if ay < by:
            edges.append((ax, ay, bx, by, 1))
        else:
            edges.append((bx, by, ax, ay, -1))
    rows = []
    for i in range(h):
        yc = (2 * (y0 + i) + 1) * D // 2
        xs = []
        for ax, ay, bx, by, dr in edges:
            if not (ay <= yc < by):
                continue
            # smallest k with (2(x0+k)+1)·D/2 − ax)(by − ay) >= (bx − ax)(yc − ay)
            dy = by - ay
            num = 2 * (ax * dy + (bx - ax) * (yc - ay)) - (2 * x0 + 1) * D * dy
            den = 2 * D * dy
            k = -((-num) // den)
            k = max(0, min(w, k))
            xs.append((k, dr))
        xs.sort()
        row = bytearray(w)
        wind = 0
        cur = 0
        j = 0
        while j < len(xs):
            k = xs[j][0]
            if wind != 0 and cur < k:
                row[cur:k] = b'\x01' * (k - cur)
            while j < len(xs) and xs[j][0] == k:
                wind = wind + xs[j][1] if rule == 1 else wind ^ 1
                j += 1
            cur = k
        rows.append(''.join('1' if v else '0' for v in row))
    out.append(''.join(rows))
sys.stdout.write('\n'.join(out) + '\n')
)PY";

TEST(RasterCoverage, RandomRegionsAgainstFractions) {
  if (testing::PythonInterpreter().empty()) GTEST_SKIP() << "python3 is not installed";
  std::mt19937_64 rng(20261217);
  auto coord = [&](int64_t origin) {
    const int64_t cell = origin - 3 + static_cast<int64_t>(rng() % 22);
    switch (rng() % 6) {
      case 0:  // a cell centre
        return static_cast<double>(cell) + 0.5;
      case 1:  // a cell boundary
        return static_cast<double>(cell);
      case 2:  // one step beside a centre
        return std::nextafter(static_cast<double>(cell) + 0.5, (rng() & 1) ? 1e9 : -1e9);
      default:
        return static_cast<double>(cell) + std::uniform_real_distribution<double>(0, 1)(rng);
    }
  };
  constexpr int kRegions = 10000;
  struct Item {
    rasterRegion region;
    rasterRect rect;
  };
  std::vector<Item> items(kRegions);
  std::ostringstream in;
  for (auto& it : items) {
    const int64_t ox = static_cast<int64_t>(rng() % 7) - 3, oy = static_cast<int64_t>(rng() % 7) - 3;
    it.rect = {{ox, oy}, {ox + 16, oy + 16}};
    it.region.rule = (rng() & 1) ? GeometryFillRule::FillNonZero : GeometryFillRule::FillEvenOdd;
    const int contours = 1 + static_cast<int>(rng() % 2);
    for (int c = 0; c < contours; ++c) {
      const int n = 3 + static_cast<int>(rng() % 6);
      std::vector<Point> pts;
      for (int k = 0; k < n; ++k) {
        // Sometimes reuse a coordinate so that edges run vertical or
        // horizontal, or pass through a previous point.
        Point p{coord(ox), coord(oy)};
        if (!pts.empty() && rng() % 5 == 0) p.X = pts.back().X;
        if (!pts.empty() && rng() % 7 == 0) p.Y = pts.back().Y;
        pts.push_back(p);
      }
      for (int k = 0; k < n; ++k) {
        const Point a = pts[static_cast<size_t>(k)], b = pts[static_cast<size_t>((k + 1) % n)];
        if (a == b) continue;
        it.region.edges.push_back({a, b});
      }
    }
    in << ox << ' ' << oy << " 16 16 " << static_cast<int>(it.region.rule);
    for (const auto& e : it.region.edges) {
      in << ' ' << testing::HexDouble(e.start.X) << ' ' << testing::HexDouble(e.start.Y) << ' '
         << testing::HexDouble(e.end.X) << ' ' << testing::HexDouble(e.end.Y);
    }
    in << '\n';
  }
  std::string why;
  const auto out = testing::RunPython(kCoverageOracle, in.str(), &why);
  ASSERT_TRUE(out.has_value()) << why;
  std::istringstream lines(*out);
  rasterScratch scratch;
  rasterMask m;
  int mismatches = 0;
  for (int i = 0; i < kRegions; ++i) {
    std::string want;
    ASSERT_TRUE(std::getline(lines, want)) << "oracle gave fewer lines";
    const rasterRegion* r = &items[static_cast<size_t>(i)].region;
    const rasterRect rect = items[static_cast<size_t>(i)].rect;
    ASSERT_FALSE(rasterRegionsCoverageBudget({&r, 1}, rect.Min, rect.Max, 1 << 20, 1 << 20, uint64_t{1} << 40, m,
                                             &scratch))
        << "region " << i;
    std::string got;
    for (uint8_t v : m.Pix) got += v ? '1' : '0';
    if (got != want && ++mismatches <= 3) ADD_FAILURE() << "region " << i << "\n got " << got << "\nwant " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tolvey
