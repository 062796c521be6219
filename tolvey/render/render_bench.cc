// Rendering a path-heavy page (a letter-size page of 2,000 filled and
// stroked star polygons, some in faded clipped groups) at 96 and 300 dpi
// with 1 and 8 workers, 8 × 8 samples: milliseconds per page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "tolvey/render/renderer.h"

namespace tolvey {
namespace {

BrushRef Solid(const char* text) {
  auto b = std::make_shared<Brush>();
  b->Kind = 1;
  b->Part = text;
  return b;
}

std::vector<Element> Page() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 816), y(0, 1056), r(4, 40);
  const char* colors[] = {"#FF3366", "#8033CC99", "#2040A0", "#C0FFC000"};
  std::vector<Element> page;
  for (int i = 0; i < 2000; ++i) {
    auto g = std::make_shared<Geometry>();
    g->FillRule = GeometryFillRule::FillNonZero;
    GeometryFigure f;
    f.IsClosed = f.IsFilled = true;
    const double cx = x(rng), cy = y(rng), ro = r(rng), ri = ro * 0.45;
    for (int k = 0; k < 10; ++k) {
      const double a = M_PI * k / 5, rad = (k % 2) ? ri : ro;
      const Point p{cx + rad * std::cos(a), cy + rad * std::sin(a)};
      if (k == 0) {
        f.StartPoint = p;
      } else {
        GeometrySegment s;
        s.Point = p;
        f.Segments.push_back(s);
      }
    }
    g->Figures.push_back(f);
    auto p = std::make_shared<Path>();
    p->Part = "/bench.fpage";
    p->Data = g;
    p->Fill = Solid(colors[i % 4]);
    if (i % 3 == 0) {
      p->Stroke = Solid("#000000");
      p->StrokeThickness = 1.5;
      p->StrokeStartLineCap = p->StrokeEndLineCap = p->StrokeDashCap = "Flat";
      p->StrokeLineJoin = "Round";
      p->StrokeMiterLimit = 10;
    }
    if (i % 50 == 0) {
      auto c = std::make_shared<Canvas>();
      c->Part = p->Part;
      c->Opacity = 0.7;
      c->Elements.push_back(std::shared_ptr<const Path>(p));
      page.push_back(std::shared_ptr<const Canvas>(c));
    } else {
      page.push_back(std::shared_ptr<const Path>(p));
    }
  }
  return page;
}

void BM_PathPage(benchmark::State& state) {
  static const std::vector<Element> page = Page();
  const double dpi = static_cast<double>(state.range(0));
  sceneRenderOptions o;
  o.workers = state.range(1);
  o.pixels = int64_t{1} << 28;
  o.work = uint64_t{1} << 40;
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  const double s = dpi / 96;
  const int64_t w = static_cast<int64_t>(std::ceil(816 * s)), h = static_cast<int64_t>(std::ceil(1056 * s));
  for (auto _ : state) {
    auto img = renderScene(page, 0, 0, w, h, Matrix{s, 0, 0, s, 0, 0}, o, b);
    if (!img.ok()) state.SkipWithError(img.error().Text().c_str());
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_PathPage)->Args({96, 1})->Args({96, 8})->Args({300, 1})->Args({300, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tolvey
