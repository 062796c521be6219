#include "tolvey/font/cmap/cmap.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "internal/platform/format.h"
#include "tolvey/font/cmap/legacy.h"
#include "tolvey/font/sfnt/bytes.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::unsupported;

namespace {

int rankOf(uint16_t platform, uint16_t encoding) {
  if (platform == 3) {
    switch (encoding) {
      case 10: return 0;
      case 1: return 2;
      case 5: return 4;
      case 4: return 5;
      case 3: return 6;
      case 2: return 7;
      case 0: return 8;
    }
    return -1;
  }
  if (platform == 0) {
    switch (encoding) {
      case 4: return 1;
      case 3: return 3;
      case 0: case 1: case 2: return 9;
      case 6: return 11;
    }
    return -1;
  }
  if (platform == 1 && encoding == 0) return 10;
  return -1;
}

struct subtableHeader {
  uint16_t format = 0;
  uint32_t length = 0;
  uint32_t language = 0;
  bool known = false;
};

::platform::Result<subtableHeader> fontCmapSubtable(fontBytes rest) {
  subtableHeader h;
  h.format = fontU16(rest, 0);
  switch (h.format) {
    case 0: case 2: case 4: case 6:
      if (rest.size() < 6) return invalid("truncated cmap subtable header");
      h.length = fontU16(rest, 2);
      if (h.length < 6) return invalid("short cmap subtable length");
      h.language = fontU16(rest, 4);
      break;
    case 8: case 10: case 12: case 13:
      if (rest.size() < 12 || fontU16(rest, 2) != 0) return invalid("invalid extended cmap header");
      h.length = fontU32(rest, 4);
      if (h.length < 12) return invalid("short extended cmap length");
      h.language = fontU32(rest, 8);
      break;
    case 14:
      if (rest.size() < 10) return invalid("truncated cmap format 14 header");
      h.length = fontU32(rest, 2);
      if (h.length < 10) return invalid("short cmap format 14 length");
      break;
    default:
      h.length = 2;
      return h;
  }
  h.known = true;
  if (h.length > rest.size()) return invalid("cmap length exceeds table");
  return h;
}

bool scalar(uint32_t v) { return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF); }

::platform::Error glyphOutside(uint32_t code) {
  return ::platform::Errorf("%w: cmap glyph outside maxp at code %X", ErrInvalidDocument(), code);
}

::platform::Error validate2(fontCmap& m) {
  fontBytes d = m.data;
  if (d.size() < 526 || d.size() % 2) return invalid("cmap format 2 header");
  uint32_t maxKey = 0;
  for (int i = 0; i < 256; ++i) {
    uint32_t k = fontU16(d, 6 + 2 * i);
    if (k % 8) return invalid("cmap subheader key alignment");
    maxKey = std::max(maxKey, k);
  }
  m.arrayOffset = 526 + maxKey;
  if (d.size() < m.arrayOffset) return invalid("cmap subheaders exceed length");
  for (uint32_t sh = 518; sh < m.arrayOffset; sh += 8) {
    uint32_t first = fontU16(d, sh), n = fontU16(d, sh + 2), ro = fontU16(d, sh + 6);
    if (first >= 256 || first + n > 256 || ro % 2) return invalid("cmap subheader range");
    if (n != 0) {
      uint64_t at = uint64_t(sh) + 6 + ro;
      if (at < m.arrayOffset || at + 2 * uint64_t(n) > d.size()) return invalid("cmap subheader glyph array offset");
    }
  }
  auto checkEntries = [&](uint32_t sh, uint32_t highByte, bool single) -> ::platform::Error {
    uint32_t first = fontU16(d, sh), n = fontU16(d, sh + 2), ro = fontU16(d, sh + 6);
    uint16_t delta = fontU16(d, sh + 4);
    size_t at = size_t(sh) + 6 + ro;
    for (uint32_t j = 0; j < n; ++j) {
      uint32_t code = first + j;
      if (single && fontU16(d, 6 + 2 * code) != 0) continue;
      uint16_t g = fontU16(d, at + 2 * j);
      if (g == 0) continue;
      if (uint16_t(g + delta) >= m.numGlyphs) return glyphOutside(single ? code : highByte * 256 + code);
    }
    return {};
  };
  VARNEL_RETURN_IF_ERROR(checkEntries(518, 0, true));
  std::set<uint32_t> seen;
  for (uint32_t hb = 1; hb < 256; ++hb) {
    uint32_t k = fontU16(d, 6 + 2 * hb);
    if (k == 0 || !seen.insert(k).second) continue;
    VARNEL_RETURN_IF_ERROR(checkEntries(518 + k, hb, false));
  }
  return {};
}

