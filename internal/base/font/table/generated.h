// Minimal OpenType tables with fixed contents, for font programs that have to
// become complete OpenType fonts (wrapped CFF programs, compacted subsets,
// rebuilt embedded programs). Every builder returns new bytes and cannot
// fail; SerializeOTF fills in the head checksum adjustment.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace font {

std::vector<uint8_t> buildHeadTable(uint16_t unitsPerEm);
std::vector<uint8_t> buildHheaTableForUnits(uint16_t numberOfHMetrics, uint16_t unitsPerEm, uint16_t largestAdvance);
std::vector<uint8_t> buildCFFMaxpTable(uint16_t glyphCount);
std::vector<uint8_t> BuildOS2TableWithMetrics(int16_t ascender, int16_t descender);
std::vector<uint8_t> buildNameTable();
std::vector<uint8_t> BuildPostTable();
std::vector<uint8_t> buildHmtxTable(std::span<const uint16_t> advances);
// (ascender, descender) of a font with no metrics of its own: 0.8 and -0.2 em.
std::pair<int16_t, int16_t> defaultVerticalMetrics(uint16_t unitsPerEm);

// Rounds half away from zero and clamps to the int16 range.
int16_t roundClampInt16(double v);

}  // namespace font
