#include "internal/base/font/subset/cff_font.h"

#include <algorithm>
#include <unordered_map>

#include "internal/base/font/cffsubset/subset.h"
#include "internal/base/font/gsub/closure.h"
#include "internal/base/font/subset/table_lists.h"
#include "internal/base/font/subset/truetype_compact.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/uvs/cmap_variations.h"

namespace font {

using platform::Error;
using platform::Result;

namespace {

Result<std::vector<uint8_t>> WholeFont(const SFNT& font) {
  auto r = SerializeOTF(font.Tables);
  return r.ok() ? std::move(*r) : std::vector<uint8_t>{};
}

std::vector<int32_t> KeptCharacters(const SFNT& font, const KeepSet& keep) {
  std::vector<int32_t> out;
  for (const auto& [g, k] : keep) {
    if (!k) continue;
    for (int32_t c : font.glyphCharacters(g)) out.push_back(c);
  }
  return out;
}

size_t KeptCount(const KeepSet& keep) {
  return static_cast<size_t>(std::count_if(keep.begin(), keep.end(), [](const auto& e) { return e.second; }));
}

Bytes WithU16(const Bytes& table, size_t at, uint16_t v) {
  std::vector<uint8_t> copy = table.ToVector();
  PutU16(copy.data() + at, v);
  return Bytes(std::move(copy));
}

}  // namespace

Result<std::vector<uint8_t>> subsetCFFFont(const SFNT& font, const std::vector<uint16_t>& glyphs, bool retainLayout) {
  KeepSet keep{{0, true}};
  for (uint16_t g : glyphs) {
    if (g >= font.count) return Error::New("CFF glyph index out of range");
    keep[g] = true;
  }
  const Bytes gsub = TableOf(font.Tables, "GSUB");
  if (retainLayout && !retainSFNTSubstitutions(gsub.span(), keep, font.count) && !gsub.empty()) {
    return WholeFont(font);
  }
  // The variation sequences are restricted before the charstrings are cut,
  // so that the variant glyphs they keep keep their outlines too.
  Subtable variations;
  const bool unicodeVariations = !font.hasSymbolCmap && font.hasCmapVariations;
  if (unicodeVariations) {
    const size_t before = KeptCount(keep);
    VariationSubtable r = subsetCmapVariationsForGlyphs(TableOf(font.Tables, "cmap"), KeptCharacters(font, keep),
                                                        keep, font.count);
    if (!r.valid) return Error::New("invalid cmap variation table");
    variations = std::move(r.subtable);
    if (retainLayout && KeptCount(keep) != before && !retainSFNTSubstitutions(gsub.span(), keep, font.count) &&
        !gsub.empty()) {
      return WholeFont(font);
    }
  }
  auto cff = subsetCFFCharstrings(TableOf(font.Tables, "CFF "), keep);
  if (!cff.ok()) return WholeFont(font);

  FontTables out = font.Tables;
  out["CFF "] = Bytes(std::move(*cff));
  CharMap m;
  for (const auto& [g, k] : keep) {
    if (!k || g == 0) continue;
    for (int32_t c : font.glyphCharacters(g)) m[c] = g;
  }
  out["cmap"] = Bytes(font.hasSymbolCmap ? buildSymbolCmapTable(font.count, &m)
                                         : buildCmapWithVariations(font.count, &m, variations));
  dropSubsetTables(out);
  if (!retainLayout) {
    for (const char* tag : {"GSUB", "GPOS", "GDEF"}) out.erase(tag);
  }
  normalizeSubsetTables(out, true);
  return SerializeOTF(out);
}

Result<std::vector<uint8_t>> compactCFFVerticalOrigins(std::span<const uint8_t> vorg, uint16_t glyphCount,
                                                       const std::vector<uint16_t>& order) {
  if (vorg.size() < 8 || U32(vorg, 0) != 0x00010000) return Error::New("invalid CFF vertical origin header");
  const size_t n = U16(vorg, 6);
  if (n > (vorg.size() - 8) / 4) return Error::New("truncated CFF vertical origins");
  std::unordered_map<uint16_t, uint16_t> origins;
  origins.reserve(n);
  int64_t previous = -1;
  for (size_t k = 0; k < n; ++k) {
    const uint16_t g = U16(vorg, 8 + 4 * k);
    if (g >= glyphCount || g <= previous) return Error::New("invalid CFF vertical origin glyph");
    previous = g;
    origins[g] = U16(vorg, 10 + 4 * k);
  }
  std::vector<uint8_t> out(vorg.begin(), vorg.begin() + 8);
  size_t written = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    auto it = origins.find(order[i]);
    if (it == origins.end()) continue;
    AppendU16(out, static_cast<uint32_t>(i));
    AppendU16(out, it->second);
    ++written;
  }
  PutU16(out.data() + 6, static_cast<uint32_t>(written));
  return out;
}

Result<std::vector<uint8_t>> compactCFFTables(const SFNT& font, const std::vector<uint8_t>& cff,
                                              const std::vector<uint16_t>& order, const CharMap* chars,
                                              const Subtable& variations) {
  const size_t n = order.size();
  if (n == 0 || n > 65535) return Error::New("invalid compact CFF glyph count");
  const FontTables& src = font.Tables;
  FontTables out;
  for (const char* tag : {"head", "hhea", "OS/2", "post", "name", "vhea", "gasp"}) {
    if (auto it = src.find(tag); it != src.end()) out[tag] = it->second;
  }
  GlyphRemap oldToNew;
  oldToNew.reserve(n);
  std::vector<uint8_t> hmtx, vmtx;
  hmtx.reserve(4 * n);
  const Bytes srcHmtx = TableOf(src, "hmtx"), srcVmtx = TableOf(src, "vmtx");
  for (size_t i = 0; i < n; ++i) {
    oldToNew[order[i]] = static_cast<uint16_t>(i);
    appendLongMetric(hmtx, srcHmtx, font.horizontal, order[i], font.count);
    if (font.vertical != 0) appendLongMetric(vmtx, srcVmtx, font.vertical, order[i], font.count);
  }
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> cmap, buildCompactCmap(font, order, oldToNew, chars, variations));
  out["CFF "] = Bytes(cff);
  out["hmtx"] = Bytes(std::move(hmtx));
  out["cmap"] = Bytes(std::move(cmap));
  const auto count = static_cast<uint16_t>(n);
  out["hhea"] = WithU16(out.at("hhea"), 34, count);
  out["maxp"] = Bytes(buildCFFMaxpTable(count));
  if (auto post = out.find("post"); post != out.end() && post->second.size() >= 32) {
    std::vector<uint8_t> p = post->second.Sub(0, 32).ToVector();
    PutU32(p.data(), 0x00030000);
    post->second = Bytes(std::move(p));
  }
  if (font.vertical != 0) {
    out["vmtx"] = Bytes(std::move(vmtx));
    out["vhea"] = WithU16(out.at("vhea"), 34, count);
  }
  if (auto vorg = src.find("VORG"); vorg != src.end()) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> v, compactCFFVerticalOrigins(vorg->second, font.count, order));
    out["VORG"] = Bytes(std::move(v));
  }
  normalizeSubsetTables(out, true);
  return SerializeOTF(out);
}

}  // namespace font
