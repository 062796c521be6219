// Brush markup: one brush element of fixed markup (SolidColorBrush,
// LinearGradientBrush, RadialGradientBrush, ImageBrush, VisualBrush) read
// strictly into a `Brush` (tolvey/geometry/element.h), the value syntaxes
// brush attributes use (Viewbox and Viewport rectangles, ImageSource with
// its ColorConvertedBitmap form), and the test by which samplers decide
// that one tile covers less than a device pixel.
//
// Nothing here keeps state or takes a lock. Every failure wraps the
// invalid-document error (the tile test's wraps the resource-limit error);
// the caller (the scene parser) adds the part and element.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/element.h"
#include "tolvey/geometry/markup.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// Reads one brush element. `lookup` resolves the key of a static-resource
// Transform attribute (without one such a Transform fails as unsupported);
// `definition` marks a resource dictionary entry, which must carry its key.
// `Part`, `ResourceKey`, `TransformResource` and `Visual` are left for the
// caller; an inline VisualBrush.Visual child is kept in `visualElement`,
// as a handle sharing `element`'s ownership.
platform::Result<std::shared_ptr<Brush>> parseBrushElement(const xmlElementRef& element,
                                                           const GeometryMatrixLookup& lookup, bool definition);

// A "<Brush>.Transform" property element holding one MatrixTransform.
platform::Result<Matrix> brushTransformElement(const xmlElement& property, std::string_view brushNamespace);
// A "<Brush>.GradientStops" property element holding two or more stops.
platform::Result<std::vector<GradientStop>> brushGradientStops(const xmlElement& property,
                                                               std::string_view brushNamespace);
// MappingMode, ColorInterpolationMode, SpreadMethod, radii and the two
// points of a gradient brush (the points in document order).
platform::Error brushGradientAttributes(Brush& brush, const geometryXMLAttributeMap& attrs);
// ViewboxUnits, ViewportUnits, Viewbox, Viewport and TileMode.
platform::Error brushTileAttributes(Brush& brush, const geometryXMLAttributeMap& attrs);

// "x,y,width,height" with comma separators; width and height must not carry
// a minus sign. Failures are GeometrySyntaxError values.
platform::Result<Rect> brushViewbox(std::string_view text);

// An ImageSource value: a part reference (whitespace collapsed), or
// "{ColorConvertedBitmap image profile}".
struct brushImageSource {
  std::string image;
  std::string profile;  // empty for a plain reference
};
platform::Result<brushImageSource> parseBrushImageSource(std::string_view value);

// Runs of XML whitespace become single blanks; leading and trailing
// whitespace goes.
std::string collapseXMLSpaces(std::string_view text);
// The two whitespace-separated tokens of a text; `ok` only when there are
// exactly two.
struct xmlTwoTokens {
  std::string_view first, second;
  bool ok = false;
};
xmlTwoTokens splitTwoXMLTokens(std::string_view text);

// Whether one tile of a brush with this viewport, under this brush-to-device
// matrix, spans less than a device pixel horizontally and vertically.
// "%w: brush tile device extent" (resource limit) for an extent that is not
// finite.
platform::Result<std::pair<bool, bool>> brushTileFilter(const Rect& viewport, const Matrix& toDevice);

}  // namespace tolvey
