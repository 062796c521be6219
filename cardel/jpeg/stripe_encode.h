// Coding a whole image: one stripe of MCU rows straight into a bit writer,
// several stripes on worker threads joined by restart markers, or two
// passes with Huffman tables fitted to the image.
#pragma once

#include <functional>
#include <vector>

#include "cardel/jpeg/bit_writer.h"
#include "cardel/jpeg/encode_tables.h"
#include "cardel/jpeg/mcu_extract.h"
#include "internal/platform/context.h"

namespace cardel {

// How an image is cut into stripes: one restart interval per stripe.
struct jpegStripePlan {
  int mcuCols = 0, mcuRows = 0;
  int workers = 1;
  int rowsPerStripe = 0;
  int stripes = 1;
  int restartInterval = 0;  // 0: one stripe, no restart markers
};

// workers is the resolved option (at least 1); a stripe never holds more
// than 65535 MCUs, the largest restart interval.
jpegStripePlan planJPEGStripes(int width, int height, bool grey, int workers);

struct jpegStripeParams {
  int firstRow = 0, endRow = 0;  // MCU rows [first, end)
  int mcuCols = 0;
  bool grey = false;
  jpegBgSpec bg;
  const jpegQuantTable* lumQ = nullptr;
  const jpegQuantTable* chromQ = nullptr;
  const jpegHuffLUT* dcLum = nullptr;
  const jpegHuffLUT* acLum = nullptr;
  const jpegHuffLUT* dcChrom = nullptr;
  const jpegHuffLUT* acChrom = nullptr;
};

struct jpegEncodePlan {
  platform::image::Rectangle rect;
  int mcuCols = 0;
  int rowsPerStripe = 0;
  int stripes = 1;
  int restartInterval = 0;
  int workers = 1;
  bool grey = false;
  jpegBgSpec bg;
  const std::vector<std::vector<uint8_t>>* extraSegments = nullptr;
  const jpegQuantTable* lumQ = nullptr;
  const jpegQuantTable* chromQ = nullptr;
};

// Codes MCU rows first..end-1 with predictors starting at 0; neither pads
// nor flushes the writer.
platform::Error encodeJPEGStripeDirect(const platform::Context& ctx, jpegBitWriter& bw, const jpegSource& src,
                                       const jpegStripeParams& p);

// (context, bit writer, stripe index, first MCU row, end MCU row).
using jpegStripeFunc = std::function<platform::Error(const platform::Context&, jpegBitWriter&, int, int, int)>;

// Codes the stripes on worker threads and writes them in order, each but
// the last followed by its restart marker, then EOI.
platform::Error writeJPEGStripesParallel(const platform::Context& ctx, platform::Writer& dst, int mcuRows, int mcuCols,
                                         int rowsPerStripe, int stripes, int workers, int bytesPerMCU,
                                         const jpegStripeFunc& fn);

// The two-pass encoding: headers, scan and EOI.
platform::Error encodeJPEGOptimized(const platform::Context& ctx, platform::Writer& dst, const jpegSource& src,
                                    int width, int height, int mcuRows, const jpegEncodePlan& plan);

}  // namespace cardel
