// CFF2 OpenType fonts made static: the outlines of the default instance
// re-encoded as Type 2 charstrings in a one-FD CID-keyed CFF table, the
// variation tables removed. Every other input passes through untouched.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/font/cff2/cff2.h"
#include "internal/base/font/table/tables.h"
#include "internal/platform/result.h"

namespace font {

// The font with a static "CFF " table, or the very same bytes for anything
// that is not an "OTTO" font with a "CFF2" table.
platform::Result<Bytes> DefaultCFF2Font(const Bytes& font);
platform::Result<std::vector<uint8_t>> cffOutlineProgram(const std::vector<OutlineSegment>& segments, uint16_t advance);
platform::Result<std::vector<uint8_t>> staticCIDFont(const FontTables& tables,
                                                     const std::vector<std::vector<uint8_t>>& programs);

}  // namespace font
