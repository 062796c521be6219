// Adapters between the system and its JPEG XL and JPEG XR codecs: the limits
// under which OFD image resources of these formats decode (2^27 pixels,
// 1 GiB of working memory), the header facts the OFD writer needs, and the
// choice of the picture in a JPEG XR container. Until the codecs exist every
// entry fails with an error that names the missing decoder.
#pragma once

#include <string>

#include "internal/base/image/encoded.h"

namespace image {

inline constexpr int64_t kCodecMaxPixels = int64_t{1} << 27;
inline constexpr int64_t kCodecMaxMemoryBytes = int64_t{1} << 30;

// The header facts read from a JPEG XL file.
struct JXLInfo {
  int64_t Width = 0, Height = 0;
  int Orientation = 1;
  bool HaveAnimation = false;
  std::string Exif;
  int64_t ExifTIFFOffset = 0;
};
// The header facts of a JPEG XR picture.
struct JXRInfo {
  uint32_t ImageType = 0;
  pimg::Rectangle Bounds;
};

platform::Result<ImagePtr> DecodeJXLWithInfoContext(const platform::Context& ctx, std::span<const uint8_t> data,
                                                    int workers, JXLInfo* info);
platform::Result<JXLInfo> DecodeJXLInfoContext(const platform::Context& ctx, std::span<const uint8_t> data);
platform::Result<pimg::Config> DecodeJXLConfigContext(const platform::Context& ctx, std::span<const uint8_t> data);
// "animated JPEG XL images are not supported in OFD resources".
platform::Error ValidateStaticJXL(const JXLInfo& info);

platform::Result<ImagePtr> DecodeJXRWithInfoContext(const platform::Context& ctx, std::span<const uint8_t> data,
                                                    int workers, JXRInfo* info);
platform::Result<JXRInfo> DecodeJXRInfoContext(const platform::Context& ctx, std::span<const uint8_t> data);
platform::Result<pimg::Config> DecodeJXRConfigContext(const platform::Context& ctx, std::span<const uint8_t> data);

// The error wrapped by every entry whose codec this build lacks.
const platform::Error& ErrCodecNotAvailable();

}  // namespace image
