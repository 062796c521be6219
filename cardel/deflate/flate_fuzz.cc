// Round trip of the DEFLATE writer: a script of writes, zero rows and
// flushes at any level, inflated by zlib and compared with the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cardel/deflate/deflate_testing.h"
#include "cardel/deflate/flate_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  platform::VectorWriter sink;
  auto w = cardel::acquirePNGFlateWriter(&sink, data[0] % 11 - 1);
  std::vector<uint8_t> want;
  size_t p = 1;
  while (p < size) {
    const uint8_t op = data[p++];
    switch (op % 4) {
      case 0:
      case 1: {
        // Bytes from the input, repeated to reach block and window limits.
        const size_t n = std::min<size_t>(size - p, 1 + op / 4);
        const size_t times = op % 4 == 1 ? 1 + (op >> 3) * 64 : 1;
        for (size_t t = 0; t < times; t++) {
          if (!w->write(std::span<const uint8_t>(data + p, n)).ok()) __builtin_trap();
          want.insert(want.end(), data + p, data + p + n);
        }
        p += n;
        break;
      }
      case 2: {
        const int64_t n = static_cast<int64_t>(op >> 2) * (p < size ? data[p++] : 1) * 4;
        if (!w->writeZeroUpRow(n).ok()) __builtin_trap();
        want.push_back(2);
        want.insert(want.end(), static_cast<size_t>(n), 0);
        break;
      }
      default:
        if (!w->flush().ok()) __builtin_trap();
        break;
    }
  }
  if (!w->close().ok()) __builtin_trap();
  cardel::releasePNGFlateWriter(std::move(w));
  auto got = cardel::deflatetest::zlibInflate(sink.buf, -15);
  if (!got || *got != want) __builtin_trap();
  return 0;
}
