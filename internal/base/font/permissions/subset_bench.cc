// The OFD source subset of NotoSansCJK (face 0) and DejaVu Sans for 50, 500
// and 5000 characters, beside hb-subset --retain-gids for the same
// characters. In process: one subset of an already parsed font, and the same
// from 8 threads sharing one parsed font (nothing they share may serialise
// them), beside a CPU-bound control for the parallelism the machine offers. As processes, for time and peak memory
// (ru_maxrss, taken by a small helper process so that the benchmark's own
// loaded fonts do not count): our helper (parse and subset, file to file)
// and hb-subset.
// Every run reports the subset's size. DejaVu maps fewer than 5000
// characters; it then gets all of them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/base/font/permissions/embedding.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

struct Source {
  std::string path;
  Bytes data;  // face 0 alone
  std::shared_ptr<SFNT> font;
  std::vector<int32_t> mapped;  // every character the font maps, ascending
};

Source Load(const std::string& path) {
  Source s;
  s.path = path;
  if (path.empty() || !testing::FileExists(path)) return s;
  auto face = ExtractCollectionFont(testing::ReadFile(path), 0);
  if (!face.ok()) return s;
  s.data = Bytes(std::move(*face));
  auto parsed = ParseSFNT(s.data);
  if (!parsed.ok()) return s;
  s.font = *parsed;
  for (int32_t c = 0x20; c <= 0x3FFFF; ++c) {
    if (s.font->GlyphIndex(c) != 0) s.mapped.push_back(c);
  }
  return s;
}

const Source& Font(int which) {
  static const std::array<Source, 2> sources = {Load(testing::NotoSansCJKRegular()),
                                                Load("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")};
  return sources[static_cast<size_t>(which)];
}

// n characters spread evenly over the font's mapped ones.
sourceSubsetRequest Request(const Source& s, int64_t n) {
  sourceSubsetRequest r;
  const size_t count = std::min<size_t>(static_cast<size_t>(n), s.mapped.size());
  for (size_t i = 0; i < count; ++i) r.characters.insert(s.mapped[i * s.mapped.size() / count]);
  return r;
}

const char* Name(int which) { return which == 0 ? "NotoSansCJK" : "DejaVuSans"; }

void BM_SourceSubset(benchmark::State& state) {
  const Source& s = Font(static_cast<int>(state.range(0)));
  if (s.font == nullptr) return state.SkipWithError("font missing");
  const sourceSubsetRequest request = Request(s, state.range(1));
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out = SubsetSourceSFNTParsed(s.font.get(), &request, s.data.size());
    if (out.empty()) return state.SkipWithError("subset refused");
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(Name(static_cast<int>(state.range(0))));
  state.counters["chars"] = static_cast<double>(request.characters.size());
  state.counters["size_KiB"] = static_cast<double>(size) / 1024;
  state.counters["source_KiB"] = static_cast<double>(s.data.size()) / 1024;
}

// Voluntary context switches of the calling thread: a thread that waits for
// a lock (or for the kernel's memory map lock) gives up its processor.
long VoluntarySwitches() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// Every thread subsets from the same parsed font. Waits per subset show
// whether threads serialise; on a machine busy with other work, throughput
// is bounded by the processors left, which BM_CPUBoundControl shows.
void BM_SourceSubsetShared(benchmark::State& state) {
  const Source& s = Font(static_cast<int>(state.range(0)));
  if (s.font == nullptr) return state.SkipWithError("font missing");
  const sourceSubsetRequest request = Request(s, state.range(1));
  // Counted inside the loop only: the framework's start and stop barriers
  // are waits of their own.
  long before = -1, after = 0;
  for (auto _ : state) {
    if (before < 0) before = VoluntarySwitches();
    std::vector<uint8_t> out = SubsetSourceSFNTParsed(s.font.get(), &request, s.data.size());
    if (out.empty()) return state.SkipWithError("subset refused");
    benchmark::DoNotOptimize(out);
    after = VoluntarySwitches();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["waits_per_subset"] = benchmark::Counter(
      static_cast<double>(after - before) / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
  state.SetLabel(Name(static_cast<int>(state.range(0))));
}

// The same number of threads doing pure arithmetic: the parallel throughput
// the machine offers in this run.
void BM_CPUBoundControl(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t x = 1;
    for (int i = 0; i < 20000000; ++i) x = x * 6364136223846793005u + 1;
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t font : {0, 1}) {
    for (int64_t n : {50, 500, 5000}) b->Args({font, n});
  }
}
BENCHMARK(BM_SourceSubset)->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceSubsetShared)->Args({0, 500})->Args({1, 500})->Threads(1)->Threads(8)->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CPUBoundControl)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs a command line as a process through the measuring helper: wall time
// (manual), its peak RSS and the size of the file it wrote.
void Process(benchmark::State& state, const std::vector<std::string>& command, const std::string& out) {
  testing::TempDir dir;
  const std::string rss = dir.File("rss");
  std::vector<std::string> argv = {VARNEL_SUBSET_CLI, "--measure", rss};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  long peak = 0;
  double cpu = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("the process failed");
    const std::string measured(testing::ReadFile(rss).AsString());
    char* end = nullptr;
    peak = std::max(peak, std::strtol(measured.c_str(), &end, 10));
    cpu += std::strtod(end, nullptr);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  state.counters["size_KiB"] = static_cast<double>(testing::ReadFile(out).size()) / 1024;
}

// The characters as a file of hexadecimal code points.
std::string UnicodesFile(const testing::TempDir& dir, const sourceSubsetRequest& r) {
  std::string list;
  char buf[16];
  for (int32_t c : r.characters) {
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(c));
    list += (list.empty() ? "" : ",") + std::string(buf);
  }
  const std::string path = dir.File("unicodes");
  testing::WriteFile(path, {reinterpret_cast<const uint8_t*>(list.data()), list.size()});
  return path;
}

void BM_Process_Ours(benchmark::State& state) {
  const Source& s = Font(static_cast<int>(state.range(0)));
  if (s.font == nullptr) return state.SkipWithError("font missing");
  testing::TempDir dir;
  const std::string unicodes = UnicodesFile(dir, Request(s, state.range(1)));
  state.SetLabel(Name(static_cast<int>(state.range(0))));
  Process(state, {VARNEL_SUBSET_CLI, s.path, "0", unicodes, dir.File("out")}, dir.File("out"));
}

void BM_Process_HbSubset_RetainGids(benchmark::State& state) {
  const Source& s = Font(static_cast<int>(state.range(0)));
  if (s.font == nullptr || !testing::HaveTool("hb-subset")) return state.SkipWithError("font or hb-subset missing");
  testing::TempDir dir;
  const std::string unicodes = UnicodesFile(dir, Request(s, state.range(1)));
  state.SetLabel(Name(static_cast<int>(state.range(0))));
  Process(state,
          {"/usr/bin/hb-subset", "--retain-gids", "--face-index=0", "--unicodes-file=" + unicodes,
           "--output-file=" + dir.File("out"), s.path},
          dir.File("out"));
}

BENCHMARK(BM_Process_Ours)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Process_HbSubset_RetainGids)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace font
