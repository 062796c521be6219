// Pixel surfaces: a rectangle of premultiplied pixels in one of seven
// layouts, tagged with its colour space. This is the part that the codecs
// read (the record, its usability test and per-pixel reads); allocation,
// pooling, clearing and pixel writes come with the surface subsystem.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace cardel {

// Pixel layouts; every colour layout holds premultiplied values and
// multi-byte samples are little-endian.
enum PixelFormat : uint8_t {
  FormatRGBA8 = 0,    // R, G, B, A bytes
  FormatBGRA8 = 1,    // B, G, R, A bytes
  FormatRGBA16 = 2,   // R, G, B, A as unsigned 16-bit
  FormatRGBAF32 = 3,  // R, G, B, A as 32-bit floats
  FormatA8 = 4,       // alpha byte
  FormatGray8 = 5,    // grey byte, opaque
  FormatGray16 = 6,   // grey 16-bit, opaque
};

// Bytes per pixel of a format (4 for an unknown value).
int BytesPerPixel(PixelFormat f);
// Channels of a format: 1 for A8, Gray8 and Gray16, else 4.
int Channels(PixelFormat f);

// The colour space of stored values: primaries 0 sRGB/BT.709, 1 Display P3,
// 2 BT.2020; transfer 0 sRGB curve, 1 linear, 2 gamma, 3 PQ, 4 HLG. The
// zero value is plain sRGB.
struct ColorSpace {
  uint8_t Primaries = 0;
  uint8_t Transfer = 0;
  double Gamma = 0;
};

// A surface; row y starts at byte y * Stride of Data. The bytes belong to
// whoever made the surface.
struct Surface {
  uint64_t ID = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Stride = 0;
  int64_t Channels = 4;
  PixelFormat Format = FormatRGBA8;
  ColorSpace Space;
  bool Opaque = false;
  std::span<uint8_t> Data;
  // Keeps Data alive for a surface that owns its bytes (NewSurface); empty
  // for views of someone else's bytes.
  std::shared_ptr<std::vector<uint8_t>> owner = nullptr;

  // Usable: sizes of at least 1, a stride that holds a row, and enough
  // bytes for every row (the last one need not be padded).
  bool valid() const;
  // One pixel as premultiplied components in 0..1 (float surfaces as
  // stored); outside the surface or for an unknown format (0, 0, 0, 0).
  std::array<float, 4> PixelPremulAt(int64_t x, int64_t y) const;
};

// A fresh surface owning zeroed bytes: Stride = width x bytes per pixel, a
// new ID, Opaque only for the grey formats. "invalid argument" when a size
// is below 1 or the byte size does not fit.
platform::Result<Surface> NewSurface(int64_t width, int64_t height, PixelFormat format, const ColorSpace& space);

// Any image as an RGBA8 surface of its size (rows from the bounds' top-left)
// in the given space; the context's error when cancelled. `pooled` asks
// for a pooled buffer where a pool exists; these surfaces always own fresh
// bytes.
platform::Result<Surface> surfaceFromImageInternal(const platform::Context& ctx, const platform::image::Image& img,
                                                   const ColorSpace& space, bool pooled);

// The planes of the YCbCr image hold every sample of the rectangle.
bool validYCbCrImage(const platform::image::YCbCr& img, const platform::image::Rectangle& r);

}  // namespace cardel
