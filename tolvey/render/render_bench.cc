// Rendering a path-heavy page (a letter-size page of 2,000 filled and
// stroked star polygons, some in faded clipped groups) at 96 and 300 dpi
// with 1 and 8 workers, 8 × 8 samples: milliseconds per page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <random>

#include "tolvey/render/renderer.h"

namespace tolvey {
namespace {

BrushRef Solid(const char* text) {
  auto b = std::make_shared<Brush>();
  b->Kind = BrushKind::kSolidColor;
  b->Part = text;
  return b;
}

// The page as FixedPage markup, so that other renderers can draw the same
// content: written when TOLVEY_RENDER_BENCH_FPAGE names a file.
std::string markup;

std::vector<ElementRef> Page() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 816), y(0, 1056), r(4, 40);
  const char* colors[] = {"#FF3366", "#8033CC99", "#2040A0", "#C0FFC000"};
  std::vector<ElementRef> page;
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
        s.IsStroked = true;
        f.Segments.push_back(s);
      }
    }
    g->Figures.push_back(f);
    std::string data = "M " + std::to_string(f.StartPoint.X) + "," + std::to_string(f.StartPoint.Y);
    for (const auto& seg : f.Segments) data += " L " + std::to_string(seg.Point.X) + "," + std::to_string(seg.Point.Y);
    data += " Z";
    std::string path = "<Path Data=\"" + data + "\" Fill=\"" + colors[i % 4] + "\"";
    if (i % 3 == 0) path += " Stroke=\"#000000\" StrokeThickness=\"1.5\" StrokeLineJoin=\"Round\"";
    path += "/>";
    markup += (i % 50 == 0) ? "<Canvas Opacity=\"0.7\">" + path + "</Canvas>\n" : path + "\n";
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
  if (const char* out = std::getenv("TOLVEY_RENDER_BENCH_FPAGE")) {
    std::ofstream(out) << "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"816\" "
                          "Height=\"1056\" xml:lang=\"en-US\">\n"
                       << markup << "</FixedPage>\n";
  }
  return page;
}

void BM_PathPage(benchmark::State& state) {
  static const std::vector<ElementRef> page = Page();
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
// With TOLVEY_RENDER_BENCH_PPM set, the page at 96 dpi over white is
// written there as a binary PPM, for comparing with other renderers.
void BM_PathPageImage(benchmark::State& state) {
  const char* out = std::getenv("TOLVEY_RENDER_BENCH_PPM");
  if (!out) {
    state.SkipWithError("TOLVEY_RENDER_BENCH_PPM is not set");
    return;
  }
  static const std::vector<ElementRef> page = Page();
  sceneRenderOptions o;
  o.workers = 8;
  o.background = {1, 1, 1, 1};
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  for (auto _ : state) {
    auto img = renderScene(page, 0, 0, 816, 1056, Matrix::Identity(), o, b);
    if (!img.ok()) {
      state.SkipWithError(img.error().Text().c_str());
      return;
    }
    std::ofstream f(out, std::ios::binary);
    f << "P6\n816 1056\n255\n";
    for (size_t i = 0; i < img->Pix.size(); i += 4) f.write(reinterpret_cast<const char*>(&img->Pix[i]), 3);
  }
}
BENCHMARK(BM_PathPageImage)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PathPage)->Args({96, 1})->Args({96, 8})->Args({300, 1})->Args({300, 8})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tolvey
