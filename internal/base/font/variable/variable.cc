#include "internal/base/font/variable/variable.h"

#include <algorithm>

#include "internal/base/font/gsub/closure.h"
#include "internal/base/font/subset/source.h"
#include "internal/base/font/subset/table_lists.h"
#include "internal/base/font/subset/truetype_compact.h"
#include "internal/base/font/uvs/cmap_variations.h"

namespace font {

using platform::Error;
using platform::Result;

bool variableSFNTSubsettable(const SFNT& font) {
  const Bytes fvar = TableOf(font.Tables, "fvar"), gvar = TableOf(font.Tables, "gvar");
  if (fvar.size() < 16 || gvar.size() < 20 || U32(fvar.data()) != 0x00010000 || U32(gvar.data()) != 0x00010000) {
    return false;
  }
  const size_t axesAt = U16(fvar.data() + 4), axes = U16(fvar.data() + 8), axisSize = U16(fvar.data() + 10);
  if (axes == 0 || axisSize < 20 || axesAt < 16 || axesAt > fvar.size() || (fvar.size() - axesAt) / axisSize < axes) {
    return false;
  }
  if (U16(gvar.data() + 4) != axes || U16(gvar.data() + 12) != font.count) return false;
  KeepSet keep{{0, true}};
  return retainSFNTSubstitutions(TableOf(font.Tables, "GSUB").span(), keep, font.count);
}

Result<std::vector<uint8_t>> subsetGlyphVariations(std::span<const uint8_t> gvar, const KeepSet& keep) {
  if (gvar.size() < 20 || U32(gvar, 0) != 0x00010000) return Error::New("invalid gvar header");
  const size_t size = gvar.size();
  const uint64_t axes = U16(gvar, 4), sharedCount = U16(gvar, 6), sharedAt = U32(gvar, 8);
  const size_t glyphs = U16(gvar, 12);
  const uint16_t flags = U16(gvar, 14);
  const uint64_t dataAt = U32(gvar, 16);
  const uint64_t sharedSize = axes * sharedCount * 2;
  const size_t entry = flags == 1 ? 4 : 2;
  const uint64_t arrayEnd = 20 + uint64_t{entry} * (glyphs + 1);
  if (flags > 1 || arrayEnd > size || dataAt < arrayEnd || dataAt > size || sharedAt > size ||
      size - sharedAt < sharedSize || (sharedSize != 0 && sharedAt < arrayEnd)) {
    return Error::New("invalid gvar offsets");
  }
  struct Span {
    uint64_t start, end;
  };
  std::vector<Span> spans(glyphs);
  uint64_t total = 0;
  bool odd = false;
  auto it = keep.begin();
  for (size_t i = 0; i < glyphs; ++i) {
    const uint8_t* p = gvar.data() + 20 + entry * i;
    const uint64_t a = entry == 2 ? 2 * uint64_t{U16(p)} : U32(p);
    const uint64_t b = entry == 2 ? 2 * uint64_t{U16(p + 2)} : U32(p + 4);
    const uint64_t start = dataAt + a, end = dataAt + b;
    if (end < start || end > size) return Error::New("invalid gvar glyph offsets");
    if (end > start && sharedSize != 0 && start < sharedAt + sharedSize && sharedAt < end) {
      return Error::New("overlapping gvar glyph and shared tuple data");
    }
    while (it != keep.end() && it->first < i) ++it;
    const bool kept = it != keep.end() && it->first == i && it->second;
    spans[i] = kept ? Span{start, end} : Span{start, start};
    if (kept) {
      total += end - start;
      if ((end - start) % 2) odd = true;
    }
  }
  const bool shortOffsets = !odd && total <= 131070;
  const size_t newEntry = shortOffsets ? 2 : 4;
  const uint64_t newArray = 20 + uint64_t{newEntry} * (glyphs + 1);
  const bool shared = sharedCount != 0 && sharedSize != 0;
  const uint64_t newData = newArray + sharedSize;
  if (newData + total > 0xFFFFFFFFu) return Error::New("gvar table too large");
  std::vector<uint8_t> out(gvar.begin(), gvar.begin() + 20);
  out.reserve(static_cast<size_t>(newData + total));
  PutU32(out.data() + 8, shared ? static_cast<uint32_t>(newArray) : 0);
  PutU16(out.data() + 14, shortOffsets ? 0 : 1);
  PutU32(out.data() + 16, static_cast<uint32_t>(newData));
  uint64_t written = 0;
  auto offset = [&](uint64_t v) {
    if (shortOffsets) {
      AppendU16(out, static_cast<uint32_t>(v / 2));
    } else {
      AppendU32(out, static_cast<uint32_t>(v));
    }
  };
  for (size_t i = 0; i < glyphs; ++i) {
    offset(written);
    written += spans[i].end - spans[i].start;
  }
  offset(written);
  out.insert(out.end(), gvar.begin() + static_cast<ptrdiff_t>(sharedAt),
             gvar.begin() + static_cast<ptrdiff_t>(sharedAt + sharedSize));
  for (const Span& s : spans) {
    out.insert(out.end(), gvar.begin() + static_cast<ptrdiff_t>(s.start), gvar.begin() + static_cast<ptrdiff_t>(s.end));
  }
  return out;
}

Result<std::vector<uint8_t>> subsetVariableSFNTFont(const SFNT& font, const std::vector<uint16_t>& glyphs) {
  if (!variableSFNTSubsettable(font)) return Error::New("invalid TrueType variation tables");
  const FontTables& src = font.Tables;
  KeepSet keep{{0, true}};
  std::vector<int32_t> characters;
  CharMap m;
  for (uint16_t g : glyphs) {
    if (g >= font.count) return Error::New("variable font glyph index out of range");
    keep[g] = true;
    for (int32_t c : font.glyphCharacters(g)) {
      characters.push_back(c);
      if (g != 0) m[c] = g;
    }
  }
  Subtable variations;
  if (!font.hasSymbolCmap && font.hasCmapVariations) {
    VariationSubtable r = subsetCmapVariationsForGlyphs(TableOf(src, "cmap"), characters, keep, font.count);
    if (!r.valid) return Error::New("invalid cmap variation table");
    variations = std::move(r.subtable);
  }
  const Bytes gsub = TableOf(src, "GSUB");
  if (!retainSFNTSubstitutions(gsub.span(), keep, font.count) && !gsub.empty()) {
    return Error::New("variable font GSUB layout cannot be retained");
  }
  std::vector<uint16_t> kept;
  for (const auto& [g, k] : keep) {
    if (k) kept.push_back(g);
  }
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint16_t> components, font.glyphDependencies(kept));
  for (uint16_t g : components) keep[g] = true;

