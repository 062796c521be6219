// Byte views and big-endian readers shared by the font readers, and the
// error helpers that wrap the library's sentinels with a detail.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "internal/platform/errors.h"
#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using fontBytes = std::span<const uint8_t>;

inline uint16_t fontU16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
inline int16_t fontS16(const uint8_t* p) { return int16_t(fontU16(p)); }
inline uint32_t fontU24(const uint8_t* p) {
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | uint32_t(p[2]);
}
inline uint32_t fontU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads at an offset the caller has checked.
inline uint16_t fontU16(fontBytes b, size_t off) { return fontU16(b.data() + off); }
inline int16_t fontS16(fontBytes b, size_t off) { return fontS16(b.data() + off); }
inline uint32_t fontU32(fontBytes b, size_t off) { return fontU32(b.data() + off); }

// True when [off, off+len) lies within a buffer of `size` bytes, without overflow.
inline bool fontFits(uint64_t size, uint64_t off, uint64_t len) { return off <= size && len <= size - off; }

namespace font_internal {

inline platform::Error invalid(std::string_view detail) {
  return platform::Errorf("%w: %s", ErrInvalidDocument(), detail);
}
inline platform::Error unsupported(std::string_view detail) {
  return platform::Errorf("%w: %s", ErrUnsupportedFeature(), detail);
}
inline platform::Error limit(std::string_view detail) {
  return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail);
}

}  // namespace font_internal
}  // namespace tolvey
