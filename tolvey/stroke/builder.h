// The stroke outline builder: receives the small closed polygons (strips,
// caps, joins, round fans) whose non-zero union is the stroked area, each
// vertex a certified device point and each polygon turning with the sign of
// the transform's determinant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/matrix.h"

namespace tolvey {

// The tangents recorded at one vertex of a stroke piece; (0, 0) where none.
struct strokePathDirection {
  Point incoming;
  Point outgoing;

  bool operator==(const strokePathDirection&) const = default;
};

// One stretch of a figure's centre line that is outlined in one go.
struct strokePathPiece {
  std::vector<Point> points;
  std::vector<bool> joins;
  std::vector<strokePathDirection> directions;
  Point startDir;
  Point endDir;
  std::string startCap;
  std::string endCap;
  bool closed = false;
  bool figureStart = false;
  bool figureEnd = false;
  bool positive = false;
};

struct strokeOutlineBuilder {
  geometryFillBuilder fill;
  Matrix transform;
  double radius = 0;

  // Device image of (a + g·(c + e), b + g·(d + f)), within a quarter of the
  // tolerance of the exact value.
  platform::Result<Point> outlineCombination(double a, double b, double c, double d, double e, double f, double g) const;
  // The closed polygon of centre + scale·offset, positive in user space.
  platform::Error polygon(const std::vector<Point>& offsets, Point centre, double scale);
  // The closed polygon of device points, turned to the transform's orientation.
  platform::Error devicePolygon(const Point* points, int n);
  platform::Error cap(std::string_view name, Point p, Point u);
  platform::Error join(std::string_view name, Point p, Point u1, Point u2, double limit);
  platform::Error round(Point centre, Point s, Point e);
  platform::Error miter(Point p, Point u1, Point u2, double limit);
  // Emits the outline of one piece: body strips, joins, then the closing
  // join or both caps.
  platform::Error pathPieceContext(const platform::Context* ctx, std::string_view lineJoin, double miterLimit,
                                   const strokePathPiece& piece);
};

// Unit vector from the first point to the second; (NaN, NaN) for equal points.
Point strokeOutlineDirection(Point from, Point to);
// The exact orientation of three points: −1, 0 or +1.
int strokeOutlineTriangleSign(Point p1, Point p2, Point p3);

}  // namespace tolvey
