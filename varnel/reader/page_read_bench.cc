// Reading every page of every corpus package through 1, 2 and 8 forks of
// each package's reader, each fork on its own thread.
//
// BM_PagesSplit: the pages are dealt out to the forks, every page read once
// per iteration from a fresh reader: decode throughput and how it scales
// with threads (the hit ratio counts only parts shared by several pages).
// BM_PagesEveryFork: every fork reads every page, from a fresh reader: the
// first fork to ask decodes a page, the others are served by the shared
// cache (or wait for the decode in flight); the hit ratio shows it.
// BM_PagesWarm: as BM_PagesEveryFork, with the readers and their caches kept
// across iterations: the cost of a cached read.
//
// Counters: pages (reads per second) and hit_ratio (reads served by the
// cache / all reads). Pages of signed documents whose seal pictures cannot
// be extracted yet count as read: their content came through the cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "internal/platform/context.h"
#include "varnel/reader/input.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"

namespace varnel {
namespace {

std::vector<std::string> CorpusPackages() {
  std::vector<std::string> out;
  std::error_code ec;
  const std::filesystem::path root = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/ofd";
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".ofd") out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct openedPackage {
  std::shared_ptr<Input> in;
  std::unique_ptr<Reader> reader;
  int64_t pages = 0;
  std::vector<std::unique_ptr<Reader>> forks;
};

// Every corpus package whose document loads, with `forks` forks each.
std::vector<openedPackage> OpenAll(const std::vector<std::string>& paths, int forks) {
  const platform::Context ctx;
  std::vector<openedPackage> out;
  for (const std::string& p : paths) {
    auto in = OpenFile(ctx, p);
    if (!in.ok()) continue;
    auto r = NewReaderContext(ctx, *in);
    if (!r.ok()) continue;
    auto n = (*r)->PageCount();
    if (!n.ok() || *n == 0) continue;
    openedPackage o;
    o.in = *in;
    o.reader = std::move(r).value();
    o.pages = *n;
    for (int i = 0; i < forks; ++i) o.forks.push_back(std::move(o.reader->Fork(ctx)).value());
    out.push_back(std::move(o));
  }
  return out;
}

void CloseAll(std::vector<openedPackage>& all) {
  for (openedPackage& o : all) {
    for (auto& f : o.forks) platform::CloseAfterReading(*f);
    platform::CloseAfterReading(*o.reader);
    platform::CloseAfterReading(*o.in);
  }
  all.clear();
}

// Runs the reads of one iteration: fork i reads the pages `pick` gives it.
// Returns the number of page reads that yielded content.
template <class Pick>
int64_t ReadAll(std::vector<openedPackage>& all, int forks, Pick pick) {
  const platform::Context ctx;
  std::vector<int64_t> reads(static_cast<size_t>(forks), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < forks; ++i) {
    threads.emplace_back([&, i] {
      for (openedPackage& o : all) {
        Reader& f = *o.forks[static_cast<size_t>(i)];
        for (int64_t k = 0; k < o.pages; ++k) {
          if (!pick(i, k)) continue;
          auto c = f.readPageContentByIndexReadOnly(ctx, k, false);
          if (c.ok() || platform::Is(c.error(), errSealImagesUnsupported())) ++reads[static_cast<size_t>(i)];
          benchmark::DoNotOptimize(c);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int64_t total = 0;
  for (int64_t n : reads) total += n;
  return total;
}

void Report(benchmark::State& state, int64_t reads, const pageContentCache::Stats& s) {
  state.counters["pages"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
  const double all = static_cast<double>(s.hits + s.decodes + s.uncached);
  state.counters["hit_ratio"] = all > 0 ? static_cast<double>(s.hits) / all : 0;
}

pageContentCache::Stats Sum(const std::vector<openedPackage>& all) {
  pageContentCache::Stats out;
  for (const openedPackage& o : all) {
    const auto s = readerInternal::state(*o.reader).pageContents->stats();
    out.hits += s.hits;
    out.decodes += s.decodes;
    out.uncached += s.uncached;
  }
  return out;
}

void Accumulate(pageContentCache::Stats& into, const pageContentCache::Stats& s) {
  into.hits += s.hits;
  into.decodes += s.decodes;
  into.uncached += s.uncached;
}

template <bool kSplit>
void BM_PagesFresh(benchmark::State& state) {
  const auto paths = CorpusPackages();
  if (paths.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const int forks = static_cast<int>(state.range(0));
  int64_t reads = 0;
  pageContentCache::Stats stats;
  for (auto _ : state) {
    state.PauseTiming();
    auto all = OpenAll(paths, forks);
    state.ResumeTiming();
    reads += ReadAll(all, forks, [forks](int i, int64_t k) { return !kSplit || k % forks == i; });
    state.PauseTiming();
    Accumulate(stats, Sum(all));
    CloseAll(all);
    state.ResumeTiming();
  }
  Report(state, reads, stats);
}

void BM_PagesSplit(benchmark::State& state) { BM_PagesFresh<true>(state); }
void BM_PagesEveryFork(benchmark::State& state) { BM_PagesFresh<false>(state); }

void BM_PagesWarm(benchmark::State& state) {
  const auto paths = CorpusPackages();
  if (paths.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const int forks = static_cast<int>(state.range(0));
  auto all = OpenAll(paths, forks);
  auto every = [](int, int64_t) { return true; };
  ReadAll(all, forks, every);  // fills the caches
  const auto before = Sum(all);
  int64_t reads = 0;
  for (auto _ : state) reads += ReadAll(all, forks, every);
  auto after = Sum(all);
  after.hits -= before.hits;
  after.decodes -= before.decodes;
  after.uncached -= before.uncached;
  Report(state, reads, after);
  CloseAll(all);
}

BENCHMARK(BM_PagesSplit)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesEveryFork)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PagesWarm)->Arg(1)->Arg(2)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