::platform::Error validate4(fontCmap& m) {
  fontBytes d = m.data;
  if (d.size() < 16 || d.size() % 2) return invalid("cmap format 4 header");
  uint32_t segX2 = fontU16(d, 6);
  if (segX2 == 0 || segX2 % 2 || d.size() < 16 + 4 * size_t(segX2)) return invalid("cmap segment count");
  uint32_t seg = segX2 / 2;
  uint32_t sel = 0;
  while ((2u << sel) <= seg) ++sel;
  uint32_t range = 2u << sel;
  if (fontU16(d, 8) != range || fontU16(d, 10) != sel || fontU16(d, 12) != segX2 - range ||
      fontU16(d, 14 + segX2) != 0)
    return invalid("cmap segment search fields or reserved padding");
  m.count = seg;
  m.arrayOffset = 16 + 8 * seg;
  size_t ends = 14, starts = 16 + segX2, deltas = 16 + 2 * size_t(segX2), ranges = 16 + 3 * size_t(segX2);
  int64_t previousEnd = -1;
  for (uint32_t i = 0; i < seg; ++i) {
    uint32_t end = fontU16(d, ends + 2 * i), start = fontU16(d, starts + 2 * i);
    uint16_t delta = fontU16(d, deltas + 2 * i);
    uint32_t ro = fontU16(d, ranges + 2 * i);
    if (end < start || int64_t(start) <= previousEnd || ro % 2) return invalid("cmap segment ordering or alignment");
    previousEnd = end;
    if (ro != 0) {
      uint64_t at = ranges + 2 * uint64_t(i) + ro;
      uint64_t n = end - start + 1;
      if (at < m.arrayOffset || at + 2 * n > d.size()) return invalid("cmap segment glyph array offset");
      for (uint32_t k = 0; k < n; ++k) {
        uint16_t g = fontU16(d, at + 2 * k);
        if (g != 0 && uint16_t(g + delta) >= m.numGlyphs) return glyphOutside(start + k);
      }
    } else {
      uint32_t g = uint16_t(start + delta);
      if (uint64_t(g) + (end - start) >= m.numGlyphs) return glyphOutside(start);
    }
  }
  if (fontU16(d, ends + 2 * (seg - 1)) != 0xFFFF) return invalid("cmap missing terminal segment");
  return {};
}

::platform::Error validateGroups(fontCmap& m) {
  fontBytes d = m.data;
  size_t groups = m.format == 8 ? 8208 : 16;
  if (d.size() < groups) return invalid("truncated cmap groups header");
  uint32_t n = fontU32(d, groups - 4);
  if ((d.size() - groups) % 12 != 0 || (d.size() - groups) / 12 != n) return invalid("cmap group count or length");
  m.count = n;
  m.arrayOffset = uint32_t(groups);
  int64_t previousEnd = -1;
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = groups + 12 * size_t(i);
    uint32_t start = fontU32(d, at), end = fontU32(d, at + 4), g = fontU32(d, at + 8);
    uint64_t high = m.format == 13 ? g : uint64_t(g) + (end - start);
    if (end < start || int64_t(start) <= previousEnd || high >= m.numGlyphs)
      return invalid("cmap group order or glyph range");
    previousEnd = end;
    if (m.format == 8) {
      if (start <= 0xFFFF && !m.is32(0)) {
        for (uint32_t c = start; c <= std::min<uint32_t>(end, 0xFFFF); ++c)
          if (m.is32(c)) return invalid("cmap format 8 standalone code is a leading word");
      }
      if (end > 0xFFFF) {
        for (uint32_t w = std::max<uint32_t>(1, start >> 16); w <= (end >> 16); ++w)
          if (!m.is32(w)) return invalid("cmap format 8 missing leading-word bit");
      }
    }
  }
  return {};
}

