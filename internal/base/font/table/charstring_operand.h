// The operand encodings of Type 1 and Type 2 charstrings.
//
// Every charstring interpreter (outlines, hinting, subsetting, sanitising,
// CFF2 instancing) decodes the same byte forms; they read them here so the
// bounds checks live in one place. Type 2 adds the 16-bit form (28) and reads
// 255 as 16.16 fixed point; Type 1 reads 255 as a 32-bit integer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace font {

struct charstringOperand {
  double value = 0;
  size_t length = 0;  // bytes taken, the leading byte included
};

// The byte at a program position starts a Type 2 operand.
inline bool isType2Operand(uint8_t b) { return b >= 32 || b == 28; }
// The byte at a program position starts a Type 1 operand.
inline bool isType1Operand(uint8_t b) { return b >= 32; }

namespace detail {

inline int32_t readI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]});
}

// The one- and two-byte forms both charstring kinds share (32-254).
inline std::optional<charstringOperand> readShortOperand(std::span<const uint8_t> p, size_t pos) {
  const uint8_t b = p[pos];
  if (b <= 246) return charstringOperand{static_cast<double>(b) - 139, 1};
  if (p.size() - pos < 2) return std::nullopt;
  const int next = p[pos + 1];
  const double v = b <= 250 ? (b - 247) * 256 + next + 108 : -(b - 251) * 256 - next - 108;
  return charstringOperand{v, 2};
}

}  // namespace detail

// Decodes the Type 2 operand at `pos` (whose byte isType2Operand accepts);
// nothing when the program ends inside it.
inline std::optional<charstringOperand> readType2Operand(std::span<const uint8_t> p, size_t pos) {
  if (pos >= p.size()) return std::nullopt;
  const uint8_t b = p[pos];
  if (b == 28) {
    if (p.size() - pos < 3) return std::nullopt;
    return charstringOperand{static_cast<double>(static_cast<int16_t>(p[pos + 1] << 8 | p[pos + 2])), 3};
  }
  if (b == 255) {
    if (p.size() - pos < 5) return std::nullopt;
    return charstringOperand{detail::readI32(p.data() + pos + 1) / 65536.0, 5};
  }
  return detail::readShortOperand(p, pos);
}

// Decodes the Type 1 operand at `pos` (whose byte isType1Operand accepts);
// nothing when the program ends inside it.
inline std::optional<charstringOperand> readType1Operand(std::span<const uint8_t> p, size_t pos) {
  if (pos >= p.size()) return std::nullopt;
  if (p[pos] == 255) {
    if (p.size() - pos < 5) return std::nullopt;
    return charstringOperand{static_cast<double>(detail::readI32(p.data() + pos + 1)), 5};
  }
  return detail::readShortOperand(p, pos);
}

}  // namespace font
