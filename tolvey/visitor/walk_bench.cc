// Walk events per second on the MinBar pages and on path-heavy pages that
// Ghostscript writes as XPS, with 1 and 8 threads walking one reader, and
// MuPDF interpreting the same files (`mutool draw -F trace`) as the peer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "tolvey/visitor/testing/walk_testing.h"
#include "tolvey/visitor/walk.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvey;

const fs::path kMinBar = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps" / "SampleOpenXPS" /
                         "QualityLogicMinBar_oxps";

// Two pages of 3,000 filled and stroked paths each, written by gs.
fs::path pathHeavyFile() {
  static const fs::path file = [] {
    const fs::path dir = fs::temp_directory_path() / ("walk_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path ps = dir / "paths.ps", xps = dir / "paths.xps";
    std::ofstream(ps) << "%!PS\n"
                         "1 1 2 { /p exch def 0 1 2999 { /i exch def\n"
                         "  i 7 mul p mul 590 mod 10 add i 13 mul 770 mod 10 add moveto\n"
                         "  i 3 mod 1 add 10 mul 0 rlineto 0 i 5 mod 1 add 8 mul rlineto -5 -3 rlineto closepath\n"
                         "  i 3 mod 0.3 mul i 7 mod 0.1 mul 0.5 setrgbcolor\n"
                         "  i 2 mod 0 eq { fill } { 0.5 setlinewidth stroke } ifelse\n"
                         "} for showpage } for\n";
    const std::string cmd = "gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -sOutputFile='" + xps.string() + "' '" +
                            ps.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return fs::path();
    return xps;
  }();
  return file;
}

fs::path fileFor(int id) {
  static const char* names[] = {"mb01.oxps", "mb02.oxps", "mb04.oxps", "mb06.oxps",
                                "mb07.oxps", "mb08.oxps", "mb09.oxps"};
  if (id < 7) return kMinBar / names[id];
  return pathHeavyFile();
}

std::string label(int id) { return id < 7 ? fileFor(id).filename().string() : "gs-paths"; }

// One reader per file, shared by every thread of a benchmark.
Reader* readerFor(int id) {
  static std::mutex mu;
  static std::map<int, std::unique_ptr<Reader>> readers;
  std::lock_guard<std::mutex> lock(mu);
  auto& r = readers[id];
  if (!r) {
    const fs::path f = fileFor(id);
    if (f.empty() || !fs::exists(f)) return nullptr;
    auto opened = walk_testing::OpenFile(f.string(), false);
    if (!opened.ok()) return nullptr;
    r = std::move(*opened);
  }
  return r.get();
}

void BM_Walk(benchmark::State& state) {
  const int id = int(state.range(0));
  Reader* reader = readerFor(id);
  if (!reader) {
    state.SkipWithError("file missing (corpus or gs)");
    return;
  }
  state.SetLabel(label(id));
  int64_t events = 0, pages = 0;
  SceneVisitor v;
  v.EnterGroup = [&](const platform::Context&, const WalkGroupEvent&) { return ++events, platform::Error(); };
  v.LeaveGroup = [&](const platform::Context&, const WalkGroupEvent&) { return ++events, platform::Error(); };
  v.Path = [&](const platform::Context&, const WalkPathEvent&) { return ++events, platform::Error(); };
  v.Image = [&](const platform::Context&, const WalkImageEvent&) { return ++events, platform::Error(); };
  v.Glyphs = [&](const platform::Context&, const WalkGlyphsEvent&) { return ++events, platform::Error(); };
  WalkOptions o;
  o.ExpandVisualBrush = true;
  o.IncludeInvisible = true;
  for (auto _ : state) {
    for (int64_t p = 0; p < reader->PageCount(); ++p) {
      platform::Error e = Walk(*reader, nullptr, p, &v, &o);
      if (e) {
        state.SkipWithError(e.Text().c_str());
        return;
      }
      ++pages;
    }
  }
  state.SetItemsProcessed(events);
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

// The peer: MuPDF interpreting every page of the same file, one process per
// iteration (start-up included).
void BM_MutoolTrace(benchmark::State& state) {
  const int id = int(state.range(0));
  Reader* reader = readerFor(id);
  if (!reader || !fs::exists("/usr/bin/mutool")) {
    state.SkipWithError("file or mutool missing");
    return;
  }
  state.SetLabel(label(id));
  const std::string cmd = "/usr/bin/mutool draw -q -F trace -o /dev/null '" + fileFor(id).string() + "' 2>/dev/null";
  int64_t pages = 0;
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("mutool failed");
      return;
    }
    pages += reader->PageCount();
  }
  state.counters["pages/s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Walk)->DenseRange(0, 7)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutoolTrace)->DenseRange(0, 7)->UseRealTime()->Unit(benchmark::kMillisecond);
