// CFF OpenType subsetting at the sfnt level: a subset of a CFF-outline font
// that keeps every glyph number (glyphs not kept become width programs), and
// the complete renumbered font around a compacted "CFF " table.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

// Keeps glyph numbering; with `retainLayout` the keep set is closed over GSUB
// and the layout tables stay, without it they go. A CFF table that cannot be
// subset, or a GSUB the closure cannot follow, gives the whole font.
platform::Result<std::vector<uint8_t>> subsetCFFFont(const SFNT& font, const std::vector<uint16_t>& glyphs,
                                                     bool retainLayout);

// The font holding only the glyphs of a compacted CFF table: output glyph i
// is source glyph order[i]. `chars` maps characters to source glyphs (null:
// the font's own cmap); `variations` is a restricted format 14 subtable.
platform::Result<std::vector<uint8_t>> compactCFFTables(const SFNT& font, const std::vector<uint8_t>& cff,
                                                        const std::vector<uint16_t>& order, const CharMap* chars,
                                                        const Subtable& variations);

// The VORG table of the compacted font.
platform::Result<std::vector<uint8_t>> compactCFFVerticalOrigins(std::span<const uint8_t> vorg, uint16_t glyphCount,
                                                                 const std::vector<uint16_t>& order);

}  // namespace font
