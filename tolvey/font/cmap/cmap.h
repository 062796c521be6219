// The cmap table of a face: the one encoding subtable the XPS font layer
// uses, chosen by rank, validated strictly against the glyph count, and
// looked up by Unicode code point (through the symbol convention, Mac OS
// Roman or an East Asian code page where the subtable is not Unicode), and
// the reverse question: which code points reach a glyph.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

struct fontCmap {
  uint16_t platform = 0;
  uint16_t encoding = 0;
  uint16_t format = 0;
  std::span<const uint8_t> data;     // the chosen subtable, cut to its length
  std::span<const uint8_t> uvsData;  // the validated format 14 subtable, if any
  uint32_t numGlyphs = 0;
  uint32_t count = 0;
  uint32_t arrayOffset = 0;

  // Glyph 0 without an error: the code point is not mapped.
  platform::Result<uint16_t> unicodeGlyph(int32_t codePoint) const;
  // `lookup` with the glyph-count check.
  platform::Result<uint16_t> glyph(uint32_t code) const;
  // The glyph of a character code of the subtable, 0 when unmapped.
  uint16_t lookup(uint32_t code) const;

  // At most `limit` code points, ascending and distinct, whose unicodeGlyph
  // is the glyph. Never fails; an unusable request gives an empty list.
  std::vector<int32_t> runesForGlyph(uint16_t glyph, int limit) const;
  // Every character code of the subtable that maps to the glyph, in subtable
  // order, until the visitor returns false.
  void walkMappingsForGlyph(uint16_t glyph, const std::function<bool(uint32_t)>& visit, bool format8Pairs) const;

  bool is32(uint32_t v) const { return (data[12 + v / 8] >> (7 - v % 8)) & 1; }
};

// `warning` may be empty (strict about subtable languages); with one, a
// non-zero language is a warning naming the part.
platform::Result<fontCmap> parseFontCmapWithWarning(std::span<const uint8_t> table, uint32_t numGlyphs,
                                                    std::string_view part, const WarningFunc& warning);

}  // namespace tolvey
