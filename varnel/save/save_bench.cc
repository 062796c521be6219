// Saving a generated 200-page document (text, paths and 50 images) as a
// print job does (the front door, Mode 0), at 1, 2 and 8 workers: package
// throughput in MB/s of part bytes and the peak of heap memory in use during
// one save.
//
// Comparison with Info-ZIP on the same parts:
//   VARNEL_SAVE_BENCH_DUMP=/tmp/savebench ./varnel_save_bench --benchmark_filter=Dump
//   cd /tmp/savebench && rm -f /tmp/savebench.zip && time zip -6 -q -r /tmp/savebench.zip .
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "internal/build/heap/heap_counter.h"
#include "varnel/save/optimize.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/save.h"
#include "varnel/save/save_testing.h"


namespace varnel {
namespace {

std::unique_ptr<Editor> benchDocument() {
  std::unique_ptr<Editor> e = savetesting::largeDocument(200, 50, 40);
  // Text drawn with a font the reader's system supplies: objects placed as
  // an importer hands them over, with a declared font resource.
  editorResource font;
  font.font = std::make_shared<Font>();
  font.font->ID = *e->nextID();
  font.font->FontName = "SimSun";
  e->resources.push_back(font);
  for (size_t p = 0; p < e->pages.size(); ++p) {
    Layer& l = e->pages[p].Content.Layer.front();
    for (int line = 0; line < 45; ++line) {
      auto t = makeRef<TextObject>();
      t->ID = *e->nextID();
      t->Font = font.font->ID;
      t->Size = 3.175;
      t->Boundary = "20 " + std::to_string(20 + line * 5) + " 170 5";
      TextCode c;
      c.X = "0";
      c.Y = "4.2";
      c.DeltaX = "g 39 3.175";
      c.Value = "Page " + std::to_string(p) + " line " + std::to_string(line) + ": quarterly figures, totals";
      t->TextCode = PooledList<TextCode>({c});
      GraphicObject g;
      g.Type = "TextObject";
      g.TextObject = t;
      l.Objects.push_back(std::move(g));
    }
    fillTypedObjects(l.Objects, &l.TextObject, &l.PathObject, &l.ImageObject, &l.CompositeObject);
  }
  return e;
}

Editor& document() {
  static std::unique_ptr<Editor> e = benchDocument();
  return *e;
}

int64_t partBytes() {
  static const int64_t n = [] {
    int64_t total = 0;
    memoryBuffer out;
    if (!WriteTo(document(), &out).ok()) std::abort();  // a broken fixture measures nothing
    for (const savetesting::entry& x : savetesting::readPackage(out.bytes)) total += static_cast<int64_t>(x.data.size());
    return total;
  }();
  return n;
}

void BM_SaveDocument(benchmark::State& state) {
  Editor& e = document();
  const int64_t bytes = partBytes();
  const platform::Context ctx = contextWithWorkers(state.range(0));
  int64_t outBytes = 0;
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = build::heapLiveBytes();
    build::resetHeapPeak();
    platform::DiscardWriter out;
    platform::Result<int64_t> n = WriteToWithOptions(e, ctx, &out, {});
    if (!n.ok()) state.SkipWithError(n.error().Text().c_str());
    outBytes = out.n;
    peak = std::max(peak, build::heapPeakBytes() - base);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["ratio"] = static_cast<double>(outBytes) / static_cast<double>(bytes);
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["part_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_SaveDocument)->Arg(1)->Arg(2)->Arg(8)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes the parts of the saved package as files for the Info-ZIP comparison.
void BM_Dump(benchmark::State& state) {
  const char* dir = std::getenv("VARNEL_SAVE_BENCH_DUMP");
  for (auto _ : state) {
    if (dir == nullptr || *dir == 0) {
      state.SkipWithError("set VARNEL_SAVE_BENCH_DUMP to a folder");
      break;
    }
    memoryBuffer out;
    if (auto n = WriteTo(document(), &out); !n.ok()) {
      state.SkipWithError(n.error().Text().c_str());
      break;
    }
    for (const savetesting::entry& x : savetesting::readPackage(out.bytes)) {
      const std::filesystem::path p = std::filesystem::path(dir) / x.name;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << x.data;
    }
  }
}
BENCHMARK(BM_Dump)->Iterations(1);

}  // namespace
}  // namespace varnel
