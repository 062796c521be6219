// TrueType glyph locations: one glyph's bytes through loca, the size and
// components of a glyph description, point counts of composites, and the
// rebuilding of fonts whose loca entries are out of order (as PDF-embedded
// programs sometimes have them).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/base/font/table/tables.h"
#include "internal/platform/result.h"

namespace font {

// The category of every error of NormalizeTrueTypeLocations:
// "invalid TrueType glyph locations".
const platform::Error& ErrInvalidTrueTypeGlyphLocations();

// The bytes of glyph g in "glyf", a view into the table; empty for a glyph
// without outline.
platform::Result<Bytes> trueTypeGlyphData(const FontTables& tables, uint16_t g);

// Rebuilds head, loca and glyf when loca is not monotonic; true when they
// were replaced. A failing call leaves the map untouched.
platform::Result<bool> NormalizeTrueTypeLocations(FontTables& tables);

struct GlyphSize {
  size_t size = 0;
  std::vector<uint16_t> components;
};
platform::Result<GlyphSize> trueTypeGlyphSize(std::span<const uint8_t> body, uint32_t glyphCount);

using PointMemo = std::unordered_map<uint16_t, int64_t>;
using GlyphSet = std::unordered_set<uint16_t>;
platform::Result<int64_t> trueTypePointCount(const FontTables& tables, uint32_t glyph, PointMemo& memo,
                                             GlyphSet& visiting, int depth);

// Composite glyph flags.
inline constexpr uint16_t kArgsAreWords = 0x0001;
inline constexpr uint16_t kHaveScale = 0x0008;
inline constexpr uint16_t kMoreComponents = 0x0020;
inline constexpr uint16_t kHaveXYScale = 0x0040;
inline constexpr uint16_t kHaveTwoByTwo = 0x0080;
inline constexpr uint16_t kHaveInstructions = 0x0100;

}  // namespace font
