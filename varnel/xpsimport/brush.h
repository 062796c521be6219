// Brushes to OFD colours: the dispatch by brush kind with the element's
// opacity folded in, solid colours (kept in their ICC colour space when a
// context colour names a usable profile) and the colour spaces registered
// once per document.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/color/resolve.h"
#include "tolvey/color/syntax.h"
#include "tolvey/geometry/element.h"
#include "tolvey/visitor/source/source.h"
#include "tolvey/visitor/walk.h"
#include "varnel/page/page_model.h"

namespace varnel {

struct xpsImporter;

// A fraction as a byte: 0 at or below 0 (and for NaN), 255 from 1 up, else
// rounded half away from zero.
uint8_t xpsClampByte(double x);

// How the package answers colour questions: the colour resolved to sRGB (and
// the profile's colour space), and the bytes of a colour profile.
struct xpsColorSource {
  std::function<platform::Result<tolvey::ResolvedColor>(const platform::Context&, const std::string& part,
                                                        const tolvey::Color&)>
      resolve;
  std::function<platform::Result<std::vector<uint8_t>>(const platform::Context&, const std::string& part,
                                                        const std::string& profile)>
      profile;
};

// The colour answers of the package's scene source (which must outlive
// the record).
xpsColorSource sceneColorSource(tolvey::SceneSource& source);

// The answer of a brush: a colour, nothing to paint (no colour, no
// fallback), or a request to rasterise.
struct xpsPaint {
  std::optional<FillColor> color;
  bool rasterFallback = false;
};

// Where a brush paints: the painted object's box origin in page
// millimetres and the element's walk state.
struct xpsBrushPlace {
  double x = 0, y = 0;
  const tolvey::WalkState* state = nullptr;
};

// The paint of `brush` (may be absent) at `opacity`. Gradients become
// shadings and tiled image and visual brushes patterns when `place` is
// given; without it they ask for the raster fallback; an untiled image or
// visual brush always does.
platform::Result<xpsPaint> buildBrush(xpsImporter& imp, const xpsColorSource& src, const platform::Context& ctx,
                                      const tolvey::Brush* brush, double opacity, const std::string& pagePart,
                                      int page, const xpsBrushPlace* place = nullptr);

// A resolved colour at an opacity as an OFD colour; none when invisible. A
// context colour whose profile cannot be used falls back to its sRGB form
// with a warning on `page` (1-based).
std::optional<FillColor> resolvedColorToFill(xpsImporter& imp, const xpsColorSource& src,
                                             const platform::Context& ctx, const std::string& part, double opacity,
                                             const tolvey::Color& color, const tolvey::ResolvedColor& resolved,
                                             int page);

// The OFD colour space of an ICC profile with the model ("RGB", "CMYK",
// "GRAY"), registered once per importer.
platform::Result<std::string> registerICCColorSpace(xpsImporter& imp, const std::string& model,
                                                    const std::vector<uint8_t>& icc);

}  // namespace varnel
