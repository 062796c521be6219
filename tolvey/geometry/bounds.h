// Exact axis-aligned boxes of geometries, plain or under a matrix, without
// flattening: Bezier extrema analytically, arcs through their centre form,
// every coordinate checked to be finite.
#pragma once

#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

// The box of the geometry in its own coordinates (its Transform is not
// read); the zero Rect for a geometry without figures.
platform::Result<Rect> Bounds(const Geometry* geometry);

struct TransformedBounds {
  Rect rect;
  bool ok = false;  // false: no figures, no box
};
// The tight box of the geometry mapped by m (extrema taken after mapping).
platform::Result<TransformedBounds> transformedGeometryBounds(const Geometry* geometry, const Matrix& m);

// Appends the extreme points of an arc (beyond its end points) to `points`.
platform::Error geometryArcExtremaInto(std::vector<Point>& points, Point start, const GeometrySegment& arc);

// The centre form of an arc: a point at angle θ is centre + u·cos θ + v·sin θ.
struct geometryArcParams {
  bool ok = false;
  Point u, v;
  double rx = 0, ry = 0;
  double sin = 0, cos = 0;
  double theta1 = 0, theta2 = 0, dtheta = 0;
};
platform::Result<geometryArcParams> geometryArcCenter(const GeometrySegment& arc, Point start);
// The up to four extreme points of an arc under m.
platform::Result<std::vector<Point>> transformedArcExtrema(const GeometrySegment& arc, Point start, const Matrix& m);

}  // namespace tolvey
