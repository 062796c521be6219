// Committing importer output: every object registers its style as a draw
// parameter (most of them repeat one registered earlier) and pages of new
// objects go through appendOwnedObjects. Reports time per object; the cost
// must not grow with the number of styles already registered.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

namespace varnel {
namespace {

constexpr size_t kObjectsPerPage = 100;

DrawParam style(size_t i) {
  DrawParam d;
  d.LineWidth = 0.1 + static_cast<double>(i % 100) * 0.05;
  d.Join = i % 3 == 0 ? LineJoin::Round : LineJoin::Miter;
  d.StrokeColor = makeRef<FillColor>();
  d.StrokeColor->Value = std::to_string(i % 256) + " " + std::to_string((i / 256) % 256) + " 0";
  return d;
}

GraphicObject rule(size_t i, std::string drawParam) {
  auto p = makeRef<PathObject>();
  p->Boundary.set("10 20 180 1");
  p->AbbreviatedData = "M 0 0 L 180 " + std::to_string(i % 8);
  p->DrawParam = std::move(drawParam);
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = p;
  return g;
}

void BM_AppendStyledObjects(benchmark::State& state) {
  const size_t objects = static_cast<size_t>(state.range(0));
  const size_t styles = static_cast<size_t>(state.range(1));
  std::vector<DrawParam> styleOf;
  styleOf.reserve(styles);
  for (size_t s = 0; s < styles; ++s) styleOf.push_back(style(s));
  for (auto _ : state) {
    state.PauseTiming();
    auto e = NewEditor();
    const size_t pages = (objects + kObjectsPerPage - 1) / kObjectsPerPage;
    for (size_t p = 0; p < pages; ++p) {
      if (!e->AddPage(210, 297).ok()) state.SkipWithError("page");
    }
    editorValidation v(e.get());
    const platform::Context ctx = platform::Context::Background();
    state.ResumeTiming();
    std::vector<GraphicObject> batch;
    batch.reserve(kObjectsPerPage);
    for (size_t i = 0; i < objects; ++i) {
      // Styles recur in a scattered order, as a document's do.
      auto id = e->addEditorDrawParam(styleOf[(i * 7919) % styles]);
      if (!id.ok()) {
        state.SkipWithError(id.error().Text().c_str());
        break;
      }
      batch.push_back(rule(i, std::move(id).value()));
      if (batch.size() == kObjectsPerPage || i + 1 == objects) {
        if (platform::Error err = appendOwnedObjects(v, ctx, static_cast<int64_t>(i / kObjectsPerPage), batch)) {
          state.SkipWithError(err.Text().c_str());
          break;
        }
        batch.clear();
      }
    }
    state.PauseTiming();
    if (editorInternal::state(*e).resources.size() != styles) state.SkipWithError("styles were not deduplicated");
    e.reset();
    state.ResumeTiming();
  }
  const double done = static_cast<double>(objects) * static_cast<double>(state.iterations());
  state.counters["time/object"] =
      benchmark::Counter(done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);  // seconds per object
  state.SetItemsProcessed(static_cast<int64_t>(done));
}
BENCHMARK(BM_AppendStyledObjects)
    ->Args({100000, 1000})
    ->Args({100000, 10000})
    ->Args({10000, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
