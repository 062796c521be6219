// Parses arbitrary bytes as a font and exercises every accessor: lookups,
// metrics, names, the reverse cmap against the forward lookup, and the
// component closure.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/testing/fuzz_templates.h"

namespace {

// Small fonts with composite glyphs and several cmap shapes.
const std::vector<std::vector<uint8_t>>& Templates() {
  static const std::vector<std::vector<uint8_t>> t = [] {
    using font::testing::Builder;
    std::vector<std::vector<uint8_t>> bodies(6);
    bodies[1] = Builder().u16(1).zeros(8).u16(2).u16(0).u8(0x37).u8(0x37).u8(0x37).zeros(6).take();
    bodies[2] = Builder().u16(0xFFFF).zeros(8).u16(0x21).u16(1).zeros(2).u16(0x01).u16(3).zeros(4).take();
    bodies[3] = Builder().u16(0xFFFF).zeros(8).u16(0x08).u16(1).zeros(4).take();
    font::CharMap big;
    for (int32_t c = 0x4E00; c < 0x4E40; ++c) big[c] = static_cast<uint16_t>(1 + c % 5);
    big[0x1F600] = 2;
    const font::CharMap small{{0x41, 1}, {0x42, 2}, {0x43, 3}};
    std::vector<std::vector<uint8_t>> out;
    for (const auto& cmap : {font::BuildCmapTable(6, &big), font::buildSymbolCmapTable(6, &small),
                             font::buildPackedCmapTable(6, small)}) {
      out.push_back(font::SerializeOTF(font::testing::MinimalTrueType(6, cmap, bodies)).value());
    }
    return out;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = font::ParseSFNT(font::Bytes(font::testing::FuzzInput({data, size}, Templates())));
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
