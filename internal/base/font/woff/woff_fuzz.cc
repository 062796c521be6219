// WOFF and WOFF2 containers from hostile bytes, starting from small valid
// files of both kinds.
#include <brotli/encode.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "internal/base/font/table/bytes.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/testing/fuzz_templates.h"
#include "internal/base/font/woff/woff.h"

namespace {

std::vector<uint8_t> SmallWOFF() {
  std::vector<uint8_t> table(40, 7), packed(compressBound(40));
  uLongf n = packed.size();
  compress2(packed.data(), &n, table.data(), 40, 9);
  packed.resize(n);
  font::testing::Builder b;
  const uint32_t at = 44 + 40;
  const uint32_t end = at + ((static_cast<uint32_t>(n) + 3) & ~3u) + 4;
  b.str("wOFF").u32(0x00010000).u32(end).u16(2).u16(0).u32(12 + 32 + 40 + 4).u16(1).u16(0).zeros(20);
  b.str("cmap").u32(at).u32(static_cast<uint32_t>(n)).u32(40).u32(0);
  b.str("zzzz").u32(end - 4).u32(4).u32(4).u32(0);
  b.bytes(packed).zeros(((n + 3) & ~3u) - n).bytes({1, 2, 3, 4});
  return b.take();
}

std::vector<uint8_t> SmallWOFF2() {
  std::vector<uint8_t> all(60, 3), c(BrotliEncoderMaxCompressedSize(60) + 16);
  size_t n = c.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, all.size(), all.data(), &n, c.data());
  c.resize(n);
  font::testing::Builder b;
  const uint32_t total = 48 + 4 + static_cast<uint32_t>(n);
  b.str("wOF2").u32(0x00010000).u32((total + 3) & ~3u).u16(2).u16(0).u32(0).u32(static_cast<uint32_t>(n));
  b.u16(1).u16(0).zeros(20).bytes({0, 40, 0x0A | 0xC0, 20}).bytes(c).zeros(((total + 3) & ~3u) - total);
  return b.take();
}

const std::vector<std::vector<uint8_t>>& Templates() {
  static const auto* t = new std::vector<std::vector<uint8_t>>{SmallWOFF(), SmallWOFF2()};
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = font::testing::FuzzInput({data, size}, Templates());
  if (bytes.size() >= 4 && bytes[3] == '2') {
    auto r = font::DecodeWOFF2(bytes);
    if (r.ok() && r->handled && r->font.size() > font::kWOFFOutputLimit) __builtin_trap();
  } else {
    auto r = font::DecodeWOFF(bytes);
    if (r.ok() && r->size() > font::kWOFFOutputLimit) __builtin_trap();
  }
  return 0;
}
