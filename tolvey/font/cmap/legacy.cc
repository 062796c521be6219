#include "tolvey/font/cmap/legacy.h"

#include <algorithm>
#include <mutex>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

#include "codepages.inc"  // generated from ICU at build time

struct legacyTable {
  const uint16_t (*rows)[3];
  size_t count;
  unsigned mapped;
  int codePage;
  std::once_flag once;
  std::vector<fontCmapLegacyRange> ranges;
  platform::Error failure;
};

legacyTable tables[4] = {
    {kCodePage932, std::size(kCodePage932), kCodePage932Mapped, 932, {}, {}, {}},
    {kCodePage936, std::size(kCodePage936), kCodePage936Mapped, 936, {}, {}, {}},
    {kCodePage950, std::size(kCodePage950), kCodePage950Mapped, 950, {}, {}, {}},
    {kCodePage949, std::size(kCodePage949), kCodePage949Mapped, 949, {}, {}, {}},
};

// Turns the generated rows into ranges, refusing rows that are out of order,
// overlapping, below U+0080, or that do not add up to the mapped count:
// lookups binary-search the ranges and would silently answer wrongly.
void decode(legacyTable& t) {
  std::vector<fontCmapLegacyRange> out;
  out.reserve(t.count);
  uint32_t next = 0x80, total = 0;
  for (size_t i = 0; i < t.count; ++i) {
    fontCmapLegacyRange r{t.rows[i][0], t.rows[i][1], t.rows[i][2]};
    if (r.first < next || r.last < r.first || uint32_t(r.code) + (r.last - r.first) > 0xFFFF) {
      t.failure = platform::Errorf("%w: built-in code page %d table is damaged at range %d",
                                   ErrUnsupportedFeature(), t.codePage, i);
      return;
    }
    total += uint32_t(r.last - r.first) + 1;
    next = uint32_t(r.last) + 1;
    out.push_back(r);
  }
  if (total != t.mapped) {
    t.failure = platform::Errorf("%w: built-in code page %d table maps %d code points, not %d",
                                 ErrUnsupportedFeature(), t.codePage, total, t.mapped);
    return;
  }
  t.ranges = std::move(out);
}

}  // namespace

platform::Error checkFontCmapLegacyRowsForTesting(std::span<const uint16_t[3]> rows, unsigned mapped) {
  legacyTable t{rows.data(), rows.size(), mapped, 0, {}, {}, {}};
  decode(t);
  return t.failure;
}

platform::Result<std::span<const fontCmapLegacyRange>> fontCmapLegacyRanges(uint16_t encoding) {
  if (encoding < 2 || encoding > 5)
    return platform::Errorf("%w: no built-in code page for Windows encoding %d", ErrUnsupportedFeature(), encoding);
  legacyTable& t = tables[encoding - 2];
  std::call_once(t.once, [&t] { decode(t); });
  if (t.failure) return t.failure;
  return std::span<const fontCmapLegacyRange>(t.ranges);
}

unsigned fontCmapLegacyMappedCount(uint16_t encoding) {
  return encoding >= 2 && encoding <= 5 ? tables[encoding - 2].mapped : 0;
}

platform::Result<std::optional<uint16_t>> fontCmapLegacyCode(int32_t cp, uint16_t encoding) {
  if (cp < 0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF) || encoding < 2 || encoding > 5)
    return std::optional<uint16_t>{};
  if (cp < 0x80) return std::optional<uint16_t>{uint16_t(cp)};
  VARNEL_ASSIGN_OR_RETURN(auto ranges, fontCmapLegacyRanges(encoding));
  auto it = std::lower_bound(ranges.begin(), ranges.end(), cp,
                             [](const fontCmapLegacyRange& r, int32_t c) { return r.last < c; });
  if (it == ranges.end() || cp < it->first) return std::optional<uint16_t>{};
  return std::optional<uint16_t>{uint16_t(it->code + (cp - it->first))};
}

const std::array<uint16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

}  // namespace tolvey
