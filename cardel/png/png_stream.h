// PNG files whose pixels arrive in pieces: PNGStreamEncoder writes a PNG row
// by row on one thread (the caller picks grey or colour and opaque or not;
// 8-bit samples), and encodePNGRGBABand compresses one band of RGBA rows
// into a standalone DEFLATE segment so that several bands compress at once
// and join in order.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cardel/png/png_chunks.h"
#include "cardel/png/png_state.h"
#include "cardel/png/png_stripe.h"
#include "cardel/surface/surface.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace cardel {

class PNGStreamEncoder {
 public:
  // Gives back the pooled state when Close was never called (writes nothing).
  ~PNGStreamEncoder();
  PNGStreamEncoder(const PNGStreamEncoder&) = delete;
  PNGStreamEncoder& operator=(const PNGStreamEncoder&) = delete;

  // Appends rows of 4-byte RGBA pixels (row k at byte k * stride of pix).
  // "invalid argument" (and nothing written) when closed, when rows is
  // negative, would pass the height, or pix does not hold them.
  platform::Error WriteRGBARows(const platform::Context& ctx, std::span<const uint8_t> pix, int64_t stride,
                                int64_t rows, bool premultiplied);
  // Appends every row of a surface as wide as the stream.
  platform::Error WriteSurfaceBand(const platform::Context& ctx, const Surface* s);
  // Finishes the file; "invalid argument" unless exactly height rows were
  // written. Always gives back the pooled objects; a second call does
  // nothing.
  platform::Error Close();

 private:
  friend platform::Result<std::unique_ptr<PNGStreamEncoder>> NewPNGStreamEncoder(
      platform::Writer* w, int64_t width, int64_t height, bool opaque, bool grey, int level,
      std::span<const PNGTextChunk> texts, PNGEncoder* enc);
  PNGStreamEncoder() = default;

  platform::Error checkRows(std::span<const uint8_t> pix, int64_t stride, int64_t rows, int64_t rowBytes) const;
  platform::Error writeRGBARowsUnchecked(const platform::Context* ctx, const uint8_t* pix, int64_t stride,
                                         int64_t rows, bool premultiplied);
  platform::Error writePackedRows(const platform::Context& ctx, std::span<const uint8_t> pix, int64_t stride,
                                  int64_t rows);
  platform::Error emitPackedRow(const uint8_t* row, const uint8_t* prev);
  platform::Error flushBatch();
  platform::Error fail(platform::Error e) {
    err_ = e;
    return e;
  }
  void releaseResources();

  platform::Writer* dst_ = nullptr;
  PNGEncoder* enc_ = nullptr;
  pngIDATWriterRef iw_;
  pngStateRef st_;
  int64_t width_ = 0;
  int64_t height_ = 0;
  int64_t writtenY_ = 0;
  uint8_t colorType_ = 6;
  int bpp_ = 4;
  size_t rowLen_ = 0;
  int level_ = 5;
  uint32_t adler_ = 1;
  bool hasPrev_ = false;
  bool closed_ = false;
  platform::Error err_;
  std::vector<uint8_t> prevSrcRow_;
  // prevSrcRow_ holds the row before the last one emitted; false after a
  // packed grey row, whose source is not an RGBA row.
  bool prevSrcValid_ = false;
};

// A stream encoder for a width x height PNG: colour type 0 (grey, opaque),
// 4 (grey, not opaque), 2 (colour, opaque) or 6. Writes the signature, IHDR
// and text chunks at once. "invalid argument" for a null sink or a size
// below 1 or above 2^31 - 1.
platform::Result<std::unique_ptr<PNGStreamEncoder>> NewPNGStreamEncoder(platform::Writer* w, int64_t width,
                                                                        int64_t height, bool opaque, bool grey,
                                                                        int level,
                                                                        std::span<const PNGTextChunk> texts,
                                                                        PNGEncoder* enc);

// Compresses rows RGBA rows (row k at byte k * stride of pix) into a
// standalone segment in the returned state's buffer: the final block when
// last is set, else a sync flush. prevRow (exactly 4 * width bytes, else
// ignored) is the last source row of the band above. level must be 1..9 and
// colorType 0, 2, 4 or 6 with its bpp.
stripeResult encodePNGRGBABand(const platform::Context& ctx, PNGEncoder* enc, std::span<const uint8_t> pix,
                               std::span<const uint8_t> prevRow, int width, int64_t rows, int64_t stride,
                               uint8_t colorType, int bpp, int level, bool premultiplied, bool last);

}  // namespace cardel
