// Geometry measurements the object transform needs: the exact bounds of a
// path (curve extremes and elliptical arcs included) in its own space or
// under an affine matrix, the bounds of the area a stroke of the path
// paints, and the recognition of the rectangles and ellipses that the shape
// builder writes.
//
// Paths come from untrusted documents: every operation validates the path
// first, works in bounded memory and time (curve flattening for stroke
// bounds has a total budget) and reports failure instead of guessing.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/result.h"
#include "varnel/geometry/geom.h"
#include "varnel/geometry/geom_path.h"
#include "varnel/page/page_model.h"

namespace varnel {

// The bounding box of the path mapped by `m`: segment ends, the extremes of
// quadratic and cubic curves and of elliptical arcs (radii enlarged as SVG
// does when they cannot reach the end point; a zero radius draws a line),
// and lone moves. The empty path gives (0, 0, 0, 0). Fails with the path's
// validation error, "invalid arc extent" when an arc's centre form is not
// finite, and "geometry bounds overflow" when the box is not finite.
platform::Result<Box> geometryPathBounds(const GeometryPath& path, const Matrix& m = IdentityMatrix());

// How a stroke is drawn, for its bounds.
struct strokeGeometry {
  double width = 0;
  std::string cap;          // "Butt", "Round", "Square" (letter case ignored)
  std::string join;         // "Miter", "Round", "Bevel" (empty: miter)
  double miterLimit = 4.234;  // ratio of miter length to line width
  double tolerance = 0.005;   // flattening tolerance for curves and arcs
};

// The bounds of the stroke outline of the path, in the path's space and
// mapped by `m`. Curves and arcs are flattened within the tolerance, so the
// bounds may fall short of the exact outline by at most that much. Fails on
// an invalid path, a non-positive or non-finite width, a non-finite result,
// or when flattening would exceed its budget.
struct strokeBounds {
  Box local;   // in path space
  Box mapped;  // the outline mapped by m
};
platform::Result<strokeBounds> strokeOutlineBounds(const GeometryPath& path, const strokeGeometry& style,
                                                   const Matrix& m);

// "rectangle" or "ellipse" when the path object draws one of those figures
// exactly as the shape builder writes them (numbers compared with a relative
// tolerance of 1e-10), under a CTM of six strict numbers whose frame (the
// CTM, then the move to the boundary's origin) is invertible; otherwise
// empty.
std::string_view shapeFrameKind(const PathObject& path);

}  // namespace varnel
