#include "internal/base/image/jpeg_decode.h"

#include "cardel/jpeg/jpeg.h"

namespace image {

namespace {
// Images of the OFD side decode under the same pixel limit as the other
// formats, checked before anything is allocated.
constexpr int64_t kMaxJPEGPixels = int64_t{1} << 27;
}  // namespace

platform::Result<std::shared_ptr<platform::image::Image>> DecodeJPEGContext(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data) {
  if (auto e = ctx.Err()) return e;
  cardel::JPEGDecodeOptions opts;
  opts.MaxPixels = kMaxJPEGPixels;
  auto img = cardel::DecodeJPEGContext(ctx, data, opts);
  if (auto e = ctx.Err()) return e;
  if (!img.ok()) return img.error();
  return std::shared_ptr<platform::image::Image>(std::move(*img));
}

}  // namespace image
