// Page scenes per second and allocations per drawing element, on the
// MinBar packages and on path-heavy XPS that gs makes from PDF files,
// beside `mutool draw -F stext` (parse plus text extraction) of the same
// packages in the same run. mutool runs as a process, so its figures
// include its start-up; compare pages per second on the many-page and
// path-heavy packages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "internal/build/heap/heap_counter.h"
#include "tolvey/document/reader.h"
#include "tolvey/package/testing.h"
#include "tolvey/scene/element.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus";

int64_t countElements(const tolvey::ElementRef& e) {
  int64_t n = 1;
  if (const auto* c = tolvey::asCanvas(e.get()))
    for (const auto& child : c->Elements) n += countElements(child);
  return n;
}

// Full page loads as page reading does them, or as the page walk does
// them (`shared`: one brush per distinct colour text).
void sceneLoad(benchmark::State& state, const fs::path& path, bool shared) {
  auto src = tolvey::testing::FileSource(path);
  auto reader = tolvey::Reader::NewReader(platform::Context(), src, src->Size(), nullptr);
  if (!reader.ok()) {
    state.SkipWithError(reader.error().Text().c_str());
    return;
  }
  const int64_t pages = (*reader)->PageCount();
  int64_t elements = 0, allocations = 0;
  for (auto _ : state) {
    elements = 0;
    const int64_t before = build::heapAllocations();
    for (int64_t i = 0; i < pages; ++i) {
      const platform::Context ctx;
      auto page = shared ? (*reader)->readPageHeader(i, ctx) : (*reader)->Page(ctx, i);
      if (page.ok() && shared) {
        if (platform::Error err = (*reader)->readPageSceneContentMode(*page, true, ctx)) page = err;
      }
      if (!page.ok()) {
        state.SkipWithError(page.error().Text().c_str());
        return;
      }
      for (const auto& e : page->Elements) elements += countElements(e);
      benchmark::DoNotOptimize(page);
    }
    allocations = build::heapAllocations() - before;
  }
  state.SetItemsProcessed(state.iterations() * pages);
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["allocs_per_element"] = elements ? static_cast<double>(allocations) / elements : 0;
}

double childCPUSeconds() {
  struct rusage u {};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// mutool's own CPU time (user and system) is reported per run beside the
// wall time, which also holds its start-up and any wait for the machine.
void mutoolStext(benchmark::State& state, const fs::path& path, int64_t pages) {
  const std::string cmd = "mutool draw -q -F stext -o /dev/null '" + path.string() + "' >/dev/null 2>&1";
  const double before = childCPUSeconds();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("mutool failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * pages);
  state.counters["mutool_cpu_ms"] = (childCPUSeconds() - before) * 1000 / static_cast<double>(state.iterations());
}

std::vector<fs::path> packages() {
  std::vector<fs::path> out = tolvey::testing::CorpusPackages("MinBar");
  // Path-heavy pages: gs writes every vector object of these PDFs as a Path.
  const fs::path tmp = fs::temp_directory_path() / "tolvey_scene_bench";
  fs::create_directories(tmp);
  for (const char* name : {"issue6127", "issue6286"}) {
    const fs::path pdf = kCorpus / "pdf/pdfjs" / (std::string(name) + ".pdf");
    const fs::path made = tmp / (std::string(name) + ".xps");
    if (!fs::exists(pdf)) continue;
    if (!fs::exists(made)) {
      const std::string cmd = "gs -q -dBATCH -dNOPAUSE -sDEVICE=xpswrite -o '" + made.string() + "' '" + pdf.string() +
                              "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) continue;
    }
    out.push_back(made);
  }
  return out;
}

bool registerAll() {
  const bool mutool = std::system("mutool -v >/dev/null 2>&1") == 0;
  for (const fs::path& p : packages()) {
    const std::string name = p.parent_path().filename().string() + "/" + p.filename().string();
    benchmark::RegisterBenchmark(("SceneLoad/" + name).c_str(), [p](benchmark::State& s) { sceneLoad(s, p, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("SceneLoadShared/" + name).c_str(),
                                 [p](benchmark::State& s) { sceneLoad(s, p, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!mutool) continue;
    auto src = tolvey::testing::FileSource(p);
    auto reader = tolvey::Reader::NewReader(platform::Context(), src, src->Size(), nullptr);
    const int64_t pages = reader.ok() ? (*reader)->PageCount() : 0;
    benchmark::RegisterBenchmark(("MutoolStext/" + name).c_str(),
                                 [p, pages](benchmark::State& s) { mutoolStext(s, p, pages); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}

const bool registered = registerAll();

}  // namespace
