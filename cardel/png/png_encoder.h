// The one-shot PNG encoder: scans an in-memory image for the smallest
// fitting colour model (a 1-, 2-, 4- or 8-bit palette with transparency,
// grey, grey with alpha, RGB or RGBA), then packs, filters and compresses
// the rows with the module's own DEFLATE compressor. Tall images are cut
// into stripes compressed in parallel and joined into one zlib stream;
// image kinds it does not take itself go to libpng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "cardel/png/png_chunks.h"
#include "cardel/png/png_rows.h"
#include "cardel/png/png_state.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/image/image.h"
#include "internal/platform/io.h"

namespace cardel {

struct PNGEncodeOptions {
  // 1 (fastest) to 9 (smallest); 0 or less means 5, above 9 means 9.
  int CompressionLevel = 0;
  // Most stripes compressed at once; 0 or less means the usable processors,
  // at most 8.
  int Workers = 0;
  // Written as tEXt chunks right after IHDR, in order.
  std::vector<PNGTextChunk> TextChunks;
  // Reusable stripe states shared across calls; null means the module pool.
  PNGEncoder* Encoder = nullptr;
  // RGBA input only: the caller guarantees every pixel is opaque, so alpha
  // is not looked at (and dropped as it is for an RGB file).
  bool KnownOpaque = false;
};

// Writes img as one PNG file to w. Returns "invalid argument" for a null
// sink or image, empty or oversized bounds (over 2^31 - 1 either way), or a
// pixel buffer that does not hold the image; the context's error when
// cancelled; the sink's errors as they are.
platform::Error EncodePNGContext(const platform::Context& ctx, platform::Writer* w, const platform::image::Image* img,
                                 const PNGEncodeOptions& opts);

// One distinct colour found by the scan.
struct palEntry {
  uint32_t color = 0;
  uint32_t freq = 0;
};

// The colour model of width x height 4-byte pixels (rows stride bytes apart).
pngScanResult scanPNGImageInfo(const uint8_t* pix, int width, int height, int64_t stride, bool premultiplied,
                               bool knownOpaque);

// The same record, with the rows scanned in up to workers ranges at once
// (ranges of at least 64 rows).
pngScanResult scanPNGImageInfoParallel(const uint8_t* pix, int width, int height, int64_t stride, bool premultiplied,
                                       bool knownOpaque, int workers);

// Whether every pixel of rows fromRow..height-1 has alpha 255.
bool pngImageOpaqueFrom(const uint8_t* pix, int width, int height, int64_t stride, int fromRow);

// Encodes through libpng with its default settings, inserting the text
// chunks after IHDR.
platform::Error encodePNGFallback(const platform::Context& ctx, platform::Writer& w,
                                  const platform::image::Image& img, std::span<const PNGTextChunk> texts);

// The number of stripes for an image: about 262,144 filtered bytes each, at
// most workers, at least 64 rows each.
int pngStripeCount(int64_t rowBytes, int64_t height, int workers);

// The default worker count of the encoders: usable processors, at most 8.
int pngDefaultWorkers();

}  // namespace cardel
