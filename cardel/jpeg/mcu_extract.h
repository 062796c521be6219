// Source pixels to level-shifted sample blocks: one 4:2:0 colour MCU (four
// luminance blocks, Cb, Cr) or one 8x8 grey block at a time, with the last
// column and row replicated past the edges, non-opaque pixels flattened
// onto the background, and RGB converted to YCbCr.
#pragma once

#include <cstdint>

#include "cardel/jpeg/encode_tables.h"
#include "internal/platform/image/image.h"

namespace cardel {

// One colour MCU: luminance quarters top-left, top-right, bottom-left,
// bottom-right, then Cb and Cr; samples -128..127 in row order.
struct jpegMCUSamples {
  int32_t y[4][64];
  int32_t cb[64];
  int32_t cr[64];
};

// How an image is read.
enum class jpegSourceKind : uint8_t { kRGBA, kNRGBA, kGray, kYCbCr, kOther };

struct jpegSource {
  jpegSourceKind kind = jpegSourceKind::kOther;
  const uint8_t* pix = nullptr;  // the rectangle's top-left pixel (byte kinds)
  int64_t stride = 0;
  const platform::image::YCbCr* ycc = nullptr;
  const platform::image::Image* img = nullptr;
  platform::image::Rectangle rect;  // the encoded rectangle
  int width = 0, height = 0;
};

// The MCU at (x, y) pixels from the rectangle's corner, by image kind.
void extractJPEGMCU420(const jpegSource& src, int x, int y, const jpegBgSpec& bg, jpegMCUSamples& s);
void extractRGBABytesMCU420(const uint8_t* pix, int64_t stride, int width, int height, int x, int y, bool inside,
                            const jpegBgSpec& bg, jpegMCUSamples& s);
void extractNRGBABytesMCU420(const uint8_t* pix, int64_t stride, int width, int height, int x, int y, bool inside,
                             const jpegBgSpec& bg, jpegMCUSamples& s);
void extractYCbCrMCU420(const platform::image::YCbCr& img, const platform::image::Rectangle& r, int width, int height,
                        int x, int y, bool inside, jpegMCUSamples& s);
void extractGrayBytes8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx, int by, int32_t blk[64]);
void extractRGBAGrayBlock8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx, int by,
                             bool premultiplied, const jpegBgSpec& bg, int32_t blk[64]);

}  // namespace cardel
