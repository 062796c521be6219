// The CFF INDEX and DICT readers, the structural check and the charset
// readers over arbitrary bytes.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> d(data, size);
  auto dict = font::readCFFDictionary(d, size % 2 == 0);
  if (dict.ok()) {
    // What was read writes and reads back to the same dictionary.
    auto again = font::readCFFDictionary(font::encodeCFFDict(*dict), size % 2 == 0);
    if (!again.ok()) std::abort();
    for (const auto& [k, v] : *dict) {
      if (v.empty() && font::cffDeltaKey(k)) continue;
      if (again->count(k) == 0 || again->at(k) != v) std::abort();
    }
  }
  for (int64_t pos = 0; pos < static_cast<int64_t>(size) && pos < 8; ++pos) {
    auto s = font::scanCFFIndex(d, pos);
    if (s.ok()) {
      for (size_t i = 0; i < s->count; ++i) (void)font::cffIndexItem(d, *s, i);
    }
  }
  auto count = font::parseCFFAndCountGlyphs(d);
  if (count.ok()) {
    (void)font::getCmapFromCFF(d, *count);
    (void)font::cffCIDToGIDFromCFF(d);
  }
  (void)font::parseCFFCharset(d, 1 + size % 7, 300);
  (void)font::getCFFData(d);
  return 0;
}
