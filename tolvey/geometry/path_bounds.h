// The painted box of a Path element: the fill box of its geometry widened
// for the stroke by the pen's half thickness, miter tips, square and
// triangular caps and square dash caps, in closed form (no outlining).
#pragma once

#include "internal/platform/result.h"
#include "tolvey/geometry/bounds.h"
#include "tolvey/geometry/element.h"

namespace tolvey {

// Page-space box of `path` under m (element to page); ok is false when
// nothing is painted.
platform::Result<TransformedBounds> pathElementBounds(const Path* path, const Matrix& m);

// The stroked runs of every figure as open figures (closing lines explicit).
Geometry geometryStrokedOnly(const Geometry& g);

struct strokeUnit {
  bool ok = false;
  Point v;
};
// (x, y)/|(x, y)|; not ok for a length that is not finite or at most 1e-12.
strokeUnit strokeUnitVector(double x, double y);

struct strokeTangents {
  bool ok = false;
  Point start, end;
};
// Unit tangents at both ends of a segment mapped by g.
strokeTangents strokeSegmentUnitTangents(const GeometrySegment& s, Point start, const Matrix& g);

}  // namespace tolvey