::platform::Error validateTrimmed(fontCmap& m, size_t header, uint64_t first, uint64_t n, uint64_t space) {
  if (first + n > space || m.data.size() != header + 2 * n) return invalid("cmap trimmed array range");
  m.count = uint32_t(n);
  m.arrayOffset = uint32_t(header);
  for (uint64_t i = 0; i < n; ++i)
    if (fontU16(m.data, header + 2 * i) >= m.numGlyphs) return invalid("cmap glyph outside maxp");
  return {};
}

::platform::Error validate(fontCmap& m) {
  fontBytes d = m.data;
  switch (m.format) {
    case 0:
      if (d.size() != 262) return invalid("cmap format 0 length");
      for (int i = 0; i < 256; ++i)
        if (d[6 + i] >= m.numGlyphs) return invalid("cmap glyph outside maxp");
      return {};
    case 2: return validate2(m);
    case 4: return validate4(m);
    case 6:
      if (d.size() < 10) return invalid("cmap format 6 header");
      return validateTrimmed(m, 10, fontU16(d, 6), fontU16(d, 8), 65536);
    case 10:
      if (d.size() < 20) return invalid("cmap format 10 header");
      return validateTrimmed(m, 20, fontU32(d, 12), fontU32(d, 16), uint64_t(1) << 32);
    case 8: case 12: case 13: return validateGroups(m);
  }
  return ::platform::Errorf("%w: cmap format %d", ErrUnsupportedFeature(), m.format);
}

// The variation subtable: selector records, each with a default table of
// ranges and a non-default table of mappings, each distinct table validated
// once and each distinct pair checked for overlap once.
::platform::Error validateFontCmap14(fontBytes d, uint32_t numGlyphs) {
  if (d.size() < 10) return invalid("truncated cmap format 14 header");
  uint64_t n = fontU32(d, 6);
  if ((d.size() - 10) / 11 < n) return invalid("truncated cmap format 14 records");
  uint64_t recordsEnd = 10 + 11 * n;
  std::set<uint32_t> defaults, nonDefaults;
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  int64_t previous = -1;
  for (uint64_t i = 0; i < n; ++i) {
    size_t at = 10 + 11 * size_t(i);
    uint32_t selector = fontU24(d.data() + at), def = fontU32(d, at + 3), nonDef = fontU32(d, at + 7);
    if (!scalar(selector) || int64_t(selector) <= previous) return invalid("invalid cmap format 14 variation selector");
    previous = selector;
    if (def == 0 && nonDef == 0) return invalid("cmap format 14 empty variation selector record");
    if (def != 0) {
      if (def < recordsEnd || !fontFits(d.size(), def, 4)) return invalid("cmap format 14 default UVS offset");
      if (defaults.insert(def).second) {
        uint64_t count = fontU32(d, def);
        if ((d.size() - def - 4) / 4 < count) return invalid("truncated cmap format 14 default UVS ranges");
        int64_t prevEnd = -1;
        for (uint64_t k = 0; k < count; ++k) {
          uint32_t start = fontU24(d.data() + def + 4 + 4 * k), end = start + d[def + 4 + 4 * k + 3];
          if (end > 0x10FFFF || (start <= 0xDFFF && end >= 0xD800) || int64_t(start) <= prevEnd)
            return invalid("invalid cmap format 14 default UVS range");
          prevEnd = end;
        }
      }
    }
    if (nonDef != 0) {
      if (nonDef < recordsEnd || !fontFits(d.size(), nonDef, 4)) return invalid("cmap format 14 non-default UVS offset");
      if (nonDefaults.insert(nonDef).second) {
        uint64_t count = fontU32(d, nonDef);
        if ((d.size() - nonDef - 4) / 5 < count) return invalid("truncated cmap format 14 non-default UVS mappings");
        int64_t prev = -1;
        for (uint64_t k = 0; k < count; ++k) {
          const uint8_t* p = d.data() + nonDef + 4 + 5 * k;
          uint32_t cp = fontU24(p);
          if (!scalar(cp) || int64_t(cp) <= prev || fontU16(p + 3) >= numGlyphs)
            return invalid("invalid cmap format 14 non-default UVS mapping");
          prev = cp;
        }
      }
    }
    if (def != 0 && nonDef != 0 && pairs.insert({def, nonDef}).second) {
      uint64_t nr = fontU32(d, def), nm = fontU32(d, nonDef);
      uint64_t r = 0;
      for (uint64_t k = 0; k < nm; ++k) {
        uint32_t cp = fontU24(d.data() + nonDef + 4 + 5 * k);
        while (r < nr) {
          uint32_t start = fontU24(d.data() + def + 4 + 4 * r);
          uint32_t end = start + d[def + 4 + 4 * r + 3];
          if (end < cp) {
            ++r;
            continue;
          }
          if (start <= cp) return invalid("overlapping cmap format 14 default and non-default UVS scalar");
          break;
        }
      }
    }
  }
  return {};
}

}  // namespace

