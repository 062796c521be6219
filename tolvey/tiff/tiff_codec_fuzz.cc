// The TIFF block codecs over arbitrary bytes: LZW, PackBits, Deflate and
// CCITT fax (compression, options, fill order and sizes from the first
// bytes), each into a bounded plane.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tolvey/tiff/tiff.h"

using namespace tolvey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const size_t planeSize = (size_t(data[1]) << 8 | data[2]) + 1;
  const std::span<const uint8_t> src(data + 6, size - 6);
  std::vector<uint8_t> dst(planeSize);
  switch (data[0] % 4) {
    case 0: decodeTIFFLZW(dst, src).Ignore(); break;
    case 1: decodeTIFFPackBits(dst, src, 1 + data[3] % 64).Ignore(); break;
    case 2: decodeTIFFDeflate(dst, src).Ignore(); break;
    default: {
      const int64_t width = 1 + (int64_t(data[3]) << 2 | data[4] >> 6);
      const int64_t rowBytes = (width + 7) / 8;
      std::vector<uint8_t> plane(static_cast<size_t>(rowBytes * (1 + data[1] % 32)));
      const uint32_t compression = 2 + data[5] % 3;
      faxStrip(plane, src, width, compression, 1 + (data[4] & 1), (data[4] >> 1) & 7).Ignore();
      break;
    }
  }
  return 0;
}
