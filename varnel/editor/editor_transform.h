// Copying, moving and scaling single page objects, and the object transform
// they rest on.
//
// Moving and scaling rewrite the object's own attributes (Boundary, CTM,
// clips and, for text, the font size, stroke widths and glyph positions)
// instead of wrapping it, so the object keeps its form and reads like any
// other object of the page. Numbers are written back in their shortest
// decimal form without exponent.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/result.h"
#include "varnel/editor/path_bounds.h"
#include "varnel/geometry/geom.h"
#include "varnel/geometry/geom_path.h"
#include "varnel/page/page_model.h"

namespace varnel {

// An independent deep copy of an object of one of the four kinds, with no
// page-block list: a new object, not a source object. Any other Type fails
// with "unsupported object type %q".
platform::Result<GraphicObject> cloneEditorObject(const GraphicObject& g);

// Maps the object by p -> s·p + (tx, ty), changing its records in place.
// "unsupported object type %q", the number-list errors of a text object and
// the box error of an unreadable Boundary. On failure the records may have
// been partly changed: callers pass an object they own.
platform::Result<GraphicObject> transformEditorObject(GraphicObject g, double tx, double ty, double s);

// Every number of an OFD number list multiplied by the factor; the "g" and
// the count of a repetition stay as written. "incomplete delta repetition",
// "invalid delta repetition", "invalid scaled text position".
platform::Result<std::string> scaleTextNumbers(std::string_view text, double factor);

// ---- the general object transform ----

// Applies M to the object: a new tight Boundary, a CTM that maps the old
// content into it, transformed clips and shadings, and no outer clip that
// has become the boundary itself. `noDerive` stops bounds being derived from
// the object's own data, `clipBoundsOnly` limits tight bounds to clip
// rectangles; `intrinsic` (zero size: none) gives the content's bounds in
// object space. Never fails: doubtful steps fall back to the transformed
// boundary box.
GraphicObject transformEditorMatrixResolved(bool noDerive, bool clipBoundsOnly, const Matrix& m, const Box& intrinsic,
                                            GraphicObject g);

// A new clip list whose area CTMs are followed by the matrix; the area
// objects are shared.
Ref<Clips> transformObjectClips(const Ref<Clips>& clips, const Matrix& m);

// Maps the geometry of a colour's pattern and shadings by the matrix.
void transformColorShading(FillColor* c, const Matrix& k);

// The scale of a similarity (rotation and uniform scale), or nothing.
std::optional<double> editorMatrixSimilarity(const Matrix& m);

// "x y w h" in shortest decimal form.
std::string editorBoxString(double x, double y, double w, double h);

// A followed by B (A applied first).
Matrix matrixThen(const Matrix& a, const Matrix& b);

// The four corners of a rectangular clip in boundary-local space: one area
// holding one path whose data is exactly the rectangle of its Boundary.
std::optional<std::array<Point, 4>> clipRectCorners(const Clip& clip, bool transFlag, const Matrix& outer);
bool cornersMatchBox(double w, double h, const std::array<Point, 4>& pts);
std::optional<Box> pointsBounds(const Point* pts, size_t n);

// Drops every clip that coincides with the new boundary.
void pruneRedundantOuterClips(Ref<Clips>& clips, const Matrix& ctm, const Box& n);

// The new boundary of an object of boundary `b` and effective CTM `c` under
// M: the tightest of a rectangular clip, the intrinsic bounds (given, or
// derived from a path's geometry and stroke or an image's unit square) and
// the transformed boundary box, which stands whenever nothing better fits.
Box tightTransformedBoundsResolved(bool noDerive, bool clipBoundsOnly, const Box& b, const Matrix& c,
                                   const Box& intrinsic, const GraphicObject& g, const Matrix& m);

// How a path is stroked, for its bounds: none when the path is not stroked
// or its width is not a finite number of at least 0. Defaults 0.353 wide,
// butt caps, miter joins; the path's own attributes override them. A width
// of 0 is a hairline of one pixel at 96 dots per inch, measured in device
// space (so divided by the CTM's scale). A miter limit that is unset and
// not positive becomes 4.234. Draw parameters are resolved by the caller
// before (objects reaching the transform have been flattened already).
std::optional<strokeGeometry> pathStrokeOptions(const PathObject& path, const Matrix& ctm);

// Bounds of a path's drawing in its own space (before the CTM), for a path
// of boundary size width × height: `ok` false when the path data cannot be
// measured; `overflow` when the drawing, stroke included, does not fit the
// boundary (rectangles and ellipses are trusted to fit).
struct pathBoundsResult {
  bool overflow = false;
  bool ok = false;
  Box box;
};
pathBoundsResult pathIntrinsicBounds(const PathObject& path, double width, double height, const Matrix& ctm);

// The frame of a text object in text space: its boundary's extent mapped
// back through the inverse CTM. The strict box and number errors,
// "text transform is not invertible", "text frame exceeds finite range".
platform::Result<Box> textFrame(const TextObject& text);

}  // namespace varnel
