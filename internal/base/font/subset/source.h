// Source subsetting for OFD embedding: an embedded font cut down to the
// characters and glyphs a document uses, as a drop-in replacement for the
// source font. Glyph numbers the document stores stay valid, the layout
// tables keep working for the kept glyphs (the keep set is closed over
// variation sequences, GSUB and composite glyphs), and the characters used
// map exactly as before. Glyphs are renumbered only when nothing can refer to
// a source glyph number: no glyph numbers requested and no layout tables.
//
// Whenever a check fails, or the subset would not be smaller than the
// source, the result is empty and the caller embeds the whole font.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/type2/type2.h"

namespace font {

// What an OFD subset must keep.
struct sourceSubsetRequest {
  std::set<int32_t> characters;  // code points the document uses
  KeepSet glyphs;                // glyph numbers (or CIDs of a CID-keyed CFF font) the document uses
  bool forbidSubset = false;     // nothing is subset
};

// The subset file, or empty for "keep the font whole". `tables` is the
// font's own table map; an accepted result is shorter than `sizeBound`.
std::vector<uint8_t> subsetSourceSFNTTables(const SFNT& font, const FontTables& tables,
                                            const sourceSubsetRequest* request, uint64_t sizeBound);

// The glyf and loca of a font that keeps its glyph numbers: the data of the
// kept glyphs (each padded to even length), empty glyphs elsewhere, short
// loca up to 131070 bytes of data. `total` is their padded sum.
struct KeptGlyphData {
  std::vector<uint8_t> glyf;
  std::vector<uint8_t> loca;
  bool shortLoca = true;
};
KeptGlyphData buildKeptGlyphData(const std::vector<std::span<const uint8_t>>& data, const KeepSet& keep,
                                 size_t total);

// The data of every glyph of a TrueType font, as views of its glyf table, or
// false when a location cannot be read. Taking plain views keeps threads that
// subset one shared font from contending on the table's owner.
bool allTrueTypeGlyphData(const FontTables& tables, uint16_t count, std::vector<std::span<const uint8_t>>& out);

// A copy of head with indexToLocFormat set and checkSumAdjustment cleared.
Bytes headForLoca(const Bytes& head, bool shortLoca);

}  // namespace font
