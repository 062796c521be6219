#include "internal/base/font/uvs/cmap_variations.h"

#include <algorithm>

#include "internal/base/font/table/tables.h"

namespace font {

using platform::Error;
using platform::Result;

namespace {

constexpr size_t kHeader = 10;
constexpr size_t kRecord = 11;

VariationSubtable Invalid() { return {std::nullopt, false}; }
VariationSubtable None() { return {std::nullopt, true}; }

bool CmapHeaderOK(std::span<const uint8_t> cmap) {
  return cmap.size() >= 4 && U16(cmap, 2) <= (cmap.size() - 4) / 8;
}

std::vector<int32_t> SortedUnique(std::span<const int32_t> characters) {
  std::vector<int32_t> out(characters.begin(), characters.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool Contains(const std::vector<int32_t>& sorted, int64_t c) {
  return c >= INT32_MIN && c <= INT32_MAX && std::binary_search(sorted.begin(), sorted.end(), static_cast<int32_t>(c));
}

bool Kept(const KeepSet& glyphs, uint16_t g) {
  auto it = glyphs.find(g);
  return it != glyphs.end() && it->second;
}

VariationSubtable Extracted(const Bytes& cmap, std::span<const int32_t> characters, KeepSet& glyphs,
                            uint16_t glyphCount, bool byGlyph) {
  const auto [sub, valid] = extractCmapVariationSubtable(cmap);
  if (!valid) return Invalid();
  if (sub.empty()) return None();
  return subsetCmapVariationTable(sub.span(), characters, glyphs, glyphCount, byGlyph);
}

}  // namespace

bool HasCmapVariations(const Bytes& file) {
  auto tables = FileTables(file, 0);
  if (!tables.ok()) return false;
  const Bytes cmap = TableOf(*tables, "cmap");
  if (!CmapHeaderOK(cmap.span())) return false;
  const size_t n = U16(cmap.data() + 2);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t off = U32(cmap.data() + 4 + 8 * i + 4);
    if (off + 2 <= cmap.size() && U16(cmap.data() + off) == 14) return true;
  }
  return false;
}

std::pair<Bytes, bool> extractCmapVariationSubtable(const Bytes& cmap) {
  if (!CmapHeaderOK(cmap.span())) return {Bytes(), false};
  const size_t n = U16(cmap.data() + 2);
  const uint64_t recordsEnd = 4 + 8 * uint64_t{n};
  Bytes found;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = cmap.data() + 4 + 8 * i;
    const uint64_t off = U32(r + 4);
    if (off < recordsEnd || off + 2 > cmap.size()) return {Bytes(), false};
    if (U16(cmap.data() + off) != 14) continue;
    if (!found.empty() || U16(r) != 0 || U16(r + 2) != 5 || cmap.size() - off < kHeader) return {Bytes(), false};
    const uint64_t length = U32(cmap.data() + off + 2);
    if (length < kHeader || length > cmap.size() - off) return {Bytes(), false};
    found = cmap.Sub(static_cast<size_t>(off), static_cast<size_t>(length));
  }
  return {found, true};
}

VariationSubtable subsetCmapVariations(const Bytes& cmap, std::span<const int32_t> characters, KeepSet& glyphs,
                                       uint16_t glyphCount) {
  return Extracted(cmap, characters, glyphs, glyphCount, false);
}

VariationSubtable subsetCmapVariationsForGlyphs(const Bytes& cmap, std::span<const int32_t> characters,
                                                KeepSet& glyphs, uint16_t glyphCount) {
  return Extracted(cmap, characters, glyphs, glyphCount, true);
}

Result<UVSRecord> readUVSRecord(std::span<const uint8_t> sub, size_t i) {
  const size_t at = kHeader + kRecord * i;
  if (!InRange(sub.size(), at, kRecord)) return Error::New("truncated variation selector record");
  UVSRecord rec;
  rec.selector = U24(sub.data() + at);
  const uint64_t defaults = U32(sub.data() + at + 3), mappings = U32(sub.data() + at + 7);
  if (defaults != 0) {
    if (!InRange(sub.size(), defaults, 4)) return Error::New("truncated default UVS table");
    const uint64_t count = U32(sub.data() + defaults);
    if (count > (sub.size() - defaults - 4) / 4) return Error::New("truncated default UVS table");
    rec.defaults.reserve(static_cast<size_t>(count));
    for (uint64_t k = 0; k < count; ++k) {
      const uint8_t* p = sub.data() + defaults + 4 + 4 * k;
      rec.defaults.push_back({U24(p), p[3]});
    }
  }
  if (mappings != 0) {
    if (!InRange(sub.size(), mappings, 4)) return Error::New("truncated non-default UVS table");
    const uint64_t count = U32(sub.data() + mappings);
    if (count > (sub.size() - mappings - 4) / 5) return Error::New("truncated non-default UVS table");
    rec.mappings.reserve(static_cast<size_t>(count));
    for (uint64_t k = 0; k < count; ++k) {
      const uint8_t* p = sub.data() + mappings + 4 + 5 * k;
      rec.mappings.push_back({U24(p), U16(p + 3)});
    }
  }
  return rec;
}

bool validCmapVariation(uint16_t glyphCount, const UVSRecord& rec) {
  int64_t previous = -1;
  for (const auto& r : rec.defaults) {
    const int64_t end = int64_t{r.start} + r.additional;
    if (r.start <= previous || !validScalar(r.start) || !validScalar(end)) return false;
    if (r.start < 0xD800 && end >= 0xD800) return false;
    previous = end;
  }
  previous = -1;
  for (const auto& m : rec.mappings) {
    if (m.character <= previous || !validScalar(m.character) || m.glyph >= glyphCount) return false;
    // Ranges ascend, so a binary search finds the one range that could hold it.
    auto it = std::upper_bound(rec.defaults.begin(), rec.defaults.end(), m.character,
                               [](uint32_t c, const UVSRange& r) { return c < r.start; });
    if (it != rec.defaults.begin() && m.character <= (it - 1)->start + uint32_t{(it - 1)->additional}) return false;
    previous = m.character;
  }
  return true;
}

std::vector<uint8_t> subsetCmapDefaultVariations(const std::vector<UVSRange>& ranges,
                                                 std::span<const int32_t> sorted) {
  std::vector<uint8_t> out;
  size_t r = 0;
  int64_t last = -2;       // the character emitted last
  size_t lastRange = 0;    // byte position of the range it extends
  for (int32_t c : sorted) {
    while (r < ranges.size() && int64_t{ranges[r].start} + ranges[r].additional < c) ++r;
    if (r == ranges.size()) break;
    if (c < static_cast<int64_t>(ranges[r].start)) continue;
    if (c == last + 1 && out[lastRange + 3] < 255) {
      ++out[lastRange + 3];
    } else {
      lastRange = out.size();
      out.push_back(static_cast<uint8_t>(c >> 16));
      out.push_back(static_cast<uint8_t>(c >> 8));
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(0);
    }
    last = c;
  }
  return out;
}

VariationSubtable subsetCmapVariationTable(std::span<const uint8_t> sub, std::span<const int32_t> characters,
                                           KeepSet& glyphs, uint16_t glyphCount, bool byGlyph) {
  if (sub.size() < kHeader) return Invalid();
  const uint64_t n = U32(sub.data() + 6);
  if (n > (sub.size() - kHeader) / kRecord) return Invalid();
  const uint64_t dataStart = kHeader + kRecord * n;
  const std::vector<int32_t> kept = SortedUnique(characters);
  struct Written {
    uint32_t selector;
    std::vector<uint8_t> defaults;  // ranges, 4 bytes each
    std::vector<UVSMapping> mappings;
  };
  std::vector<Written> records;
  int64_t previousSelector = -1;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* r = sub.data() + kHeader + kRecord * i;
    const uint64_t offsets[2] = {U32(r + 3), U32(r + 7)};
    for (int k = 0; k < 2; ++k) {
      const uint64_t off = offsets[k];
      if (off == 0) continue;
      if (off < dataStart || !InRange(sub.size(), off, 4)) return Invalid();
      const uint64_t count = U32(sub.data() + off);
      if (count > (sub.size() - off - 4) / (k == 0 ? 4 : 5)) return Invalid();
    }
    auto rec = readUVSRecord(sub, static_cast<size_t>(i));
    if (!rec.ok()) return Invalid();
    if (!validScalar(rec->selector) || int64_t{rec->selector} <= previousSelector) return Invalid();
    previousSelector = rec->selector;
    if (!validCmapVariation(glyphCount, *rec)) return Invalid();
    if (!byGlyph && !Contains(kept, rec->selector)) continue;
    Written w{rec->selector, subsetCmapDefaultVariations(rec->defaults, kept), {}};
    for (const auto& m : rec->mappings) {
      if (Contains(kept, m.character) || (byGlyph && Kept(glyphs, m.glyph))) {
        w.mappings.push_back(m);
      }
    }
    for (const auto& m : w.mappings) glyphs[m.glyph] = true;
    if (w.defaults.empty() && w.mappings.empty()) continue;
    records.push_back(std::move(w));
  }
  if (records.empty()) return None();
  uint64_t length = kHeader + kRecord * uint64_t{records.size()};
  for (const auto& w : records) {
    if (!w.defaults.empty()) length += 4 + w.defaults.size();
    if (!w.mappings.empty()) length += 4 + 5 * uint64_t{w.mappings.size()};
  }
  if (length > 0xFFFFFFFFu) return Invalid();
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(length));
  AppendU16(out, 14);
  AppendU32(out, static_cast<uint32_t>(length));
  AppendU32(out, static_cast<uint32_t>(records.size()));
  uint64_t at = kHeader + kRecord * uint64_t{records.size()};
  for (const auto& w : records) {
    out.push_back(static_cast<uint8_t>(w.selector >> 16));
    AppendU16(out, w.selector & 0xFFFF);
    AppendU32(out, w.defaults.empty() ? 0 : static_cast<uint32_t>(at));
    if (!w.defaults.empty()) at += 4 + w.defaults.size();
    AppendU32(out, w.mappings.empty() ? 0 : static_cast<uint32_t>(at));
    if (!w.mappings.empty()) at += 4 + 5 * uint64_t{w.mappings.size()};
  }
  for (const auto& w : records) {
    if (!w.defaults.empty()) {
      AppendU32(out, static_cast<uint32_t>(w.defaults.size() / 4));
      out.insert(out.end(), w.defaults.begin(), w.defaults.end());
    }
    if (!w.mappings.empty()) {
      AppendU32(out, static_cast<uint32_t>(w.mappings.size()));
      for (const auto& m : w.mappings) {
        out.push_back(static_cast<uint8_t>(m.character >> 16));
        AppendU16(out, m.character & 0xFFFF);
        AppendU16(out, m.glyph);
      }
    }
  }
  return {std::move(out), true};
}

