// Lossless JPEG over arbitrary bytes: the metadata scan, the frame check
// of added images, the image decoder under a small pixel budget, and the
// entropy pieces (Huffman tables, differences, restarts).
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

#include "tolvey/image/image.h"
#include "tolvey/image/raster/lossless_bits.h"

using namespace tolvey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> d(data, size);
  auto meta = jpegImageMetadataWithWarning(d, 1 << 20, "/f", nullptr);
  imageHeaderMetadata m;
  if (meta.ok()) m = *meta;
  else m.channels = size > 0 ? data[0] % 5 : 1;
  decodeLosslessJPEGImage(d, 1 << 16, m).Ignore();
  if (size > 6) validateLosslessJPEGHeader(d.first(std::min<size_t>(size, 6 + 3 * (data[5] % 5))), 1 << 16, m).Ignore();
  if (size >= 17) {
    const size_t n = 16 + (data[0] % 18);
    auto t = readLosslessHuffman(d.first(std::min(n, size)));
    if (t.ok()) {
      losslessBits bits(d.subspan(std::min(n, size)));
      for (int i = 0; i < 64; ++i) {
        auto v = bits.difference(*t);
        if (!v.ok()) break;
      }
      bits.restart(-1).Ignore();
    }
  }
  if (size > 0) losslessJPEGEntropyEnd(d, data[0] % (size + 1)).Ignore();
  return 0;
}
