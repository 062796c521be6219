// Subsetting the CFF table of NotoSansCJK (face 0, 65535 glyphs) to 50, 500
// and 5000 glyphs, beside hb-subset --gids on the same face. In process:
// subsetCFFCharstrings (numbers kept) and compactCFFDirect (renumbered, as
// --gids does). As processes, for time and peak memory (ru_maxrss): our
// helper (file to file) and hb-subset, on the whole font and with the layout
// tables dropped (hb-subset writes every table; ours only the CFF side).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/cffsubset/subset.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

const Bytes& CJKCFF() {
  static const Bytes cff = [] {
    const std::string path = testing::NotoSansCJKRegular();
    if (path.empty()) return Bytes();
    return FileTables(testing::ReadFile(path), 0).value().at("CFF ");
  }();
  return cff;
}

KeepSet Keep(int64_t n) {
  KeepSet keep;
  for (int64_t i = 1; i <= n; ++i) keep[static_cast<uint16_t>(i * 65534 / n)] = true;
  return keep;
}

std::string GlyphList(int64_t n) {
  std::string s;
  for (const auto& [g, k] : Keep(n)) s += (s.empty() ? "" : ",") + std::to_string(g);
  return s;
}

void BM_SubsetCFFCharstrings(benchmark::State& state) {
  if (CJKCFF().empty()) return state.SkipWithError("fonts-noto-cjk missing");
  for (auto _ : state) {
    KeepSet keep = Keep(state.range(0));
    auto r = subsetCFFCharstrings(CJKCFF(), keep);
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SubsetCFFCharstrings)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_CompactCFFDirect(benchmark::State& state) {
  if (CJKCFF().empty()) return state.SkipWithError("fonts-noto-cjk missing");
  for (auto _ : state) {
    KeepSet keep = Keep(state.range(0));
    auto r = compactCFFDirect(CJKCFF(), 0, keep);
    if (!r.ok()) return state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_CompactCFFDirect)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// Runs a command line as a process: wall time (manual) and its peak RSS.
void Process(benchmark::State& state, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  long peak = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("the process failed");
    peak = std::max(peak, usage.ru_maxrss);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
}

void BM_Process_Ours_Compact(benchmark::State& state) {
  const std::string font = testing::NotoSansCJKRegular();
  if (font.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  testing::TempDir dir;
  Process(state, {VARNEL_CFFSUBSET_CLI, font, "0", GlyphList(state.range(0)), dir.File("out"), "compact"});
}

void BM_Process_Ours_KeepNumbers(benchmark::State& state) {
  const std::string font = testing::NotoSansCJKRegular();
  if (font.empty()) return state.SkipWithError("fonts-noto-cjk missing");
  testing::TempDir dir;
  Process(state, {VARNEL_CFFSUBSET_CLI, font, "0", GlyphList(state.range(0)), dir.File("out"), "subset"});
}

void HbSubset(benchmark::State& state, bool dropLayout) {
  const std::string font = testing::NotoSansCJKRegular();
  if (font.empty() || !testing::HaveTool("hb-subset")) return state.SkipWithError("fonts-noto-cjk or hb-subset missing");
  testing::TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/hb-subset", "--face-index=0", "--gids=" + GlyphList(state.range(0)),
                                   "--output-file=" + dir.File("out"), font};
  if (dropLayout) argv.insert(argv.begin() + 1, "--drop-tables+=GSUB,GPOS,GDEF,BASE,VORG,vhea,vmtx");
  Process(state, argv);
}
void BM_Process_HbSubset_Gids(benchmark::State& state) { HbSubset(state, false); }
void BM_Process_HbSubset_Gids_NoLayout(benchmark::State& state) { HbSubset(state, true); }

BENCHMARK(BM_Process_Ours_Compact)->Arg(50)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Process_Ours_KeepNumbers)->Arg(50)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Process_HbSubset_Gids)->Arg(50)->Arg(500)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Process_HbSubset_Gids_NoLayout)
    ->Arg(50)
    ->Arg(500)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
