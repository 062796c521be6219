// Exact pixel access for every image the system hands out: the values of
// these accessors reach output files, so each known kind is read from its
// stored bytes by fixed integer rules, and everything else goes through the
// generic colour conversion.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace image {

namespace pimg = platform::image;
using NRGBA8 = std::array<uint8_t, 4>;
using NRGBA16 = std::array<uint16_t, 4>;

NRGBA8 NRGBAAt(const pimg::Image& img, int x, int y);
NRGBA16 NRGBA64At(const pimg::Image& img, int x, int y);
// 0..65535.
uint32_t AlphaAt(const pimg::Image& img, int x, int y);
uint8_t GrayAt(const pimg::Image& img, int x, int y);

// One row (counted from the top edge) as 8-bit straight RGBA into dst, which
// must hold 4 x width bytes (a shorter destination is left alone).
void CopyRowToNRGBA(std::span<uint8_t> dst, const pimg::Image& img, int row);
// The whole image into dst (row i at i x dst.Stride), which must be at least
// as wide and high; only the context's error can fail it.
platform::Error CopyToNRGBA(const platform::Context& ctx, pimg::NRGBA& dst, const pimg::Image& img);
platform::Result<std::shared_ptr<pimg::NRGBA>> ToNRGBA(const platform::Context& ctx, const pimg::Image& img);

// Whether the image's colours need more than 8 bits per channel.
bool HighPrecision(const pimg::Image& img);

NRGBA8 colorToNRGBA(const pimg::Color& c);
void fillPaletteNRGBALUT(std::array<NRGBA8, 256>& lut, const std::vector<pimg::Color>& palette);
inline std::array<uint8_t, 3> ycbcrToRGBExact(uint8_t y, uint8_t cb, uint8_t cr) { return pimg::YCbCrToRGB(y, cb, cr); }

// The conversion rules shared by the accessors.
NRGBA8 unpremultiply8(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
NRGBA8 unpremultiply16to8(const std::array<uint32_t, 4>& c);
NRGBA16 unpremultiply16(const std::array<uint32_t, 4>& c);
uint8_t grayOf16(const std::array<uint32_t, 4>& c);

// Capabilities an image may offer besides the platform interface.
class CopyToNRGBAImage {
 public:
  virtual ~CopyToNRGBAImage() = default;
  virtual platform::Error CopyToNRGBA(const platform::Context& ctx, pimg::NRGBA& dst) const = 0;
};
// An image that decodes or builds its pixels on demand.
class PixelSourceImage {
 public:
  virtual ~PixelSourceImage() = default;
  virtual platform::Result<std::shared_ptr<pimg::Image>> ImageContext(const platform::Context& ctx) const = 0;
};

}  // namespace image
