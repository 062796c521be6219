// The entropy-coded-data writer: 32 bits at a time into a 16 KiB buffer,
// with a zero byte stuffed after every FF byte, flushed in large writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"

namespace cardel {

struct jpegBitWriter {
  static constexpr int kBufSize = 16384;

  platform::Writer* dst = nullptr;
  uint64_t acc = 0;    // pending bits: the low nbits, oldest highest
  unsigned nbits = 0;  // 0..31 between calls
  int n = 0;           // bytes waiting in buf
  uint8_t buf[kBufSize + 32];
  platform::Error err;  // the first error of the sink; sticky

  // Appends count bits of value (no bits above count; count <= 32).
  void putBits(uint32_t value, unsigned count) {
    acc = (acc << count) | value;
    nbits += count;
    if (nbits >= 32) {
      nbits -= 32;
      emitWord(static_cast<uint32_t>(acc >> nbits));
    }
  }

  // Emits every pending bit, the last byte completed with 1 bits.
  void flushPadOnes();
  // Writes the buffered bytes; the sticky error, or the sink's error of
  // this write.
  platform::Error flushBuf();

 private:
  void emitWord(uint32_t w) {
    const uint32_t inv = ~w;
    if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
      const uint32_t be = __builtin_bswap32(w);
      std::memcpy(buf + n, &be, 4);
      n += 4;
    } else {
      emitStuffed(w);
    }
    if (n > kBufSize - 1) flushBuf().Ignore();  // sticky: the caller tests err
  }
  void emitStuffed(uint32_t w);
  void emitByte(uint8_t b) {
    buf[n++] = b;
    if (b == 0xFF) buf[n++] = 0;
  }
};

std::unique_ptr<jpegBitWriter> acquireJPEGBitWriter(platform::Writer* dst);
void releaseJPEGBitWriter(std::unique_ptr<jpegBitWriter> w);

// Releases a pooled bit writer on every way out.
struct jpegBitWriterLease {
  std::unique_ptr<jpegBitWriter> w;
  explicit jpegBitWriterLease(platform::Writer* dst) : w(acquireJPEGBitWriter(dst)) {}
  ~jpegBitWriterLease() { releaseJPEGBitWriter(std::move(w)); }
  jpegBitWriter& operator*() { return *w; }
  jpegBitWriter* operator->() { return w.get(); }
};

}  // namespace cardel
