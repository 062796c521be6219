// The XPS import of a path-heavy job at 1, 2 and 4 workers, beside
// `mutool convert` of the same XPS in the same run.
//
// The job is the 14-page tracemonkey paper turned into XPS by Ghostscript's
// xpswrite device at start-up (skipped when gs or the PDF is missing). Each
// iteration imports the whole package and saves the OFD to nowhere: pages per
// second (with the import's own rate beside it), heap allocations per page
// and the heap peak of one run. The
// reference runs `mutool convert -o out.pdf` on the same XPS as a subprocess.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "internal/build/heap/heap_counter.h"
#include "internal/platform/io.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/optimize.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/xpsimport_testing.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

const char* kPDF = VARNEL_SOURCE_DIR "/../shared/corpus/pdf/pdfjs/tracemonkey.pdf";

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

fs::path scratchDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("xpsimport_bench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The XPS made once per process; empty when it cannot be made.
const std::string& tracemonkeyXPS() {
  static const std::string path = []() -> std::string {
    if (!fs::exists(kPDF) || !have("gs")) return "";
    const fs::path out = scratchDir() / "tracemonkey.xps";
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=xpswrite -o " + out.string() + " " + kPDF +
                            " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(out)) return "";
    return out.string();
  }();
  return path;
}

std::shared_ptr<Input> inputOf(const std::string& bytes) {
  struct view : platform::ReaderAt {
    const std::string* d;
    platform::Result<size_t> ReadAt(std::span<uint8_t> b, int64_t off) const override {
      return platform::BytesReader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(d->data()), d->size()))
          .ReadAt(b, off);
    }
    int64_t Size() const override { return static_cast<int64_t>(d->size()); }
  };
  auto v = std::make_shared<view>();
  v->d = &bytes;
  return std::make_shared<Input>(v, v->Size());
}

void BM_XPSImportTracemonkey(benchmark::State& state) {
  const std::string& path = tracemonkeyXPS();
  if (path.empty()) {
    state.SkipWithError("gs or tracemonkey.pdf missing");
    return;
  }
  const std::string bytes = xpsimporttesting::readFile(path);
  const platform::Context ctx = contextWithWorkers(state.range(0));
  int64_t pages = 0, allocs = 0, peak = 0;
  double importSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int64_t base = build::heapLiveBytes();
    const int64_t allocBase = build::heapAllocations();
    build::resetHeapPeak();
    bool selected = false;
    ImportReport report;
    auto ed = importXPSForConvert(ctx, inputOf(bytes), {}, "", ImportOptions{}, &selected, &report);
    if (!ed.ok()) {
      state.SkipWithError(ed.error().Text().c_str());
      return;
    }
    importSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    platform::DiscardWriter out;
    auto n = WriteToWithOptions(**ed, ctx, &out, {});
    closeEditor(ed->get()).Ignore();  // only the time matters here
    if (!n.ok()) {
      state.SkipWithError(n.error().Text().c_str());
      return;
    }
    pages += report.Pages;
    allocs += build::heapAllocations() - allocBase;
    peak = std::max(peak, build::heapPeakBytes() - base);
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  // The import's own share of the time; the rest is the save.
  state.counters["import_pages/s"] = importSeconds > 0 ? static_cast<double>(pages) / importSeconds : 0;
  state.counters["allocs/page"] = pages ? static_cast<double>(allocs) / static_cast<double>(pages) : 0;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_XPSImportTracemonkey)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reference: mutool's own XPS interpreter writing a PDF of the same job.
void BM_MutoolConvertTracemonkey(benchmark::State& state) {
  const std::string& path = tracemonkeyXPS();
  if (path.empty() || !have("mutool")) {
    state.SkipWithError("gs, mutool or tracemonkey.pdf missing");
    return;
  }
  // The page count as the import sees it, outside the timing.
  const std::string bytes = xpsimporttesting::readFile(path);
  bool selected = false;
  ImportReport report;
  auto ed = importXPSForConvert(contextWithWorkers(1), inputOf(bytes), {}, "", ImportOptions{}, &selected, &report);
  if (!ed.ok()) {
    state.SkipWithError(ed.error().Text().c_str());
    return;
  }
  closeEditor(ed->get()).Ignore();  // only its page count was wanted
  const std::string out = (scratchDir() / "mutool.pdf").string();
  const std::string cmd = "mutool convert -o " + out + " " + path + " >/dev/null 2>&1";
  int64_t pages = 0;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("mutool convert failed");
      return;
    }
    pages += report.Pages;
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MutoolConvertTracemonkey)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace varnel
