// The band sweep: the filled area of regions inside a horizontal band cut
// into trapezoids. The band is split at every height where two neighbouring
// edges cross (heights are exact rationals), the edges of each sub-band are
// ordered exactly by x, and every inside strip between two neighbouring
// edges is reported with both edges and their x at the top and bottom of
// the sub-band. x values are doubles from an interval filter, recomputed
// exactly wherever rounding could misorder them.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/render/raster/raster.h"

namespace tolvey {

// A height: a double, or an exact rational (which then is the value).
struct rasterBandPosition {
  double value = 0;
  std::optional<mpq_class> exact;

  static rasterBandPosition of(double v) { return rasterBandPosition{v, std::nullopt}; }
  // −1, 0, +1; doubles compare as doubles (a NaN before every number),
  // otherwise exactly.
  int compare(const rasterBandPosition& o) const;
  // this − o as a double (the exact difference rounded when a rational is
  // involved).
  double distance(const rasterBandPosition& o) const;
  // The double of the position (a rational rounded to nearest).
  double toDouble() const;
};

struct rasterBandEdge {
  rasterEdge edge;
  double lo = 0;  // x at the top of the current sub-band
  double hi = 0;  // x at the bottom of the band, then of the sub-band
};

// One inside strip of a sub-band.
struct rasterBandSpan {
  const rasterBandPosition* start = nullptr;
  const rasterBandPosition* end = nullptr;
  const rasterEdge* left = nullptr;
  double leftStart = 0, leftEnd = 0;
  const rasterEdge* right = nullptr;
  double rightStart = 0, rightEnd = 0;
};

// What one sweep call works with; the counters belong to the caller and
// accumulate across calls.
struct rasterBandSweep {
  std::vector<int64_t> winding;  // one per region
  uint64_t scanWork = 0;
  uint64_t scanBudget = 0;
  int64_t* exact = nullptr;  // exact-work counter
  std::function<platform::Error(const rasterBandSpan&)> span;
  std::vector<rasterBandEdge> sortBuffer;  // scratch of the edge sort
};

// Sweeps [y0, y1] over the active edges (start.Y < end.Y); only the regions'
// rules are read. `band` is reused scratch.
[[nodiscard]] platform::Error rasterBandSpans(const std::vector<rasterEdge>& active,
                                              std::vector<rasterBandEdge>& band,
                                              const std::vector<rasterRegion>& regions, double y0, double y1,
                                              rasterBandSweep& sweep);

// x of an edge at a height, exactly where the height is a rational.
platform::Result<double> rasterBandIntersection(const rasterEdge& e, const rasterBandPosition& y, int64_t& exact);
// x at a double height: interval filter, exact fallback (one unit of exact work).
platform::Result<double> rasterIntersection(double x0, double y0, double x1, double y1, double y, int64_t& exact);
// x0 + (x1 − x0)(y − y0)/(y1 − y0) in rationals; the first charges one unit.
platform::Result<mpq_class> rasterExactIntersection(const rasterEdge& e, const mpq_class& y, int64_t& exact);
mpq_class rasterRationalIntersection(const rasterEdge& e, const mpq_class& y);
// The exact x at a position rounded to the nearest double (one unit).
platform::Result<double> rasterBandExactFloat(const rasterEdge& e, const rasterBandPosition& y, int64_t& exact);
// Order by x at one position given the double x values there.
platform::Result<int> rasterBandCompareAt(const rasterEdge& a, const rasterEdge& b, const rasterBandPosition& y,
                                          double xa, double xb, int64_t& exact);
// Sort order: at the sub-band start, then at the band end, then coordinates.
platform::Result<int> rasterBandCompare(const rasterBandEdge& a, const rasterBandEdge& b,
                                        const rasterBandPosition& p, const rasterBandPosition& y1, int64_t& exact);
// The exact height where the lines of two edges meet; none when parallel.
platform::Result<std::optional<mpq_class>> rasterCrossingY(const rasterEdge& a, const rasterEdge& b, int64_t& exact);
// Adds to a scan-work counter under its budget.
[[nodiscard]] platform::Error rasterSweepCharge(uint64_t& counter, uint64_t amount, uint64_t budget);

}  // namespace tolvey
