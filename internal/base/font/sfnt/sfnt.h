// The parsed sfnt font: a validated TrueType (glyf) or CFF OpenType font with
// its metrics counts and its cmap subtables in a fixed priority order, so
// that lookups are fast, deterministic and never index outside a table.
//
// A parsed font is immutable and shared between threads. Three derived
// values are computed once on first use, each under its own once-guard: the
// reverse cmap, the CID-to-glyph map and the serialised file (the last one
// belongs to the font caches).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/tables.h"
#include "internal/platform/result.h"

namespace font {

// A format 4 subtable read in place.
struct sfntCmapFormat4 {
  Bytes data;  // cut to the smaller of its length field and the bytes present
  size_t segCount = 0;
  size_t endPos = 14, startPos = 0, deltaPos = 0, rangePos = 0;

  // (glyph, found); found only for a non-zero glyph.
  std::pair<uint16_t, bool> lookup(int64_t c) const;
  bool hasOutOfRange(uint32_t count) const;
};

// What one subtable was read into; records that point at one subtable share it.
struct sfntCmapSubtable {
  CharMap mapping;                                  // subtables read in full
  Bytes groups;                                     // format 12 groups read in place
  std::shared_ptr<const sfntCmapFormat4> format4;   // format 4 read in place
  uint64_t entries = 0;                             // characters mapped, for the two direct forms
};

struct sfntCmap {
  uint16_t platform = 0;
  uint16_t encoding = 0;
  uint16_t format = 0;
  uint32_t offset = 0;
  std::shared_ptr<const sfntCmapSubtable> sub;
  bool duplicate = false;

  int priority() const;
  std::pair<uint16_t, bool> lookup(int64_t c) const;
};

struct sfntReverseGroup {
  uint16_t startGID = 0;
  uint16_t endGID = 0;
  uint16_t maxEndGID = 0;
  uint32_t startChar = 0;
};

struct VMetrics {
  uint16_t ascent = 0, descent = 0, lineGap = 0;
  bool operator==(const VMetrics&) const = default;
};

class SFNT {
 public:
  FontTables Tables;
  bool IsTrueType = false;
  bool IsCFF = false;

  uint16_t UnitsPerEm() const { return units; }
  uint16_t NumGlyphs() const { return count; }
  uint16_t GlyphIndex(int32_t c) const;
  uint16_t GlyphAdvance(uint16_t g) const;
  uint16_t GlyphVerticalAdvance(uint16_t g) const;
  VMetrics VerticalMetrics() const;
  bool HasCmapVariations() const { return hasCmapVariations; }
  // The font written by SerializeOTF; empty on error.
  std::vector<uint8_t> Write() const;
  // CID to glyph of a CID-keyed "CFF " table, read once; nothing otherwise.
  const std::optional<CIDMap>& CFFCIDToGID() const;

  // Characters that map to glyph g, ascending, without repeats.
  std::vector<int32_t> glyphCharacters(uint16_t g) const;
  bool skipReverseCmap(const sfntCmap& c) const;
  // Components the given TrueType glyphs need, each once, in the order first met.
  platform::Result<std::vector<uint16_t>> glyphDependencies(const std::vector<uint16_t>& glyphs) const;

  // Parsed state, read by the other parts of the font layer.
  std::vector<sfntCmap> cmaps;
  bool hasUnicodeCmap = false;
  bool hasSymbolCmap = false;
  bool hasCmapVariations = false;
  uint16_t units = 0;
  uint16_t count = 0;
  uint16_t horizontal = 0;
  uint16_t vertical = 0;

  mutable std::once_flag reverseOnce;
  mutable std::unordered_map<uint16_t, std::vector<int32_t>> reverse;
  mutable std::vector<sfntReverseGroup> reverseGroups;

  mutable std::once_flag cidOnce;
  mutable std::optional<CIDMap> cidToGID;

  mutable std::once_flag serializedOnce;
  mutable Bytes serializedData;
  mutable platform::Error serializedErr;

 private:
  friend platform::Result<std::shared_ptr<SFNT>> ParseSFNTTables(const FontTables& tables);
  void buildReverse() const;
  // The records GlyphIndex consults, in order, flattened so that a lookup
  // touches no reference-counted pointer.
  struct Lookup {
    const sfntCmapFormat4* format4 = nullptr;
    const uint8_t* groups = nullptr;
    size_t groupCount = 0;
    const CharMap* mapping = nullptr;
  };
  std::vector<Lookup> lookupOrder;
  int64_t maxCode = -1;  // no consulted record maps a code above it
};

platform::Result<std::shared_ptr<SFNT>> ParseSFNT(const Bytes& data);
platform::Result<std::shared_ptr<SFNT>> ParseSFNTTables(const FontTables& tables);

// The first non-empty name among the IDs, in the order given; reads only the
// "name" table.
std::string SFNTName(const FontTables& tables, const std::vector<uint16_t>& ids);
inline std::string SFNTName(const SFNT& font, const std::vector<uint16_t>& ids) { return SFNTName(font.Tables, ids); }

// Internal steps, open for tests and for the other font parts.
platform::Result<std::vector<sfntCmap>> readSFNTCmaps(const Bytes& cmap);
std::optional<std::pair<sfntCmapFormat4, uint64_t>> parseSFNTFormat4(const Bytes& sub);
std::pair<uint32_t, bool> format12GroupMaxGID(uint32_t start, uint32_t end, uint32_t startGID);

}  // namespace font
