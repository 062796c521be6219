// The reverse of unicodeGlyph: the code points that reach a glyph.
#include <algorithm>

#include "tolvey/font/cmap/cmap.h"
#include "tolvey/font/cmap/legacy.h"
#include "tolvey/font/sfnt/bytes.h"

namespace tolvey {

namespace {

bool scalarValue(int64_t v) { return v >= 0 && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

}  // namespace

void fontCmap::walkMappingsForGlyph(uint16_t g, const std::function<bool(uint32_t)>& visit, bool format8Pairs) const {
  fontBytes d = data;
  switch (format) {
    case 0:
      for (uint32_t c = 0; c < 256; ++c)
        if (d[6 + c] == g && !visit(c)) return;
      return;
    case 2:
      for (uint32_t hb = 0; hb < 256; ++hb) {
        uint32_t key = fontU16(d, 6 + 2 * hb);
        if (key == 0) {
          if (lookup(hb) == g && !visit(hb)) return;
          continue;
        }
        size_t sh = 518 + key;
        uint32_t first = fontU16(d, sh), n = fontU16(d, sh + 2);
        uint16_t delta = fontU16(d, sh + 4);
        size_t at = sh + 6 + fontU16(d, sh + 6);
        for (uint32_t j = 0; j < n; ++j) {
          uint16_t e = fontU16(d, at + 2 * j);
          if (e != 0 && uint16_t(e + delta) == g && !visit(hb * 256 + first + j)) return;
        }
      }
      return;
    case 4: {
      size_t segX2 = 2 * size_t(count);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t end = fontU16(d, 14 + 2 * i), start = fontU16(d, 16 + segX2 + 2 * i);
        uint16_t delta = fontU16(d, 16 + 2 * segX2 + 2 * i);
        size_t roAt = 16 + 3 * segX2 + 2 * i;
        uint32_t ro = fontU16(d, roAt);
        if (ro == 0) {
          uint32_t c = uint16_t(g - delta);
          if (c >= start && c <= end && !visit(c)) return;
          continue;
        }
        for (uint32_t c = start; c <= end; ++c) {
          uint16_t e = fontU16(d, roAt + ro + 2 * (c - start));
          if (e != 0 && uint16_t(e + delta) == g && !visit(c)) return;
        }
      }
      return;
    }
    case 6:
    case 10: {
      uint64_t first = format == 6 ? fontU16(d, 6) : fontU32(d, 12);
      for (uint32_t i = 0; i < count && first + i <= 0x10FFFF; ++i)
        if (fontU16(d, arrayOffset + 2 * size_t(i)) == g && !visit(uint32_t(first + i))) return;
      return;
    }
    case 13:
      for (uint32_t i = 0; i < count; ++i) {
        size_t at = arrayOffset + 12 * size_t(i);
        uint32_t start = fontU32(d, at), end = fontU32(d, at + 4);
        if (start > 0x10FFFF) return;
        if (fontU32(d, at + 8) != g) continue;
        for (uint32_t c = start; c <= std::min<uint32_t>(end, 0x10FFFF); ++c) {
          if (c >= 0xD800 && c <= 0xDFFF) continue;
          if (!visit(c)) return;
        }
      }
      return;
    case 8:
    case 12:
      for (uint32_t i = 0; i < count; ++i) {
        size_t at = arrayOffset + 12 * size_t(i);
        uint32_t start = fontU32(d, at), end = fontU32(d, at + 4), first = fontU32(d, at + 8);
        if (first > g || g - first > end - start) continue;
        uint32_t c = start + (g - first);
        bool take;
        if (format == 8 && format8Pairs) {
          take = c < 0x10000 || (c - 0xD800DC00u <= 0xDBFFDFFFu - 0xD800DC00u && is32(c >> 16));
        } else {
          take = c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        }
        if (take && !visit(c)) return;
      }
      return;
  }
}

std::vector<int32_t> fontCmap::runesForGlyph(uint16_t g, int limit) const {
  std::vector<int32_t> out;
  if (data.size() < 2 || numGlyphs == 0 || g == 0 || g >= numGlyphs || limit < 1) return out;
  size_t cap = size_t(limit) * (platform == 3 && encoding == 0 ? 2 : 1);
  auto add = [&](int64_t v) {
    if (scalarValue(v) && out.size() < cap) out.push_back(int32_t(v));
    return out.size() < cap;
  };
  if (platform == 3 && encoding >= 2 && encoding <= 5) {
    for (uint32_t c = 0; c < 128; ++c)
      if (lookup(c) == g && !add(c)) break;
    auto ranges = fontCmapLegacyRanges(encoding);
    if (ranges.ok()) {
      bool more = out.size() < cap;
      for (const fontCmapLegacyRange& r : *ranges) {
        for (uint32_t k = 0; more && k <= uint32_t(r.last - r.first); ++k)
          if (lookup(uint16_t(r.code + k)) == g) more = add(r.first + k);
        if (!more) break;
      }
    }
  } else if (platform == 1 && encoding == 0) {
    for (uint32_t c = 0; c < 256; ++c)
      if (lookup(c) == g && !add(c < 128 ? int64_t(c) : int64_t(kMacRoman[c - 128]))) break;
  } else if (platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1 || encoding == 10))) {
    bool symbol = platform == 3 && encoding == 0;
    bool pairs = format == 8 && !symbol;
    walkMappingsForGlyph(
        g,
        [&](uint32_t c) {
          if (pairs) {
            if (c > 0xFFFF) {
              uint32_t hi = c >> 16, lo = c & 0xFFFF;
              if (!is32(hi) || hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) return true;
              return add(0x10000 + ((int64_t(hi) - 0xD800) << 10) + (lo - 0xDC00));
            }
            if (is32(0) || is32(c)) return true;
            return add(c);
          }
          if (c > 0x10FFFF) return true;
          if (!add(c)) return false;
          if (symbol && c >= 0xF020 && c <= 0xF0FF && lookup(c - 0xF000) == 0) return add(c - 0xF000);
          return true;
        },
        pairs);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > size_t(limit)) out.resize(size_t(limit));
  return out;
}

}  // namespace tolvey