::platform::Result<fontCmap> parseFontCmapWithWarning(std::span<const uint8_t> table, uint32_t numGlyphs,
                                                    std::string_view part, const WarningFunc& warning) {
  if (table.size() < 4 || numGlyphs == 0 || numGlyphs > 65535) return invalid("invalid cmap header or glyph count");
  if (fontU16(table, 0) != 0) return unsupported("cmap version");
  uint32_t n = fontU16(table, 2);
  if (n == 0 || table.size() < 4 + 8 * size_t(n)) return invalid("truncated cmap encoding records");
  WarningBuffer warnings = newWarningBuffer(warning);
  std::set<std::tuple<uint16_t, uint16_t, uint32_t>> seen;
  int best = 12;
  fontCmap chosen;
  bool found = false;
  fontBytes uvs;
  for (uint32_t i = 0; i < n; ++i) {
    size_t rec = 4 + 8 * size_t(i);
    uint16_t plat = fontU16(table, rec), encoding = fontU16(table, rec + 2);
    uint32_t off = fontU32(table, rec + 4);
    if (off < 4 + 8 * size_t(n) || !fontFits(table.size(), off, 2)) return invalid("cmap subtable offset");
    fontBytes rest = table.subspan(off);
    VARNEL_ASSIGN_OR_RETURN(subtableHeader h, fontCmapSubtable(rest));
    fontBytes sub = rest.first(h.length);
    if (h.known) {
      if (!seen.insert({plat, encoding, h.language}).second)
        return ::platform::Errorf("%w: duplicate cmap encoding (%d, %d, %d)", ErrInvalidDocument(), plat, encoding,
                                h.language);
      if (h.language != 0 && plat != 1) {
        if (!warnings.add)
          return ::platform::Errorf("%w: cmap language %d for platform %d encoding %d", ErrInvalidDocument(),
                                  h.language, plat, encoding);
        warnings.add(Diagnostic{std::string(part), "", "",
                                ::platform::Sprintf("OpenType cmap subtable platform %d encoding %d has non-zero language %d",
                                                  plat, encoding, h.language)});
      }
      if (h.format == 14) {
        if (plat != 0 || encoding != 5) return invalid("cmap format 14 requires platform 0 encoding 5");
        VARNEL_RETURN_IF_ERROR(validateFontCmap14(sub, numGlyphs));
        uvs = sub;
      }
    }
    int rank = rankOf(plat, encoding);
    if (rank >= 0 && rank < best) {
      best = rank;
      found = true;
      chosen = fontCmap{};
      chosen.platform = plat;
      chosen.encoding = encoding;
      chosen.format = h.format;
      chosen.data = sub;
      chosen.numGlyphs = numGlyphs;
    }
  }
  if (!found) return unsupported("no XPS-compatible cmap encoding");
  chosen.uvsData = uvs;
  VARNEL_RETURN_IF_ERROR(validate(chosen));
  warnings.flush();
  return chosen;
}

