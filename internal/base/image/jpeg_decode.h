// JPEG decoding for encoded images.
#pragma once

#include <memory>
#include <span>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace image {

// Decodes a whole JPEG file; grey, YCbCr, RGB and CMYK (ink amounts, 0 no ink).
platform::Result<std::shared_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data);

}  // namespace image
