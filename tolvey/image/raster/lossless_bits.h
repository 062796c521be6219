// Entropy decoding of lossless JPEG: the bit reader with byte stuffing and
// restart markers, canonical Huffman tables of difference categories, and
// the end of an entropy-coded segment.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace tolvey {

// One table of difference categories; the zero record is an empty slot.
struct losslessHuffman {
  std::array<uint32_t, 16> first{};
  std::array<uint32_t, 16> count{};
  std::array<int64_t, 16> index{};
  std::span<const uint8_t> symbols;  // a view into the table's bytes
  bool present = false;

  bool empty() const { return !present; }
};

// 16 counts followed by exactly the symbols (no class/identifier byte).
platform::Result<losslessHuffman> readLosslessHuffman(std::span<const uint8_t> table);

// The offset of the first 0xFF of the marker that ends the entropy-coded
// segment starting at `start` (restart markers inside it must begin at RST0).
platform::Result<int64_t> losslessJPEGEntropyEnd(std::span<const uint8_t> stream, int64_t start);

class losslessBits {
 public:
  losslessBits() = default;
  explicit losslessBits(std::span<const uint8_t> data) : data_(data) {}

  // The next n (0..16) bits, most significant first.
  platform::Result<uint32_t> bits(int n);
  // One bit, the hot path of bit-serial Huffman matching.
  platform::Result<uint32_t> bit() { return bits(1); }
  // One Huffman-coded difference (-32767..32768).
  platform::Result<int32_t> difference(const losslessHuffman& table);
  // Drops the bits up to the byte boundary; they must all be ones.
  [[nodiscard]] platform::Error align();
  // Aligns and consumes one restart marker following `previous` (negative:
  // any); returns its number.
  platform::Result<int> restart(int previous);

  int64_t pos() const { return pos_; }
  int64_t pendingBits() const { return nbits_; }

 private:
  std::span<const uint8_t> data_;
  int64_t pos_ = 0;
  uint32_t acc_ = 0;
  int64_t nbits_ = 0;
};

}  // namespace tolvey
