// The region coverage rasteriser: lists of closed straight-edge regions with
// a fill rule become a binary coverage mask over a rectangle of a grid,
// each cell inside exactly when its centre is. Every left/right decision of
// a centre against an edge is exact: doubles decide when an error bound
// proves the sign, rationals otherwise, each fallback charged to an
// exact-work counter. Also the exact point-against-edge tests and the
// y-sorted edge index that single-point clip tests use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

// An integer point and a half-open integer rectangle [Min, Max) of a grid.
struct rasterPoint {
  int64_t X = 0;
  int64_t Y = 0;
  bool operator==(const rasterPoint&) const = default;
};
struct rasterRect {
  rasterPoint Min;
  rasterPoint Max;

  int64_t dx() const { return Max.X - Min.X; }
  int64_t dy() const { return Max.Y - Min.Y; }
  bool empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  // The overlap; the zero rectangle when there is none.
  rasterRect intersect(const rasterRect& o) const {
    rasterRect r{{Min.X > o.Min.X ? Min.X : o.Min.X, Min.Y > o.Min.Y ? Min.Y : o.Min.Y},
                 {Max.X < o.Max.X ? Max.X : o.Max.X, Max.Y < o.Max.Y ? Max.Y : o.Max.Y}};
    return r.empty() ? rasterRect{} : r;
  }
  // The smallest rectangle holding both; an empty side is ignored.
  rasterRect unite(const rasterRect& o) const {
    if (o.empty()) return *this;
    if (empty()) return o;
    return rasterRect{{Min.X < o.Min.X ? Min.X : o.Min.X, Min.Y < o.Min.Y ? Min.Y : o.Min.Y},
                      {Max.X > o.Max.X ? Max.X : o.Max.X, Max.Y > o.Max.Y ? Max.Y : o.Max.Y}};
  }
  bool overlaps(const rasterRect& o) const {
    return Min.X < o.Max.X && o.Min.X < Max.X && Min.Y < o.Max.Y && o.Min.Y < Max.Y && !empty() && !o.empty();
  }
  bool operator==(const rasterRect&) const = default;
};

// An 8-bit coverage mask: Pix[(y − Rect.Min.Y)·Stride + (x − Rect.Min.X)].
// Cells are 0 (outside) or 255 (inside).
struct rasterMask {
  std::vector<uint8_t> Pix;
  int64_t Stride = 0;
  rasterRect Rect;

  uint8_t at(int64_t x, int64_t y) const {
    return Pix[static_cast<size_t>((y - Rect.Min.Y) * Stride + (x - Rect.Min.X))];
  }
};

// One input region: closed contours of directed edges under a fill rule.
struct rasterRegion {
  std::vector<geometryEdge> edges;
  GeometryFillRule rule = GeometryFillRule::FillEvenOdd;
};

// One prepared edge: start.Y < end.Y; it crosses the rows first <= i < last.
struct rasterEdge {
  Point start;
  Point end;
  int64_t first = 0;
  int64_t last = 0;
  int32_t direction = 0;  // +1 when the source runs towards larger y
  int32_t region = 0;
};

// One crossing of a row: the first cell whose centre is on or right of it.
struct rasterAliasedCrossing {
  int64_t col = 0;
  int32_t direction = 0;
  int32_t region = 0;
};

// Working lists of one worker, reused from call to call (capacities only grow).
struct rasterScratch {
  std::vector<rasterEdge> prepared;
  std::vector<rasterEdge> active;
  std::vector<rasterAliasedCrossing> aliased;
  std::vector<int64_t> winding;
};

// The exact evaluations one coverage call may make.
inline constexpr int64_t kRasterExactWork = 65536;
// The most regions one coverage call takes.
inline constexpr size_t kRasterMaxRegions = 1024;

// Coverage of the union of `regions` over the grid rectangle [min, max):
// a cell is 255 when its centre lies inside at least one region under that
// region's rule. The mask's storage is reused when large enough; `scratch`
// may be null (fresh lists are made). After a failure the mask holds
// unspecified contents.
[[nodiscard]] platform::Error rasterRegionsCoverageBudget(std::span<const rasterRegion* const> regions,
                                                          rasterPoint min, rasterPoint max, uint64_t pixelBudget,
                                                          int64_t edgeBudget, uint64_t workBudget, rasterMask& dst,
                                                          rasterScratch* scratch);

// Takes one unit from a plain exact-work counter; fails when none is left.
[[nodiscard]] platform::Error rasterExactCharge(int64_t& counter);
[[nodiscard]] platform::Error rasterExactChargeAtomic(std::atomic<int64_t>& counter);

// For the edge a→b (a.Y < b.Y) and a point whose y lies in [a.Y, b.Y):
// whether the point lies on the edge or right of it.
platform::Result<bool> rasterAtOrRight(int64_t& counter, Point a, Point b, Point p);
platform::Result<bool> rasterAtOrRightAtomic(std::atomic<int64_t>& counter, Point a, Point b, Point p);

// The index of the first of `count` centres origin + i + 0.5 that is >= v;
// count when none is.
int64_t rasterFirstSample(int64_t origin, int64_t count, double v);

// A y-sorted index of one region's non-horizontal edges, for testing single
// points against the region. Immutable once built.
struct rasterRegionYEdge {
  Point a;  // the end with the smaller y
  Point b;
  double minX = 0;
  double maxX = 0;
  int32_t direction = 0;
};
struct rasterRegionYIndex {
  double minX = 0;
  double minY = 0;
  double maxY = 0;
  std::vector<rasterRegionYEdge> edges;  // by a.Y ascending
  std::vector<double> prefixMaxY;        // largest b.Y among edges 0..i
};
// Null when the list has no non-horizontal edge.
std::shared_ptr<const rasterRegionYIndex> buildRasterRegionYIndex(const std::vector<geometryEdge>& edges);
// Whether (x, y) lies inside the indexed region under the rule (a null
// index holds no point).
platform::Result<bool> rasterRegionYIndexContains(const rasterRegionYIndex* index, GeometryFillRule rule, Point p,
                                                  int64_t& counter);
platform::Result<bool> rasterRegionYIndexContainsAtomic(const rasterRegionYIndex* index, GeometryFillRule rule,
                                                        Point p, std::atomic<int64_t>& counter);

// Internal steps, exposed for tests: the crossing column of one edge on the
// row at centre y over the cells x0 + k + 0.5, k in [0, width).
platform::Result<int64_t> rasterAliasedEdgeCol(int64_t& counter, Point s, Point e, double y, int64_t x0,
                                               int64_t width);

}  // namespace tolvey
