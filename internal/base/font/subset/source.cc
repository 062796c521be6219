#include "internal/base/font/subset/source.h"

#include <algorithm>
#include <span>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/cffsubset/subset.h"
#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/gsub/closure.h"
#include "internal/base/font/subset/cff_font.h"
#include "internal/base/font/subset/table_lists.h"
#include "internal/base/font/subset/truetype_compact.h"
#include "internal/base/font/uvs/cmap_variations.h"

namespace font {

namespace {

std::vector<uint16_t> KeptAscending(const KeepSet& keep) {
  std::vector<uint16_t> out;
  out.reserve(keep.size());
  for (const auto& [g, k] : keep) {
    if (k) out.push_back(g);
  }
  return out;
}

// The state one call works on.
struct Work {
  explicit Work(const SFNT& f) : font(f) {}
  const SFNT& font;
  std::vector<const sfntCmap*> chosen;
  bool unicode = true;
  KeepSet keep;
  CharMap chars;
  Subtable variations;
  bool compactable = false;
  bool shrink = false;
  uint64_t bound = 0;
};

// Keep set from the requested glyph numbers; a CID-keyed CFF font may be
// addressed by CID.
void KeepRequestedGlyphs(Work& w, const sourceSubsetRequest& request) {
  const SFNT& font = w.font;
  const CIDMap* cids = nullptr;
  if (font.IsCFF && !request.glyphs.empty()) {
    const auto& map = font.CFFCIDToGID();
    if (map && !map->empty()) cids = &*map;
  }
  for (const auto& [a, flag] : request.glyphs) {
    if (cids == nullptr || !flag) {
      auto [it, fresh] = w.keep.emplace(a, flag);
      if (!fresh && flag) it->second = true;
      continue;
    }
    bool applied = false;
    if (a < font.count) {
      w.keep[a] = true;
      applied = true;
    }
    if (auto it = cids->find(a); it != cids->end() && it->second < font.count) {
      w.keep[it->second] = true;
      applied = true;
    }
    if (!applied) w.keep[a] = true;
  }
  w.keep[0] = true;
}

// Maps the requested characters; false when two chosen cmaps disagree.
bool MapCharacters(Work& w, const sourceSubsetRequest& request) {
  for (int32_t c : request.characters) {
    uint16_t g = 0;
    if (w.unicode) {
      g = w.font.GlyphIndex(c);
    } else {
      for (const sfntCmap* cm : w.chosen) {
        if (auto [found, ok] = cm->lookup(c); ok) {
          g = found;
          break;
        }
      }
    }
    for (const sfntCmap* cm : w.chosen) {
      if (auto [other, ok] = cm->lookup(c); ok && other != g) return false;
    }
    w.keep[g] = true;
    if (g != 0) w.chars[c] = g;
  }
  return true;
}

// The cmap of a subset that keeps glyph numbers.
std::vector<uint8_t> KeptNumberingCmap(const Work& w) {
  return w.unicode ? buildCmapWithVariations(w.font.count, &w.chars, w.variations)
                   : buildSymbolCmapTable(w.font.count, &w.chars);
}

// The serialised map when it is shorter than the bound, else empty.
std::vector<uint8_t> Candidate(FontTables& out, bool cff, uint64_t bound) {
  dropSubsetTables(out);
  normalizeSubsetTables(out, cff);
  auto r = SerializeOTF(out);
  if (!r.ok() || r->size() >= bound) return {};
  return std::move(*r);
}

bool Better(const std::vector<uint8_t>& compact, const std::vector<uint8_t>& candidate, uint64_t bound) {
  return !compact.empty() && compact.size() < bound && (candidate.empty() || compact.size() < candidate.size());
}

std::vector<uint8_t> SubsetCFF(Work& w, const FontTables& tables) {
  const SFNT& font = w.font;
  const Bytes cff = TableOf(tables, "CFF ");
  if (w.shrink) {
    KeepSet keep = w.keep;
    auto compacted = compactCFFDirect(cff, font.count, keep);
    if (compacted.ok()) {
      auto file = compactCFFTables(font, compacted->cff, compacted->order, &w.chars, w.variations);
      if (file.ok() && file->size() < w.bound) return std::move(*file);
    }
  }
  auto count = parseCFFAndCountGlyphs(cff.span());
  if (!count.ok() || *count != font.count) return {};
  auto subset = subsetCFFCharstrings(cff, w.keep);
  if (!subset.ok()) return {};
  FontTables out = tables;
  const Bytes newCFF(std::move(*subset));
  out["CFF "] = newCFF;
  out["cmap"] = Bytes(KeptNumberingCmap(w));
  std::vector<uint8_t> candidate = Candidate(out, true, w.bound);
  if (w.compactable && !w.shrink) {
    auto compacted = compactCFFGlyphs(newCFF, w.keep);
    if (compacted.ok()) {
      auto file = compactCFFTables(font, compacted->cff, compacted->order, &w.chars, w.variations);
      if (file.ok() && Better(*file, candidate, w.bound)) return std::move(*file);
    }
  }
  return candidate;
}

std::vector<uint8_t> SubsetTrueType(Work& w, const FontTables& tables) {
  const SFNT& font = w.font;
  const bool bitmaps = hasBitmapTables(tables);
  if (w.shrink) {
    auto file = subsetCompactSFNTFont(font, KeptAscending(w.keep), &w.chars, w.variations);
    if (file.ok()) {
      if (file->empty() && bitmaps) return {};
      if (!file->empty() && file->size() < w.bound) return std::move(*file);
    }
  }
  std::vector<std::span<const uint8_t>> data;
  if (!allTrueTypeGlyphData(tables, font.count, data)) return {};
  auto components = font.glyphDependencies(KeptAscending(w.keep));
  if (!components.ok()) return {};
  for (uint16_t g : *components) w.keep[g] = true;
  size_t total = 0;
  for (const auto& [g, k] : w.keep) {
    if (k && g < font.count) total += (data[g].size() + 1) & ~size_t{1};
  }
  if (total == 0 && bitmaps) return {};
  KeptGlyphData built = buildKeptGlyphData(data, w.keep, total);
  FontTables out = tables;
  out["glyf"] = Bytes(std::move(built.glyf));
  out["loca"] = Bytes(std::move(built.loca));
  out["cmap"] = Bytes(KeptNumberingCmap(w));
  out["head"] = headForLoca(TableOf(tables, "head"), built.shortLoca);
  std::vector<uint8_t> candidate = Candidate(out, false, w.bound);
  if (w.compactable && !w.shrink) {
    auto file = subsetCompactSFNTFont(font, KeptAscending(w.keep), &w.chars, w.variations);
    if (file.ok() && Better(*file, candidate, w.bound)) return std::move(*file);
  }
  return candidate;
}

}  // namespace

bool allTrueTypeGlyphData(const FontTables& tables, uint16_t count, std::vector<std::span<const uint8_t>>& out) {
  const Bytes head = TableOf(tables, "head"), loca = TableOf(tables, "loca"), glyf = TableOf(tables, "glyf");
  if (head.size() < 52) return false;
  const int16_t format = I16(head.data() + 50);
  if ((format != 0 && format != 1) || loca.size() < (size_t{count} + 1) * (format == 0 ? 2 : 4)) return false;
  out.clear();
  out.reserve(count);
  for (size_t g = 0; g < count; ++g) {
    const size_t start = format == 0 ? 2 * size_t{U16(loca.data() + 2 * g)} : U32(loca.data() + 4 * g);
    const size_t end = format == 0 ? 2 * size_t{U16(loca.data() + 2 * g + 2)} : U32(loca.data() + 4 * g + 4);
    if (end < start || end > glyf.size()) return false;
    out.push_back(glyf.span().subspan(start, end - start));
  }
  return true;
}

KeptGlyphData buildKeptGlyphData(const std::vector<std::span<const uint8_t>>& data, const KeepSet& keep,
                                 size_t total) {
  KeptGlyphData out;
  out.shortLoca = total <= 131070;
  out.glyf.reserve(total);
  out.loca.reserve((data.size() + 1) * (out.shortLoca ? 2 : 4));
  auto entry = [&](size_t off) {
    if (out.shortLoca) {
      AppendU16(out.loca, static_cast<uint32_t>(off / 2));
    } else {
      AppendU32(out.loca, static_cast<uint32_t>(off));
    }
  };
  auto it = keep.begin();
  for (size_t g = 0; g < data.size(); ++g) {
    entry(out.glyf.size());
    while (it != keep.end() && it->first < g) ++it;
    if (it == keep.end() || it->first != g || !it->second) continue;
    out.glyf.insert(out.glyf.end(), data[g].begin(), data[g].end());
    if (data[g].size() % 2) out.glyf.push_back(0);
  }
  entry(out.glyf.size());
  return out;
}

Bytes headForLoca(const Bytes& head, bool shortLoca) {
  std::vector<uint8_t> h = head.ToVector();
  if (h.size() >= 52) PutU16(h.data() + 50, shortLoca ? 0 : 1);
  if (h.size() >= 12) PutU32(h.data() + 8, 0);
  return Bytes(std::move(h));
}

std::vector<uint8_t> subsetSourceSFNTTables(const SFNT& font, const FontTables& tables,
                                            const sourceSubsetRequest* request, uint64_t sizeBound) {
  if (request == nullptr || request->forbidSubset || (request->characters.empty() && request->glyphs.empty()) ||
      !(font.IsTrueType || font.IsCFF) || (fontFSType(tables) & 0x0100) != 0) {
    return {};
  }
  Work w(font);
  w.unicode = !font.hasSymbolCmap;
  w.bound = sizeBound;
  for (const sfntCmap& cm : font.cmaps) {
    if (cm.duplicate) continue;
    if (w.unicode ? cm.priority() <= 2 : (cm.platform == 3 && cm.encoding == 0)) w.chosen.push_back(&cm);
  }
  if (w.chosen.empty()) return {};
  KeepRequestedGlyphs(w, *request);
  if (!MapCharacters(w, *request)) return {};
  if (w.unicode && font.hasCmapVariations) {
    const std::vector<int32_t> characters(request->characters.begin(), request->characters.end());
    VariationSubtable r = subsetCmapVariations(TableOf(tables, "cmap"), characters, w.keep, font.count);
    if (!r.valid) return {};
    w.variations = std::move(r.subtable);
  }
  if (!retainSFNTSubstitutions(TableOf(tables, "GSUB").span(), w.keep, font.count)) return {};
  const bool namesGlyphs =
      std::any_of(request->glyphs.begin(), request->glyphs.end(), [](const auto& e) { return e.second; });
  w.compactable = !namesGlyphs;
  for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "MATH"}) {
    if (tables.count(tag) != 0) w.compactable = false;
  }
  w.shrink = w.compactable && w.keep.size() < font.count;
  return font.IsCFF ? SubsetCFF(w, tables) : SubsetTrueType(w, tables);
}

}  // namespace font