VariationSubtable remapCmapVariations(std::span<const uint8_t> sub, const GlyphRemap& remap) {
  if (sub.empty()) return None();
  if (sub.size() <= 9 || U16(sub, 0) != 14) return Invalid();
  const uint64_t n = U32(sub.data() + 6);
  if (n > (sub.size() - kHeader) / kRecord) return Invalid();
  std::vector<uint8_t> out(sub.begin(), sub.end());
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t off = U32(sub.data() + kHeader + kRecord * i + 7);
    if (off == 0) continue;
    if (!InRange(sub.size(), off, 4)) return Invalid();
    const uint64_t count = U32(sub.data() + off);
    if (count > (sub.size() - off - 4) / 5) return Invalid();
    for (uint64_t k = 0; k < count; ++k) {
      uint8_t* p = out.data() + off + 4 + 5 * k + 3;
      auto it = remap.find(U16(p));
      if (it == remap.end()) return Invalid();
      PutU16(p, it->second);
    }
  }
  return {std::move(out), true};
}

std::vector<uint8_t> buildCmapWithVariations(uint16_t glyphCount, const CharMap* m, const Subtable& variations) {
  auto [f4, f12] = buildCmapSubtables(glyphCount, m);
  const bool none = !variations || variations->empty();
  return assembleCmapTable(f4, f12, none ? std::nullopt : variations);
}

}  // namespace font
