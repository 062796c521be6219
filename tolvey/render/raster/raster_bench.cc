// Coverage rasteriser throughput: a many-pointed star and a ring of thin
// slivers on a 256 × 256 sample grid (samples per second), and the crossing
// column with its exact fallbacks.
#include <benchmark/benchmark.h>

#include <cmath>

#include "tolvey/render/raster/raster.h"

namespace tolvey {
namespace {

rasterRegion Star(int points, double cx, double cy, double r0, double r1) {
  rasterRegion r;
  r.rule = GeometryFillRule::FillNonZero;
  std::vector<Point> pts;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = M_PI * i / points, rad = (i % 2) ? r0 : r1;
    pts.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
  }
  for (size_t i = 0; i < pts.size(); ++i) r.edges.push_back({pts[i], pts[(i + 1) % pts.size()]});
  return r;
}

void BM_CoverageStar(benchmark::State& state) {
  const rasterRegion star = Star(static_cast<int>(state.range(0)), 128, 128, 40, 127);
  const rasterRegion* list[] = {&star};
  rasterMask m;
  rasterScratch scratch;
  for (auto _ : state) {
    auto err = rasterRegionsCoverageBudget(list, {0, 0}, {256, 256}, 1 << 20, 1 << 20, uint64_t{1} << 40, m,
                                           &scratch);
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(m.Pix.data());
  }
  state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_CoverageStar)->Arg(5)->Arg(64)->Arg(1024);

}  // namespace
}  // namespace tolvey
