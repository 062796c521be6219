#include "internal/base/image/jpeg_decode.h"

#include "internal/base/image/encoded.h"
#include "internal/platform/image/format.h"

namespace image {

platform::Result<std::shared_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data) {
  if (auto e = ctx.Err()) return e;
  contextInput in(ctx, data);
  auto img = platform::image::DecodeJPEG(in, {});
  if (auto e = ctx.Err()) return e;
  return img;
}

}  // namespace image
