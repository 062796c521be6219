// The scene source: what a consumer of page walks (the XPS-to-OFD
// importer) calls back into the package while it converts events: colour
// profiles, fonts, images and parts, colour and gradient resolution, glyph
// outlines, and rasterising an element or one brush tile that the target
// format cannot express. The consumer holds a SceneSource, not a Reader,
// so its conversion depends only on these operations.
//
// Every operation may run on many threads at once on one source; each
// takes the reader's read lock itself where it reads the package.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/resolve/gradient.h"
#include "tolvey/color/resolve.h"
#include "tolvey/color/syntax.h"
#include "tolvey/font/part.h"
#include "tolvey/image/image.h"
#include "tolvey/render/options.h"
#include "tolvey/visitor/walk.h"

namespace tolvey {

// Options of DecodeImageRows's conversion.
struct ImageConversionOptions {
  bool Straight = true;  // straight (not premultiplied) alpha
};
using ImageRowFunc = std::function<platform::Error(int64_t row, std::span<const uint8_t> bytes)>;

// A rendered tile or element: straight-alpha RGBA and its page rectangle.
struct SceneRaster {
  platform::image::NRGBA Image;
  Rect Bounds;
};

class SceneSource {
 public:
  virtual ~SceneSource() = default;

  virtual platform::Result<std::vector<uint8_t>> ColorProfile(const platform::Context* ctx, std::string_view part) = 0;
  virtual platform::Result<std::vector<uint8_t>> ColorProfileFrom(const platform::Context* ctx, std::string_view base,
                                                                  std::string_view reference) = 0;
  virtual platform::Error DecodeImageRows(const platform::Context* ctx, std::string_view part,
                                          const ImageOptions* options, const ImageConversionOptions* conversion,
                                          const ImageRowFunc& row) = 0;
  virtual platform::Result<FontResource> Font(const platform::Context* ctx, std::string_view part) = 0;
  virtual tolvey::Format Format() const = 0;
  virtual platform::Result<ImageResource> Image(const platform::Context* ctx, std::string_view part,
                                                const ImageOptions* options) = 0;
  virtual platform::Result<tolvey::ImageInfo> ImageInfo(const platform::Context* ctx, std::string_view part) = 0;
  // A resolver whose caches live as long as the returned object.
  virtual std::unique_ptr<ColorResolver> NewColorResolver() = 0;
  virtual platform::Result<std::vector<uint8_t>> ReadPart(const platform::Context* ctx, std::string_view part) = 0;
  virtual platform::Result<SceneRaster> RenderBrushTileWithState(const platform::Context* ctx, const Brush& brush,
                                                                 std::string_view part, const WalkState& state,
                                                                 const RenderOptions* options) = 0;
  virtual platform::Result<SceneRaster> RenderElement(const platform::Context* ctx, std::string_view part,
                                                      const ElementRef& element, const WalkState& state,
                                                      const RenderOptions* options) = 0;
  virtual platform::Result<RenderedElement> RenderElementMapped(const platform::Context* ctx,
                                                                const ElementRef& element, const WalkState& state,
                                                                const RenderOptions* options) = 0;
  virtual platform::Result<ResolvedColor> ResolveColor(const platform::Context* ctx, std::string_view part,
                                                       const Color& color, const ColorResolveOptions* options) = 0;
  virtual platform::Result<std::vector<GeometryRef>> ResolveGlyphsOutlines(const platform::Context* ctx,
                                                                           const WalkGlyphsEvent& event) = 0;
  virtual platform::Result<ResolvedGradient> ResolveGradientStops(const platform::Context* ctx, const Brush& brush,
                                                                  std::string_view part, const WalkState& state,
                                                                  const GradientResolveOptions* options) = 0;
};

// The reader's scene source. The reader must outlive it; the source keeps
// a shared colour cache for ResolveColor and ResolveGradientStops.
std::unique_ptr<SceneSource> NewSceneSource(Reader& reader);

}  // namespace tolvey
