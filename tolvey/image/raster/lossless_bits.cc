#include "tolvey/image/raster/lossless_bits.h"

#include <bitset>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;

platform::Result<losslessHuffman> readLosslessHuffman(std::span<const uint8_t> table) {
  if (table.size() < 17) return Errorf("%w: lossless JPEG Huffman size", ErrInvalidDocument());
  losslessHuffman h;
  uint32_t code = 0;
  int64_t total = 0;
  for (int i = 0; i < 16; ++i) {
    const uint32_t c = table[i];
    h.first[i] = code;
    h.count[i] = c;
    h.index[i] = total;
    // The all-ones code of every length stays unassigned.
    if (code + c >= (uint32_t{1} << (i + 1)))
      return Errorf("%w: lossless JPEG Huffman code space", ErrInvalidDocument());
    total += c;
    code = (code + c) * 2;
  }
  if (total < 1 || total > 17 || static_cast<int64_t>(table.size()) != 16 + total)
    return Errorf("%w: lossless JPEG Huffman symbols", ErrInvalidDocument());
  std::bitset<17> seen;
  for (int64_t i = 0; i < total; ++i) {
    const uint8_t s = table[16 + i];
    if (s > 16 || seen.test(s)) return Errorf("%w: lossless JPEG difference category", ErrInvalidDocument());
    seen.set(s);
  }
  h.symbols = table.subspan(16);
  h.present = true;
  return h;
}

platform::Result<int64_t> losslessJPEGEntropyEnd(std::span<const uint8_t> stream, int64_t start) {
  const int64_t n = static_cast<int64_t>(stream.size());
  bool sawRestart = false;
  int64_t i = start;
  while (i < n) {
    if (stream[i] != 0xFF) {
      ++i;
      continue;
    }
    const int64_t run = i;
    while (i < n && stream[i] == 0xFF) ++i;
    if (i >= n) break;
    const uint8_t m = stream[i];
    if (m == 0x00) {
      ++i;
      continue;
    }
    if (m >= 0xD0 && m <= 0xD7) {
      if (!sawRestart && m != 0xD0)
        return Errorf("%w: lossless JPEG first restart sequence", ErrInvalidDocument());
      sawRestart = true;
      ++i;
      continue;
    }
    return run;
  }
  return Errorf("%w: lossless JPEG entropy end", ErrInvalidDocument());
}

platform::Result<uint32_t> losslessBits::bits(int n) {
  if (n > 16 || n < 0) return Errorf("%w: lossless JPEG bit count", ErrInvalidDocument());
  while (nbits_ < n) {
    const int64_t size = static_cast<int64_t>(data_.size());
    if (pos_ >= size) return Errorf("%w: lossless JPEG entropy end", ErrInvalidDocument());
    const uint8_t b = data_[pos_++];
    if (b == 0xFF) {
      if (pos_ >= size || data_[pos_] != 0x00)
        return Errorf("%w: lossless JPEG entropy stuffing", ErrInvalidDocument());
      ++pos_;
    }
    acc_ = (acc_ << 8) | b;
    nbits_ += 8;
  }
  nbits_ -= n;
  if (n == 0) return uint32_t{0};
  return (acc_ >> nbits_) & ((uint32_t{1} << n) - 1);
}

platform::Result<int32_t> losslessBits::difference(const losslessHuffman& table) {
  uint32_t code = 0;
  for (int i = 0; i < 16; ++i) {
    auto b = bits(1);
    if (!b.ok()) return b.error();
    code = code * 2 + *b;
    if (code >= table.first[i] && code - table.first[i] < table.count[i]) {
      const int64_t at = table.index[i] + (code - table.first[i]);
      if (at < 0 || at >= static_cast<int64_t>(table.symbols.size())) break;
      const int s = table.symbols[static_cast<size_t>(at)];
      if (s == 16) return int32_t{32768};
      if (s == 0) return int32_t{0};
      auto v = bits(s);
      if (!v.ok()) return v.error();
      const int32_t val = static_cast<int32_t>(*v);
      if (val < (int32_t{1} << (s - 1))) return val - (int32_t{1} << s) + 1;
      return val;
    }
  }
  return Errorf("%w: lossless JPEG Huffman code", ErrInvalidDocument());
}

Error losslessBits::align() {
  if (nbits_ > 7 || (acc_ & ((uint32_t{1} << nbits_) - 1)) != ((uint32_t{1} << nbits_) - 1))
    return Errorf("%w: lossless JPEG entropy padding", ErrInvalidDocument());
  nbits_ = 0;
  return {};
}

platform::Result<int> losslessBits::restart(int previous) {
  if (Error e = align(); e) return e;
  const int64_t size = static_cast<int64_t>(data_.size());
  if (pos_ >= size || data_[pos_] != 0xFF) return Errorf("%w: lossless JPEG missing restart", ErrInvalidDocument());
  while (pos_ < size && data_[pos_] == 0xFF) ++pos_;
  if (pos_ >= size) return Errorf("%w: lossless JPEG truncated restart", ErrInvalidDocument());
  const uint8_t m = data_[pos_++];
  if (m < 0xD0 || m > 0xD7 || (previous >= 0 && m - 0xD0 != (previous + 1) % 8))
    return Errorf("%w: lossless JPEG restart sequence", ErrInvalidDocument());
  return m - 0xD0;
}

}  // namespace tolvey
