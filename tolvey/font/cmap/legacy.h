// Built-in conversion tables for character maps that are not keyed by
// Unicode: the Unicode-to-code direction of the Windows code pages 932, 936,
// 950 and 949 (Windows cmap encodings 2 to 5), checked once on first use,
// and the Mac OS Roman table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "internal/base/font/table/names.h"
#include "internal/platform/result.h"

namespace tolvey {

// Code points first..last map to code, code + 1, ...
struct fontCmapLegacyRange {
  uint16_t first = 0;
  uint16_t last = 0;
  uint16_t code = 0;
};

// The ranges of the table for a Windows encoding (2 to 5), checked on first
// use; a table that fails its check gives the same error to every caller.
platform::Result<std::span<const fontCmapLegacyRange>> fontCmapLegacyRanges(uint16_t encoding);
// Number of code points (above U+007F) the table for an encoding maps.
unsigned fontCmapLegacyMappedCount(uint16_t encoding);

// The legacy code of a code point, nullopt when it has none. Code points
// below U+0080 are their own codes.
platform::Result<std::optional<uint16_t>> fontCmapLegacyCode(int32_t codePoint, uint16_t encoding);

// Checks rows of (first, last, code) as a built-in table is checked on
// first use: ascending, not overlapping, above U+007F, adding up to `mapped`.
platform::Error checkFontCmapLegacyRowsForTesting(std::span<const uint16_t[3]> rows, unsigned mapped);

// Entry i is the code point of the Mac OS Roman code 0x80 + i.
inline const std::array<uint16_t, 128>& kMacRoman = ::font::kMacRomanHigh;

}  // namespace tolvey
