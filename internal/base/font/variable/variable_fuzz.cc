// Variable TrueType subsetting over hostile fvar and gvar tables.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/testing/fuzz_templates.h"
#include "internal/base/font/variable/variable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A gvar of 3 glyphs, one axis, one shared tuple, long offsets.
  static const std::vector<std::vector<uint8_t>> templates = {{
      0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 36, 0, 3, 0, 1, 0, 0, 0, 38,
      0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 7, 0, 0, 0, 12,
      0x40, 0,
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  const std::vector<uint8_t> gvar = font::testing::FuzzInput({data, size}, templates);
  const font::KeepSet keep{{0, true}, {2, true}};
  auto r = font::subsetGlyphVariations(gvar, keep);
  if (r.ok() && r->size() < 20) __builtin_trap();
  // Whole fonts: the input as an sfnt file.
  auto parsed = font::ParseSFNT(font::Bytes(gvar));
  if (parsed.ok() && (*parsed)->IsTrueType && font::variableSFNTSubsettable(**parsed)) {
    auto out = font::subsetVariableSFNTFont(**parsed, {1, 2});
    (void)out;
  }
  return 0;
}
