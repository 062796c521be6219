// Flattening a filled geometry into straight directed edges in device
// space: lines are mapped, Beziers subdivided until flat within a tolerance,
// arcs stepped at an angle derived from it, every filled figure closed. One
// edge budget bounds both the output and the subdivision work.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

// One directed edge; start never equals end.
struct geometryEdge {
  Point start;
  Point end;

  bool operator==(const geometryEdge&) const = default;
};

// The state of one flattening; shared with the stroke outliner, which adds
// its own subdivisions to `splits`.
struct geometryFillBuilder {
  std::vector<geometryEdge> edges;
  double tolerance = 0;  // device units, finite and positive
  int64_t maxEdges = 0;  // largest number of edges and of Bezier subdivisions
  int64_t splits = 0;

  // Appends an edge unless its ends are equal; fails when the budget is full.
  platform::Error edge(Point start, Point end);
  // Flattens a quadratic (n = 3) or cubic (n = 4) given in device space.
  platform::Error bezier(int n, int depth, const Point* points);
  // Flattens an arc segment given with its geometry-space start, its device
  // start and end, and the working matrix.
  platform::Error arc(const GeometrySegment& segment, Point start, Point deviceStart, Point deviceEnd,
                      const Matrix& m);
};

// x' = E + A·x + C·y, y' = F + B·x + D·y, each one geometryLinearCombination;
// "%w: fill coordinate overflow" (resource limit) when not finite.
platform::Result<Point> geometryFillPoint(const Matrix& m, double x, double y);
// start + (cos t − 1)·u + sin t·v, with cos t − 1 formed as −2·sin²(t/2).
platform::Result<Point> geometryFillArcPoint(Point start, Point u, Point v, double angle);
// "%w: invalid fill segment" unless the segment's kind is known and the
// fields it uses are finite (arc radii also not negative).
platform::Error geometryFillValidateSegment(const GeometrySegment& segment);

// The edges of the filled figures of `geometry` under `device` (after the
// geometry's own transform), within `tolerance`, at most `maxEdges` of them.
platform::Result<std::vector<geometryEdge>> geometryFillEdges(const Geometry* geometry, int64_t maxEdges,
                                                              const Matrix& device, double tolerance);

}  // namespace tolvey
