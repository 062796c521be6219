#include "tolvey/font/sfnt/bitmap.h"

#include <algorithm>

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

namespace {

platform::Error charge(const fontWorkFunc& work, uint64_t n) { return work ? work(n) : platform::Error{}; }

fontBitmapMetrics bigMetrics(const uint8_t* p) {
  fontBitmapMetrics m;
  m.height = p[0];
  m.width = p[1];
  m.horizontal = {int8_t(p[2]), int8_t(p[3]), p[4]};
  m.vertical = {int8_t(p[5]), int8_t(p[6]), p[7]};
  m.hasHorizontal = m.hasVertical = true;
  return m;
}

struct indexBudget {
  uint32_t records = kBitmapMaxIndexRecords;
};

platform::Error parseIndex(fontBitmapStrike& strike, fontBytes sub, uint32_t first, uint32_t last, uint64_t ebdtLength,
                           indexBudget& budget, const fontWorkFunc& work) {
  if (sub.size() < 8) return invalid("bitmap index or image base range");
  uint16_t indexFormat = fontU16(sub, 0), imageFormat = fontU16(sub, 2);
  uint64_t base = fontU32(sub, 4);
  uint64_t glyphs = 0, need = 0, imageSize = 0;
  fontBitmapMetrics fixedMetrics;
  bool fixed = false;
  uint64_t range = uint64_t(last) - first + 1;
  switch (indexFormat) {
    case 1: glyphs = range; need = 8 + 4 * (glyphs + 1); break;
    case 3: glyphs = range; need = 8 + 2 * (glyphs + 1); break;
    case 2:
      if (sub.size() < 20) return invalid("truncated bitmap fixed metrics");
      glyphs = range;
      need = 20;
      break;
    case 4:
      if (sub.size() < 12) return invalid("truncated bitmap sparse index");
      glyphs = fontU32(sub, 8);
      need = 12 + 4 * (glyphs + 1);
      break;
    case 5:
      if (sub.size() < 20) return invalid("truncated bitmap fixed metrics");
      if (sub.size() < 24) return invalid("truncated bitmap fixed sparse index");
      glyphs = fontU32(sub, 20);
      need = 24 + 2 * glyphs;
      break;
    default:
      return platform::Errorf("%w: bitmap index format %d", ErrUnsupportedFeature(), indexFormat);
  }
  if (glyphs > budget.records) return limit("bitmap index record budget");
  budget.records -= uint32_t(glyphs);
  if (sub.size() < need || base < 4 || base > ebdtLength) return invalid("bitmap index or image base range");
  if (imageFormat == 5 && indexFormat != 2 && indexFormat != 5) return invalid("bitmap format 5 requires fixed metrics");
  if (indexFormat == 2 || indexFormat == 5) {
    imageSize = fontU32(sub, 8);
    fixedMetrics = bigMetrics(sub.data() + 12);
    fixed = true;
  }
  VARNEL_RETURN_IF_ERROR(charge(work, glyphs));
  int64_t previous = -1;
  for (uint64_t i = 0; i < glyphs; ++i) {
    VARNEL_RETURN_IF_ERROR(charge(work, 0));
    uint32_t gid;
    uint64_t s, e;
    switch (indexFormat) {
      case 1: gid = uint32_t(first + i); s = fontU32(sub, 8 + 4 * i); e = fontU32(sub, 8 + 4 * (i + 1)); break;
      case 3: gid = uint32_t(first + i); s = fontU16(sub, 8 + 2 * i); e = fontU16(sub, 8 + 2 * (i + 1)); break;
      case 4: gid = fontU16(sub, 12 + 4 * i); s = fontU16(sub, 14 + 4 * i); e = fontU16(sub, 14 + 4 * (i + 1)); break;
      case 2: gid = uint32_t(first + i); s = imageSize * i; e = imageSize * (i + 1); break;
      default: gid = fontU16(sub, 24 + 2 * i); s = imageSize * i; e = imageSize * (i + 1); break;
    }
    if (gid < first || gid > last || int64_t(gid) <= previous || e < s || base + e > ebdtLength)
      return platform::Errorf("%w: bitmap glyph %d index range or order", ErrInvalidDocument(), gid);
    previous = gid;
    fontBitmapEntry entry;
    entry.gid = uint16_t(gid);
    entry.imageFormat = imageFormat;
    entry.start = base + s;
    entry.end = base + e;
    entry.fixed = fixed;
    entry.metrics = fixedMetrics;
    strike.entries.push_back(entry);
  }
  return {};
}

}  // namespace

