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

}  // namespace tolvey
