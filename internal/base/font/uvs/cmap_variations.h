// Unicode variation sequences (the format 14 cmap subtable) for subsets:
// extracting and validating the subtable, cutting it down to the kept
// characters or glyphs (and keeping the variant glyphs it names), renumbering
// its glyphs, and joining it to a rebuilt cmap.
//
// No operation reports an error: a false validity flag says the font's
// variation data is broken and the caller gives its subset up; a valid result
// with no subtable says there is nothing to keep.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/bytes.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

// A format 14 result: the subtable (none when nothing is left) and whether
// the source data was valid.
struct VariationSubtable {
  Subtable subtable;
  bool valid = false;
};

// Old glyph number to new glyph number.
using GlyphRemap = std::unordered_map<uint16_t, uint16_t>;

struct UVSRange {
  uint32_t start = 0;
  uint8_t additional = 0;
};
struct UVSMapping {
  uint32_t character = 0;
  uint16_t glyph = 0;
};
// One variation selector record with its tables read.
struct UVSRecord {
  uint32_t selector = 0;
  std::vector<UVSRange> defaults;
  std::vector<UVSMapping> mappings;
};

// Whether face 0's cmap has a format 14 subtable (under any record).
bool HasCmapVariations(const Bytes& file);

// The format 14 subtable of a cmap table, cut to its length; an empty view
// for none. The flag is false for a malformed table, a second format 14
// subtable, or one not under the Unicode (0,5) record.
std::pair<Bytes, bool> extractCmapVariationSubtable(const Bytes& cmap);

// Restricts the font's format 14 subtable to the kept characters (records of
// kept selectors, ranges and mappings of kept characters); the glyphs of kept
// mappings enter `glyphs`.
VariationSubtable subsetCmapVariations(const Bytes& cmap, std::span<const int32_t> characters, KeepSet& glyphs,
                                       uint16_t glyphCount);
// The same keeping every record, and also the mappings whose glyph is kept.
VariationSubtable subsetCmapVariationsForGlyphs(const Bytes& cmap, std::span<const int32_t> characters,
                                                KeepSet& glyphs, uint16_t glyphCount);
VariationSubtable subsetCmapVariationTable(std::span<const uint8_t> subtable, std::span<const int32_t> characters,
                                           KeepSet& glyphs, uint16_t glyphCount, bool byGlyph);

bool validCmapVariation(uint16_t glyphCount, const UVSRecord& record);
// The ranges rebuilt over the sorted kept characters, 4 bytes a range.
std::vector<uint8_t> subsetCmapDefaultVariations(const std::vector<UVSRange>& ranges,
                                                 std::span<const int32_t> sortedCharacters);
// Reads record i (the checks on its offsets and counts already made).
platform::Result<UVSRecord> readUVSRecord(std::span<const uint8_t> subtable, size_t i);

// A copy with every non-default glyph renumbered; an empty input is valid and
// gives none.
VariationSubtable remapCmapVariations(std::span<const uint8_t> subtable, const GlyphRemap& remap);

// The Unicode cmap of the character map with the format 14 subtable (none or
// empty: the same table as BuildCmapTable).
std::vector<uint8_t> buildCmapWithVariations(uint16_t glyphCount, const CharMap* m, const Subtable& variations);

}  // namespace font
