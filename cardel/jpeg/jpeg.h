// The rasteriser module's JPEG codecs: the baseline encoder (one-shot and
// band-fed) and the decoder (our own for the common baseline files, the
// platform's standard decoder for the rest).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cardel/surface/color.h"
#include "cardel/surface/surface.h"
#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace cardel {

// Encoding options; the default record gives the defaults.
struct JPEGEncodeOptions {
  // 1..100; 0 or less means 75, more than 100 means 100.
  int Quality = 0;
  // Threads for the parallel paths; 0 or less: min(usable processors, 8).
  int Workers = 0;
  // Image-specific Huffman tables from a second pass instead of the
  // standard ones.
  bool OptimizeCoding = false;
  // Complete marker segments written verbatim, in order, right after SOI
  // (neither checked nor framed); empty ones are skipped.
  std::vector<std::vector<uint8_t>> ExtraSegments;
  // The colour non-opaque pixels are flattened onto; without one they are
  // composited over black.
  std::optional<Color> Background;
};

// Writes the image as a complete baseline JPEG file (SOF0, 8-bit, one grey
// component or YCbCr 4:2:0, one scan, restart markers only between
// parallel stripes). A missing sink or image, a size outside 1..65535 or
// pixel buffers that do not hold the bounds give "invalid argument"; on
// any error the sink may hold a partial file.
platform::Error EncodeJPEGContext(const platform::Context& ctx, platform::Writer* dst,
                                  const platform::image::Image* img, const JPEGEncodeOptions& opts);

// The pixel count a decode accepts unless told otherwise: 2^28 (1 GiB of
// RGBA output).
inline constexpr int64_t kJPEGDefaultMaxPixels = int64_t{1} << 28;

struct JPEGDecodeOptions {
  // Threads for decoding restart intervals; 0 or less: min(usable
  // processors, 8).
  int Workers = 0;
  // Files declaring more pixels give "resource limit exceeded" before any
  // pixel memory is taken; 0 or less: no limit.
  int64_t MaxPixels = kJPEGDefaultMaxPixels;
};

// Decodes a JPEG file. Our own decoder takes baseline grey and YCbCr files
// and returns an 8-bit grey image (one component) or a premultiplied RGBA
// image with alpha 255 (three components), bounds at (0, 0). Every other
// file goes to the standard decoder, whose image (grey, RGBA or CMYK) or
// error is returned. Fewer than 4 bytes give "invalid argument".
platform::Result<std::unique_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data,
                                                                            int workers);
platform::Result<std::unique_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data,
                                                                            const JPEGDecodeOptions& opts);

// Decodes a JPEG file into an opaque RGBA8 surface (grey files too).
platform::Result<Surface> DecodeJPEGToSurfaceContext(const platform::Context& ctx, std::span<const uint8_t> data,
                                                     int workers);
platform::Result<Surface> DecodeJPEGToSurfaceContext(const platform::Context& ctx, std::span<const uint8_t> data,
                                                     const JPEGDecodeOptions& opts);

}  // namespace cardel
