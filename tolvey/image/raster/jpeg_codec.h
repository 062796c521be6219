// The standard JPEG decoder of the image layer, over libjpeg-turbo: the
// sequential and progressive Huffman processes at 8 bits (SOF0, SOF1, SOF2)
// and nothing else. Grey comes back as 8-bit grey, RGB-identified streams
// as RGB, other three-component streams as YCbCr planes exactly as coded
// (with their subsampling ratio), and four components as CMYK ink amounts
// (Adobe streams, whose samples are stored inverted, are inverted back).
// Warnings about corrupt data are errors, progressive streams may have at
// most kJPEGMaxScans scans, and a decode stops when its context is done.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace tolvey {

inline constexpr int kJPEGMaxScans = 256;

// Every error of the decoder that stands for a feature it does not take
// (another process, another precision, an unusual component count) wraps
// this sentinel ("unsupported JPEG feature"); all other errors are format
// errors ("invalid JPEG format: ...").
const platform::Error& errJPEGUnsupported();

enum class jpegColorKind : uint8_t { kGray, kRGB, kYCbCr, kCMYK };

struct jpegConfig {
  int width = 0;
  int height = 0;
  int components = 0;
  jpegColorKind kind = jpegColorKind::kGray;
  platform::image::SubsampleRatio ratio = platform::image::SubsampleRatio::k444;
  bool ratioKnown = false;  // YCbCr with one of the six standard ratios
};

// Reads the stream's header (up to the first scan) without decoding.
platform::Result<jpegConfig> readJPEGConfig(std::span<const uint8_t> data);

// Decodes the whole stream. A stream of more than maxPixels pixels (when
// positive) fails before any pixel memory is taken.
platform::Result<std::shared_ptr<platform::image::Image>> decodeJPEGImage(const platform::Context& ctx,
                                                                          std::span<const uint8_t> data,
                                                                          int64_t maxPixels);

}  // namespace tolvey
