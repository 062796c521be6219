// The cost of colour parsing and resolution: an uncached resolution (profile
// read, parsed and prepared per call, as without a resolver), a resolution
// with a cached transform, and a repeated colour answered from the memo.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "tolvey/color/resolve.h"
#include "tolvey/color/testing/memory_source.h"
#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey {
namespace {

const char kProfile[] = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

testing::MemoryColorSource* source() {
  static testing::MemoryColorSource* s = [] {
    auto* src = new testing::MemoryColorSource();
    src->AddPart("/p.icc", "application/vnd.ms-color.iccprofile", testing::ReadFile(kProfile));
    return src;
  }();
  return s;
}

Color cmyk(double c, double m, double y, double k) {
  Color col;
  col.Space = ColorSpace::kContextColor;
  col.Alpha = 1;
  col.Components = {c, m, y, k};
  col.ProfileURI = "/p.icc";
  return col;
}

void BM_ParseColor(benchmark::State& state) {
  const char* texts[] = {"#FF8000", "#80FF8000", "sc#1,0.5,0.25", "ContextColor /Resources/p.icc 1,0.5,0.25,0,0.1"};
  for (auto _ : state) {
    for (const char* t : texts) benchmark::DoNotOptimize(ParseColor(t));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);
}

void BM_ResolveUncached(benchmark::State& state) {
  if (!std::filesystem::exists(kProfile)) return state.SkipWithError("profile not installed");
  const Color c = cmyk(0.2, 0.4, 0.6, 0.1);
  for (auto _ : state) {
    auto r = resolveColorWithCache(nullptr, source(), "/page", nullptr, nullptr, c);
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ResolveCachedTransform(benchmark::State& state) {
  if (!std::filesystem::exists(kProfile)) return state.SkipWithError("profile not installed");
  ColorResolver resolver(source(), nullptr);
  uint64_t n = 0;
  for (auto _ : state) {
    const double k = double(n++ % 1000003) / 1000003;  // a new colour each time
    auto r = resolver.ResolveColor(nullptr, "/page", nullptr, cmyk(0.2, 0.4, 0.6, k));
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ResolveRepeatedColour(benchmark::State& state) {
  if (!std::filesystem::exists(kProfile)) return state.SkipWithError("profile not installed");
  ColorResolver resolver(source(), nullptr);
  const Color colors[3] = {cmyk(1, 0, 0, 0), cmyk(0, 1, 0, 0), cmyk(0.5, 0.5, 0.5, 0.5)};
  uint64_t n = 0;
  for (auto _ : state) {
    auto r = resolver.ResolveColor(nullptr, "/page", nullptr, colors[n++ % 3]);
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_ParseColor);
BENCHMARK(BM_ResolveUncached);
BENCHMARK(BM_ResolveCachedTransform);
BENCHMARK(BM_ResolveRepeatedColour);

}  // namespace
}  // namespace tolvey