platform::Result<std::optional<fontBitmaps>> parseFontBitmapsWithWork(const fontFace* face, uint32_t glyphCount,
                                                                      const fontWorkFunc& work) {
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  if (!face) return invalid("missing bitmap font face");
  bool hasLoc = face->has(fontTag("EBLC")), hasData = face->has(fontTag("EBDT"));
  if (!hasLoc && !hasData) return std::optional<fontBitmaps>{};
  if (hasLoc != hasData || glyphCount == 0 || glyphCount > 65536) return invalid("bitmap table pair or glyph count");
  VARNEL_ASSIGN_OR_RETURN(fontBytes eblc, face->table(fontTag("EBLC")));
  VARNEL_ASSIGN_OR_RETURN(fontBytes ebdt, face->table(fontTag("EBDT")));
  if (eblc.size() < 8 || ebdt.size() < 4) return invalid("truncated bitmap header");
  if (fontU32(eblc, 0) != 0x00020000 || fontU32(ebdt, 0) != 0x00020000) return unsupported("bitmap table version");
  uint32_t count = fontU32(eblc, 4);
  if (count > kBitmapMaxStrikes) return limit("bitmap strike count");
  if (eblc.size() < 8 + 48 * uint64_t(count)) return invalid("truncated bitmap strikes");
  VARNEL_RETURN_IF_ERROR(charge(work, count));
  uint32_t subtablesLeft = kBitmapMaxSubtables;
  indexBudget budget;
  fontBitmaps out;
  out.data = ebdt;
  uint64_t recordsEnd = 8 + 48 * uint64_t(count);
  for (uint32_t s = 0; s < count; ++s) {
    VARNEL_RETURN_IF_ERROR(charge(work, 0));
    const uint8_t* r = eblc.data() + 8 + 48 * size_t(s);
    fontBitmapStrike strike;
    uint64_t arrayOffset = fontU32(r), tablesSize = fontU32(r + 4), subtables = fontU32(r + 8);
    uint32_t colorRef = fontU32(r + 12);
    uint16_t startGlyph = fontU16(r + 40), endGlyph = fontU16(r + 42);
    strike.ppemX = r[44];
    strike.ppemY = r[45];
    strike.bitDepth = r[46];
    strike.flags = r[47];
    if (endGlyph < startGlyph || endGlyph >= glyphCount || strike.ppemX == 0 || strike.ppemY == 0 ||
        strike.flags > 3 || colorRef != 0)
      return platform::Errorf("%w: bitmap strike %d metadata", ErrInvalidDocument(), s);
    if (strike.bitDepth != 1 && strike.bitDepth != 2 && strike.bitDepth != 4 && strike.bitDepth != 8)
      return platform::Errorf("%w: bitmap bit depth %d", ErrUnsupportedFeature(), strike.bitDepth);
    if (subtables > subtablesLeft) return limit("bitmap subtable count");
    subtablesLeft -= uint32_t(subtables);
    if (arrayOffset < recordsEnd || arrayOffset % 4 != 0 || tablesSize < 8 * subtables ||
        arrayOffset + tablesSize > eblc.size())
      return platform::Errorf("%w: bitmap strike %d index range", ErrInvalidDocument(), s);
    VARNEL_RETURN_IF_ERROR(charge(work, subtables));
    fontBytes array = eblc.subspan(size_t(arrayOffset), size_t(tablesSize));
    for (uint64_t k = 0; k < subtables; ++k) {
      VARNEL_RETURN_IF_ERROR(charge(work, 0));
      const uint8_t* e = array.data() + 8 * k;
      uint32_t first = fontU16(e), last = fontU16(e + 2);
      uint64_t add = fontU32(e + 4);
      if (last < first || first < startGlyph || last > endGlyph || add < 8 * subtables || add % 4 != 0 ||
          add + 8 > tablesSize)
        return platform::Errorf("%w: bitmap strike %d subtable range", ErrInvalidDocument(), s);
      platform::Error err = parseIndex(strike, array.subspan(size_t(add)), first, last, ebdt.size(), budget, work);
      if (err) return platform::Errorf("bitmap strike %d subtable %d: %w", s, k, err);
    }
    uint64_t n = strike.entries.size();
    if (n) {
      uint64_t lg = 0;
      while ((uint64_t(2) << lg) <= n) ++lg;
      VARNEL_RETURN_IF_ERROR(charge(work, n * (lg + 2)));
    }
    std::stable_sort(strike.entries.begin(), strike.entries.end(),
                     [](const fontBitmapEntry& a, const fontBitmapEntry& b) { return a.gid < b.gid; });
    for (size_t i = 1; i < strike.entries.size(); ++i) {
      VARNEL_RETURN_IF_ERROR(charge(work, 0));
      if (strike.entries[i].gid == strike.entries[i - 1].gid)
        return platform::Errorf("%w: duplicate bitmap glyph %d", ErrInvalidDocument(), strike.entries[i].gid);
    }
    out.strikes.push_back(std::move(strike));
  }
  VARNEL_RETURN_IF_ERROR(charge(work, 0));
  return std::optional<fontBitmaps>(std::move(out));
}

