// Bounded subtable walkers shared by the cmap readers of this library and of
// the parsed-font reader. Every walk spends from a work budget: one unit per
// code or entry visited. The budget belongs to one table, so a table whose
// many encoding records point at many overlapping subtables is bounded as a
// whole, not only per subtable.
#pragma once

#include <cstdint>
#include <span>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/platform/result.h"

namespace font {

// Most codes and entries the readers visit for one cmap table: twice every
// Unicode scalar value, with room to spare.
inline constexpr uint64_t kCmapTableBudget = uint64_t{1} << 22;

struct CmapBudget {
  uint64_t left = kCmapTableBudget;
  // Takes n units; false (and nothing left) when fewer remain.
  bool spend(uint64_t n) {
    if (n > left) {
      left = 0;
      return false;
    }
    left -= n;
    return true;
  }
};

// The error of a walk that ran out of budget.
const platform::Error& ErrCmapWorkLimit();

void readCmapFormat0(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget);
void readCmapFormat4(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget);
void readCmapFormat6(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget);
void readCmapFormat12(std::span<const uint8_t> sub, CharMap& out, CmapBudget& budget);
platform::Result<CharMap> readCmapFormat2(std::span<const uint8_t> sub, CmapBudget& budget);
platform::Result<CharMap> readCmapExtended(std::span<const uint8_t> sub, CmapBudget& budget);

// The last code a valid format 12 group maps, clipped to the glyph range and
// to Unicode: min(end, start + 0xFFFF - gid, 0x10FFFF).
inline uint32_t format12GroupLast(uint32_t start, uint32_t end, uint32_t gid) {
  uint64_t last = end;
  const uint64_t byGlyph = static_cast<uint64_t>(start) + 0xFFFF - gid;
  if (byGlyph < last) last = byGlyph;
  if (last > 0x10FFFF) last = 0x10FFFF;
  return static_cast<uint32_t>(last);
}

}  // namespace font
