// The rasteriser module's JPEG codecs: the baseline decoder (our own for the
// common baseline files, the platform's standard decoder for the rest).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "cardel/surface/surface.h"
#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace cardel {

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
