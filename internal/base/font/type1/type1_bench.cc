// Type 1 programs to CFF (parsing, decryption, glyph conversion, writing)
// over the URW base35 fonts, in glyphs per second.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type1/type1.h"

namespace font {
namespace {

const std::vector<Bytes>& URW() {
  static const std::vector<Bytes> fonts = [] {
    std::vector<Bytes> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/fonts/X11/Type1", ec)) {
      if (e.path().extension() == ".pfb") out.push_back(testing::ReadFile(e.path().string()));
    }
    return out;
  }();
  return fonts;
}

void BM_Type1ToCFF_URWBase35(benchmark::State& state) {
  const auto& fonts = URW();
  if (fonts.empty()) return state.SkipWithError("fonts-urw-base35 missing");
  int64_t glyphs = 0;
  for (auto _ : state) {
    for (const Bytes& f : fonts) {
      auto p = ParseType1Program(f.span());
      auto cff = p->ToCFF("F");
      benchmark::DoNotOptimize(cff);
      glyphs += static_cast<int64_t>(p->glyphs.size());
    }
  }
  state.SetItemsProcessed(glyphs);
}
BENCHMARK(BM_Type1ToCFF_URWBase35)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
