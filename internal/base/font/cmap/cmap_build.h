// Building cmap tables from character maps: the Unicode table (format 4,
// plus format 12 when a code lies beyond the BMP or format 4 would not fit),
// the Windows symbol table, and the packed table whose private-use range
// U+F0000 + g reaches every glyph g.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace font {

// Character code to glyph index. Glyph 0 is never stored by a reader. An
// absent map (a null pointer where one is taken) differs from an empty one.
using CharMap = std::unordered_map<int32_t, uint16_t>;

// One format 4 segment in construction.
struct cmapSegment {
  uint16_t start = 0;
  uint16_t end = 0;
  uint16_t delta = 0;  // glyph minus code, modulo 65536; 0 for array segments
  bool useArray = false;
};

// One format 12 group.
struct cmapGroup {
  uint32_t startChar = 0;
  uint32_t endChar = 0;
  uint32_t startGID = 0;
};

using Subtable = std::optional<std::vector<uint8_t>>;

std::vector<uint8_t> BuildCmapTable(uint16_t glyphCount, const CharMap* m);
std::vector<uint8_t> buildSymbolCmapTable(uint16_t glyphCount, const CharMap* m);
std::vector<uint8_t> buildPackedCmapTable(uint16_t glyphCount, const CharMap& m);
// (format 4, format 12), each possibly absent.
std::pair<Subtable, Subtable> buildCmapSubtables(uint16_t glyphCount, const CharMap* m);
std::vector<uint8_t> assembleCmapTable(const Subtable& f4, const Subtable& f12, const Subtable& f14);

struct SortedCodes {
  std::vector<int32_t> codes;  // valid scalar values with a non-zero glyph, ascending
  bool needsFormat12 = false;
};
SortedCodes sortedCmapCodes(const CharMap& m);

struct Format4Segments {
  std::vector<cmapSegment> segments;  // ends with the terminating segment
  size_t arrayLength = 0;             // glyph id array entries
};
// Codes must all be at most 0xFFFE.
Format4Segments buildCmapFormat4Segments(const CharMap& m, const std::vector<int32_t>& codes);
// The subtable, or nothing when it would exceed 65535 bytes.
Subtable tryBuildCmapFormat4Subtable(uint16_t glyphCount, const CharMap* m, const std::vector<int32_t>& codes);
std::vector<uint8_t> buildCmapFormat4SubtableFromSegments(const std::vector<cmapSegment>& segments,
                                                          size_t arrayLength, const CharMap* m);
// Groups of the codes; with maxPacked > 0, the packed range U+F0001 to
// U+F0000 + maxPacked (from glyph 1) is inserted in code order.
std::vector<cmapGroup> buildCmapFormat12Groups(const CharMap& m, const std::vector<int32_t>& codes,
                                               uint32_t maxPacked);
std::vector<uint8_t> encodeCmapFormat12Subtable(const std::vector<cmapGroup>& groups, uint32_t language);
std::vector<uint8_t> encodeCmapFormat12(const CharMap& m, const std::vector<int32_t>& codes, uint32_t maxPacked);

inline bool validScalar(int64_t c) { return (c >= 0 && c < 0xD800) || (c >= 0xE000 && c <= 0x10FFFF); }

}  // namespace font
