#include "tolvey/render/raster/raster.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"

namespace tolvey {

namespace {

constexpr int64_t kCoordLimit = int64_t{1} << 30;
constexpr int64_t kSideLimit = int64_t{1} << 20;

platform::Error limitError(std::string_view detail) {
  return platform::WrapDetail(ErrResourceLimitExceeded(), detail);
}
platform::Error invalidError(std::string_view detail) { return platform::WrapDetail(ErrInvalidDocument(), detail); }

const platform::Error& errExactWork() {
  static const platform::Error e = limitError("raster exact arithmetic work");
  return e;
}
const platform::Error& errNotClosed() {
  static const platform::Error e = invalidError("raster edges are not closed");
  return e;
}

int64_t floorLog2(uint64_t v) { return v == 0 ? 0 : 63 - std::countl_zero(v); }

uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t satMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

// The exact form of the predicate: (b.X − a.X)(p.Y − a.Y) <= (p.X − a.X)(b.Y − a.Y).
bool exactAtOrRight(Point a, Point b, Point p) {
  const mpq_class ax(a.X), ay(a.Y), bx(b.X), by(b.Y), px(p.X), py(p.Y);
  return (bx - ax) * (py - ay) <= (px - ax) * (by - ay);
}

// Decides in doubles when the error bound allows: 1 on/right, 0 left, −1
// undecided.
int fastAtOrRight(Point a, Point b, Point p) {
  if (p.X >= std::max(a.X, b.X)) return 1;
  if (p.X < std::min(a.X, b.X)) return 0;
  const double u = (p.Y - a.Y) * (b.X - a.X);
  const double v = (b.Y - a.Y) * (p.X - a.X);
  const double d = u - v;
  const double bound = 0x1p-1070 + 0x1p-49 * (std::fabs(u) + std::fabs(v));
  if (std::isfinite(u) && std::isfinite(v) && std::isfinite(d) && std::isfinite(bound) && std::fabs(d) > bound) {
    return d < 0 ? 1 : 0;
  }
  return -1;
}

template <class Counter>
platform::Error chargeExact(Counter& counter);
template <>
platform::Error chargeExact<int64_t>(int64_t& counter) {
  return rasterExactCharge(counter);
}
template <>
platform::Error chargeExact<std::atomic<int64_t>>(std::atomic<int64_t>& counter) {
  return rasterExactChargeAtomic(counter);
}

// −1 with *err set on failure.
template <class Counter>
int atOrRight(Counter& counter, Point a, Point b, Point p, platform::Error* err) {
  const int fast = fastAtOrRight(a, b, p);
  if (fast >= 0) return fast;
  if (auto e = chargeExact(counter)) {
    *err = std::move(e);
    return -1;
  }
  return exactAtOrRight(a, b, p) ? 1 : 0;
}

template <class T, class Less>
void sortSmall(std::vector<T>& v, size_t n, Less less) {
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      T x = v[i];
      size_t j = i;
      while (j > 0 && less(x, v[j - 1])) {
        v[j] = v[j - 1];
        --j;
      }
      v[j] = x;
    }
    return;
  }
  std::sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), less);
}

// The crossing column of one edge (s.Y < e.Y) at row centre y.
platform::Result<int64_t> edgeCol(int64_t& counter, Point s, Point e, double y, int64_t x0, int64_t W) {
  if (s.X == e.X) return rasterFirstSample(x0, W, s.X);
  if (W <= 0) return int64_t{0};
  const double first = static_cast<double>(x0) + 0.5;
  if (first >= std::max(s.X, e.X)) return int64_t{0};
  if (std::min(s.X, e.X) > static_cast<double>(x0 + W - 1) + 0.5) return W;
  platform::Error err;
  auto T = [&](int64_t j) { return atOrRight(counter, s, e, Point{static_cast<double>(x0 + j) + 0.5, y}, &err); };
  int64_t lo = 0, hi = W;
  const double dx = e.X - s.X, dy = e.Y - s.Y;
  bool searched = false;
  if (dy > 0 && std::isfinite(dx) && std::isfinite(dy)) {
    const double x = s.X + (y - s.Y) * (dx / dy);
    if (std::isfinite(x)) {
      const double gd = std::ceil(x - 0.5 - static_cast<double>(x0));
      if (gd >= 0 && gd <= static_cast<double>(W)) {
        const int64_t g = static_cast<int64_t>(gd);
        int tg = 1;
        if (g != W) {
          tg = T(g);
          if (tg < 0) return err;
        }
        if (tg == 1) {
          if (g == 0) return int64_t{0};
          const int tp = T(g - 1);
          if (tp < 0) return err;
          if (tp == 0) return g;
          lo = 0;
          hi = g - 1;
        } else {
          if (g + 1 == W) return W;
          const int tn = T(g + 1);
          if (tn < 0) return err;
          if (tn == 1) return g + 1;
          lo = g + 2;
          hi = W;
        }
        searched = true;
      }
    }
  }
  if (!searched) {
    lo = 0;
    hi = W;
  }
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const int t = T(mid);
    if (t < 0) return err;
    if (t == 1) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

}  // namespace

