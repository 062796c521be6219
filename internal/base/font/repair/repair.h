// Repair of font programs embedded in documents, before they are parsed,
// drawn or embedded again: bare CFF programs wrapped into OpenType, sfnt
// fonts with damaged directories, nonsense heads, wrong maxp versions,
// disagreeing metrics, missing OS/2, name or post tables and unusable cmaps
// rebuilt, CFF2 fonts made static; and the narrower mending of the
// TrueType and OpenType programs of PDF files. Every change is made on
// copies; the caller's bytes are never written.
#pragma once

#include <cstdint>
#include <optional>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/bytes.h"
#include "internal/base/font/table/tables.h"
#include "internal/platform/result.h"

namespace font {

struct FontRepair {
  bool changed = false;
  // The repaired font; when nothing changed, the input (or the static
  // instance of a CFF2 font whose conversion changed nothing else).
  Bytes data;
  // With the packed cmap: the characters, including U+F0000 + g for every
  // glyph g. Otherwise nothing.
  std::optional<CharMap> characters;
  bool cmapUnusable = false;
};

// On an error nothing was changed and the caller keeps its bytes.
platform::Result<FontRepair> FixDataAggressive(const Bytes& font, bool packedCmap, bool repairNames);
platform::Result<FontRepair> FixDataForNative(const Bytes& font, bool repairNames);
platform::Result<FontRepair> fixTrueType(const Bytes& font, bool packedCmap, bool repairNames);
platform::Result<FontRepair> fixTrueTypeMode(const Bytes& font, bool packedCmap, bool rebuildUnusableCmap,
                                             bool repairNames);

struct PDFProgram {
  Bytes data;
  bool changed = false;
};
platform::Result<PDFProgram> NormalizePDFProgram(const Bytes& program);

// 0 when it cannot tell.
uint16_t inferCFFUnitsPerEm(std::span<const uint8_t> cff);
uint32_t inferTrueTypeNumGlyphs(const FontTables& tables, bool headValid);

}  // namespace font
