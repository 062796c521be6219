// The front door of image decoding: complete image bytes in, format by the
// leading bytes, and the matching decoder: lazy JPEG and PNG, the system's
// codecs, the platform registry and last the system's own BMP decoder.
// Every entry returns the lower-case format name beside its result.
#pragma once

#include <memory>
#include <string>

#include "internal/base/image/encoded.h"
#include "internal/platform/context.h"
#include "internal/platform/image/format.h"
#include "internal/platform/result.h"

namespace image {

struct Decoded {
  ImagePtr image;
  std::string format;
  platform::Error err;
};
struct DecodedConfig {
  pimg::Config config;
  std::string format;
  platform::Error err;
};

// The format name is kept on failure where it was settled (e.g. "tiff" for a
// cancelled TIFF decode).
Decoded DecodeContext(const platform::Context& ctx, SharedBytes data);
Decoded DecodePixelsContext(const platform::Context& ctx, SharedBytes data);
DecodedConfig DecodeConfigDataContext(const platform::Context& ctx, SharedBytes data);
// The configuration from a stream, without loading the whole file.
DecodedConfig DecodeConfig(platform::Reader& r);

// Pixel data of an image: lazily decoded images are decoded (and kept).
platform::Result<ImagePtr> PixelData(const ImagePtr& img);
platform::Result<ImagePtr> PixelDataContext(const platform::Context& ctx, const ImagePtr& img);
// Decoded for one use, not kept with the encoded image.
platform::Result<ImagePtr> PixelDataTransientContext(const platform::Context& ctx, const ImagePtr& img);
// The samples as decoded, before any colour conversion.
platform::Result<ImagePtr> RawPixelDataContext(const platform::Context& ctx, const ImagePtr& img);

// The codecs this build does not have yet fail with errors that name them.
platform::Result<ImagePtr> DecodeJ2KContext(const platform::Context& ctx, std::span<const uint8_t> data);
platform::Result<ImagePtr> DecodeJBIG2Context(const platform::Context& ctx, std::span<const uint8_t> data);
platform::Result<pimg::Config> DecodeJBIG2ConfigContext(const platform::Context& ctx, std::span<const uint8_t> data);

// The registry's name for a format, in the system's spelling ("jpg" -> "jpeg",
// "hdp"/"wdp" -> "jxr", "jb2"/"gbig2" -> "jbig2").
std::string normalizeFormatName(const std::string& name);

}  // namespace image
