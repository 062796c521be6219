// CFF fonts whose charstrings are Type 1 programs (CharstringType 1): the
// Type 1 program around the charstrings (local subroutines, glyph names from
// the charset), and the conversion of a name-keyed font's every glyph into
// a flat Type 2 program.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/table/bytes.h"
#include "internal/base/font/type1/type1.h"
#include "internal/platform/result.h"

namespace font {

// 1 or 2; 2 when the Top DICT does not say.
platform::Result<int> cffCharstringType(const cffDict& top);

// The Type 1 program of one Private DICT: its local subroutines and, unless
// `subroutinesOnly`, one glyph per charstring named through the charset.
// Charstrings inside CFF are never encrypted, whatever lenIV says.
platform::Result<Type1Program> readCFFType1Program(const Bytes& cff,
                                                   const std::vector<std::span<const uint8_t>>& charstrings,
                                                   const std::vector<double>& privateOperands, bool subroutinesOnly);

// A name-keyed CFF with Type 1 charstrings rewritten with Type 2 ones; the
// Top DICT (the caller's parsed copy) is changed to match.
platform::Result<std::vector<uint8_t>> normalizeCFFType1(const Bytes& cff, cffDict& top);

}  // namespace font
