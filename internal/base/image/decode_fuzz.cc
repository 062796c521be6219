// Feeds arbitrary bytes through the whole decode dispatch: configuration,
// streaming configuration, pixel decoding and every pixel accessor.
#include <cstddef>
#include <cstdint>

#include "internal/base/image/compat.h"
#include "internal/base/image/decode.h"
#include "internal/base/image/edge.h"
#include "internal/base/image/pixels.h"
#include "internal/base/image/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace image;
  const platform::Context bg;
  auto bytes = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);
  platform::BytesReader stream(std::span<const uint8_t>(data, size));
  DecodeConfig(stream).err.Ignore();
  auto cfg = DecodeConfigDataContext(bg, bytes);
  // Pixel decoding is bounded by the decoders' own limits; the harness keeps
  // to small pictures so that many inputs run per second.
  if (!cfg.err && static_cast<int64_t>(cfg.config.Width) * cfg.config.Height > (1 << 22)) return 0;
  auto d = DecodePixelsContext(bg, bytes);
  if (d.err || !d.image) return 0;
  const auto b = d.image->Bounds();
  if (static_cast<int64_t>(b.Dx()) * b.Dy() > (1 << 22)) return 0;
  StorageCost(d.image.get(), 1 << 30);
  ToNRGBA(bg, *d.image).Ignore();
  GrayAt(*d.image, b.Min.X, b.Min.Y);
  AlphaAt(*d.image, b.Max.X, b.Max.Y);
  NRGBA64At(*d.image, b.Min.X - 1, b.Min.Y);
  IsFullyOpaque(bg, d.image.get()).Ignore();
  ApplyStampCompatibility(bg, d.image, true, 128).Ignore();
  auto edge = WithTransparentEdge(bg, d.image);
  if (edge.ok() && edge->image) ToNRGBA(bg, *edge->image).Ignore();
  return 0;
}
