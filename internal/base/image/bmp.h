// The system's own reader of 16-, 24- and 32-bit BMP files, uncompressed or
// with explicit colour bit masks; the platform decoder handles the rest.
#pragma once

#include <array>
#include <memory>
#include <span>

#include "internal/platform/context.h"
#include "internal/platform/image/format.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace image {

struct BMPHeader {
  int64_t PixelOffset = 0;
  int64_t Width = 0;
  int64_t Height = 0;  // negative: rows stored top-down
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t InfoSize = 0;
};

struct bmpColorMask {
  uint32_t channelMask = 0;  // 0: the channel is absent
  uint32_t channelShift = 0;
  uint32_t channelMax = 0;
};

platform::Result<BMPHeader> ParseBMPHeader(std::span<const uint8_t> data);
// Red, green, blue and alpha masks.
platform::Result<std::array<bmpColorMask, 4>> BMPColorMasks(std::span<const uint8_t> data, int64_t pixelOffset,
                                                          uint16_t bitCount, uint32_t compression);
platform::Result<std::shared_ptr<platform::image::NRGBA>> DecodeBMPContext(const platform::Context& ctx,
                                                                         std::span<const uint8_t> data);
// NRGBA, the width and the absolute height; the data needs only the headers
// and masks.
platform::Result<platform::image::Config> decodeBMPConfig(std::span<const uint8_t> data);

}  // namespace image
