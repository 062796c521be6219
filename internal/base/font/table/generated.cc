#include "internal/base/font/table/generated.h"

#include <algorithm>
#include <cmath>

#include "internal/base/font/table/bytes.h"

namespace font {

int16_t roundClampInt16(double v) {
  const double r = std::round(v);  // halves away from zero
  return static_cast<int16_t>(std::clamp(r, -32768.0, 32767.0));
}

std::pair<int16_t, int16_t> defaultVerticalMetrics(uint16_t unitsPerEm) {
  const double em = unitsPerEm == 0 ? 1000 : unitsPerEm;
  return {roundClampInt16(0.8 * em), roundClampInt16(-std::round(0.2 * em))};
}

std::vector<uint8_t> buildHeadTable(uint16_t u) {
  std::vector<uint8_t> t;
  t.reserve(54);
  AppendU16(t, 1);
  AppendU16(t, 0);
  AppendU32(t, 0);           // fontRevision
  AppendU32(t, 0);           // checkSumAdjustment
  AppendU32(t, 0x5F0F3CF5);  // magicNumber
  AppendU16(t, 0);           // flags
  AppendU16(t, u);
  for (int i = 0; i < 16; ++i) t.push_back(0);  // created, modified
  const int32_t extent = std::min<int32_t>(u, 32767);
  AppendU16(t, 0);                                        // xMin
  AppendU16(t, static_cast<uint16_t>(-static_cast<int32_t>(u / 2)));  // yMin
  AppendU16(t, static_cast<uint32_t>(extent));            // xMax
  AppendU16(t, static_cast<uint32_t>(extent));            // yMax
  AppendU16(t, 0);                                        // macStyle
  AppendU16(t, 0);                                        // lowestRecPPEM
  AppendU16(t, 2);                                        // fontDirectionHint
  AppendU16(t, 0);                                        // indexToLocFormat
  AppendU16(t, 0);                                        // glyphDataFormat
  return t;
}

std::vector<uint8_t> buildHheaTableForUnits(uint16_t n, uint16_t u, uint16_t w) {
  const uint16_t em = u == 0 ? 1000 : u;
  const auto [asc, desc] = defaultVerticalMetrics(em);
  const uint16_t widest = std::max(w, em);
  std::vector<uint8_t> t;
  t.reserve(36);
  AppendU16(t, 1);
  AppendU16(t, 0);
  AppendU16(t, static_cast<uint16_t>(asc));
  AppendU16(t, static_cast<uint16_t>(desc));
  AppendU16(t, 0);  // lineGap
  AppendU16(t, widest);
  AppendU16(t, 0);  // minLeftSideBearing
  AppendU16(t, 0);  // minRightSideBearing
  AppendU16(t, std::min<uint16_t>(widest, 32767));
  for (int i = 0; i < 8; ++i) AppendU16(t, 0);  // caret slope, offset, reserved, metricDataFormat
  AppendU16(t, n);
  return t;
}

std::vector<uint8_t> buildCFFMaxpTable(uint16_t glyphCount) {
  std::vector<uint8_t> t;
  AppendU32(t, 0x00005000);
  AppendU16(t, glyphCount);
  return t;
}

std::vector<uint8_t> BuildOS2TableWithMetrics(int16_t asc, int16_t desc) {
  const int32_t span = static_cast<int32_t>(asc) - desc;
  const double x = span > 0 ? span : 1000;
  const auto s16 = [](std::vector<uint8_t>& t, int v) { AppendU16(t, static_cast<uint16_t>(v)); };
  std::vector<uint8_t> t;
  t.reserve(96);
  const int16_t quarter = roundClampInt16(0.25 * x);
  s16(t, 3);
  s16(t, roundClampInt16(0.5 * x));  // xAvgCharWidth
  s16(t, 400);
  s16(t, 5);
  s16(t, 0);  // fsType
  s16(t, quarter);
  s16(t, quarter);
  s16(t, 0);
  s16(t, 0);
  s16(t, quarter);
  s16(t, quarter);
  s16(t, 0);
  s16(t, 0);
  s16(t, static_cast<int>(std::clamp(std::round(0.05 * x), 1.0, 32767.0)));  // yStrikeoutSize
  s16(t, quarter);                                                              // yStrikeoutPosition
  s16(t, 0);                                                                    // sFamilyClass
  for (int i = 0; i < 10; ++i) t.push_back(0);                                  // panose
  for (int i = 0; i < 4; ++i) AppendU32(t, 0);                                  // ulUnicodeRange
  for (char c : {'P', 'f', 'E', 'd'}) t.push_back(static_cast<uint8_t>(c));
  s16(t, 0x0040);  // fsSelection REGULAR
  s16(t, 0);
  s16(t, 255);
  s16(t, asc);
  s16(t, desc);
  s16(t, 0);
  s16(t, std::max<int>(asc, 0));
  s16(t, std::abs(static_cast<int>(desc)));
  AppendU32(t, 0);
  AppendU32(t, 0);
  for (int i = 0; i < 5; ++i) s16(t, 0);  // sxHeight .. usMaxContext
  return t;
}

std::vector<uint8_t> buildNameTable() {
  std::vector<uint8_t> t;
  t.reserve(92);
  AppendU16(t, 0);
  AppendU16(t, 4);
  AppendU16(t, 54);
  const uint16_t records[4][3] = {{1, 24, 0}, {2, 14, 24}, {4, 24, 0}, {6, 24, 0}};
  for (const auto& r : records) {
    AppendU16(t, 3);
    AppendU16(t, 1);
    AppendU16(t, 0x0409);
    AppendU16(t, r[0]);
    AppendU16(t, r[1]);
    AppendU16(t, r[2]);
  }
  for (char c : std::string_view("VarnelSubsetRegular")) AppendU16(t, static_cast<uint8_t>(c));
  return t;
}

std::vector<uint8_t> BuildPostTable() {
  std::vector<uint8_t> t(32, 0);
  PutU32(t.data(), 0x00030000);
  return t;
}

std::vector<uint8_t> buildHmtxTable(std::span<const uint16_t> advances) {
  std::vector<uint8_t> t;
  t.reserve(advances.size() * 4);
  for (uint16_t a : advances) {
    AppendU16(t, a);
    AppendU16(t, 0);
  }
  return t;
}

}  // namespace font
