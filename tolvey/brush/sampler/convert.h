// A decoded XPS image turned into 8-bit sRGB pixels with straight alpha,
// its colour management applied on the way: a caller's ICC profile (the
// profile an ImageBrush associates with its image), else the image's
// embedded profile or CICP code points; HDR tone mapping, compositing over
// a background, a negative and a print colour mode.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/resolve.h"
#include "tolvey/image/image.h"

namespace tolvey {

struct ImageConvertOptions {
  std::vector<uint8_t> Profile;  // replaces the image's own colour; empty: none
  RenderingIntent Intent = RenderingIntent::kDefault;
  double HDRPeakNits = 0;
  PrintColorMode ColorMode = PrintColorMode::kOriginal;
  bool Negative = false;
  std::optional<platform::image::Color> Background;  // absent: keep transparency
  tolvey::Limits Limits;
};

// The image as 8-bit straight RGBA over the source bounds. A null context
// is never cancelled; absent options are all zero. A cancellation seen after
// the last row comes back together with the finished image, as its error.
struct ImageConvertResult {
  platform::image::NRGBA image;
  platform::Error err;
};
platform::Result<ImageConvertResult> ToNRGBA(const ImageResource& res, const platform::Context* ctx,
                                             const ImageConvertOptions* options);

// The conversion budget in bytes for the options and the resource's limit.
platform::Result<int64_t> validateImageConvertOptionsWithDefault(const ImageConvertOptions* options,
                                                                 int64_t resourceLimit);

struct imageConvertBG {
  bool present = false;
  double alpha = 0, r = 0, g = 0, b = 0;  // linear
};
imageConvertBG imageConvertBackground(const platform::image::Color& c);
// A premultiplied linear pixel to straight linear (alpha, r, g, b) after tone
// mapping, background and print colour.
platform::Result<std::array<double, 4>> imageConvertLinearPixelWithBG(const imageConvertBG& bg, bool negative,
                                                                      PrintColorMode mode, double r, double g,
                                                                      double b, double a, double peak);

}  // namespace tolvey
