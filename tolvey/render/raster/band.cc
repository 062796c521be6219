#include "tolvey/render/raster/band.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/interval.h"

namespace tolvey {

namespace {

// Doubles in a total order with NaN first: −1, 0, +1.
int compareDoubles(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool identical(const rasterEdge& a, const rasterEdge& b) { return a.start == b.start && a.end == b.end; }

bool vertical(const rasterEdge& e) { return e.start.X == e.end.X; }

// The distance from x to the next larger double.
double spacing(double x) { return geometryNextUp(x) - x; }

int64_t floorLog2(uint64_t v) { return v == 0 ? 0 : 63 - std::countl_zero(v); }

uint64_t satAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t satMul(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

mpq_class exactOfPosition(const rasterBandPosition& p) { return p.exact ? *p.exact : mpq_class(p.value); }

}  // namespace

int rasterBandPosition::compare(const rasterBandPosition& o) const {
  if (!exact && !o.exact) return compareDoubles(value, o.value);
  if (!exact && !std::isfinite(value)) return std::isnan(value) ? -1 : (value < 0 ? -1 : 1);
  if (!o.exact && !std::isfinite(o.value)) return std::isnan(o.value) ? 1 : (o.value < 0 ? 1 : -1);
  const int c = cmp(exactOfPosition(*this), exactOfPosition(o));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

double rasterBandPosition::distance(const rasterBandPosition& o) const {
  if (!exact && !o.exact) return value - o.value;
  if ((!exact && !std::isfinite(value)) || (!o.exact && !std::isfinite(o.value))) {
    return toDouble() - o.toDouble();
  }
  return nearestDouble(exactOfPosition(*this) - exactOfPosition(o));
}

double rasterBandPosition::toDouble() const { return exact ? nearestDouble(*exact) : value; }

platform::Error rasterSweepCharge(uint64_t& counter, uint64_t amount, uint64_t budget) {
  if (budget >= counter && budget - counter >= amount) {
    counter += amount;
    return {};
  }
  return platform::WrapDetail(ErrResourceLimitExceeded(), "raster scan work");
}

mpq_class rasterRationalIntersection(const rasterEdge& e, const mpq_class& y) {
  const mpq_class x0(e.start.X), y0(e.start.Y), x1(e.end.X), y1(e.end.Y);
  return x0 + (x1 - x0) * (y - y0) / (y1 - y0);
}

platform::Result<mpq_class> rasterExactIntersection(const rasterEdge& e, const mpq_class& y, int64_t& exact) {
  if (auto err = rasterExactCharge(exact)) return err;
  return rasterRationalIntersection(e, y);
}

platform::Result<double> rasterBandExactFloat(const rasterEdge& e, const rasterBandPosition& y, int64_t& exact) {
  if (auto err = rasterExactCharge(exact)) return err;
  return nearestDouble(rasterRationalIntersection(e, exactOfPosition(y)));
}

platform::Result<double> rasterIntersection(double x0, double y0, double x1, double y1, double y, int64_t& exact) {
  if (x0 == x1 || y == y0) return x0;
  const double dy = y1 - y0, d = y - y0, dx = x1 - x0;
  if (std::isfinite(dy) && std::isfinite(d) && std::isfinite(dx)) {
    const double dyLo = geometryNextDown(dy), dyHi = geometryNextUp(dy);
    if (dyLo > 0) {
      double tLo = geometryNextDown(std::max(geometryNextDown(d), 0.0) / dyHi);
      tLo = std::max(tLo, 0.0);
      double tHi = geometryNextUp(geometryNextUp(d) / dyLo);
      tHi = std::min(tHi, 1.0);
      const double dxLo = geometryNextDown(dx), dxHi = geometryNextUp(dx);
      const double p1 = tLo * dxLo, p2 = tLo * dxHi, p3 = tHi * dxLo, p4 = tHi * dxHi;
      const double pMin = std::min(std::min(p1, p2), std::min(p3, p4));
      const double pMax = std::max(std::max(p1, p2), std::max(p3, p4));
      const double lo = geometryNextDown(geometryNextDown(pMin) + x0);
      const double hi = geometryNextUp(geometryNextUp(pMax) + x0);
      const double u = std::max(spacing(lo), spacing(hi));
      if (std::isfinite(lo) && std::isfinite(hi) && std::isfinite(u) && hi - lo <= std::max(16 * u, 1e-9)) {
        return lo + 0.5 * (hi - lo);
      }
    }
  }
  if (auto err = rasterExactCharge(exact)) return err;
  const mpq_class qx0(x0), qy0(y0), qx1(x1), qy1(y1), qy(y);
  return nearestDouble(qx0 + (qx1 - qx0) * (qy - qy0) / (qy1 - qy0));
}

platform::Result<double> rasterBandIntersection(const rasterEdge& e, const rasterBandPosition& y, int64_t& exact) {
  if (vertical(e)) return e.start.X;
  if (y.exact) return rasterBandExactFloat(e, y, exact);
  if (y.value != e.end.Y) return rasterIntersection(e.start.X, e.start.Y, e.end.X, e.end.Y, y.value, exact);
  return e.end.X;
}

platform::Result<int> rasterBandCompareAt(const rasterEdge& a, const rasterEdge& b, const rasterBandPosition& y,
                                          double xa, double xb, int64_t& exact) {
  if (identical(a, b)) return 0;
  const bool ea = vertical(a) || (!y.exact && (y.value == a.start.Y || y.value == a.end.Y));
  const bool eb = vertical(b) || (!y.exact && (y.value == b.start.Y || y.value == b.end.Y));
  if (ea && eb) return compareDoubles(xa, xb);
  const double u = std::max(spacing(xa), spacing(xb));
  if (std::fabs(xa - xb) > std::max(64 * u, 2e-9)) return compareDoubles(xa, xb);
  const mpq_class qy = exactOfPosition(y);
  auto qa = rasterExactIntersection(a, qy, exact);
  if (!qa.ok()) return qa.error();
  auto qb = rasterExactIntersection(b, qy, exact);
  if (!qb.ok()) return qb.error();
  const int c = cmp(*qa, *qb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

platform::Result<int> rasterBandCompare(const rasterBandEdge& a, const rasterBandEdge& b,
                                        const rasterBandPosition& p, const rasterBandPosition& y1, int64_t& exact) {
  if (identical(a.edge, b.edge)) return 0;
  auto c = rasterBandCompareAt(a.edge, b.edge, p, a.lo, b.lo, exact);
  if (!c.ok() || *c != 0) return c;
  c = rasterBandCompareAt(a.edge, b.edge, y1, a.hi, b.hi, exact);
  if (!c.ok() || *c != 0) return c;
  const double ka[4] = {a.edge.start.X, a.edge.start.Y, a.edge.end.X, a.edge.end.Y};
  const double kb[4] = {b.edge.start.X, b.edge.start.Y, b.edge.end.X, b.edge.end.Y};
  for (int i = 0; i < 4; ++i) {
    const int r = compareDoubles(ka[i], kb[i]);
    if (r != 0) return r;
  }
  return 0;
}

platform::Result<std::optional<mpq_class>> rasterCrossingY(const rasterEdge& a, const rasterEdge& b, int64_t& exact) {
  if (auto err = rasterExactCharge(exact)) return err;
  const mpq_class ax0(a.start.X), ay0(a.start.Y), ax1(a.end.X), ay1(a.end.Y);
  const mpq_class bx0(b.start.X), by0(b.start.Y), bx1(b.end.X), by1(b.end.Y);
  const mpq_class sa = (ax1 - ax0) / (ay1 - ay0);
  const mpq_class sb = (bx1 - bx0) / (by1 - by0);
  if (sa == sb) return std::optional<mpq_class>();
  return std::optional<mpq_class>(mpq_class((bx0 - ax0 + sa * ay0 - sb * by0) / (sa - sb)));
}

namespace {

// A bottom-up merge sort: memory-safe whatever the comparison answers,
// which matters once a failed comparison switches the order used.
template <class Less>
void mergeSort(std::vector<rasterBandEdge>& v, std::vector<rasterBandEdge>& buf, Less less) {
  const size_t n = v.size();
  if (n < 2) return;
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      rasterBandEdge x = v[i];
      size_t j = i;
      while (j > 0 && less(x, v[j - 1])) {
        v[j] = v[j - 1];
        --j;
      }
      v[j] = x;
    }
    return;
  }
  buf.resize(n);
  for (size_t width = 1; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) buf[k++] = v[i++];
      while (j < hi) buf[k++] = v[j++];
    }
    v.swap(buf);
  }
}

}  // namespace

platform::Error rasterBandSpans(const std::vector<rasterEdge>& active, std::vector<rasterBandEdge>& band,
                                const std::vector<rasterRegion>& regions, double y0, double y1,
                                rasterBandSweep& sweep) {
  int64_t& exact = *sweep.exact;
  const rasterBandPosition end = rasterBandPosition::of(y1);
  rasterBandPosition p = rasterBandPosition::of(y0);
  const uint64_t n = active.size();
  const uint64_t perBand = satAdd(regions.size(), n == 0 ? 0 : satMul(n, static_cast<uint64_t>(floorLog2(n) + 7)));
  if (sweep.winding.size() < regions.size()) sweep.winding.resize(regions.size());
  while (p.compare(end) < 0) {
    if (auto err = rasterSweepCharge(sweep.scanWork, perBand, sweep.scanBudget)) return err;
    band.clear();
    for (const rasterEdge& e : active) {
      if (!(e.start.Y < y1 && e.end.Y > y0)) continue;
      rasterBandEdge b{e, e.start.X, e.start.X};
      if (!vertical(e)) {
        auto lo = rasterBandIntersection(e, p, exact);
        if (!lo.ok()) return lo.error();
        auto hi = rasterBandIntersection(e, end, exact);
        if (!hi.ok()) return hi.error();
        b.lo = *lo;
        b.hi = *hi;
      }
      band.push_back(b);
    }

    if (band.size() == 2) {
      auto c = rasterBandCompare(band[0], band[1], p, end, exact);
      if (!c.ok()) return c.error();
      if (*c > 0) std::swap(band[0], band[1]);
    } else if (band.size() > 2) {
      platform::Error sortErr;
      mergeSort(band, sweep.sortBuffer, [&](const rasterBandEdge& a, const rasterBandEdge& b) {
        if (!sortErr) {
          auto c = rasterBandCompare(a, b, p, end, exact);
          if (c.ok()) return *c < 0;
          sortErr = c.error();
        }
        return compareDoubles(a.lo, b.lo) < 0;
      });
      if (sortErr) return sortErr;
    }

    // The earliest crossing of neighbours ends the sub-band.
    rasterBandPosition e = end;
    for (size_t j = 1; j < band.size(); ++j) {
      auto order = rasterBandCompareAt(band[j - 1].edge, band[j].edge, end, band[j - 1].hi, band[j].hi, exact);
      if (!order.ok()) return order.error();
      if (*order <= 0) continue;
      auto c = rasterCrossingY(band[j - 1].edge, band[j].edge, exact);
      if (!c.ok()) return c.error();
      if (!c->has_value()) continue;
      rasterBandPosition cp{nearestDouble(**c), std::move(*c)};
      if (cp.compare(p) > 0 && cp.compare(e) < 0) e = std::move(cp);
    }
    if (e.exact) {
      for (rasterBandEdge& b : band) {
        if (vertical(b.edge)) continue;
        auto x = rasterBandExactFloat(b.edge, e, exact);
        if (!x.ok()) return x.error();
        b.hi = *x;
      }
    }
    const double h = e.distance(p);

    std::fill(sweep.winding.begin(), sweep.winding.end(), 0);
    int64_t inside = 0;
    for (size_t j = 0; j < band.size(); ++j) {
      if (inside >= 1 && j > 0 && h > 0) {
        const rasterBandEdge& l = band[j - 1];
        const rasterBandEdge& r = band[j];
        rasterBandSpan s{&p, &e, &l.edge, l.lo, l.hi, &r.edge, r.lo, r.hi};
        if (r.lo < l.lo || r.hi < l.hi) {
          auto a = rasterBandExactFloat(l.edge, p, exact);
          if (!a.ok()) return a.error();
          auto b = rasterBandExactFloat(l.edge, e, exact);
          if (!b.ok()) return b.error();
          auto c = rasterBandExactFloat(r.edge, p, exact);
          if (!c.ok()) return c.error();
          auto d = rasterBandExactFloat(r.edge, e, exact);
          if (!d.ok()) return d.error();
          s.leftStart = *a;
          s.leftEnd = *b;
          s.rightStart = *c;
          s.rightEnd = *d;
        }
        if (sweep.span) {
          if (auto err = sweep.span(s)) return err;
        }
      }
      const rasterEdge& edge = band[j].edge;
      int64_t& w = sweep.winding[static_cast<size_t>(edge.region)];
      const bool was = w != 0;
      if (regions[static_cast<size_t>(edge.region)].rule == GeometryFillRule::FillNonZero) {
        w += edge.direction;
      } else {
        w ^= 1;
      }
      const bool is = w != 0;
      if (!was && is) ++inside;
      if (was && !is) --inside;
    }
    if (inside != 0) return platform::WrapDetail(ErrInvalidDocument(), "raster edges are not closed");
    p = std::move(e);
  }
  return {};
}

}  // namespace tolvey
