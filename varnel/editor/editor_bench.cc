// The preparation gate on the bulk of imported content: text and path
// objects. Reports time and heap allocations per object.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "internal/build/heap/heap_counter.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

namespace varnel {
namespace {

// A mix as an importer produces it: paths repeat a few shapes (table rules,
// glyph-like outlines), texts vary in content.
std::vector<GraphicObject> objects(size_t n) {
  std::vector<GraphicObject> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      auto p = makeRef<PathObject>();
      p->Boundary.set("10 20 30 40");
      p->CTM.set("1 0 0 1 0 0");
      p->LineWidth = 0.25;
      p->AbbreviatedData = "M 0 0 L 30 0 L 30 " + std::to_string(i % 64) + " B 1 2 3 4 5 6 C";
      p->FillColor = makeRef<FillColor>();
      p->FillColor->Value = "10 20 30";
      GraphicObject g;
      g.Kind = ObjectKind::Path;
      g.PathObject = p;
      out.push_back(std::move(g));
    } else {
      auto t = makeRef<TextObject>();
      t->Boundary.set("10 20 100 10");
      t->Font = "1";
      t->Size = 3.5;
      t->TextCode.push_back(TextCode{"0", "8", "", "", "", "Invoice line " + std::to_string(i)});
      t->FillColor = makeRef<FillColor>();
      t->FillColor->Value = "0 0 0";
      GraphicObject g;
      g.Kind = ObjectKind::Text;
      g.TextObject = t;
      out.push_back(std::move(g));
    }
  }
  return out;
}

// The text objects draw with DejaVu Sans (fonts-dejavu-core), so that their
// characters are checked against a real character map.
std::string dejaVuSans() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_PrepareObjects(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<GraphicObject> objs = objects(n);
  const std::string program = dejaVuSans();
  if (program.empty()) {
    state.SkipWithError("DejaVuSans.ttf (fonts-dejavu-core) is not installed");
    return;
  }
  uint64_t allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = NewEditor();
    editorResource font;
    font.font = std::make_shared<Font>();
    font.font->ID = "1";
    font.font->FontFile = "Res/font.ttf";
    font.data = program;
    editorInternal::state(*e).resources.push_back(font);
    editorValidation v(e.get());
    state.ResumeTiming();
    const uint64_t before = static_cast<uint64_t>(build::heapAllocations());
    for (size_t i = 0; i < n; ++i) {
      auto prepared = v.prepareObject(std::to_string(i + 1), objs[i]);
      if (!prepared.ok()) state.SkipWithError(prepared.error().Text().c_str());
      benchmark::DoNotOptimize(prepared);
    }
    allocs += static_cast<uint64_t>(build::heapAllocations()) - before;
  }
  const double objectsDone = static_cast<double>(n) * static_cast<double>(state.iterations());
  state.counters["allocs/object"] = static_cast<double>(allocs) / objectsDone;
  state.counters["objects/s"] = benchmark::Counter(objectsDone, benchmark::Counter::kIsRate);
  state.SetItemsProcessed(static_cast<int64_t>(objectsDone));
}
BENCHMARK(BM_PrepareObjects)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