uint16_t fontCmap::lookup(uint32_t code) const {
  fontBytes d = data;
  switch (format) {
    case 0:
      return code > 255 ? 0 : d[6 + code];
    case 2: {
      if (code > 0xFFFF) return 0;
      uint32_t sh;
      if (code > 255) {
        uint32_t key = fontU16(d, 6 + 2 * (code >> 8));
        if (key == 0) return 0;
        sh = 518 + key;
      } else {
        if (fontU16(d, 6 + 2 * code) != 0) return 0;
        sh = 518;
      }
      uint32_t b = code & 0xFF, first = fontU16(d, sh), n = fontU16(d, sh + 2);
      if (b < first || b - first >= n) return 0;
      uint16_t g = fontU16(d, size_t(sh) + 6 + fontU16(d, sh + 6) + 2 * (b - first));
      return g == 0 ? 0 : uint16_t(g + fontU16(d, sh + 4));
    }
    case 4: {
      if (code > 0xFFFF) return 0;
      uint32_t seg = count, lo = 0, hi = seg;
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (fontU16(d, 14 + 2 * size_t(mid)) < code) lo = mid + 1; else hi = mid;
      }
      if (lo >= seg) return 0;
      size_t segX2 = 2 * size_t(seg);
      uint32_t start = fontU16(d, 16 + segX2 + 2 * lo);
      if (code < start) return 0;
      uint16_t delta = fontU16(d, 16 + 2 * segX2 + 2 * lo);
      size_t roAt = 16 + 3 * segX2 + 2 * lo;
      uint32_t ro = fontU16(d, roAt);
      if (ro == 0) return uint16_t(code + delta);
      uint16_t g = fontU16(d, roAt + ro + 2 * (code - start));
      return g == 0 ? 0 : uint16_t(g + delta);
    }
    case 6:
    case 10: {
      uint32_t first = format == 6 ? fontU16(d, 6) : fontU32(d, 12);
      if (code < first || code - first >= count) return 0;
      return fontU16(d, arrayOffset + 2 * size_t(code - first));
    }
    case 8:
      if (code > 0xFFFF) {
        if (!is32(code >> 16)) return 0;
      } else if (is32(code) && !is32(0)) {
        return 0;
      }
      [[fallthrough]];
    case 12:
    case 13: {
      uint32_t lo = 0, hi = count;
      while (lo < hi) {
        uint32_t mid = (lo + hi) / 2;
        if (fontU32(d, arrayOffset + 12 * size_t(mid) + 4) < code) lo = mid + 1; else hi = mid;
      }
      if (lo >= count) return 0;
      size_t at = arrayOffset + 12 * size_t(lo);
      uint32_t start = fontU32(d, at);
      if (code < start) return 0;
      uint32_t g = fontU32(d, at + 8);
      return uint16_t(format == 13 ? g : g + (code - start));
    }
  }
  return 0;
}

::platform::Result<uint16_t> fontCmap::glyph(uint32_t code) const {
  if (data.size() < 2 || numGlyphs == 0) return invalid("uninitialized cmap");
  uint16_t g = lookup(code);
  if (g >= numGlyphs) return invalid("cmap glyph outside maxp");
  return g;
}

::platform::Result<uint16_t> fontCmap::unicodeGlyph(int32_t cp) const {
  if (cp < 0 || !scalar(uint32_t(cp)))
    return ::platform::Errorf("%w: invalid Unicode scalar U+%04X", ErrInvalidDocument(), cp);
  if (data.size() < 2 || numGlyphs == 0) return invalid("uninitialized cmap");
  if (platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10))) {
    if (format == 8) {
      if (cp < 0x10000) {
        if (is32(0) || is32(uint32_t(cp)))
          return ::platform::Errorf("%w: cmap format 8 leading-word bitmap conflicts with standalone UTF-16 code U+%04X",
                                  ErrUnsupportedFeature(), cp);
        return glyph(uint32_t(cp));
      }
      uint32_t v = uint32_t(cp) - 0x10000;
      return glyph(((0xD800 + (v >> 10)) << 16) | (0xDC00 + (v & 0x3FF)));
    }
    return glyph(uint32_t(cp));
  }
  if (platform == 3 && encoding == 0) {
    VARNEL_ASSIGN_OR_RETURN(uint16_t g, glyph(uint32_t(cp)));
    if (g == 0 && cp >= 0x20 && cp <= 0xFF) return glyph(0xF000 + uint32_t(cp));
    return g;
  }
  if (platform == 3 && encoding >= 2 && encoding <= 5) {
    VARNEL_ASSIGN_OR_RETURN(std::optional<uint16_t> code, fontCmapLegacyCode(cp, encoding));
    if (!code) return uint16_t{0};
    return glyph(*code);
  }
  if (platform == 1 && encoding == 0) {
    if (cp < 0x80) return glyph(uint32_t(cp));
    auto it = std::find(kMacRoman.begin(), kMacRoman.end(), uint16_t(cp));
    if (cp > 0xFFFF || it == kMacRoman.end()) return uint16_t{0};
    return glyph(0x80 + uint32_t(it - kMacRoman.begin()));
  }
  return ::platform::Errorf("%w: Unicode conversion for cmap platform %d encoding %d", ErrUnsupportedFeature(),
                          platform, encoding);
}

}  // namespace tolvey
