// Format 14 subsetting and renumbering over hostile cmap tables.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/testing/fuzz_templates.h"
#include "internal/base/font/uvs/cmap_variations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A cmap with a (0,5) format 14 subtable of one record: default range
  // U+4E00 + 2, mappings U+4E10 -> 5 and U+4E11 -> 6.
  static const std::vector<std::vector<uint8_t>> templates = {{
      0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 12,
      0, 14, 0, 0, 0, 43, 0, 0, 0, 1, 0, 0xFE, 0, 0, 0, 0, 21, 0, 0, 0, 29,
      0, 0, 0, 1, 0, 0x4E, 0, 2,
      0, 0, 0, 2, 0, 0x4E, 0x10, 0, 5, 0, 0x4E, 0x11, 0, 6}};
  const font::Bytes cmap(font::testing::FuzzInput({data, size}, templates));
  const std::vector<int32_t> chars = {0xFE00, 0x4E00, 0x4E01, 0x4E10};
  for (bool byGlyph : {false, true}) {
    font::KeepSet glyphs{{0, true}, {6, true}};
    const auto r = byGlyph ? font::subsetCmapVariationsForGlyphs(cmap, chars, glyphs, 8)
                           : font::subsetCmapVariations(cmap, chars, glyphs, 8);
    const auto [sub, ok] = font::extractCmapVariationSubtable(cmap);
    (void)ok;
    const auto remapped = font::remapCmapVariations(sub.span(), {{5, 1}, {6, 2}});
    if (r.subtable) {
      const auto again = font::remapCmapVariations(*r.subtable, {{5, 1}, {6, 2}});
      (void)again;
    }
    (void)remapped;
  }
  return 0;
}
