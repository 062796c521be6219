// Reading cmap tables of fonts that come from documents and from the system,
// which may be damaged or use old subtable formats: normalisation of formats
// 2, 8, 10 and 13 into formats 4 and 12, merging the Unicode and Windows
// subtables into one character map, predicates for damaged tables, the
// glyph-to-character reverse map, and the per-format subtable readers.
//
// A subtable view is the bytes from the subtable's offset to the end of the
// whole cmap table; each reader decides how far it trusts the length field.
// Every walk over codes is bounded: overlapping format 4 segments or format
// 12 groups in a hostile table cannot make a reader loop billions of times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/bytes.h"
#include "internal/platform/result.h"

namespace font {

// Most codes one walk over a format 4 subtable visits (sixteen times the BMP).
inline constexpr uint64_t kCmapFormat4Budget = uint64_t{1} << 20;
// Most codes one walk over a format 12 subtable visits (about twice every
// Unicode scalar value).
inline constexpr uint64_t kCmapFormat12Budget = uint64_t{1} << 21;

// Glyph to the first character found for it.
using ReverseMap = std::unordered_map<uint16_t, int32_t>;

platform::Result<Bytes> normalizeCmap(const Bytes& cmap);
std::optional<CharMap> ParseCmapMappings(std::span<const uint8_t> cmap);
bool CmapHasOutOfRangeGlyph(std::span<const uint8_t> cmap, uint16_t glyphCount);
bool HasSFNTCmapMapping(std::span<const uint8_t> file);
bool hasCmapMapping(std::span<const uint8_t> cmap);
bool hasCmapFormat4Mapping(std::span<const uint8_t> sub);
bool hasUsableCmap(std::span<const uint8_t> cmap);
bool cmapFormat4HasOutOfRange(std::span<const uint8_t> sub, uint16_t glyphCount);
ReverseMap ReverseCmap(std::span<const uint8_t> cmap);

platform::Result<CharMap> parseCmapFormat2(std::span<const uint8_t> sub);
platform::Result<CharMap> parseCmapExtended(std::span<const uint8_t> sub);
void parseCmapFormat4(std::span<const uint8_t> sub, CharMap& out);
void parseCmapFormat12(std::span<const uint8_t> sub, CharMap& out);

}  // namespace font