platform::Error rasterExactCharge(int64_t& counter) {
  if (counter <= 0) return errExactWork();
  --counter;
  return {};
}

platform::Error rasterExactChargeAtomic(std::atomic<int64_t>& counter) {
  int64_t c = counter.load(std::memory_order_relaxed);
  while (true) {
    if (c <= 0) return errExactWork();
    if (counter.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) return {};
  }
}

platform::Result<bool> rasterAtOrRight(int64_t& counter, Point a, Point b, Point p) {
  platform::Error err;
  const int r = atOrRight(counter, a, b, p, &err);
  if (r < 0) return err;
  return r == 1;
}

platform::Result<bool> rasterAtOrRightAtomic(std::atomic<int64_t>& counter, Point a, Point b, Point p) {
  platform::Error err;
  const int r = atOrRight(counter, a, b, p, &err);
  if (r < 0) return err;
  return r == 1;
}

int64_t rasterFirstSample(int64_t origin, int64_t count, double v) {
  auto centre = [origin](int64_t i) { return static_cast<double>(origin + i) + 0.5; };
  if (count <= 0 || v <= centre(0)) return 0;
  if (v > centre(count - 1)) return count;
  const double g = std::ceil(v - 0.5 - static_cast<double>(origin));
  int64_t i = 0;
  if (g >= static_cast<double>(count)) {
    i = count;
  } else if (g > 0) {
    i = static_cast<int64_t>(g);
  }
  while (i > 0 && centre(i - 1) >= v) --i;
  while (i < count && v > centre(i)) ++i;
  return i;
}

platform::Result<int64_t> rasterAliasedEdgeCol(int64_t& counter, Point s, Point e, double y, int64_t x0,
                                               int64_t width) {
  return edgeCol(counter, s, e, y, x0, width);
}

