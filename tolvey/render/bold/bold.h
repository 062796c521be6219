// Synthetic emboldening: the filled area of a geometry grown outwards by a
// strength r (in the geometry's units) and drawn under an affine matrix, as
// device edges for the nonzero rule. The area is cut into trapezoids by the
// band sweep, their union's boundary is traced as closed contours, and each
// contour is emitted with a rectangle swept outwards along every side and a
// round join at every convex corner. The output is the same for the same
// input on every run: every map is ordered and every tie broken by a fixed
// rule.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/path.h"
#include "tolvey/render/raster/band.h"
#include "tolvey/stroke/builder.h"

namespace tolvey {

// What one emboldening draws on: the caller's work charge (0 tests
// cancellation only), its remaining edge budget, an exact-work counter,
// the flattening tolerance in device units and the sample scale of the
// output (1 leaves the edges in device units).
struct boldBudget {
  std::function<platform::Error(uint64_t)> charge;
  int64_t* edges = nullptr;
  int64_t* exact = nullptr;
  double tolerance = 0;
  int64_t samples = 1;
};

// The exact-work budget each glyph's emboldening gets of its own.
inline constexpr int64_t kBoldExactWork = 65536;

// Device edges of the grown area (nonzero rule), scaled to the sample grid
// unless aliased.
platform::Result<std::vector<geometryEdge>> boldGeometryEdges(const Geometry* g, bool aliased, double r,
                                                              const Matrix& m, boldBudget& budget);

// Charges the figures, then each figure's segments; "missing scene
// geometry" for an absent geometry.
[[nodiscard]] platform::Error sceneGeometryWork(const Geometry* g, const std::function<platform::Error(uint64_t)>& charge);
// Multiplies every coordinate by `samples` unless aliased.
[[nodiscard]] platform::Error sceneRegionScale(std::vector<geometryEdge>& edges, bool aliased, int64_t samples);

// Exposed for tests.
struct boldBoundaryEvent {
  double value = 0;  // x on a horizontal line, height on an edge line
  Point point;
  int64_t delta = 0;
  geometryEdge line;
};

struct boldEdgeLess {
  bool operator()(const geometryEdge& a, const geometryEdge& b) const;
};
struct boldPointLess {
  bool operator()(const Point& a, const Point& b) const;
};

struct boldEdgeY {
  geometryEdge line;
  double y = 0;
};
struct boldEdgeYLess {
  bool operator()(const boldEdgeY& a, const boldEdgeY& b) const;
};

struct boldBoundary {
  std::map<geometryEdge, std::vector<boldBoundaryEvent>, boldEdgeLess> edgeEvents;
  std::map<double, std::vector<boldBoundaryEvent>> rowEvents;
  std::map<boldEdgeY, double, boldEdgeYLess> edgeX;
  std::map<boldEdgeY, bool, boldEdgeYLess> exactX;
  int64_t edgeCount = 0;
  int64_t edgeBudget = 1048576;

  [[nodiscard]] platform::Error recordEdgeX(const rasterEdge& e, double y, const rasterBandPosition& at, double x,
                                            int64_t& exact);
  [[nodiscard]] platform::Error add(double y0, double y1, const rasterEdge& l, double l0, double l1,
                                    const rasterEdge& r, double r0, double r1);
  platform::Result<std::vector<std::vector<Point>>> contours(const std::function<platform::Error(uint64_t)>& charge);
};

// Emits one contour with its side rectangles and convex-corner joins.
[[nodiscard]] platform::Error boldOutline(strokeOutlineBuilder& b, const std::vector<Point>& contour);
// Removes pairs of equal opposite edges in place; each key keeps |net|
// edges in the direction of its sign, where its first occurrences were.
[[nodiscard]] platform::Error boldCancelEdges(std::vector<geometryEdge>& edges,
                                              const std::function<platform::Error(uint64_t)>& charge);

}  // namespace tolvey
