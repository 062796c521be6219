// Sampler inner loops (gradients with 2, 8, 100 and 1,000 stops, linear and
// radial; image bilinear samples with and without the last-value cache;
// visual point sampling against its pre-rasterised tile; work leases
// against per-sample atomics at 1, 2 and 4 workers) and whole MinBar pages
// at 96 and 300 dpi with 1 and 8 workers, beside `mutool draw` and
// `xpstopng` of the same pages timed in the same run (per process, with
// start-up).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tolvey/brush/sampler/gradient.h"
#include "tolvey/brush/sampler/image.h"
#include "tolvey/brush/sampler/testing/page_render.h"
#include "tolvey/brush/sampler/visual.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;
namespace fs = std::filesystem;

Color srgb(double r, double g, double b) {
  Color c;
  c.Space = ColorSpace::kSRGB;
  c.Alpha = 1;
  c.Components = {r, g, b};
  return c;
}

void BM_Gradient(benchmark::State& state) {
  const bool radial = state.range(0) != 0;
  const int stops = static_cast<int>(state.range(1));
  auto b = NewBrush(radial ? BrushKind::kRadialGradient : BrushKind::kLinearGradient);
  b->StartPoint = {0, 0};
  b->EndPoint = {1000, 300};
  b->Center = {500, 500};
  b->GradientOrigin = {450, 520};
  b->RadiusX = 400;
  b->RadiusY = 250;
  b->SpreadMethod = SpreadMethod::kReflect;
  for (int i = 0; i < stops; ++i) {
    b->Stops.push_back({i / double(stops - 1), srgb((i % 7) / 6.0, (i % 3) / 2.0, (i % 5) / 4.0)});
  }
  auto s = *newGradientSampler(b.get(), Matrix{1.2, 0.1, -0.2, 0.9, 3, 4});
  double x = 0, sum = 0;
  for (auto _ : state) {
    auto c = s->sampleRenderColor(renderColorSpace::kSRGB, x, x * 0.7 + 13);
    sum += c->r;
    x = x > 1200 ? 0 : x + 0.37;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Gradient)->ArgsProduct({{0, 1}, {2, 8, 100, 1000}})->ArgNames({"radial", "stops"});

void BM_ImageBilinear(benchmark::State& state) {
  const bool sameCentre = state.range(0) != 0;  // sub-samples of one pixel share a colour position
  auto p = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 512, 512));
  for (size_t i = 0; i < p->Pix.size(); ++i) p->Pix[i] = static_cast<uint8_t>(i * 31);
  auto img = std::make_shared<rasterImage>();
  img->pixels = p;
  auto b = NewBrush(BrushKind::kImage);
  b->Viewbox = {0, 0, 512, 512};
  b->Viewport = {0, 0, 300, 300};
  b->TileMode = TileMode::kFlipXY;
  auto s = *newImageSampler(b.get(), img, renderColorSpace::kSRGB, false, 0, Matrix{1, 0.2, 0, 1, 0, 0}, 0);
  imageSampleCache cache;
  double x = 0, sum = 0;
  for (auto _ : state) {
    const Point sp{x, x * 0.5};
    const Point c = sameCentre ? Point{std::floor(sp.X) + 0.5, std::floor(sp.Y) + 0.5} : sp;
    auto v = s->sampleAtCached(&cache, true, sp, c);
    sum += v->g;
    x = x > 2000 ? 0 : x + 0.125;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageBilinear)->Arg(0)->Arg(1)->ArgNames({"centre"});

// Leases against one shared atomic per charge.
void BM_WorkCharge(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  const bool leases = state.range(1) != 0;
  for (auto _ : state) {
    sceneRenderOptions o;
    sceneRenderer r(o);
    r.concurrent = true;
    r.workAtomicMode = true;
    r.workerCount = static_cast<uint64_t>(workers);
    r.workAtomic = uint64_t{1} << 40;
    std::vector<std::thread> ts;
    for (int w = 0; w < workers; ++w) {
      ts.emplace_back([&] {
        imageSampleCache c;
        for (int i = 0; i < 200000; ++i) {
          platform::Error e = leases ? chargeSample(r, &c, 3) : r.consumeWorkAtomic(3);
          if (e) std::abort();
        }
      });
    }
    for (auto& t : ts) t.join();
  }
  state.SetItemsProcessed(state.iterations() * workers * 200000);
}
BENCHMARK(BM_WorkCharge)->ArgsProduct({{1, 2, 4}, {0, 1}})->ArgNames({"workers", "lease"})->UseRealTime();

const fs::path kMinBar = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleOpenXPS/QualityLogicMinBar_oxps";

void BM_MinBarPage(benchmark::State& state) {
  const std::string names[] = {"mb01", "mb02", "mb04", "mb08"};
  const std::string pkg = (kMinBar / (names[state.range(0)] + ".oxps")).string();
  if (!fs::exists(pkg)) {
    state.SkipWithError("no MinBar corpus");
    return;
  }
  testing::PageRenderOptions o;
  o.dpi = static_cast<double>(state.range(1));
  o.workers = state.range(2);
  for (auto _ : state) {
    auto r = testing::RenderPackagePage(pkg, 0, o);
    if (!r.ok()) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
  }
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_MinBarPage)
    ->ArgsProduct({{0, 1, 2, 3}, {96, 300}, {1, 8}})
    ->ArgNames({"page", "dpi", "workers"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The peers, per process with start-up, in this run.
void BM_Peer(benchmark::State& state) {
  const std::string names[] = {"mb01", "mb02", "mb04", "mb08"};
  const std::string pkg = (kMinBar / (names[state.range(0)] + ".oxps")).string();
  const bool gxps = state.range(2) != 0;
  const std::string cmd = gxps ? "xpstopng -r " + std::to_string(state.range(1)) + " -f 1 -l 1 '" + pkg +
                                     "' /tmp/tolvey_sampler_bench_peer >/dev/null 2>&1"
                               : "mutool draw -q -r " + std::to_string(state.range(1)) +
                                     " -o /tmp/tolvey_sampler_bench_peer.png '" + pkg + "' 1 >/dev/null 2>&1";
  if (!fs::exists(pkg) || std::system((std::string("command -v ") + (gxps ? "xpstopng" : "mutool") + " >/dev/null").c_str()) != 0) {
    state.SkipWithError("no peer or corpus");
    return;
  }
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("peer failed");
      return;
    }
  }
  state.SetLabel(std::string(gxps ? "xpstopng " : "mutool ") + names[state.range(0)]);
}
BENCHMARK(BM_Peer)
    ->ArgsProduct({{0, 1, 2, 3}, {96, 300}, {0, 1}})
    ->ArgNames({"page", "dpi", "xpstopng"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace tolvey