  FontTables out;
  for (const char* tag : {"head", "hhea", "hmtx", "maxp", "OS/2", "post", "name", "glyf", "loca", "cvt ", "fpgm",
                          "prep", "gasp", "vhea", "vmtx", "kern", "GSUB", "GPOS", "GDEF", "fvar", "avar", "cvar",
                          "HVAR", "VVAR", "MVAR", "STAT"}) {
    if (auto it = src.find(tag); it != src.end()) out[tag] = it->second;
  }
  out["cmap"] = Bytes(font.hasSymbolCmap ? buildSymbolCmapTable(font.count, &m)
                                         : buildCmapWithVariations(font.count, &m, variations));
  std::vector<std::span<const uint8_t>> data;
  if (allTrueTypeGlyphData(src, font.count, data)) {
    size_t total = 0;
    for (const auto& [g, k] : keep) {
      if (k && g < font.count) total += (data[g].size() + 1) & ~size_t{1};
    }
    if (total != 0 || !hasBitmapTables(src)) {
      KeptGlyphData built = buildKeptGlyphData(data, keep, total);
      if (built.glyf.empty()) built.glyf.assign(2, 0);
      if (built.glyf.size() + built.loca.size() < TableOf(src, "glyf").size() + TableOf(src, "loca").size()) {
        out["glyf"] = Bytes(std::move(built.glyf));
        out["loca"] = Bytes(std::move(built.loca));
        out["head"] = headForLoca(TableOf(src, "head"), built.shortLoca);
      }
    }
  }
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> gvar, subsetGlyphVariations(TableOf(src, "gvar").span(), keep));
  out["gvar"] = Bytes(std::move(gvar));
  normalizeSubsetTables(out, false);
  return SerializeOTF(out);
}

}  // namespace font
