// Linear and radial gradient brushes as OFD axial and radial shadings: the
// gradient mapped from brush space to page millimetres, its ends relative
// to the object's box, its stops as shading segments. Degenerate gradients
// collapse into a solid colour; geometry OFD cannot express asks for the
// raster fallback.
#pragma once

#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/brush/resolve/gradient.h"
#include "tolvey/visitor/walk.h"
#include "varnel/page/page_model.h"
#include "varnel/xpsimport/brush.h"

namespace varnel {

struct xpsImporter;

// One segment per stop: position clamped to 0..1, the 8-bit sRGB colour,
// an alpha byte of stop alpha times opacity written only below 255.
std::vector<ShdSegment> buildShdSegments(const std::vector<tolvey::ResolvedGradientStop>& stops, double opacity);

// The shading of a resolved gradient, relative to the box origin (bx, by)
// in page millimetres. `opacity` already holds the brush's own.
xpsPaint linearShading(xpsImporter& imp, const xpsColorSource& src, const platform::Context& ctx,
                       const tolvey::Brush& brush, const tolvey::ResolvedGradient& g, double opacity, double bx,
                       double by, const tolvey::WalkState& state);
xpsPaint radialShading(xpsImporter& imp, const xpsColorSource& src, const platform::Context& ctx,
                       const tolvey::ResolvedGradient& g, double opacity, double bx, double by);

// Resolves the gradient through the importer's scene source and builds its
// shading; only a cancelled context is an error, other failures ask for the
// raster fallback.
platform::Result<xpsPaint> buildGradientBrush(xpsImporter& imp, const xpsColorSource& src,
                                              const platform::Context& ctx, const tolvey::Brush& brush,
                                              const std::string& part, double opacity, double bx, double by,
                                              const tolvey::WalkState& state);

}  // namespace varnel
