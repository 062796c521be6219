// The OpenType font around a bare CFF program, and the CID-to-character
// map of CID-keyed CFF fonts.
#include <algorithm>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/cmap/cmap_read.h"
#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/platform/format.h"

namespace font {

using platform::Errorf;
using platform::Result;

namespace {

constexpr int32_t kPackedBase = 0xF0000;

bool BareCFFHeader(std::span<const uint8_t> d) {
  return d.size() >= 4 && d[0] == 1 && d[1] == 0 && d[2] >= 4 && d[2] <= d.size() && d[3] >= 1 && d[3] <= 4;
}

}  // namespace

Result<WrappedCFF> WrapCFFToOTF(const Bytes& data) {
  VARNEL_ASSIGN_OR_RETURN(const int64_t n, parseCFFAndCountGlyphs(data.span()));
  std::optional<CharMap> map = getCmapFromCFF(data.span(), n);
  VARNEL_ASSIGN_OR_RETURN(const Bytes sanitized, SanitizeCFF(data));
  VARNEL_ASSIGN_OR_RETURN(const Bytes normalized, NormalizeCFFCharstringsAt(sanitized, 0));
  auto widths = parseCFFWidths(normalized, n);
  if (!widths.ok()) return Errorf("CFF glyph widths: %w", widths.error());
  const auto d = normalized.span();
  const size_t topAt = d[2] + getCFFIndexCount(d, d[2]).second;
  VARNEL_ASSIGN_OR_RETURN(const cffDict top, readCFFDictionary(getCFFIndexData(d, static_cast<int64_t>(topAt)).first,
                                                               false));
  VARNEL_ASSIGN_OR_RETURN(const Matrix m, readCFFMatrix(top, kDefaultFontMatrix));
  const uint16_t units = static_cast<uint16_t>(cffUnitsPerEm(m));
  WrappedCFF out;
  if (map) out.characters = std::move(*map);
  uint16_t widest = 0;
  for (uint16_t w : *widths) widest = std::max(widest, w);
  const auto [ascender, descender] = defaultVerticalMetrics(units);
  const uint16_t G = static_cast<uint16_t>(std::min<int64_t>(n, 65535));
  FontTables tables;
  tables["CFF "] = normalized;
  tables["head"] = Bytes(buildHeadTable(units));
  tables["hhea"] = Bytes(buildHheaTableForUnits(G, units, widest));
  tables["maxp"] = Bytes(buildCFFMaxpTable(G));
  tables["OS/2"] = Bytes(BuildOS2TableWithMetrics(ascender, descender));
  tables["name"] = Bytes(buildNameTable());
  tables["post"] = Bytes(BuildPostTable());
  tables["hmtx"] = Bytes(buildHmtxTable(*widths));
  tables["cmap"] = Bytes(buildPackedCmapTable(G, out.characters));
  for (uint32_t g = 0; g < G; ++g) out.characters[kPackedBase + static_cast<int32_t>(g)] = static_cast<uint16_t>(g);
  VARNEL_ASSIGN_OR_RETURN(out.font, SerializeOTF(tables));
  return out;
}

bool hasUsableSFNTCmap(const Bytes& font) {
  const auto d = font.span();
  if (BareCFFHeader(d)) return false;
  if (d.size() <= 11) return false;
  auto tables = FileTables(font, 0);
  if (!tables.ok()) return false;
  const Bytes cmap = TableOf(*tables, "cmap");
  if (cmap.empty() || !hasUsableCmap(cmap.span())) return false;
  const auto mapping = ParseCmapMappings(cmap.span());
  return mapping && !mapping->empty();
}

std::optional<CIDRuneMap> GetCFFCIDRuneMap(const Bytes& font) {
  const Bytes cff = getCFFData(font);
  if (cff.empty()) return std::nullopt;
  auto n = parseCFFAndCountGlyphs(cff.span());
  if (!n.ok()) return std::nullopt;
  const CFFCharsetInfo info = getCFFCharsetInfo(cff.span(), *n);
  if (!info.ok || info.registry.empty()) return std::nullopt;
  std::unordered_map<uint16_t, int32_t> byGlyph;
  if (!hasUsableSFNTCmap(font)) {
    const auto chars = cffCharsetMapping(cff.span(), info.charset, info.registry, info.stringIndex, info.ordering);
    if (chars) {
      for (const auto& [c, g] : *chars) {
        if (c == kPackedBase + g) continue;
        auto [it, fresh] = byGlyph.emplace(g, c);
        if (!fresh && c < it->second) it->second = c;  // the smallest character, whatever the map's order
      }
    }
  }
  CIDRuneMap out;
  for (size_t i = 1; i < info.charset.size(); ++i) {
    const int32_t cid = info.charset[i];
    if (cid < 0 || cid > 65535) continue;
    auto it = byGlyph.find(static_cast<uint16_t>(i));
    out[static_cast<uint16_t>(cid)] = it != byGlyph.end() ? it->second : kPackedBase + static_cast<int32_t>(i);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace font
