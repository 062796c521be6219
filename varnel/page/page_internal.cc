#include "varnel/page/page_internal.h"

#include <algorithm>

#include "internal/platform/text/fields.h"
#include "varnel/page/text_code.h"

namespace varnel {

int64_t countASCIIFields(std::string_view s) {
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  int64_t n = 0;
  if (ascii) {
    bool inField = false;
    for (char c : s) {
      const bool space = c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
      if (!space && !inField) ++n;
      inField = !space;
    }
    return n;
  }
  for (size_t pos = 0;;) {
    const auto f = platform::text::NextField(s, pos, false);
    if (f.text.empty()) return n;
    pos = f.next;
    ++n;
  }
}

int64_t countTextCodeRunes(std::string_view s) { return textCodeRuneCount(s); }

void placeGlyphTransforms(std::span<const TextCode> codes, std::span<const pendingTransform> pending,
                          std::vector<int64_t>& offsets, std::vector<int64_t>& lengths,
                          std::vector<CGTransform>& out) {
  offsets.resize(codes.size());
  lengths.resize(codes.size());
  int64_t total = 0;
  for (size_t j = 0; j < codes.size(); ++j) {
    lengths[j] = countTextCodeRunes(codes[j].Value);
    offsets[j] = total;
    total += lengths[j];
  }
  const auto ncodes = static_cast<int64_t>(codes.size());
  for (const pendingTransform& pt : pending) {
    CGTransform t = pt.item;
    int64_t p = t.CodePosition;
    if (p < 0) continue;
    const int64_t k = pt.afterCodes;
    if (k > 0 && k < ncodes && p < lengths[static_cast<size_t>(k)]) {
      p += offsets[static_cast<size_t>(k)];
    } else if (p >= total) {
      continue;
    }
    if (t.CodeCount < 1) t.CodeCount = 1;
    if (t.CodeCount > total - p) t.CodeCount = total - p;
    if (t.GlyphCount < 1) t.GlyphCount = std::max<int64_t>(countASCIIFields(t.Glyphs), 1);
    t.CodePosition = p;
    out.push_back(std::move(t));
  }
}

}  // namespace varnel
