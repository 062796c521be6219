#include "internal/base/font/sfnt/sfnt.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "internal/base/font/cmap/cmap_read.h"
#include "internal/base/font/cmap/cmap_walk.h"
#include "internal/base/font/table/names.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

bool Surrogate(int64_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// First and last character of a format 12 group that can map (glyph 0 left
// out); false for a group that maps nothing.
bool Format12Span(uint32_t s, uint32_t e, uint32_t g, int64_t* first, int64_t* last) {
  if (e < s || s > 0x10FFFF || g > 0xFFFF) return false;
  *first = g == 0 ? int64_t{s} + 1 : int64_t{s};
  *last = std::min<int64_t>({int64_t{s} - g + 0xFFFF, int64_t{e}, 0x10FFFF});
  return *last >= *first;
}

uint64_t Format12GroupEntries(uint32_t s, uint32_t e, uint32_t g) {
  int64_t first, last;
  if (!Format12Span(s, e, g, &first, &last)) return 0;
  int64_t n = last - first + 1;
  const int64_t lo = std::max<int64_t>(first, 0xD800), hi = std::min<int64_t>(last, 0xDFFF);
  if (hi >= lo) n -= hi - lo + 1;
  return static_cast<uint64_t>(n);
}

// A cmap table the font layer can work with: present, with its header and
// records in place. Subtables are checked by the readers.
Error ValidateCmapTable(std::span<const uint8_t> cmap) {
  if (cmap.size() < 4) return Error::New("missing or truncated cmap table");
  if (U16(cmap, 2) > (cmap.size() - 4) / 8) return Error::New("invalid cmap encoding records");
  return {};
}

}  // namespace

std::pair<uint32_t, bool> format12GroupMaxGID(uint32_t s, uint32_t e, uint32_t g) {
  int64_t first, last;
  if (!Format12Span(s, e, g, &first, &last)) return {0, false};
  if (!Surrogate(last)) return {static_cast<uint32_t>(g + (last - s)), true};
  if (first < 0xD800) return {static_cast<uint32_t>(g + (0xD7FF - int64_t{s})), true};
  return {0, false};
}

std::pair<uint16_t, bool> sfntCmapFormat4::lookup(int64_t c) const {
  if (c < 0 || c > 0xFFFF || segCount == 0) return {0, false};
  const uint8_t* d = data.data();
  // First segment whose end is at least c (ends ascend strictly).
  const uint8_t* ends = d + endPos;
  size_t base = 0, n = segCount;
  while (n > 1) {
    const size_t half = n / 2;
    base = U16(ends + 2 * (base + half - 1)) < c ? base + half : base;
    n -= half;
  }
  if (U16(ends + 2 * base) < c) return {0, false};
  const size_t seg = base;
  const uint16_t start = U16(d + startPos + 2 * seg);
  if (start > c || start == 0xFFFF) return {0, false};
  const uint16_t delta = U16(d + deltaPos + 2 * seg);
  const size_t rangeField = rangePos + 2 * seg;
  const uint16_t range = U16(d + rangeField);
  uint16_t g;
  if (range == 0) {
    g = static_cast<uint16_t>(c + delta);
  } else {
    const size_t at = rangeField + range + 2 * static_cast<size_t>(c - start);
    if (at + 2 > data.size()) return {0, false};
    const uint16_t entry = U16(d + at);
    g = entry == 0 ? 0 : static_cast<uint16_t>(entry + delta);
  }
  return {g, g != 0};
}

