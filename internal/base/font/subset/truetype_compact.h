// Compact TrueType subsetting: a TrueType-outline font cut down to the glyphs
// it keeps and renumbered in a given order, with only the tables needed to
// draw, measure and map them. The PDF export addresses glyphs by the new
// numbers; the OFD routes use it when no source glyph number must survive.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/uvs/cmap_variations.h"
#include "internal/platform/result.h"

namespace font {

// The sfnt file of the glyphs in `glyphs` order (glyph 0 first, repeats
// dropped, components last); `chars` maps characters to old glyph numbers
// (null: the characters the font's cmap gives the kept glyphs). An empty
// result without error: a font with bitmap tables whose kept glyphs have no
// outline data.
platform::Result<std::vector<uint8_t>> subsetCompactSFNTFont(const SFNT& font, const std::vector<uint16_t>& glyphs,
                                                             const CharMap* chars, const Subtable& variations);

// The cmap of a renumbered font: the characters of `chars` (or of the font's
// own cmap) mapped to the new numbers, with the variation subtable renumbered.
platform::Result<std::vector<uint8_t>> buildCompactCmap(const SFNT& font, const std::vector<uint16_t>& order,
                                                        const GlyphRemap& oldToNew, const CharMap* chars,
                                                        const Subtable& variations);

// Whether the font carries any of EBDT, EBLC and EBSC.
bool hasBitmapTables(const FontTables& tables);

// One long metric (advance, side bearing) of glyph g from hmtx or vmtx with
// `longs` long metrics; zeros for a glyph beyond `count`.
void appendLongMetric(std::vector<uint8_t>& out, const Bytes& metrics, size_t longs, uint16_t g, uint16_t count);

}  // namespace font
