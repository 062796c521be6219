// Parses arbitrary bytes as a font and exercises every accessor: lookups,
// metrics, names, the reverse cmap against the forward lookup, and the
// component closure.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/sfnt/sfnt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = font::ParseSFNT(font::Bytes::Copy(std::span<const uint8_t>(data, size)));
  if (!parsed.ok()) return 0;
  const font::SFNT& f = **parsed;
  for (int32_t c : {0, 0x20, 0x41, 0xFF, 0x4E00, 0xFFFF, 0x1F600, 0x10FFFF, -5}) {
    const uint16_t g = f.GlyphIndex(c);
    if (g >= f.NumGlyphs()) std::abort();
    (void)f.GlyphAdvance(g);
    (void)f.GlyphVerticalAdvance(g);
  }
  (void)f.VerticalMetrics();
  (void)font::SFNTName(f, {6, 4, 1});
  (void)f.CFFCIDToGID();
  for (uint16_t g = 0; g < f.NumGlyphs() && g < 64; ++g) {
    for (int32_t c : f.glyphCharacters(g)) {
      if (f.GlyphIndex(c) != g) std::abort();
    }
  }
  if (f.IsTrueType) {
    std::vector<uint16_t> glyphs;
    for (uint16_t g = 0; g < f.NumGlyphs() && g < 64; ++g) glyphs.push_back(g);
    (void)f.glyphDependencies(glyphs);
  }
  return 0;
}
