// Whole XPS imports of the MinBar sample, as a print job runs them: Convert
// of each package to OFD bytes in memory, beside `mutool convert -o out.pdf`
// of the same package in the same run.
//
// Counters of BM_MinBarImport: pages/s; allocs/path (heap allocations of one
// conversion over the path objects it made); peak_MiB (the most heap bytes
// held at once during one conversion); png_share (the part of the
// conversion's time that encoding its PNG images again takes: every PNG in
// the output decoded once, then encoded as the raster fallback encodes).
// BM_MutoolConvert reports pages/s and the child's peak resident memory.
//
//   ./varnel_xpsimport_minbar_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "cardel/png/png_encoder.h"
#include "internal/build/heap/heap_counter.h"
#include "internal/platform/image/format.h"
#include "internal/platform/io.h"
#include "internal/platform/zip/zip.h"
#include "varnel/convert/convert.h"
#include "varnel/xpsimport/import.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using platform::Context;

const std::string kCorpus = VARNEL_SOURCE_DIR "/../shared/corpus/xps";

struct sample {
  std::string name;  // "mb01.xps"
  std::string path;
};

std::vector<sample> samples() {
  std::vector<sample> out;
  for (const char* dir : {"/SampleXPS/QualityLogicMinBar", "/SampleOpenXPS/QualityLogicMinBar_oxps"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kCorpus + dir, ec)) {
      const std::string ext = e.path().extension().string();
      if (ext == ".xps" || ext == ".oxps") out.push_back({e.path().filename().string(), e.path().string()});
    }
  }
  std::sort(out.begin(), out.end(), [](const sample& a, const sample& b) { return a.name < b.name; });
  return out;
}

struct converted {
  platform::Error err;
  int pages = 0;
  int paths = 0;
  std::vector<uint8_t> ofd;
};

// One Convert, as a job runs it; with `countPaths`, first an import on its
// own for the path count (its report is not part of Convert's).
converted convertOnce(const std::string& path, bool countPaths = false) {
  converted c;
  auto in = OpenFile(Context(), path);
  if (!in.ok()) {
    c.err = in.error();
    return c;
  }
  if (countPaths) {
    ImportOptions io;
    bool selected = false;
    ImportReport rep;
    auto ed = importXPSForConvert(Context(), *in, {}, "", io, &selected, &rep);
    if (!ed.ok()) {
      c.err = ed.error();
      return c;
    }
    closeEditor(ed->get()).Ignore();  // only the counts were wanted
    c.paths = rep.PathObjects;
  }
  platform::VectorWriter out;
  ConvertOptions o;
  o.OutputFormat = "ofd";
  o.FontMode = 1;
  ConvertReport rep;
  c.err = Convert(Context(), *in, &out, o, &rep);
  c.pages = rep.Pages;
  c.ofd = std::move(out.buf);
  return c;
}

// Seconds to encode again every PNG image of a saved package.
double pngEncodeSeconds(const std::vector<uint8_t>& ofd) {
  platform::BytesReader src(ofd);
  auto zr = platform::zip::Reader::Open(src, static_cast<int64_t>(ofd.size()));
  if (!zr.ok()) return 0;
  double total = 0;
  for (const platform::zip::File& f : zr->Files()) {
    if (f.name.size() < 4 || f.name.substr(f.name.size() - 4) != ".png") continue;
    auto data = f.ReadAll();
    if (!data.ok()) continue;
    platform::BytesReader r(*data);
    auto img = platform::image::DecodePNG(r, {});
    if (!img.ok()) continue;
    const auto t0 = std::chrono::steady_clock::now();
    platform::VectorWriter w;
    cardel::PNGEncodeOptions o;  // as the import's raster fallback encodes
    o.CompressionLevel = 5;
    o.Workers = 1;
    if (cardel::EncodePNGContext(Context(), &w, img->get(), o)) continue;
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  return total;
}

void BM_MinBarImport(benchmark::State& state, const sample& s) {
  converted first = convertOnce(s.path, true);
  if (first.err) {
    state.SkipWithError(("convert: " + first.err.Text()).c_str());
    return;
  }
  int64_t allocs = 0, peak = 0, pages = 0;
  double seconds = 0;
  for (auto _ : state) {
    const int64_t a0 = build::heapAllocations();
    build::resetHeapPeak();
    const int64_t live0 = build::heapLiveBytes();
    const auto t0 = std::chrono::steady_clock::now();
    converted c = convertOnce(s.path);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = std::max(peak, build::heapPeakBytes() - live0);
    allocs += build::heapAllocations() - a0;
    if (c.err) {
      state.SkipWithError(c.err.Text().c_str());
      return;
    }
    pages += c.pages;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["paths"] = first.paths;
  state.counters["allocs/path"] = first.paths > 0 ? static_cast<double>(allocs) / runs / first.paths : 0;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["png_share"] = seconds > 0 ? pngEncodeSeconds(first.ofd) / (seconds / runs) : 0;
}

// Runs `mutool convert -o out.pdf` on the package; returns the child's peak
// resident set in KiB, or -1 when it failed.
long mutoolConvert(const std::string& path, const std::string& pdf) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execlp("mutool", "mutool", "convert", "-o", pdf.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

void BM_MutoolConvert(benchmark::State& state, const sample& s) {
  // The page count is our conversion's, which the printer's tests check
  // against mutool's own.
  const converted c = convertOnce(s.path);
  if (c.err) {
    state.SkipWithError(("convert: " + c.err.Text()).c_str());
    return;
  }
  const int pages = c.pages;
  const std::string pdf = (fs::temp_directory_path() / ("minbar_bench_" + std::to_string(::getpid()) + ".pdf")).string();
  long peak = 0;
  for (auto _ : state) {
    const long kib = mutoolConvert(s.path, pdf);
    if (kib < 0) {
      state.SkipWithError("mutool convert failed (is mupdf-tools installed?)");
      break;
    }
    peak = std::max(peak, kib);
  }
  std::error_code ec;
  fs::remove(pdf, ec);
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
}

const bool registered = [] {
  for (const sample& s : samples()) {
    benchmark::RegisterBenchmark(("BM_MinBarImport/" + s.name).c_str(), BM_MinBarImport, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_MutoolConvert/" + s.name).c_str(), BM_MutoolConvert, s)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace
}  // namespace varnel