platform::Error rasterRegionsCoverageBudget(std::span<const rasterRegion* const> regions, rasterPoint min,
                                            rasterPoint max, uint64_t pixelBudget, int64_t edgeBudget,
                                            uint64_t workBudget, rasterMask& mask, rasterScratch* scratch) {
  if (regions.empty() || max.X < min.X || max.Y < min.Y || edgeBudget < 0) {
    return invalidError("raster regions or bounds");
  }
  if (regions.size() > kRasterMaxRegions) return limitError("raster region count");
  int64_t totalEdges = 0;
  for (const rasterRegion* r : regions) {
    if (r->rule != GeometryFillRule::FillEvenOdd && r->rule != GeometryFillRule::FillNonZero) {
      return invalidError("raster fill rule");
    }
    const int64_t n = static_cast<int64_t>(r->edges.size());
    if (n > edgeBudget - totalEdges) return limitError("raster edge count");
    totalEdges += n;
  }
  if (min.X < -kCoordLimit || min.Y < -kCoordLimit || max.X > kCoordLimit || max.Y > kCoordLimit) {
    return limitError("raster coordinate range");
  }
  const int64_t width = max.X - min.X, height = max.Y - min.Y;
  if (width > kSideLimit || height > kSideLimit ||
      (width > 0 && pixelBudget / static_cast<uint64_t>(width) < static_cast<uint64_t>(height))) {
    return limitError("raster dimensions");
  }

  rasterScratch local;
  rasterScratch& sc = scratch ? *scratch : local;
  auto& prepared = sc.prepared;
  prepared.clear();
  if (prepared.capacity() < static_cast<size_t>(totalEdges)) prepared.reserve(static_cast<size_t>(totalEdges));
  for (size_t k = 0; k < regions.size(); ++k) {
    for (const geometryEdge& g : regions[k]->edges) {
      if (!std::isfinite(g.start.X) || !std::isfinite(g.start.Y) || !std::isfinite(g.end.X) ||
          !std::isfinite(g.end.Y)) {
        return invalidError("non-finite raster edge");
      }
      if (g.start.Y == g.end.Y) continue;
      rasterEdge e;
      if (g.start.Y < g.end.Y) {
        e.start = g.start;
        e.end = g.end;
        e.direction = 1;
      } else {
        e.start = g.end;
        e.end = g.start;
        e.direction = -1;
      }
      const double lo = std::max(e.start.Y, static_cast<double>(min.Y));
      const double hi = std::min(e.end.Y, static_cast<double>(max.Y));
      if (lo >= hi) continue;
      e.first = rasterFirstSample(min.Y, height, lo);
      e.last = rasterFirstSample(min.Y, height, hi);
      if (e.first >= e.last) continue;
      e.region = static_cast<int32_t>(k);
      prepared.push_back(e);
    }
  }

  const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
  mask.Pix.assign(cells, 0);
  mask.Stride = width;
  mask.Rect = rasterRect{min, max};
  if (width == 0 || height == 0 || prepared.empty()) return {};

  const size_t n = prepared.size();
  sortSmall(prepared, n, [](const rasterEdge& a, const rasterEdge& b) { return a.first < b.first; });

  uint64_t work = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  work = satAdd(work, satMul(static_cast<uint64_t>(2 * floorLog2(static_cast<uint64_t>(height)) + 4),
                             static_cast<uint64_t>(totalEdges)));
  if (work > workBudget) return limitError("raster scan work");

  auto& active = sc.active;
  active.clear();
  if (active.capacity() < n) active.reserve(n);
  auto& crossings = sc.aliased;
  crossings.clear();
  if (crossings.capacity() < n) crossings.reserve(n);
  auto& winding = sc.winding;
  winding.assign(regions.size(), 0);

  const uint64_t regionCount = regions.size();
  const int64_t logW = floorLog2(static_cast<uint64_t>(width));
  int64_t exact = kRasterExactWork;
  size_t next = 0;
  int64_t i = 0;
  while (i < height) {
    size_t keep = 0;
    for (size_t j = 0; j < active.size(); ++j) {
      if (active[j].last > i) active[keep++] = active[j];
    }
    active.resize(keep);
    while (next < n && prepared[next].first <= i) active.push_back(prepared[next++]);
    if (active.empty()) {
      const int64_t v = next < n ? std::min(prepared[next].first, height) : height;
      work = satAdd(work, satMul(2 * regionCount, static_cast<uint64_t>(v - i)));
      if (work > workBudget) return limitError("raster scan work");
      i = v;
      continue;
    }
    const uint64_t na = active.size();
    work = satAdd(work, satMul(2, satAdd(regionCount, satMul(na, static_cast<uint64_t>(
                                                                     logW + floorLog2(na) + 5)))));
    if (work > workBudget) return limitError("raster scan work");

    // One row.
    const double y = static_cast<double>(min.Y + i) + 0.5;
    crossings.clear();
    for (const rasterEdge& e : active) {
      if (!(e.start.Y <= y && y < e.end.Y)) continue;
      auto col = edgeCol(exact, e.start, e.end, y, min.X, width);
      if (!col.ok()) return col.error();
      crossings.push_back(rasterAliasedCrossing{*col, e.direction, e.region});
    }
    const size_t nc = crossings.size();
    if (nc == 2) {
      if (crossings[1].col < crossings[0].col) std::swap(crossings[0], crossings[1]);
    } else {
      sortSmall(crossings, nc,
                [](const rasterAliasedCrossing& a, const rasterAliasedCrossing& b) { return a.col < b.col; });
    }
    uint8_t* row = mask.Pix.data() + static_cast<size_t>(i) * static_cast<size_t>(width);
    int64_t c = 0;
    if (regionCount == 1) {
      int64_t w = 0;
      const bool nonzero = regions[0]->rule == GeometryFillRule::FillNonZero;
      size_t j = 0;
      while (j < nc) {
        const int64_t k = crossings[j].col;
        if (w != 0 && c < k) std::memset(row + c, 255, static_cast<size_t>(k - c));
        for (; j < nc && crossings[j].col == k; ++j) {
          if (nonzero) {
            w += crossings[j].direction;
          } else {
            w ^= 1;
          }
        }
        c = k;
      }
      if (w != 0) return errNotClosed();
    } else {
      std::fill(winding.begin(), winding.end(), 0);
      int64_t inside = 0;
      size_t j = 0;
      while (j < nc) {
        const int64_t k = crossings[j].col;
        if (inside >= 1 && c < k) std::memset(row + c, 255, static_cast<size_t>(k - c));
        for (; j < nc && crossings[j].col == k; ++j) {
          const int32_t r = crossings[j].region;
          int64_t& w = winding[static_cast<size_t>(r)];
          const bool was = w != 0;
          if (regions[static_cast<size_t>(r)]->rule == GeometryFillRule::FillNonZero) {
            w += crossings[j].direction;
          } else {
            w ^= 1;
          }
          const bool is = w != 0;
          if (!was && is) ++inside;
          if (was && !is) --inside;
        }
        c = k;
      }
      if (inside != 0) return errNotClosed();
    }
    ++i;
  }
  return {};
}

