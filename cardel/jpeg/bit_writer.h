// The entropy-coded-data writer: 64 bits at a time into a 16 KiB buffer,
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
  // More than one block can take with stuffing (at most 28 words of 16
  // bytes), so a whole block is coded without a buffer check.
  static constexpr int kBlockRoom = 512;

  platform::Writer* dst = nullptr;
  uint64_t acc = 0;    // pending bits: the low nbits, oldest highest
  unsigned nbits = 0;  // 0..63 between calls
  int n = 0;           // bytes waiting in buf
  uint8_t buf[kBufSize + kBlockRoom + 32];
  platform::Error err;  // the first error of the sink; sticky

  // Appends count bits of value (no bits above count; count <= 32). Bits
  // leave in whole 64-bit words.
  void putBits(uint32_t value, unsigned count) { put(acc, nbits, value, count); }

  // The bit state in locals for coding one block (stores into buf could
  // alias the members and force reloads); room for the block is made up
  // front. Written back on destruction.
  struct blockSink {
    jpegBitWriter& w;
    uint64_t acc;
    unsigned nbits;
    uint8_t* out;
    explicit blockSink(jpegBitWriter& bw) : w(bw) {
      if (bw.n > kBufSize - 1) bw.flushBuf().Ignore();  // sticky: the caller tests err
      acc = bw.acc;
      nbits = bw.nbits;
      out = bw.buf + bw.n;
    }
    ~blockSink() {
      w.acc = acc;
      w.nbits = nbits;
      w.n = static_cast<int>(out - w.buf);
    }
    void putBits(uint32_t value, unsigned count) {
      const unsigned room = 64 - nbits;
      if (count < room) {
        acc = (acc << count) | value;
        nbits += count;
        return;
      }
      const unsigned rest = count - room;
      out = storeWord(out, (acc << room) | (static_cast<uint64_t>(value) >> rest));
      acc = value;
      nbits = rest;
    }
  };

  // Emits every pending bit, the last byte completed with 1 bits.
  void flushPadOnes();
  // Writes the buffered bytes; the sticky error, or the sink's error of
  // this write.
  platform::Error flushBuf();

 private:
  void put(uint64_t& a, unsigned& nb, uint32_t value, unsigned count) {
    const unsigned room = 64 - nb;
    if (count < room) {
      a = (a << count) | value;
      nb += count;
      return;
    }
    const unsigned rest = count - room;  // room is 1..32 here
    n = static_cast<int>(storeWord(buf + n, (a << room) | (static_cast<uint64_t>(value) >> rest)) - buf);
    a = value;  // the bits above rest were emitted; they shift out later
    nb = rest;
    if (n > kBufSize - 1) flushBuf().Ignore();  // sticky: the caller tests err
  }
  // Stores the word's bytes, most significant first, with a zero after
  // every FF; returns the end.
  static uint8_t* storeWord(uint8_t* out, uint64_t w) {
    const uint64_t inv = ~w;  // an FF byte is a zero byte of the complement
    if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
      const uint64_t be = __builtin_bswap64(w);
      std::memcpy(out, &be, 8);
      return out + 8;
    }
    return storeStuffed(out, w);
  }
  static uint8_t* storeStuffed(uint8_t* out, uint64_t w);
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
