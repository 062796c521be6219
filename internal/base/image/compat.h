// Stamp images: turning the white background of an opaque stamp into
// transparency and fading a stamp; the opacity tests these and the
// transparent-edge wrappers rely on; and the relaxed reading of image masks.
#pragma once

#include <array>
#include <memory>

#include "internal/base/image/pixels.h"

namespace image {

// True when the image's kind guarantees full opacity (no pixel is read).
bool isOpaqueImage(const pimg::Image* img);
// Whether every pixel has full alpha.
platform::Result<bool> IsFullyOpaque(const platform::Context& ctx, const pimg::Image* img);
// The image as it is to be drawn as a stamp: the input itself when nothing
// changes, else a new 8-bit or 16-bit straight RGBA image.
platform::Result<std::shared_ptr<pimg::Image>> ApplyStampCompatibility(const platform::Context& ctx,
                                                                       std::shared_ptr<pimg::Image> img,
                                                                       bool transparentBackground, uint8_t alpha);
// Whether a mask carries its mask in alpha alone (black pixels, some visible
// and some not fully opaque).
platform::Result<bool> IsAlphaOnlyMask(const platform::Context& ctx, const pimg::Image* img);
uint8_t RelaxedMaskAlphaAt(const pimg::Image& img, int x, int y, bool useAlpha);
// One pixel taken as a colour laid over white with the least alpha.
std::array<uint8_t, 4> unmultiplyWhitePixel(uint8_t r, uint8_t g, uint8_t b);

}  // namespace image
