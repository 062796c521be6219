// Tiled image and visual brushes as OFD tiling patterns. A visual brush
// that repeats without mirroring and whose content is simple enough keeps
// its content as vector path objects in the pattern cell; every other tiled
// brush is drawn once into a raster tile that the cell places as one image,
// the mirroring left to the pattern's reflection.
#pragma once

#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/element.h"
#include "tolvey/visitor/walk.h"
#include "varnel/page/page_model.h"
#include "varnel/xpsimport/brush.h"

namespace varnel {

struct xpsImporter;

// Nesting deeper than this (the visual itself at depth 0) is drawn as a
// raster tile rather than converted element by element.
inline constexpr int kXPSVectorTileMaxDepth = 16;

// The pattern reflection of a raster tile's mode: mirroring across the
// vertical axis (FlipX) repeats as "Column", across the horizontal axis
// (FlipY) as "Row", both as "RowAndColumn"; plain tiling as "Normal".
std::string xpsTileReflectMethod(tolvey::TileMode mode);

// The paint of a tiled image or visual brush at `opacity` (the brush's own
// opacity already folded in) painting an element under `state`: a pattern
// colour, or a request for raster fallback of the whole element when the
// tile has no usable geometry or cannot be drawn. `page` (1-based) is where
// warnings of nested colours are reported. Errors: cancellation, errors of
// colours inside a vector tile, PNG encoding and image registration.
platform::Result<xpsPaint> buildTilePattern(xpsImporter& imp, const xpsColorSource& src, const platform::Context& ctx,
                                            const tolvey::Brush& brush, const std::string& part, double opacity,
                                            const tolvey::WalkState& state, int page);

// The path objects of a visual in tile space (millimetres), in drawing
// order. `converted` is false when some element has no vector form here
// (glyphs, opacity masks, image or visual fills, overlapping translucent
// paint, strokes OFD cannot draw, nesting too deep).
struct xpsVectorTile {
  std::vector<GraphicObject> objects;
  bool converted = false;
};
platform::Result<xpsVectorTile> buildVectorTileObjects(xpsImporter& imp, const xpsColorSource& src,
                                                       const platform::Context& ctx,
                                                       const tolvey::ElementRef& visual, const std::string& part,
                                                       const tolvey::Matrix& viewboxToTile, double opacity,
                                                       const tolvey::WalkState& state, int page);

}  // namespace varnel
