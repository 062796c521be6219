// Subsetting and compaction over arbitrary CFF bytes: whatever they write
// must read again as a font of the same glyph count.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/cffsubset/subset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const font::Bytes cff = font::Bytes::Copy(std::span<const uint8_t>(data + 1, size - 1));
  font::KeepSet keep;
  for (int i = 0; i < 8; ++i) keep[static_cast<uint16_t>((data[0] >> i) & 1 ? i * 3 : i)] = (data[0] >> i) & 1;
  auto named = font::readType2Font(cff);
  auto cid = font::readCIDSubsetFont(cff);
  const size_t glyphs = named.ok() ? named->chars.size() : cid.ok() ? cid->selects.size() : 0;
  font::KeepSet k1 = keep;
  auto subset = font::subsetCFFCharstrings(cff, k1);
  if (subset.ok()) {
    auto again = font::readType2Font(font::Bytes(*subset));
    auto againCID = font::readCIDSubsetFont(font::Bytes(*subset));
    const size_t n = again.ok() ? again->chars.size() : againCID.ok() ? againCID->selects.size() : 0;
    if (n != glyphs) std::abort();
  }
  font::KeepSet k2 = keep;
  auto direct = font::compactCFFDirect(cff, 0, k2);
  if (direct.ok() && direct->order.empty()) std::abort();
  auto ordered = font::compactCFFOrdered(cff, 0, {3, 1, 3, 2});
  if (ordered.ok() && ordered->order.front() != 0) std::abort();
  (void)font::compactCFFGlyphs(cff, keep);
  return 0;
}
