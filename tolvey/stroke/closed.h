// Joining directed outline edges (many small overlapping polygons meant for
// the non-zero rule) into a geometry of closed, filled figures.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

// With `cancel`, pairs of equal edges running in opposite directions are
// removed first so that polygons sharing a side merge. The result is a
// NonZero geometry of closed line figures. `ctx` may be null (never
// cancelled).
platform::Result<GeometryRef> edgesToClosedGeometryContext(const platform::Context* ctx,
                                                           const std::vector<geometryEdge>& edges, bool cancel);

struct strokeOutNode {
  Point pt;
  int64_t next = 0;
  int64_t end = 0;
};
// Binary search of the node whose point equals p; −1 when none.
int64_t strokeFindOutNode(const std::vector<strokeOutNode>& nodes, Point p);

}  // namespace tolvey