namespace {

template <class Counter>
platform::Result<bool> yIndexContains(const rasterRegionYIndex* index, GeometryFillRule rule, Point p,
                                      Counter& counter) {
  if (index == nullptr || index->edges.empty()) return false;
  if (!(p.Y >= index->minY) || p.Y >= index->maxY || p.X < index->minX) return false;
  const auto& edges = index->edges;
  // The last edge with a.Y <= y.
  size_t lo = 0, hi = edges.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (edges[mid].a.Y <= p.Y) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  int64_t w = 0;
  platform::Error err;
  for (size_t i = lo; i-- > 0;) {
    if (index->prefixMaxY[i] <= p.Y) break;
    const rasterRegionYEdge& e = edges[i];
    if (!(p.Y < e.b.Y) || p.X < e.minX) continue;
    bool counts = p.X >= e.maxX;
    if (!counts) {
      const int r = atOrRight(counter, e.a, e.b, p, &err);
      if (r < 0) return err;
      counts = r == 1;
    }
    if (!counts) continue;
    if (rule == GeometryFillRule::FillNonZero) {
      w += e.direction;
    } else {
      w ^= 1;
    }
  }
  return w != 0;
}

}  // namespace

std::shared_ptr<const rasterRegionYIndex> buildRasterRegionYIndex(const std::vector<geometryEdge>& edges) {
  auto index = std::make_shared<rasterRegionYIndex>();
  index->minX = std::numeric_limits<double>::infinity();
  index->minY = std::numeric_limits<double>::infinity();
  index->maxY = -std::numeric_limits<double>::infinity();
  for (const geometryEdge& g : edges) {
    if (g.start.Y == g.end.Y) continue;
    rasterRegionYEdge e;
    if (g.start.Y < g.end.Y) {
      e.a = g.start;
      e.b = g.end;
      e.direction = 1;
    } else {
      e.a = g.end;
      e.b = g.start;
      e.direction = -1;
    }
    e.minX = std::min(e.a.X, e.b.X);
    e.maxX = std::max(e.a.X, e.b.X);
    index->minY = std::min(index->minY, e.a.Y);
    index->maxY = std::max(index->maxY, e.b.Y);
    index->minX = std::min(index->minX, e.minX);
    index->edges.push_back(e);
  }
  if (index->edges.empty()) return nullptr;
  // NaN first: a total order, so the sort is well defined on any input.
  std::sort(index->edges.begin(), index->edges.end(), [](const rasterRegionYEdge& x, const rasterRegionYEdge& y) {
    const bool xn = std::isnan(x.a.Y), yn = std::isnan(y.a.Y);
    if (xn || yn) return xn && !yn;
    return x.a.Y < y.a.Y;
  });
  index->prefixMaxY.resize(index->edges.size());
  double m = index->edges[0].b.Y;
  for (size_t i = 0; i < index->edges.size(); ++i) {
    m = std::max(m, index->edges[i].b.Y);
    index->prefixMaxY[i] = m;
  }
  return index;
}

platform::Result<bool> rasterRegionYIndexContains(const rasterRegionYIndex* index, GeometryFillRule rule, Point p,
                                                  int64_t& counter) {
  return yIndexContains(index, rule, p, counter);
}

platform::Result<bool> rasterRegionYIndexContainsAtomic(const rasterRegionYIndex* index, GeometryFillRule rule,
                                                        Point p, std::atomic<int64_t>& counter) {
  return yIndexContains(index, rule, p, counter);
}

}  // namespace tolvey
