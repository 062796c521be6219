// Certified flattening of one path segment for stroking: every vertex with
// an error bound, every piece within the tolerance of its chord under a
// metric matrix, the true tangent within an angle budget of the chord, and
// (for dashing) the polyline length within a length budget of the curve's.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

struct strokeFlattenInput {
  Point start;
  GeometrySegment segment;
  Matrix transform;
  Matrix metric;
  double tolerance = 0;
  double lengthTolerance = 1;
  double angle = 3.141592653589793;
  int64_t pointBudget = 0;
  bool solid = true;
};

struct strokeFlattenResult {
  std::vector<Point> points;        // device points, first the start, last the end
  std::vector<double> lengthErrors;  // cumulative length-error bound per point
  Point startDir;                   // unit device tangents, (0, 0) when none
  Point endDir;
  double lengthError = 0;
};

platform::Result<strokeFlattenResult> strokeFlattenSegmentMode(const strokeFlattenInput& in);

}  // namespace tolvey
