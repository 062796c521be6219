// Every cmap reader over one table: normalisation, merging, the predicates
// and the reverse map; a normalised table must normalise to itself.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/cmap/cmap_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const font::Bytes cmap = font::Bytes::Copy(std::span<const uint8_t>(data, size));
  auto merged = font::ParseCmapMappings(cmap.span());
  if (merged) {
    auto rebuilt = font::BuildCmapTable(0xFFFF, &*merged);
    auto again = font::ParseCmapMappings(rebuilt);
    size_t valid = 0;
    for (const auto& [c, g] : *merged) valid += font::validScalar(c) ? 1 : 0;
    if (valid != (again ? again->size() : 0)) std::abort();
  }
  (void)font::CmapHasOutOfRangeGlyph(cmap.span(), 100);
  (void)font::hasCmapMapping(cmap.span());
  (void)font::hasUsableCmap(cmap.span());
  (void)font::ReverseCmap(cmap.span());
  (void)font::HasSFNTCmapMapping(cmap.span());
  auto norm = font::normalizeCmap(cmap);
  if (norm.ok()) {
    auto twice = font::normalizeCmap(*norm);
    if (!twice.ok() || twice->data() != norm->data()) std::abort();
  }
  if (size >= 2) {
    auto sub = cmap.span();
    (void)font::parseCmapFormat2(sub);
    (void)font::parseCmapExtended(sub);
    font::CharMap m;
    font::parseCmapFormat4(sub, m);
    font::parseCmapFormat12(sub, m);
    (void)font::cmapFormat4HasOutOfRange(sub, 100);
    (void)font::hasCmapFormat4Mapping(sub);
  }
  return 0;
}
