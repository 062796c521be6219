#include "internal/base/font/subset/truetype_compact.h"

#include <unordered_set>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/subset/table_lists.h"

namespace font {

using platform::Error;
using platform::Result;

bool hasBitmapTables(const FontTables& tables) {
  return tables.count("EBDT") != 0 || tables.count("EBLC") != 0 || tables.count("EBSC") != 0;
}

void appendLongMetric(std::vector<uint8_t>& out, const Bytes& metrics, size_t longs, uint16_t g, uint16_t count) {
  uint16_t advance = 0;
  uint16_t bearing = 0;
  if (g < count && longs > 0) {
    advance = U16(metrics.data() + 4 * std::min<size_t>(g, longs - 1));
    bearing = g < longs ? U16(metrics.data() + 4 * size_t{g} + 2) : U16(metrics.data() + 4 * longs + 2 * (g - longs));
  }
  AppendU16(out, advance);
  AppendU16(out, bearing);
}

Result<std::vector<uint8_t>> buildCompactCmap(const SFNT& font, const std::vector<uint16_t>& order,
                                              const GlyphRemap& oldToNew, const CharMap* chars,
                                              const Subtable& variations) {
  CharMap m;
  if (chars != nullptr) {
    for (const auto& [c, old] : *chars) {
      auto it = oldToNew.find(old);
      if (it != oldToNew.end() && it->second != 0) m[c] = it->second;
    }
  } else {
    for (size_t p = 0; p < order.size(); ++p) {
      for (int32_t c : font.glyphCharacters(order[p])) m[c] = static_cast<uint16_t>(p);
    }
  }
  const auto n = static_cast<uint16_t>(order.size());
  if (font.hasSymbolCmap) return buildSymbolCmapTable(n, &m);
  Subtable renumbered;
  if (variations) {
    VariationSubtable r = remapCmapVariations(*variations, oldToNew);
    if (!r.valid) return Error::New("invalid cmap variation glyph remap");
    renumbered = std::move(r.subtable);
  }
  return buildCmapWithVariations(n, &m, renumbered);
}

namespace {

// Replaces the component glyph numbers of a composite glyph (bytes already
// appended at `at`) by their new numbers.
Error RenumberComponents(std::vector<uint8_t>& glyf, size_t at, size_t size, const GlyphRemap& oldToNew) {
  if (size < 10 || I16(glyf.data() + at) >= 0) return {};
  size_t p = at + 10;
  const size_t end = at + size;
  for (;;) {
    if (end - p < 4) return Error::New("truncated composite glyph");
    const uint16_t flags = U16(glyf.data() + p);
    auto it = oldToNew.find(U16(glyf.data() + p + 2));
    if (it == oldToNew.end()) return Error::New("invalid composite glyph reference");
    PutU16(glyf.data() + p + 2, it->second);
    size_t length = 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale) length += 2;
    if (flags & kHaveXYScale) length += 4;
    if (flags & kHaveTwoByTwo) length += 8;
    if (length > end - p) return Error::New("truncated composite transform");
    p += length;
    if (!(flags & kMoreComponents)) return {};
  }
}

Bytes WithU16(const Bytes& table, size_t at, uint16_t v) {
  std::vector<uint8_t> copy = table.ToVector();
  PutU16(copy.data() + at, v);
  return Bytes(std::move(copy));
}

}  // namespace

Result<std::vector<uint8_t>> subsetCompactSFNTFont(const SFNT& font, const std::vector<uint16_t>& glyphs,
                                                   const CharMap* chars, const Subtable& variations) {
  std::vector<uint16_t> order{0};
  GlyphRemap oldToNew{{0, 0}};
  for (uint16_t g : glyphs) {
    if (g >= font.count) return Error::New("font glyph index out of range");
    if (oldToNew.emplace(g, static_cast<uint16_t>(order.size())).second) order.push_back(g);
  }
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint16_t> components, font.glyphDependencies(order));
  for (uint16_t g : components) {
    if (oldToNew.emplace(g, static_cast<uint16_t>(order.size())).second) order.push_back(g);
  }
  if (order.size() > 65535) return Error::New("font glyph index out of range");
  const auto n = static_cast<uint16_t>(order.size());
  const FontTables& src = font.Tables;

  FontTables out;
  for (const char* tag : {"head", "hhea", "maxp", "OS/2", "post", "name", "cvt ", "fpgm", "prep", "gasp", "vhea"}) {
    if (auto it = src.find(tag); it != src.end()) out[tag] = it->second;
  }
  std::vector<Bytes> data;
  data.reserve(order.size());
  size_t total = 0;
  for (uint16_t g : order) {
    VARNEL_ASSIGN_OR_RETURN(Bytes d, trueTypeGlyphData(src, g));
    total += (d.size() + 3) & ~size_t{3};
    data.push_back(std::move(d));
  }
  if (total > 0xFFFFFFFFu) return Error::New("TrueType subset too large");
  std::vector<uint8_t> glyf;
  glyf.reserve(total);
  std::vector<uint32_t> offsets;
  offsets.reserve(order.size() + 1);
  std::vector<uint8_t> hmtx, vmtx;
  hmtx.reserve(4 * order.size());
  const Bytes srcHmtx = TableOf(src, "hmtx"), srcVmtx = TableOf(src, "vmtx");
  for (size_t i = 0; i < order.size(); ++i) {
    offsets.push_back(static_cast<uint32_t>(glyf.size()));
    const size_t at = glyf.size();
    glyf.insert(glyf.end(), data[i].begin(), data[i].end());
    VARNEL_RETURN_IF_ERROR(RenumberComponents(glyf, at, data[i].size(), oldToNew));
    glyf.resize((glyf.size() + 3) & ~size_t{3}, 0);
    appendLongMetric(hmtx, srcHmtx, font.horizontal, order[i], font.count);
    if (font.vertical != 0) appendLongMetric(vmtx, srcVmtx, font.vertical, order[i], font.count);
  }
  offsets.push_back(static_cast<uint32_t>(glyf.size()));
  if (glyf.empty() && hasBitmapTables(src)) return std::vector<uint8_t>{};

  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> cmap, buildCompactCmap(font, order, oldToNew, chars, variations));

  const bool shortLoca = glyf.size() <= 131070;
  std::vector<uint8_t> loca;
  loca.reserve(offsets.size() * (shortLoca ? 2 : 4));
  for (uint32_t off : offsets) {
    if (shortLoca) {
      AppendU16(loca, off / 2);
    } else {
      AppendU32(loca, off);
    }
  }
  out["glyf"] = Bytes(std::move(glyf));
  out["loca"] = Bytes(std::move(loca));
  out["hmtx"] = Bytes(std::move(hmtx));
  out["cmap"] = Bytes(std::move(cmap));
  if (font.vertical != 0) out["vmtx"] = Bytes(std::move(vmtx));

  out["head"] = WithU16(out.at("head"), 50, shortLoca ? 0 : 1);
  out["hhea"] = WithU16(out.at("hhea"), 34, n);
  out["maxp"] = WithU16(out.at("maxp"), 4, n);
  if (font.vertical != 0 && out.count("vhea") != 0) out["vhea"] = WithU16(out.at("vhea"), 34, n);
  if (auto post = out.find("post"); post != out.end() && post->second.size() >= 32) {
    std::vector<uint8_t> p = post->second.Sub(0, 32).ToVector();
    PutU32(p.data(), 0x00030000);
    post->second = Bytes(std::move(p));
  }
  normalizeSubsetTables(out, false);
  return SerializeOTF(out);
}

}  // namespace font
