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

// Writes a baseline JPEG file (the one-shot encoder's format, no restart
// markers) from rows given in bands, top to bottom, on the calling thread.
// The first band fixes the file: a grey band one component, an RGBA band
// YCbCr 4:2:0; the other kind is refused afterwards. Call Close once all
// rows arrived, and on every way out to give the buffers back; the file is
// complete only when Close returned no error. With OptimizeCoding nothing
// is written before Close.
class JPEGStreamEncoder {
 public:
  ~JPEGStreamEncoder();
  JPEGStreamEncoder(const JPEGStreamEncoder&) = delete;
  JPEGStreamEncoder& operator=(const JPEGStreamEncoder&) = delete;

  // The next rows from a surface of the image's width: RGBA8 and Gray8 as
  // they are, any other format converted to premultiplied RGBA bytes.
  platform::Error WriteSurfaceBand(const platform::Context& ctx, const Surface* band);
  // The next rows as RGBA bytes (premultiplied or straight alpha).
  platform::Error WriteRGBARows(const platform::Context& ctx, std::span<const uint8_t> pix, int64_t stride, int rows,
                                bool premultiplied);
  // Finishes the file. A second call does nothing.
  platform::Error Close();

  struct state;

 private:
  friend platform::Result<std::unique_ptr<JPEGStreamEncoder>> NewJPEGStreamEncoder(platform::Writer*, int, int,
                                                                                   JPEGEncodeOptions);
  explicit JPEGStreamEncoder(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

// A stream encoder for an image of width x height (1..65535 each); nothing
// is written yet.
platform::Result<std::unique_ptr<JPEGStreamEncoder>> NewJPEGStreamEncoder(platform::Writer* dst, int width,
                                                                          int height, JPEGEncodeOptions opts);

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
