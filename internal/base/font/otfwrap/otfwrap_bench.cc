// The PDF import road of an embedded CFF program on NotoSansCJK's CFF table
// (65,535 glyphs, 18 Font DICTs): sanitising (flattening to one Font DICT),
// normalising and wrapping into OpenType, with the clean-font set emptied
// each time; and the same program met again (a clean-set hit).
#include <benchmark/benchmark.h>

#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

const Bytes& CJKCFF() {
  static const Bytes cff = [] {
    const std::string path = testing::NotoSansCJKRegular();
    if (path.empty()) return Bytes();
    auto tables = FileTables(testing::ReadFile(path), 0);
    return tables.ok() ? TableOf(*tables, "CFF ") : Bytes();
  }();
  return cff;
}

void BM_SanitizeNormalizeWrap_NotoSansCJK(benchmark::State& state) {
  const Bytes& cff = CJKCFF();
  if (cff.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  for (auto _ : state) {
    ResetCFFCleanSetForTesting();
    auto r = WrapCFFToOTF(cff);
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 65535);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cff.size()));
}
BENCHMARK(BM_SanitizeNormalizeWrap_NotoSansCJK)->Unit(benchmark::kMillisecond);

void BM_SanitizeCFF_NotoSansCJK_CleanHit(benchmark::State& state) {
  const Bytes& cff = CJKCFF();
  if (cff.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  auto once = SanitizeCFF(cff);
  if (!once.ok()) return state.SkipWithError(once.error().Text().c_str());
  for (auto _ : state) {
    auto r = SanitizeCFF(*once);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(once->size()));
}
BENCHMARK(BM_SanitizeCFF_NotoSansCJK_CleanHit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
