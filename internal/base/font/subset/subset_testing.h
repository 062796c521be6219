// Test support for the subsetters: small TrueType and CFF fonts built from
// their parts, format 14 subtables, and the outside checks the subset tests
// share (OTS, HarfBuzz shaping, outlines drawn by fontTools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/font/table/tables.h"
#include "internal/base/font/uvs/cmap_variations.h"

namespace font::testing {

// A CFF OpenType font around a CFF table: generated head, hhea, OS/2, name
// and post tables, maxp 0.5, advances 500 + 10 * g.
FontTables MinimalCFF(std::vector<uint8_t> cff, uint16_t glyphs, std::vector<uint8_t> cmap);

// A TrueType font whose glyphs have the given bodies, with long loca.
FontTables LongLocaTrueType(uint16_t glyphs, std::vector<uint8_t> cmap, const std::vector<std::vector<uint8_t>>& bodies);

// A simple glyph body of exactly `size` bytes (at least 12): one contour of
// one point, padded with instructions.
std::vector<uint8_t> SimpleGlyph(size_t size, int16_t x = 0, int16_t y = 0);
// A composite glyph body referring to the given glyphs (byte offsets 0).
std::vector<uint8_t> CompositeGlyph(const std::vector<uint16_t>& components);

// Ten glyphs: glyph g < 9 has a one-point outline at (g, g) (so its xMin
// names it), glyph 9 is a composite of glyphs 4 and 2; 'A' + g maps to glyph
// g; an OS/2 table, no layout tables.
FontTables TenGlyphTrueType();

// A format 4 subtable mapping each (code, glyph) pair.
std::vector<uint8_t> Format4Subtable(const std::vector<std::pair<uint16_t, uint16_t>>& pairs);

struct UVSTestRecord {
  uint32_t selector;
  std::vector<UVSRange> defaults;
  std::vector<UVSMapping> mappings;
};
std::vector<uint8_t> Format14Subtable(const std::vector<UVSTestRecord>& records);

std::vector<uint8_t> FileOf(const FontTables& tables);

// ots-sanitize's complaint, or "" when it passes (or is not installed).
std::string Sanitize(std::span<const uint8_t> font);
// hb-shape --no-glyph-names output for the text (UTF-8), or "" on failure.
std::string Shape(const std::string& fontPath, int face, const std::string& text);

}  // namespace font::testing
