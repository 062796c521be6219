// CFF subsetting with glyph numbers kept: glyphs that are not kept become
// programs that only state their advance, and subroutines no kept glyph
// reaches become a lone return, so every glyph index, subroutine count and
// bias stays valid. Also the subroutine closure that the compactor shares,
// and the writer of a name-keyed CFF table from its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

struct Type2Marks {
  std::vector<std::vector<bool>> locals;  // per Font DICT, per local subroutine
  std::vector<bool> globals;
};

// Adds glyph 0 and every accent glyph found to `keep`, and marks every
// subroutine the kept glyphs reach.
platform::Result<Type2Marks> collectType2Dependencies(std::vector<type2Font>& fonts, const std::vector<int>* selects,
                                                      KeepSet& keep);
// One program per glyph; the records' subroutines are replaced by the pruned
// ones on success.
platform::Result<std::vector<Bytes>> subsetType2Programs(std::vector<type2Font>& fonts, const std::vector<int>* selects,
                                                         KeepSet& keep);
platform::Result<std::vector<uint8_t>> subsetCFFCharstrings(const Bytes& cff, KeepSet& keep);
platform::Result<std::vector<uint8_t>> rebuildNamedCFF(const Bytes& cff, const type2Font& font,
                                                       const std::vector<Bytes>& charstrings, bool dropEncoding,
                                                       const std::vector<uint16_t>* order);

// The one-byte placeholders: a lone endchar and a lone return.
Bytes type2EndcharPlaceholder();
Bytes type2ReturnPlaceholder();

}  // namespace font
