// The baseline decoder's records and steps: the header parser that decides
// which files our decoder takes, the sequential and restart-parallel
// drivers, MCU assembly and the output writers, and the fallback to the
// standard decoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cardel/jpeg/decode_entropy.h"
#include "cardel/jpeg/jpeg_common.h"
#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace cardel {

struct jpegDecComp {
  uint8_t id = 0;
  uint8_t h = 1, v = 1;  // sampling factors
  uint8_t qtIdx = 0;
  uint8_t dcTab = 0, acTab = 0;
};

// The parsed header of a file our decoder takes.
struct jpegDecFrame {
  int width = 0, height = 0;
  int nComp = 0;
  jpegDecComp comps[3];
  bool qtValid[4] = {};
  int32_t qt[4][64];  // zigzag order, as stored
  jpegDecHuff dcHuff[4];
  jpegDecHuff acHuff[4];
  int ri = 0;  // restart interval in MCUs, 0 = none
  bool hasJFIF = false;
  bool hasAdobe = false;
  uint8_t adobeTransform = 0;
  int64_t scanStart = 0;  // first entropy-coded byte
  bool sawSOF = false;

  // Clears flags, counts and table validity (not the table contents).
  void clear();
};

std::unique_ptr<jpegDecFrame> acquireJPEGDecFrame();
void releaseJPEGDecFrame(std::unique_ptr<jpegDecFrame> f);

// True when our decoder takes the file; fills the frame.
bool parseJPEGBaselineHeader(std::span<const uint8_t> data, jpegDecFrame& f);
bool parseJPEGDQT(std::span<const uint8_t> body, jpegDecFrame& f);
bool parseJPEGDHT(std::span<const uint8_t> body, jpegDecFrame& f);

// MCU size and count of a parsed frame.
struct jpegDecGeometry {
  int mcuW = 8, mcuH = 8;
  int mcuCols = 0, mcuRows = 0;
  int64_t total = 0;
  int blocksPerMCU = 1;
};
jpegDecGeometry jpegDecFrameGeometry(const jpegDecFrame& f);

// The byte range of one restart interval, markers excluded.
struct jpegRSTSpan {
  int64_t start = 0, end = 0;
};

// Splits the scan at its restart markers; true when exactly `expected`
// intervals were found in sequence.
bool scanJPEGRSTSpans(std::span<const uint8_t> data, int64_t scanStart, int64_t expected,
                      std::vector<jpegRSTSpan>& spans);

struct jpegDecPlan {
  int mcuW = 8, mcuH = 8;
  int mcuCols = 0;
  int64_t total = 0;
  uint8_t* dst = nullptr;
  int64_t stride = 0;
  bool grey = false;
  int workers = 1;
};

// Decodes the scan into dst (one byte a pixel when grey, else RGBA).
// false (no error) when the entropy data is damaged; the context's error
// when cancelled.
platform::Result<bool> decodeJPEGBaselinePixels(const platform::Context& ctx, std::span<const uint8_t> data,
                                                const jpegDecFrame& f, uint8_t* dst, int64_t stride, bool grey,
                                                int workers);
platform::Result<bool> decodeJPEGRSTParallel(const platform::Context& ctx, std::span<const uint8_t> data,
                                             const jpegDecFrame& f, const std::vector<jpegRSTSpan>& spans,
                                             const jpegDecPlan& plan);

// Decodes one MCU and writes its pixels at (x, y).
bool decodeAndWriteMCU(jpegBitReader& br, const jpegDecFrame& f, jpegDecMCUWork& work, int32_t preds[3],
                       uint8_t* dst, int64_t stride, int x, int y, bool grey);

// Output writers: each writes the part of the MCU inside the image.
void writeGrayMCU8x8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const uint8_t samples[64],
                     bool grey);
void writeUniformGrayMCU8x8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, uint8_t value,
                            bool grey);
void writeUniformColorMCU(uint8_t* dst, int64_t stride, int width, int height, int x, int y, int mcuW, int mcuH,
                          uint32_t pixel);
void writeMCU420ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w);
void writeMCU422ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w);
void writeMCU440ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w);
void writeMCU444ToRGBA8(uint8_t* dst, int64_t stride, int width, int height, int x, int y, const jpegDecMCUWork& w);

// The standard decoder, for every file ours does not take. Its warnings
// about corrupt data are errors here.
platform::Result<std::unique_ptr<platform::image::Image>> decodeJPEGFallback(const platform::Context& ctx,
                                                                             std::span<const uint8_t> data,
                                                                             int64_t maxPixels);

// "resource limit exceeded" naming the declared size, when it passes the limit.
platform::Error checkJPEGPixelLimit(int64_t width, int64_t height, int64_t maxPixels);

}  // namespace cardel
