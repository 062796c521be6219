#include "cardel/jpeg/bit_writer.h"

#include "internal/platform/pool.h"

namespace cardel {

namespace {

platform::Pool<jpegBitWriter>& writerPool() {
  static platform::Pool<jpegBitWriter> pool([] { return std::make_unique<jpegBitWriter>(); }, 32);
  return pool;
}

}  // namespace

uint8_t* jpegBitWriter::storeStuffed(uint8_t* out, uint64_t w) {
  for (int shift = 56; shift >= 0; shift -= 8) {
    const uint8_t b = static_cast<uint8_t>(w >> shift);
    *out++ = b;
    if (b == 0xFF) *out++ = 0;
  }
  return out;
}

void jpegBitWriter::flushPadOnes() {
  while (nbits >= 8) {
    nbits -= 8;
    emitByte(static_cast<uint8_t>(acc >> nbits));
  }
  if (nbits > 0) {
    const unsigned pad = 8 - nbits;
    emitByte(static_cast<uint8_t>((acc << pad) | ((1u << pad) - 1)));
  }
  acc = 0;
  nbits = 0;
}

platform::Error jpegBitWriter::flushBuf() {
  if (err) {
    n = 0;
    return err;
  }
  if (n == 0) return {};
  err = dst->Write(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  n = 0;
  return err;
}

std::unique_ptr<jpegBitWriter> acquireJPEGBitWriter(platform::Writer* dst) {
  auto w = writerPool().Get();
  w->dst = dst;
  w->acc = 0;
  w->nbits = 0;
  w->n = 0;
  w->err = {};
  return w;
}

void releaseJPEGBitWriter(std::unique_ptr<jpegBitWriter> w) {
  if (!w) return;
  w->dst = nullptr;
  w->err = {};
  writerPool().Put(std::move(w));
}

}  // namespace cardel
