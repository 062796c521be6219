// Cost of cache hits and stores under contention. Values are shared pointers,
// as the document stack stores them (decoded pages, fonts, surfaces).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "varnel/runtime/render_cache.h"

namespace varnel {
namespace {

using Cache = renderCache<int64_t, std::shared_ptr<const std::string>>;
constexpr int64_t kKeys = 4096;

std::shared_ptr<Runtime> benchRuntime(int64_t cacheBytes) {
  RuntimeOptions o;
  o.CacheBytes = cacheBytes;
  return NewRuntime(o).value();
}

// A cache holding every key; hits only.
Cache& hitCache() {
  static std::shared_ptr<Cache> c = [] {
    auto cache = newRenderCache<int64_t, std::shared_ptr<const std::string>>(benchRuntime(0), 64 << 20);
    for (int64_t k = 0; k < kKeys; k++) cache->put(k, std::make_shared<const std::string>("value"), 1024);
    return cache;
  }();
  return *c;
}

void BM_CacheHit(benchmark::State& state) {
  Cache& c = hitCache();
  int64_t k = state.thread_index() * 977;
  for (auto _ : state) {
    auto v = c.get(k);
    benchmark::DoNotOptimize(v);
    k = (k + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_CacheLoadHit(benchmark::State& state) {
  Cache& c = hitCache();
  const platform::Context ctx;
  int64_t k = state.thread_index() * 977;
  for (auto _ : state) {
    auto v = c.load(ctx, k, [] { return Cache::Loaded{nullptr, 1, {}}; });
    benchmark::DoNotOptimize(v);
    k = (k + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheLoadHit)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// Stores into a budget that holds a quarter of the keys, so nearly every
// store also evicts: local replacement plus global eviction and registration.
void BM_CacheStore(benchmark::State& state) {
  static std::shared_ptr<Cache> c =
      newRenderCache<int64_t, std::shared_ptr<const std::string>>(benchRuntime(kKeys / 4 * 1024), 64 << 20);
  auto value = std::make_shared<const std::string>("value");
  int64_t k = state.thread_index() * 977;
  for (auto _ : state) {
    c->put(k, value, 1024);
    k = (k + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheStore)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

// Stores spread over two caches of one budget, so eviction often crosses into
// the other cache.
void BM_CacheStoreTwoCaches(benchmark::State& state) {
  static auto rt = benchRuntime(kKeys / 4 * 1024);
  static std::shared_ptr<Cache> a = newRenderCache<int64_t, std::shared_ptr<const std::string>>(rt, 64 << 20);
  static std::shared_ptr<Cache> b = newRenderCache<int64_t, std::shared_ptr<const std::string>>(rt, 64 << 20);
  auto value = std::make_shared<const std::string>("value");
  Cache& c = state.thread_index() % 2 ? *a : *b;
  int64_t k = state.thread_index() * 977;
  for (auto _ : state) {
    c.put(k, value, 1024);
    k = (k + 1) % kKeys;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CacheStoreTwoCaches)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace varnel