namespace {

// The glyph of c in well-ordered format 12 groups, 0 for none.
uint16_t GroupsLookup(const uint8_t* d, size_t count, int64_t c) {
  if (count == 0 || c < 0 || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  // Last group whose start is at most c.
  size_t base = 0, n = count;
  while (n > 1) {
    const size_t half = n / 2;
    base = U32(d + 12 * (base + half)) <= c ? base + half : base;
    n -= half;
  }
  const uint8_t* g = d + 12 * base;
  const uint32_t start = U32(g);
  if (start > c || c > U32(g + 4)) return 0;
  const uint64_t glyph = uint64_t{U32(g + 8)} + (static_cast<uint64_t>(c) - start);
  return glyph <= 0xFFFF ? static_cast<uint16_t>(glyph) : 0;
}

}  // namespace

bool sfntCmapFormat4::hasOutOfRange(uint32_t n) const {
  const uint8_t* d = data.data();
  for (size_t i = 0; i < segCount; ++i) {
    const uint32_t end = U16(d + endPos + 2 * i), start = U16(d + startPos + 2 * i);
    if (start == 0xFFFF && end == 0xFFFF) continue;
    const uint16_t delta = U16(d + deltaPos + 2 * i);
    const size_t rangeField = rangePos + 2 * i;
    const uint16_t range = U16(d + rangeField);
    if (range == 0) {
      const uint32_t highest = std::min<uint32_t>(((start + delta) & 0xFFFF) + (end - start), 65535);
      if (highest != 0 && highest >= n) return true;
      continue;
    }
    for (uint32_t c = start; c <= end; ++c) {
      const size_t at = rangeField + range + 2 * static_cast<size_t>(c - start);
      if (at + 2 > data.size()) continue;
      const uint16_t entry = U16(d + at);
      if (entry == 0) continue;
      const uint16_t g = static_cast<uint16_t>(entry + delta);
      if (g != 0 && g >= n) return true;
    }
  }
  return false;
}

std::optional<std::pair<sfntCmapFormat4, uint64_t>> parseSFNTFormat4(const Bytes& sub) {
  if (sub.size() < 16) return std::nullopt;
  sfntCmapFormat4 f;
  f.segCount = U16(sub.data() + 6) / 2;
  const size_t len = std::min<size_t>(U16(sub.data() + 2), sub.size());
  if (f.segCount == 0 || len < 16 + 8 * f.segCount) return std::nullopt;
  f.data = sub.Sub(0, len);
  f.startPos = 16 + 2 * f.segCount;
  f.deltaPos = 16 + 4 * f.segCount;
  f.rangePos = 16 + 6 * f.segCount;
  const uint8_t* d = f.data.data();
  uint64_t entries = 0;
  for (size_t i = 0; i < f.segCount; ++i) {
    const uint32_t end = U16(d + f.endPos + 2 * i), start = U16(d + f.startPos + 2 * i);
    if (end < start) return std::nullopt;
    if (i > 0 && U16(d + f.endPos + 2 * (i - 1)) >= start) return std::nullopt;
  }
  for (size_t i = 0; i < f.segCount; ++i) {
    const uint32_t end = U16(d + f.endPos + 2 * i), start = U16(d + f.startPos + 2 * i);
    if (start == 0xFFFF) continue;
    const uint16_t delta = U16(d + f.deltaPos + 2 * i);
    const size_t rangeField = f.rangePos + 2 * i;
    const uint16_t range = U16(d + rangeField);
    if (range == 0) {
      entries += end - start + 1;
      const uint32_t zeroAt = (65536 - delta) % 65536;  // the code that lands on glyph 0
      if (zeroAt >= start && zeroAt <= end) --entries;
      continue;
    }
    for (uint32_t c = start; c <= end; ++c) {
      const size_t at = rangeField + range + 2 * static_cast<size_t>(c - start);
      if (at + 2 > len) continue;
      const uint16_t entry = U16(d + at);
      if (entry != 0 && static_cast<uint16_t>(entry + delta) != 0) ++entries;
    }
  }
  return std::make_pair(std::move(f), entries);
}

int sfntCmap::priority() const {
  if (format == 14) return 5;
  if ((platform == 0 && encoding == 4) || (platform == 3 && encoding == 10)) return 0;
  if ((platform == 0 && encoding == 3) || (platform == 3 && encoding == 1)) return 1;
  if (platform == 0 && (encoding <= 2 || encoding == 6)) return 2;
  if (platform == 3 && encoding == 0) return 3;
  return 4;
}

std::pair<uint16_t, bool> sfntCmap::lookup(int64_t c) const {
  if (sub->format4) return sub->format4->lookup(c);
  if (auto it = sub->mapping.find(static_cast<int32_t>(c)); c >= INT32_MIN && c <= INT32_MAX &&
                                                              it != sub->mapping.end()) {
    return {it->second, true};
  }
  const uint16_t g = GroupsLookup(sub->groups.data(), sub->groups.size() / 12, c);
  return {g, g != 0};
}

namespace {

// Whether every code a format 4 subtable can map lies in a run of codes that
// well-ordered format 12 groups map to non-zero glyphs. A format 4 record
// consulted after such groups can then never answer, and lookups skip it;
// the test is conservative (whole segments, surrogates never covered).
bool Format4CoveredByGroups(const sfntCmapFormat4& f4, const uint8_t* groups, size_t count) {
  std::vector<std::pair<int64_t, int64_t>> runs;
  auto add = [&](int64_t a, int64_t b) {
    if (a > b) return;
    if (!runs.empty() && runs.back().second + 1 >= a) {
      runs.back().second = std::max(runs.back().second, b);
    } else {
      runs.push_back({a, b});
    }
  };
  for (size_t k = 0; k < count; ++k) {
    int64_t first, last;
    if (!Format12Span(U32(groups + 12 * k), U32(groups + 12 * k + 4), U32(groups + 12 * k + 8), &first, &last)) {
      continue;
    }
    add(first, std::min<int64_t>(last, 0xD7FF));
    add(std::max<int64_t>(first, 0xE000), last);
  }
  const uint8_t* d = f4.data.data();
  size_t r = 0;
  for (size_t i = 0; i < f4.segCount; ++i) {
    const int64_t end = U16(d + f4.endPos + 2 * i), start = U16(d + f4.startPos + 2 * i);
    if (start == 0xFFFF && end == 0xFFFF) continue;
    while (r < runs.size() && runs[r].second < start) ++r;
    if (r == runs.size() || runs[r].first > start || runs[r].second < end) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<sfntCmap>> readSFNTCmaps(const Bytes& raw) {
  VARNEL_ASSIGN_OR_RETURN(const Bytes cmap, normalizeCmap(raw));
  VARNEL_RETURN_IF_ERROR(ValidateCmapTable(cmap.span()));
  const size_t n = U16(cmap.data() + 2);
  std::map<uint32_t, std::shared_ptr<const sfntCmapSubtable>> parsed;
  std::vector<sfntCmap> out;
  out.reserve(n);
  CmapBudget budget;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* r = cmap.data() + 4 + 8 * i;
    sfntCmap rec;
    rec.platform = U16(r);
    rec.encoding = U16(r + 2);
    rec.offset = U32(r + 4);
    if (static_cast<uint64_t>(rec.offset) + 2 > cmap.size()) return Error::New("invalid cmap offset");
    const Bytes subBytes = cmap.Sub(rec.offset, cmap.size() - rec.offset);
    const auto sub = subBytes.span();
    rec.format = U16(sub, 0);
    auto it = parsed.find(rec.offset);
    if (it == parsed.end()) {
      auto s = std::make_shared<sfntCmapSubtable>();
      switch (rec.format) {
        case 0:
          readCmapFormat0(sub, s->mapping, budget);
          break;
        case 2: {
          VARNEL_ASSIGN_OR_RETURN(s->mapping, readCmapFormat2(sub, budget));
          break;
        }
        case 4:
          if (auto direct = parseSFNTFormat4(subBytes)) {
            s->entries = direct->second;
            s->format4 = std::make_shared<const sfntCmapFormat4>(std::move(direct->first));
          } else {
            readCmapFormat4(sub, s->mapping, budget);
          }
          break;
        case 6:
          readCmapFormat6(sub, s->mapping, budget);
          break;
        case 8: case 10: case 13: {
          VARNEL_ASSIGN_OR_RETURN(s->mapping, readCmapExtended(sub, budget));
          break;
        }
        case 12: {
          if (sub.size() < 16) break;
          const uint64_t length = U32(sub, 4), groups = U32(sub, 12);
          if (length < 16 || length > sub.size() || groups > (length - 16) / 12) break;
          bool ordered = true;
          uint64_t entries = 0;
          for (uint64_t k = 0; k < groups; ++k) {
            const uint8_t* g = sub.data() + 16 + 12 * k;
            const uint32_t start = U32(g), end = U32(g + 4);
            if (end < start || (k > 0 && start <= U32(g - 8))) {
              ordered = false;
              break;
            }
            entries += Format12GroupEntries(start, end, U32(g + 8));
          }
          if (ordered) {
            s->groups = subBytes.Sub(16, static_cast<size_t>(12 * groups));
            s->entries = entries;
          } else {
            readCmapFormat12(sub, s->mapping, budget);
          }
          break;
        }
        case 14:
          break;
        default:
          return Errorf("unsupported cmap format %d", rec.format);
      }
      it = parsed.emplace(rec.offset, std::move(s)).first;
    }
    rec.sub = it->second;
    out.push_back(std::move(rec));
  }
  std::stable_sort(out.begin(), out.end(), [](const sfntCmap& a, const sfntCmap& b) {
    return a.priority() < b.priority();
  });
  std::unordered_set<uint32_t> seen;
  for (auto& rec : out) rec.duplicate = !seen.insert(rec.offset).second;
  return out;
}

Result<std::shared_ptr<SFNT>> ParseSFNT(const Bytes& data) {
  VARNEL_ASSIGN_OR_RETURN(const FontTables tables, FileTables(data, 0));
  return ParseSFNTTables(tables);
}

Result<std::shared_ptr<SFNT>> ParseSFNTTables(const FontTables& tables) {
  const Bytes head = TableOf(tables, "head"), maxp = TableOf(tables, "maxp"), hhea = TableOf(tables, "hhea");
  if (head.size() != 54 || maxp.size() < 6 || hhea.size() < 36) {
    return Error::New("missing or truncated font metrics");
  }
  auto f = std::make_shared<SFNT>();
  f->Tables = tables;
  f->IsTrueType = tables.count("glyf") != 0;
  f->IsCFF = tables.count("CFF ") != 0;
  f->units = U16(head.data() + 18);
  f->count = U16(maxp.data() + 4);
  f->horizontal = U16(hhea.data() + 34);
  const size_t n = f->count, h = f->horizontal;
  if (f->units < 16 || f->units > 16384 || n == 0 || f->IsTrueType == f->IsCFF || h == 0 || h > n ||
      TableOf(tables, "hmtx").size() < 4 * h + 2 * (n - h)) {
    return Error::New("invalid font outlines or horizontal metrics");
  }
  if (tables.count("vhea") != 0) {
    const Bytes vhea = tables.at("vhea");
    if (vhea.size() < 36) return Error::New("truncated vertical metrics header");
    f->vertical = U16(vhea.data() + 34);
    const size_t v = f->vertical;
    if (v == 0 || v > n || TableOf(tables, "vmtx").size() < 4 * v + 2 * (n - v)) {
      return Error::New("invalid vertical metrics");
    }
  }
  if (f->IsTrueType) {
    const int16_t format = I16(head.data() + 50);
    const size_t entry = format == 0 ? 2 : 4;
    if ((format != 0 && format != 1) || TableOf(tables, "loca").size() < (n + 1) * entry) {
      return Error::New("invalid glyph location table");
    }
  }
  VARNEL_ASSIGN_OR_RETURN(f->cmaps, readSFNTCmaps(TableOf(tables, "cmap")));
  for (const auto& c : f->cmaps) {
    if (c.priority() <= 2) f->hasUnicodeCmap = true;
  }
  if (!f->hasUnicodeCmap) {
    for (const auto& c : f->cmaps) {
      if (!c.duplicate && c.platform == 3 && c.encoding == 0) f->hasSymbolCmap = true;
    }
  }
  for (const auto& c : f->cmaps) {
    if (c.format == 14) f->hasCmapVariations = true;
  }
  const Error outOfRange = Error::New("cmap glyph index out of range");
  for (const auto& c : f->cmaps) {
    if (c.duplicate) continue;
    if (c.sub->format4) {
      if (c.sub->format4->hasOutOfRange(f->count)) return outOfRange;
    } else if (!c.sub->groups.empty()) {
      const uint8_t* d = c.sub->groups.data();
      for (size_t k = 0; k < c.sub->groups.size() / 12; ++k) {
        const auto [maxGID, ok] = format12GroupMaxGID(U32(d + 12 * k), U32(d + 12 * k + 4), U32(d + 12 * k + 8));
        if (ok && maxGID >= f->count) return outOfRange;
      }
    } else {
      for (const auto& [code, g] : c.sub->mapping) {
        if (g >= f->count) return outOfRange;
      }
    }
  }
  for (const auto& c : f->cmaps) {
    if (c.duplicate || c.format == 14 || (f->hasUnicodeCmap && c.priority() > 2)) continue;
    SFNT::Lookup l;
    if (c.sub->format4 && !f->lookupOrder.empty() && f->lookupOrder.front().groups != nullptr &&
        Format4CoveredByGroups(*c.sub->format4, f->lookupOrder.front().groups, f->lookupOrder.front().groupCount)) {
      continue;
    }
    if (c.sub->format4) {
      l.format4 = c.sub->format4.get();
      f->maxCode = std::max<int64_t>(f->maxCode, 0xFFFF);
    } else if (!c.sub->groups.empty()) {
      l.groups = c.sub->groups.data();
      l.groupCount = c.sub->groups.size() / 12;
      f->maxCode = std::max<int64_t>(f->maxCode, std::min<int64_t>(U32(l.groups + 12 * (l.groupCount - 1) + 4), 0x10FFFF));
    } else {
      l.mapping = &c.sub->mapping;
      for (const auto& [code, g] : c.sub->mapping) f->maxCode = std::max<int64_t>(f->maxCode, code);
    }
    f->lookupOrder.push_back(l);
  }
  return f;
}

uint16_t SFNT::GlyphIndex(int32_t c) const {
  if (c > maxCode) return 0;
  for (const Lookup& l : lookupOrder) {
    uint16_t g;
    if (l.format4 != nullptr) {
      g = l.format4->lookup(c).first;
    } else if (l.groups != nullptr) {
      g = GroupsLookup(l.groups, l.groupCount, c);
    } else {
      auto it = l.mapping->find(c);
      g = it == l.mapping->end() ? 0 : it->second;
    }
    if (g != 0) return g;
  }
  return 0;
}

uint16_t SFNT::GlyphAdvance(uint16_t g) const {
  if (g >= count) return 0;
  const size_t i = std::min<size_t>(g, horizontal - 1u);
  return U16(Tables.at("hmtx").data() + 4 * i);
}

uint16_t SFNT::GlyphVerticalAdvance(uint16_t g) const {
  if (vertical == 0) return units;
  if (g >= count) return 0;
  const size_t i = std::min<size_t>(g, vertical - 1u);
  return U16(Tables.at("vmtx").data() + 4 * i);
}

VMetrics SFNT::VerticalMetrics() const {
  const uint8_t* h = Tables.at("hhea").data();
  int64_t a = I16(h + 4), d = I16(h + 6), gap = I16(h + 8);
  const Bytes os2 = TableOf(Tables, "OS/2");
  if (os2.size() >= 78) {
    const uint8_t* o = os2.data();
    if (U16(o + 62) & 0x80) {
      const int16_t ta = I16(o + 68), td = I16(o + 70);
      if (ta > 0 && td < 0) {
        a = ta;
        d = td;
        gap = I16(o + 72);
      }
    } else {
      const uint16_t wa = U16(o + 74), wd = U16(o + 76);
      if (wa != 0 && wd != 0) {
        gap = gap + (a - d) - (int64_t{wa} + wd);
        a = wa;
        d = -int64_t{wd};
      }
    }
  }
  VMetrics m;
  m.ascent = static_cast<uint16_t>(std::clamp<int64_t>(a, 0, 65535));
  m.descent = static_cast<uint16_t>(std::clamp<int64_t>(-d, 0, 65535));
  m.lineGap = static_cast<uint16_t>(std::clamp<int64_t>(gap, 0, 65535));
  return m;
}

std::vector<uint8_t> SFNT::Write() const {
  auto r = SerializeOTF(Tables);
  return r.ok() ? std::move(*r) : std::vector<uint8_t>{};
}

const std::optional<CIDMap>& SFNT::CFFCIDToGID() const {
  std::call_once(cidOnce, [this] {
    const Bytes cff = TableOf(Tables, "CFF ");
    if (!cff.empty()) cidToGID = cffCIDToGIDFromCFF(cff.span());
  });
  return cidToGID;
}

std::string SFNTName(const FontTables& tables, const std::vector<uint16_t>& ids) {
  const Bytes name = TableOf(tables, "name");
  const NameValues v = fontNameValues(name.span());
  for (uint16_t id : ids) {
    for (const auto& r : v.records) {
      if (r.nameID != id) continue;
      auto it = v.values.find({r.platform, r.encoding, r.language, r.nameID});
      if (it != v.values.end() && !it->second.empty()) return it->second;
    }
  }
  return "";
}

}  // namespace font
