// One stripe of a PNG image: rows packed, filtered and compressed into a
// DEFLATE segment of their own, with the segment's Adler-32 and filtered
// byte count, so that stripes compressed on different threads join into one
// zlib stream. The row above the stripe filters its first row exactly as in
// a one-stripe encode.
#pragma once

#include <cstdint>

#include "cardel/png/png_rows.h"
#include "cardel/png/png_state.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"

namespace cardel {

// What every stripe of one encode shares.
struct pngStripeParams {
  PNGEncoder* enc = nullptr;
  int level = 5;
  int width = 0;
  size_t rowBytes = 0;      // PNG row bytes (without the filter byte)
  bool packed = false;      // source rows already are PNG rows (grey, palette)
  uint8_t colorType = 6;
  int bpp = 4;
  size_t srcRowBytes = 0;   // rowBytes when packed, else 4 * width
  bool premultiplied = false;
  const pngScanResult* scan = nullptr;  // colour type 3 only
};

// What a stripe hands back.
struct stripeResult {
  pngStateRef state;
  uint32_t adler = 1;
  int64_t rawLen = 0;
  platform::Error err;
};

// Encodes rows rows starting at rows (row k at rows + k * stride); prevSrc
// is the source row above them or null. With a sink the segment goes there,
// otherwise into the state's buffer (pre-sized to an eighth of the rows).
// last ends the segment with the final block, otherwise with a sync flush.
// The context is tested every 64 rows.
stripeResult encodePNGStripe(const platform::Context& ctx, const pngStripeParams& p, const uint8_t* rows,
                             int64_t count, int64_t stride, const uint8_t* prevSrc, bool last,
                             platform::Writer* sink);

}  // namespace cardel
