// Fuzzes the geometry the object transform measures with: path bounds under
// a matrix, stroke outline bounds (flattening budgets, joins and caps on
// degenerate segments) and the intrinsic bounds of a path object, fed with
// path text from the input. Nothing may crash, hang, overflow or read out
// of bounds; errors are fine.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <string>

#include "varnel/editor/editor_transform.h"
#include "varnel/editor/path_bounds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace varnel;
  // Eight leading bytes choose the stroke and the matrix; the rest is the
  // path text.
  if (size < 8) return 0;
  const double width = bytes[0] / 16.0;
  const char* const caps[] = {"Butt", "Round", "Square"};
  const char* const joins[] = {"Miter", "Round", "Bevel", ""};
  const double angle = bytes[3] * 0.0245;  // up to about 2π
  const double scale = 0.01 + bytes[4] / 8.0;
  const Matrix m{scale * std::cos(angle), scale * std::sin(angle), -std::sin(angle), std::cos(angle),
                 bytes[5] - 128.0, bytes[6] - 128.0};
  const std::string text(reinterpret_cast<const char*>(bytes) + 8, size - 8);

  auto path = ParseGeometryPath(text);
  if (path.ok()) {
    (void)geometryPathBounds(*path, m);
    strokeGeometry style;
    style.width = width;
    style.cap = caps[bytes[1] % 3];
    style.join = joins[bytes[2] % 4];
    style.miterLimit = bytes[7] / 16.0;
    style.tolerance = std::max(0.005, 0.001 * width);
    (void)strokeOutlineBounds(*path, style, m);
  }
  auto p = makeRef<PathObject>();
  p->AbbreviatedData = text;
  p->Boundary.set("0 0 " + std::to_string(1 + bytes[5]) + " " + std::to_string(1 + bytes[6]));
  p->LineWidth = width;
  p->LineWidthSet = (bytes[7] & 1) != 0;
  p->Cap = LineCapAttr::parse(caps[bytes[1] % 3]);
  p->Join = LineJoinAttr::parse(joins[bytes[2] % 4]);
  (void)pathIntrinsicBounds(*p, 1 + bytes[5], 1 + bytes[6], m);
  (void)shapeFrameKind(*p);
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = p;
  (void)transformEditorMatrixResolved(false, false, m, Box{}, g);
  return 0;
}