const fontBitmapEntry* fontBitmapStrike::find(uint16_t gid) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), gid,
                             [](const fontBitmapEntry& e, uint16_t g) { return e.gid < g; });
  return it != entries.end() && it->gid == gid ? &*it : nullptr;
}

platform::Result<fontBitmapStrike::imageHeader> fontBitmapStrike::imageMetrics(fontBytes d,
                                                                               const fontBitmapEntry& entry) const {
  imageHeader h;
  auto small = [&](size_t need) -> platform::Error {
    if (d.size() < need) return invalid("truncated bitmap small metrics");
    fontBitmapAxisMetrics axis{int8_t(d[2]), int8_t(d[3]), d[4]};
    h.metrics.height = d[0];
    h.metrics.width = d[1];
    if ((flags & 3) == 1) {
      h.metrics.horizontal = axis;
      h.metrics.hasHorizontal = true;
    } else if ((flags & 3) == 2) {
      h.metrics.vertical = axis;
      h.metrics.hasVertical = true;
    } else {
      return unsupported("ambiguous bitmap small-metrics direction");
    }
    h.length = need;
    return {};
  };
  auto big = [&]() -> platform::Error {
    if (d.size() < 8) return invalid("truncated bitmap big metrics");
    h.metrics = bigMetrics(d.data());
    h.length = 8;
    return {};
  };
  switch (entry.imageFormat) {
    case 1: case 2: VARNEL_RETURN_IF_ERROR(small(5)); break;
    case 8: VARNEL_RETURN_IF_ERROR(small(6)); break;
    case 6: case 7: case 9: VARNEL_RETURN_IF_ERROR(big()); break;
    case 5:
      if (!entry.fixed) return invalid("missing bitmap fixed metrics");
      h.metrics = entry.metrics;
      h.length = 0;
      break;
    default:
      return platform::Errorf("%w: bitmap image format %d", ErrUnsupportedFeature(), entry.imageFormat);
  }
  return h;
}

