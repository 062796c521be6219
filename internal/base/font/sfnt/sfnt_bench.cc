// Parsing the NotoSansCJK faces and looking up characters, beside FreeType
// doing the same on the same bytes (FT_New_Memory_Face, FT_Get_Char_Index).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <random>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

const Bytes& CJK() {
  static const Bytes b = testing::ReadFile(testing::NotoSansCJKRegular());
  return b;
}

const Bytes& DejaVu() {
  static const Bytes b = testing::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return b;
}

// 10^6 code points: three quarters drawn from the font's own mapped range,
// the rest anywhere in Unicode.
const std::vector<int32_t>& Codes() {
  static const std::vector<int32_t> codes = [] {
    std::mt19937 rng(1);
    std::vector<int32_t> v(1000000);
    for (auto& c : v) c = rng() % 4 ? static_cast<int32_t>(0x20 + rng() % 0x9FA0) : static_cast<int32_t>(rng() % 0x110000);
    return v;
  }();
  return codes;
}

void BM_ParseSFNT_CJKFaces(benchmark::State& state) {
  const Bytes& file = CJK();
  if (file.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  for (auto _ : state) {
    for (int64_t face = 0; face < 10; ++face) {
      auto tables = FileTables(file, face);
      auto f = ParseSFNTTables(*tables);
      benchmark::DoNotOptimize(f);
    }
  }
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_ParseSFNT_CJKFaces)->Unit(benchmark::kMillisecond);

void BM_FreeType_OpenCJKFaces(benchmark::State& state) {
  const Bytes& file = CJK();
  if (file.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  for (auto _ : state) {
    for (FT_Long face = 0; face < 10; ++face) {
      FT_Face f;
      FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), face, &f);
      benchmark::DoNotOptimize(f);
      FT_Done_Face(f);
    }
  }
  FT_Done_FreeType(lib);
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_FreeType_OpenCJKFaces)->Unit(benchmark::kMillisecond);

void GlyphIndexBench(benchmark::State& state, const Bytes& file) {
  if (file.empty()) return state.SkipWithError("font missing");
  auto f = ParseSFNT(file);
  const auto& codes = Codes();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t c : codes) sum += f.value()->GlyphIndex(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}

void FreeTypeCharIndexBench(benchmark::State& state, const Bytes& file) {
  if (file.empty()) return state.SkipWithError("font missing");
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Memory_Face(lib, file.data(), static_cast<FT_Long>(file.size()), 0, &face);
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  const auto& codes = Codes();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t c : codes) sum += FT_Get_Char_Index(face, static_cast<FT_ULong>(c));
    benchmark::DoNotOptimize(sum);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(codes.size()));
}

void BM_GlyphIndex_CJK_1M(benchmark::State& state) { GlyphIndexBench(state, CJK()); }
void BM_FreeType_GetCharIndex_CJK_1M(benchmark::State& state) { FreeTypeCharIndexBench(state, CJK()); }
void BM_GlyphIndex_DejaVu_1M(benchmark::State& state) { GlyphIndexBench(state, DejaVu()); }
void BM_FreeType_GetCharIndex_DejaVu_1M(benchmark::State& state) { FreeTypeCharIndexBench(state, DejaVu()); }
BENCHMARK(BM_GlyphIndex_CJK_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType_GetCharIndex_CJK_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyphIndex_DejaVu_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeType_GetCharIndex_DejaVu_1M)->Unit(benchmark::kMillisecond);

// Building the reverse cmap of a CJK face and asking it for every glyph.
void BM_ReverseCmap_CJK(benchmark::State& state) {
  const Bytes& file = CJK();
  if (file.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  for (auto _ : state) {
    auto f = ParseSFNT(file);
    size_t n = 0;
    for (uint32_t g = 0; g < f.value()->NumGlyphs(); ++g) n += f.value()->glyphCharacters(static_cast<uint16_t>(g)).size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ReverseCmap_CJK)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
