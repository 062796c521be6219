// Bare CFF programs made usable as OpenType fonts: the charstrings brought
// into a plain 1/units-per-em coordinate system (the FontMatrix applied to
// the outlines), the complete OpenType font around a bare CFF with
// generated tables and a packed cmap, and the CID-to-character map of
// CID-keyed fonts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/bytes.h"
#include "internal/platform/result.h"

namespace font {

// The program with its FontMatrix applied to the charstrings at `units`
// per em (0: the font's own), or `data` itself when nothing changed.
platform::Result<Bytes> NormalizeCFFCharstringsAt(const Bytes& data, uint16_t units);

struct WrappedCFF {
  std::vector<uint8_t> font;  // the OpenType file
  CharMap characters;         // the charset's characters and U+F0000 + g for every glyph
};
platform::Result<WrappedCFF> WrapCFFToOTF(const Bytes& data);

// CID to character.
using CIDRuneMap = std::unordered_map<uint16_t, int32_t>;
// For a CID-keyed CFF (bare, or the "CFF " table of an sfnt); nothing for
// other fonts. Without a usable sfnt cmap, CIDs whose character the charset
// tells map to it; every other CID maps to U+F0000 + its glyph.
std::optional<CIDRuneMap> GetCFFCIDRuneMap(const Bytes& font);
bool hasUsableSFNTCmap(const Bytes& font);

}  // namespace font