platform::Error decodeBitmapPixels(fontAlphaMask& mask, fontBytes data, int depth, bool padded) {
  uint64_t rowBits = uint64_t(mask.width) * depth;
  if (padded) rowBits = (rowBits + 7) / 8 * 8;
  uint64_t need = (uint64_t(mask.height) * rowBits + 7) / 8;
  if (data.size() < need) return invalid("truncated bitmap pixels");
  uint32_t maxValue = (1u << depth) - 1;
  for (int y = 0; y < mask.height; ++y) {
    for (int x = 0; x < mask.width; ++x) {
      uint64_t bit = uint64_t(y) * rowBits + uint64_t(x) * depth;
      uint32_t v = (data[bit / 8] >> (8 - depth - bit % 8)) & maxValue;
      mask.pixels[size_t(y) * mask.width + x] = uint8_t(v * 255 / maxValue);
    }
  }
  return {};
}

platform::Error fontBitmapDecode::place(fontAlphaMask& c, const fontAlphaMask& p, int dx, int dy) {
  int x0 = std::max(0, dx), y0 = std::max(0, dy);
  int x1 = std::min(c.width, dx + p.width), y1 = std::min(c.height, dy + p.height);
  if (x1 <= x0 || y1 <= y0) return {};
  uint64_t area = uint64_t(x1 - x0) * uint64_t(y1 - y0);
  if (area > pixels) return limit("bitmap component pixel work");
  pixels -= area;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      uint8_t& dst = c.pixels[size_t(y) * c.width + x];
      uint8_t src = p.at(x - dx, y - dy);
      if (dst > 0 && dst < 255 && src > 0 && src < 255) return unsupported("overlapping grayscale bitmap components");
      dst = std::max(dst, src);
    }
  }
  return {};
}

platform::Result<const fontBitmapDecoded*> fontBitmapDecode::decode(uint16_t gid) {
  if (work == 0 || active.size() >= kBitmapMaxActive) return limit("bitmap component work or depth");
  --work;
  if (active.count(gid)) return platform::Errorf("%w: cyclic bitmap component %d", ErrInvalidDocument(), gid);
  if (auto it = decoded.find(gid); it != decoded.end()) return &it->second;
  const fontBitmapEntry* entry = strike->find(gid);
  if (!entry) return static_cast<const fontBitmapDecoded*>(nullptr);
  if (!entry->fixed && entry->start == entry->end) return &decoded.emplace(gid, fontBitmapDecoded{}).first->second;
  fontBytes d = bitmaps->data.subspan(size_t(entry->start), size_t(entry->end - entry->start));
  VARNEL_ASSIGN_OR_RETURN(fontBitmapStrike::imageHeader h, strike->imageMetrics(d, *entry));
  uint64_t area = uint64_t(h.metrics.width) * h.metrics.height;
  if (area > pixels) return limit("bitmap pixel expansion");
  pixels -= area;
  fontBitmapDecoded out;
  out.metrics = h.metrics;
  out.mask.width = h.metrics.width;
  out.mask.height = h.metrics.height;
  out.mask.pixels.assign(size_t(area), 0);
  active.insert(gid);
  struct Leave {
    std::set<uint16_t>& s;
    uint16_t g;
    ~Leave() { s.erase(g); }
  } leave{active, gid};
  fontBytes body = d.subspan(h.length);
  switch (entry->imageFormat) {
    case 1: case 2: case 5: case 6: case 7:
      VARNEL_RETURN_IF_ERROR(decodeBitmapPixels(out.mask, body, strike->bitDepth,
                                                entry->imageFormat == 1 || entry->imageFormat == 6));
      break;
    default: {
      if (body.size() < 2) return invalid("truncated bitmap component count");
      uint32_t n = fontU16(body, 0);
      if ((body.size() - 2) / 4 < n) return invalid("truncated bitmap components");
      if (n > work) return limit("bitmap component expansion");
      for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = body.data() + 2 + 4 * size_t(i);
        uint16_t cg = fontU16(rec);
        VARNEL_ASSIGN_OR_RETURN(const fontBitmapDecoded* comp, decode(cg));
        if (!comp) return platform::Errorf("%w: missing bitmap component %d", ErrInvalidDocument(), cg);
        VARNEL_RETURN_IF_ERROR(place(out.mask, comp->mask, int8_t(rec[2]), int8_t(rec[3])));
      }
    }
  }
  return &decoded.emplace(gid, std::move(out)).first->second;
}

}  // namespace tolvey
