// Outlines of every DejaVu Sans glyph, unhinted and hinted at one pixel per
// font unit, beside FreeType doing the same on the same bytes (v35
// interpreter); and the worst request a hostile font can make: 4,095
// composite loads, every one of them with a long glyph program.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include "internal/base/font/hinting/hinting_testing.h"
#include "internal/base/font/outline/outliner.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

const Bytes& DejaVu() {
  static const Bytes b = testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return b;
}

class NullPather : public glyphPather {
 public:
  double sum = 0;
  void Close() override {}
  void CubeTo(double, double, double, double, double x, double y) override { sum += x + y; }
  void LineTo(double x, double y) override { sum += x + y; }
  void MoveTo(double x, double y) override { sum += x + y; }
  void QuadTo(double, double, double x, double y) override { sum += x + y; }
};

void Ours(benchmark::State& state, bool hinted) {
  const Bytes& file = DejaVu();
  if (file.empty()) return state.SkipWithError("fonts-dejavu-core missing");
  auto font = ParseSFNT(file);
  Outliner o(*font);
  const uint16_t n = (*font)->NumGlyphs();
  NullPather p;
  for (auto _ : state) {
    for (uint16_t g = 0; g < n; ++g) {
      if (hinted) {
        o.Path(p, g, 1).Ignore();
      } else {
        auto r = o.LoadGlyphForTesting(g, false);
        benchmark::DoNotOptimize(r);
      }
    }
  }
  benchmark::DoNotOptimize(p.sum);
  state.SetItemsProcessed(state.iterations() * n);
}

void FreeType(benchmark::State& state, bool hinted) {
  const Bytes& file = DejaVu();
  if (file.empty()) return state.SkipWithError("fonts-dejavu-core missing");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_UInt v35 = TT_INTERPRETER_VERSION_35;
  FT_Property_Set(lib, "truetype", "interpreter-version", &v35);
  FT_Face face;
  FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face);
  if (hinted) FT_Set_Pixel_Sizes(face, 0, face->units_per_EM);
  const FT_Int32 flags = hinted ? FT_LOAD_NO_BITMAP | FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING;
  const FT_Long n = face->num_glyphs;
  for (auto _ : state) {
    for (FT_Long g = 0; g < n; ++g) benchmark::DoNotOptimize(FT_Load_Glyph(face, static_cast<FT_UInt>(g), flags));
  }
  state.SetItemsProcessed(state.iterations() * n);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

void BM_Outliner_DejaVuSans_Unhinted(benchmark::State& s) { Ours(s, false); }
void BM_FreeType_DejaVuSans_Unhinted(benchmark::State& s) { FreeType(s, false); }
void BM_Outliner_DejaVuSans_Hinted(benchmark::State& s) { Ours(s, true); }
void BM_FreeType_DejaVuSans_Hinted(benchmark::State& s) { FreeType(s, true); }
BENCHMARK(BM_Outliner_DejaVuSans_Unhinted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType_DejaVuSans_Unhinted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Outliner_DejaVuSans_Hinted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType_DejaVuSans_Hinted)->Unit(benchmark::kMillisecond);

// Glyph 1 holds glyph 2 twice, glyph 2 glyph 3 twice, ... to depth 12 (4,095
// loads); each leaf runs a loop of 500,000 instructions. One budget per
// request stops the whole request after 1,000,000 instructions.
void BM_Outliner_HostileCompositeHinting(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> bodies = {{}};
  for (uint16_t g = 1; g < 12; ++g) {
    testing::Builder b;
    b.u16(0xFFFF).zeros(8);
    b.u16(0x0023).u16(g + 1u).u16(0).u16(0);
    b.u16(0x0003).u16(g + 1u).u16(0).u16(0);
    bodies.push_back(b.take());
  }
  testing::HintFont h;
  h.stack = 16;
  // f0: MPPEM POP, called 250,000 times per leaf (15625 * 1024 / 64).
  h.fpgm = testing::Asm().push({0}).op(0x2C).op(0x4B).op(0x21).op(0x2D).done();
  const std::vector<uint8_t> leaf = testing::Asm().push({15625, 1024}).op(0x63).push({0}).op(0x2A).done();
  testing::Builder b;
  b.u16(1).zeros(8).u16(0).u16(static_cast<uint32_t>(leaf.size())).bytes(leaf).u8(1).u16(0).u16(0);
  bodies.push_back(b.take());
  FontTables t = testing::MinimalTrueType(static_cast<uint16_t>(bodies.size()), {}, bodies);
  for (const auto& [tag, table] : testing::HintTables(h)) t[tag] = table;
  std::vector<uint8_t> maxp = TableOf(t, "maxp").ToVector();
  PutU16(maxp.data() + 4, static_cast<uint32_t>(bodies.size()));
  t["maxp"] = Bytes(std::move(maxp));
  CharMap none;
  t["cmap"] = Bytes(BuildCmapTable(static_cast<uint16_t>(bodies.size()), &none));
  auto font = ParseSFNTTables(t);
  if (!font.ok()) return state.SkipWithError(font.error().Text().c_str());
  Outliner o(*font);
  NullPather p;
  for (auto _ : state) {
    const platform::Error e = o.Path(p, 1, 1);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_Outliner_HostileCompositeHinting)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
