#include "internal/base/image/adapters.h"

#include "internal/base/image/decode.h"
#include "internal/platform/format.h"

namespace image {

using platform::Errorf;

const platform::Error& ErrCodecNotAvailable() {
  static const platform::Error e = platform::Error::New("not available in this build");
  return e;
}

namespace {
platform::Error missing(const char* decoder) { return Errorf("%s: %w", decoder, ErrCodecNotAvailable()); }
}  // namespace

platform::Error ValidateStaticJXL(const JXLInfo& info) {
  if (info.HaveAnimation) return platform::Error::New("animated JPEG XL images are not supported in OFD resources");
  return {};
}

platform::Result<ImagePtr> DecodeJXLWithInfoContext(const platform::Context& ctx, std::span<const uint8_t>, int,
                                                    JXLInfo* info) {
  if (info) *info = {};
  if (auto e = ctx.Err()) return e;
  return missing("JPEG XL decoder");
}

platform::Result<JXLInfo> DecodeJXLInfoContext(const platform::Context& ctx, std::span<const uint8_t>) {
  if (auto e = ctx.Err()) return e;
  return missing("JPEG XL decoder");
}

platform::Result<pimg::Config> DecodeJXLConfigContext(const platform::Context& ctx, std::span<const uint8_t> data) {
  auto info = DecodeJXLInfoContext(ctx, data);
  if (!info.ok()) return info.error();
  pimg::Config c;
  c.ColorModel = pimg::Model::kNRGBA64;
  c.Width = static_cast<int>(info->Width);
  c.Height = static_cast<int>(info->Height);
  return c;
}

platform::Result<ImagePtr> DecodeJXRWithInfoContext(const platform::Context& ctx, std::span<const uint8_t>, int,
                                                    JXRInfo* info) {
  if (info) *info = {};
  if (auto e = ctx.Err()) return e;
  return missing("JPEG XR decoder");
}

platform::Result<JXRInfo> DecodeJXRInfoContext(const platform::Context& ctx, std::span<const uint8_t>) {
  if (auto e = ctx.Err()) return e;
  return missing("JPEG XR decoder");
}

platform::Result<pimg::Config> DecodeJXRConfigContext(const platform::Context& ctx, std::span<const uint8_t> data) {
  auto info = DecodeJXRInfoContext(ctx, data);
  if (!info.ok()) return info.error();
  pimg::Config c;
  c.ColorModel = pimg::Model::kNRGBA64;
  c.Width = info->Bounds.Dx();
  c.Height = info->Bounds.Dy();
  return c;
}

platform::Result<ImagePtr> DecodeJ2KContext(const platform::Context& ctx, std::span<const uint8_t>) {
  if (auto e = ctx.Err()) return e;
  return missing("JPEG 2000 decoder");
}

platform::Result<ImagePtr> DecodeJBIG2Context(const platform::Context& ctx, std::span<const uint8_t>) {
  if (auto e = ctx.Err()) return e;
  return missing("JBIG2 decoder");
}

platform::Result<pimg::Config> DecodeJBIG2ConfigContext(const platform::Context& ctx, std::span<const uint8_t>) {
  if (auto e = ctx.Err()) return e;
  return missing("JBIG2 decoder");
}

}  // namespace image
