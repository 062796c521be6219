// FontMatrix handling of CFF fonts: reading and validating a FontMatrix,
// the units per em it implies, mapping a FontBBox through a matrix, and
// rewriting every glyph program of a font into flat form, optionally under a
// matrix (what brings a font whose FontMatrix is not 1/units per em into
// design units).
#pragma once

#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

inline constexpr Matrix kDefaultFontMatrix = {0.001, 0, 0, 0.001, 0, 0};
inline constexpr Matrix kIdentityMatrix = {1, 0, 0, 1, 0, 0};

platform::Result<Matrix> readCFFMatrix(const cffDict& dict, const Matrix& fallback);
int cffUnitsPerEm(const Matrix& m);
platform::Error transformCFFBounds(cffDict& dict, const Matrix& m);

struct NormalizedPrograms {
  std::vector<Bytes> programs;  // one per glyph; views into the source or into new bytes
  bool changed = false;
};
// Every glyph program in flat form where it needs it (no matrix), or every
// glyph rewritten under the matrix, hints dropped and widths relative to 0.
platform::Result<NormalizedPrograms> normalizeType2ProgramsMatrix(const Bytes& cff, const Matrix* matrix);

}  // namespace font
