// Variable TrueType subsetting: a font with fvar and gvar is subset without
// renumbering and without instancing. Kept glyphs keep their numbers,
// outlines and variation data; the others become empty and lose theirs; the
// variation tables (fvar, avar, HVAR, MVAR, STAT, ...) stay as they are.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

// Whether fvar and gvar are consistent with each other and with the font,
// and its GSUB can be followed.
bool variableSFNTSubsettable(const SFNT& font);

platform::Result<std::vector<uint8_t>> subsetVariableSFNTFont(const SFNT& font, const std::vector<uint16_t>& glyphs);

// The gvar table keeping the variation data of the kept glyphs only.
platform::Result<std::vector<uint8_t>> subsetGlyphVariations(std::span<const uint8_t> gvar, const KeepSet& keep);

}  // namespace font
