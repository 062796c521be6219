// Feeds arbitrary bytes to both decoder entry points: our own decoder for
// what it takes, the standard decoder for the rest.
#include <cstddef>
#include <cstdint>

#include "cardel/jpeg/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::Context ctx = platform::Context::Background();
  cardel::JPEGDecodeOptions opts;
  opts.MaxPixels = 1 << 22;  // keeps each run's memory small
  opts.Workers = (size & 1) != 0 ? 2 : 1;
  const std::span<const uint8_t> in(data, size);
  auto img = cardel::DecodeJPEGContext(ctx, in, opts);
  if (img.ok() && (*img)->Bounds().Empty()) __builtin_trap();
  if ((size & 2) != 0) {
    auto s = cardel::DecodeJPEGToSurfaceContext(ctx, in, opts);
    if (s.ok() && !s->valid()) __builtin_trap();
  }
  return 0;
}
