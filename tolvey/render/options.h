// The public face of the element rasteriser: render options and limits,
// the rendered result, and their translation into the internal render
// settings that every drawing step reads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/compositor.h"
#include "tolvey/color/resolve.h"
#include "tolvey/color/syntax.h"
#include "tolvey/geometry/matrix.h"

namespace tolvey {

// Budgets of one render; 0 keeps the default, a negative value is an error.
struct RenderLimits {
  int64_t MaxPixels = 0;        // 2^26: output pixels and live surface pixels
  int64_t MaxElements = 0;      // 2^20
  int64_t MaxEdges = 0;         // 2^20
  uint64_t MaxWork = 0;         // 2^30, scaled up for element renders left at 0
  int64_t MaxGlyphs = 0;        // 2^20
  int64_t MaxFonts = 0;         // 256
  int64_t MaxFontBytes = 0;     // 64 MiB
  int64_t MaxImages = 0;        // 256
  uint64_t MaxImagePixels = 0;  // 2^24
  int64_t MaxImageBytes = 0;    // 64 MiB
  int64_t MaxProfiles = 0;      // 256
  int64_t MaxProfileBytes = 0;  // 64 MiB
};

struct RenderOptions {
  double DPI = 0;  // 0 means 96
  std::optional<Matrix> Transform;  // page space, applied before the DPI scale
  std::optional<platform::image::Rectangle> Region;
  std::optional<platform::image::Color> Background;  // absent: opaque white
  tolvey::ColorSpace ColorSpace = tolvey::ColorSpace::kUnknown;
  int64_t Samples = 0;    // 0 (8), 1, 2, 4 or 8 per axis
  double Tolerance = 0;   // output pixels; 0 means 0.025
  int64_t Workers = 0;    // 0: automatic
  double HDRPeakNits = 0;
  RenderLimits Limits;
};

struct RenderedElement {
  platform::image::NRGBA Image;  // (0,0)-(w,h); 0×0 when nothing is visible
  Rect PageRect;
  Matrix PixelToPage;
  platform::image::Rectangle PixelBounds;
};

struct Canvas;
struct Glyphs;
class sceneFontSource;

// The internal render settings.
struct sceneRenderOptions {
  int64_t samples = 8;
  double tolerance = 0.025;
  renderColorSpace space = renderColorSpace::kSRGB;
  int64_t pixels = int64_t{1} << 26;
  int64_t elements = int64_t{1} << 20;
  int64_t edges = int64_t{1} << 20;
  uint64_t work = uint64_t{1} << 30;
  int64_t glyphs = int64_t{1} << 20;
  int64_t fonts = 256;
  int64_t fontBytes = int64_t{64} << 20;
  Format format = Format::kOpenXPS;
  int64_t images = 256;
  uint64_t imagePixels = uint64_t{1} << 24;
  int64_t imageBytes = int64_t{64} << 20;
  int64_t profiles = 256;
  int64_t profileBytes = int64_t{64} << 20;
  // Resolves a ContextColor of the given part into an scRGB colour.
  std::function<platform::Result<Color>(const std::string& part, const Color&)> color;
  // Loads the font of a Glyphs element.
  std::function<platform::Result<std::shared_ptr<sceneFontSource>>(const Glyphs&)> font;
  platform::Context context;
  renderColor background;  // all zero: transparent
  std::set<const Canvas*> negative;
  uint8_t outputColor = 0;
  std::optional<Matrix> bitmapDensity;
  int64_t workers = 0;
  double hdrPeakNits = 0;
  std::map<const Canvas*, bool> clipAliased;
};

// Options to settings and the page-to-pixel matrix.
platform::Result<std::pair<sceneRenderOptions, Matrix>> settings(const platform::Context* ctx,
                                                                 const RenderOptions* options);
// Applies the limits to the settings.
[[nodiscard]] platform::Error apply(const RenderLimits& limits, sceneRenderOptions& s);

// Page rectangle of a pixel rectangle.
platform::Result<Rect> renderBoundsToPageRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Matrix& pageToPixel,
                                              const RenderOptions& options);

// A colour value as 16-bit straight R, G, B, A.
std::array<uint32_t, 4> renderStraight16(const platform::image::Color& c);

}  // namespace tolvey
