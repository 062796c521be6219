#include "varnel/runtime/render_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace varnel {

struct renderCacheTestPeer {
  // Callers waiting on the load in flight for the key (0 when none is).
  template <class C, class K>
  static int64_t waiters(C& cache, const K& key) {
    std::lock_guard lk(cache.mu_);
    auto it = cache.loading_.find(key);
    return it == cache.loading_.end() ? 0 : it->second->waiters.load();
  }
  template <class C, class K>
  static bool loading(C& cache, const K& key) {
    std::lock_guard lk(cache.mu_);
    return cache.loading_.count(key) > 0;
  }
};

namespace {

constexpr int64_t MiB = 1 << 20;
using StrCache = renderCache<std::string, std::string>;

std::shared_ptr<Runtime> mustRuntime(int64_t cacheBytes) {
  RuntimeOptions o;
  o.CacheBytes = cacheBytes;
  auto rt = NewRuntime(o);
  EXPECT_TRUE(rt.ok());
  return std::move(rt).value();
}

int64_t limitOf(const std::shared_ptr<Runtime>& rt, int64_t base) {
  return newRenderCache<int, int>(rt, base)->limit();
}

// Polls a condition that another thread will make true; the bound only keeps
// a broken build from hanging the suite.
template <class F>
bool eventually(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A one-shot gate a loader blocks on until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(RenderCacheTest, LimitScalesWithBudget) {
  const int64_t bases[] = {64 * MiB, 32 * MiB, 16 * MiB, 8 * MiB};
  struct Case {
    int64_t cacheBytes;
    int64_t want[4];
  };
  const Case cases[] = {
      {256 * MiB, {67108864, 33554432, 16777216, 8388608}},
      {1024 * MiB, {268435456, 134217728, 67108864, 33554432}},
      {300000000, {75000000, 37500000, 18750000, 9375000}},
      {50000000, {50000000, 33554432, 16777216, 8388608}},
      {4 * MiB, {4 * MiB, 4 * MiB, 4 * MiB, 4 * MiB}},
      {512 * MiB, {128 * MiB, 64 * MiB, 32 * MiB, 16 * MiB}},
      {-1, {0, 0, 0, 0}},  // caching off
      // 0 means the default budget of 256 MiB.
      {0, {67108864, 33554432, 16777216, 8388608}},
  };
  for (const auto& c : cases) {
    auto rt = mustRuntime(c.cacheBytes);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(limitOf(rt, bases[i]), c.want[i])
          << "budget " << c.cacheBytes << " base " << bases[i];
    }
  }
  // A base of 0 or less takes the whole budget; no Runtime keeps the base.
  auto rt = mustRuntime(1000);
  EXPECT_EQ(limitOf(rt, 0), 1000);
  EXPECT_EQ(limitOf(rt, -5), 1000);
  EXPECT_EQ(limitOf(nullptr, 12345), 12345);
  // The largest budget does not overflow.
  auto huge = mustRuntime(std::numeric_limits<int64_t>::max());
  EXPECT_EQ(limitOf(huge, 0), std::numeric_limits<int64_t>::max() - 1);
  // Computed in double precision: (2^63 - 2) / 4 rounds to 2^61.
  EXPECT_EQ(limitOf(huge, 64 * MiB), int64_t{1} << 61);
}

TEST(RenderCacheTest, EvictsLeastRecentlyUsedWithinItself) {
  auto c = newRenderCache<std::string, int>(nullptr, 100);
  c->put("a", 1, 60);
  c->put("b", 2, 30);
  EXPECT_EQ(c->get("a"), std::optional<int>(1));
  c->put("c", 3, 30);
  EXPECT_FALSE(c->get("b").has_value());
  EXPECT_EQ(c->get("a"), std::optional<int>(1));
  EXPECT_EQ(c->get("c"), std::optional<int>(3));
  EXPECT_EQ(c->used(), 90);
  EXPECT_EQ(c->size(), 2u);

  // A store larger than what is free evicts several, oldest use first.
  c->get("a");
  c->put("d", 4, 70);
  EXPECT_FALSE(c->get("a").has_value());
  EXPECT_FALSE(c->get("c").has_value());
  EXPECT_EQ(c->used(), 70);
}

TEST(RenderCacheTest, RefusedCostStoresNothingAndDropsOldValue) {
  for (bool withRuntime : {false, true}) {
    auto rt = withRuntime ? mustRuntime(1000) : nullptr;
    auto c = newRenderCache<std::string, int>(rt, 100);
    ASSERT_EQ(c->limit(), 100);
    for (int64_t cost : {int64_t{0}, int64_t{-1}, int64_t{101}, std::numeric_limits<int64_t>::min()}) {
      SCOPED_TRACE(testing::Message() << "runtime " << withRuntime << " cost " << cost);
      c->put("k", 1, 40);
      c->put("other", 2, 10);
      c->put("k", 9, cost);
      EXPECT_FALSE(c->get("k").has_value());
      EXPECT_EQ(c->get("other"), std::optional<int>(2));
      EXPECT_EQ(c->used(), 10);
      if (rt) {
        EXPECT_EQ(rt->used(), 10);
      }
    }
    // The whole limit is accepted.
    c->put("k", 3, 100);
    EXPECT_EQ(c->get("k"), std::optional<int>(3));
    EXPECT_FALSE(c->get("other").has_value());
    if (rt) {
      EXPECT_EQ(rt->used(), 100);
    }
  }
}

TEST(RenderCacheTest, ReplacingKeyKeepsOneEntryAtFront) {
  auto rt = mustRuntime(1000);
  auto c = newRenderCache<std::string, std::string>(rt, 100);
  c->put("a", "old", 60);
  c->put("b", "b", 30);
  c->put("a", "new", 20);
  EXPECT_EQ(c->size(), 2u);
  EXPECT_EQ(c->used(), 50);
  EXPECT_EQ(rt->used(), 50);
  EXPECT_EQ(c->get("a"), std::optional<std::string>("new"));
  // "a" is the most recent store, so the next squeeze takes "b".
  c->put("c", "c", 60);
  EXPECT_FALSE(c->get("b").has_value());
  EXPECT_EQ(c->get("a"), std::optional<std::string>("new"));
  EXPECT_EQ(rt->used(), 80);

  // The replaced registration is gone from the global order: clearing the
  // Runtime evicts exactly the live entries.
  rt->Clear();
  EXPECT_EQ(rt->used(), 0);
  EXPECT_EQ(c->used(), 0);
  EXPECT_EQ(c->size(), 0u);
}

TEST(RenderCacheTest, GlobalBudgetEvictsOldestRegistrationAcrossCaches) {
  auto rt = mustRuntime(100);
  auto a = newRenderCache<std::string, int>(rt, 100);
  auto b = newRenderCache<std::string, int>(rt, 100);
  a->put("x", 1, 60);
  b->put("y", 2, 30);
  EXPECT_EQ(a->get("x"), std::optional<int>(1));  // reading does not renew the global place
  b->put("z", 3, 30);
  EXPECT_FALSE(a->get("x").has_value());
  EXPECT_EQ(a->used(), 0);
  EXPECT_EQ(b->get("y"), std::optional<int>(2));
  EXPECT_EQ(b->get("z"), std::optional<int>(3));
  EXPECT_EQ(rt->used(), 60);

  // A cost above the budget is refused even when the cache's own limit fits.
  auto rt2 = mustRuntime(100);
  auto big = newRenderCache<int, int>(rt2, 50 * MiB);
  EXPECT_EQ(big->limit(), 100);
  big->put(1, 1, 101);
  EXPECT_EQ(big->size(), 0u);
}

TEST(RenderCacheTest, ClearEmptiesAndReleasesRegistrations) {
  auto rt = mustRuntime(1000);
  auto c = newRenderCache<int, int>(rt, 1000);
  auto other = newRenderCache<int, int>(rt, 1000);
  c->put(1, 1, 100);
  other->put(2, 2, 100);
  c->put(3, 3, 100);
  c->clear();
  EXPECT_EQ(c->size(), 0u);
  EXPECT_EQ(c->used(), 0);
  EXPECT_EQ(rt->used(), 100);
  EXPECT_EQ(c->limit(), 1000);
  // Only the other cache's node is left in the global order.
  EXPECT_TRUE(rt->evictOne());
  EXPECT_FALSE(rt->evictOne());
  EXPECT_FALSE(other->get(2).has_value());
}

TEST(RenderCacheTest, LoadRunsLoaderOnceForConcurrentCallers) {
  auto rt = mustRuntime(1000);
  auto c = newRenderCache<std::string, std::string>(rt, 1000);
  std::atomic<int> calls{0};
  Gate gate;
  auto loader = [&] {
    calls++;
    gate.Wait();
    return StrCache::Loaded{"value", 42, {}};
  };

  constexpr int kCallers = 10;
  std::vector<platform::Result<std::string>> got(kCallers, platform::Error::New("unset"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; i++)
    threads.emplace_back([&, i] { got[i] = c->load(platform::Context(), "k", loader); });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::waiters(*c, std::string("k")) == kCallers - 1; }));
  gate.Open();
  for (auto& t : threads) t.join();

  EXPECT_EQ(calls, 1);
  for (const auto& r : got) {
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, "value");
  }
  EXPECT_EQ(c->size(), 1u);
  EXPECT_EQ(rt->used(), 42);
  EXPECT_FALSE(renderCacheTestPeer::loading(*c, std::string("k")));

  // Later loads are hits.
  auto again = c->load(platform::Context(), "k", [&] {
    calls++;
    return StrCache::Loaded{"other", 1, {}};
  });
  EXPECT_EQ(*again, "value");
  EXPECT_EQ(calls, 1);
}

TEST(RenderCacheTest, CancelledLoaderLetsWaiterLoad) {
  auto rt = mustRuntime(1000);
  auto c = newRenderCache<std::string, std::string>(rt, 1000);
  auto [loaderCtx, cancel] = platform::WithCancel(platform::Context());
  std::atomic<bool> started{false};

  platform::Result<std::string> first = platform::Error::New("unset");
  std::thread loaderThread([&, ctx = loaderCtx] {
    first = c->load(ctx, "k", [&] {
      started = true;
      // The loader notices nothing and succeeds; the caller's context ended
      // meanwhile, which makes the load a failure.
      ctx.Done().Wait();
      return StrCache::Loaded{"stale", 10, {}};
    });
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));

  std::atomic<int> waiterLoads{0};
  platform::Result<std::string> second = platform::Error::New("unset");
  std::thread waiter([&] {
    second = c->load(platform::Context(), "k", [&] {
      waiterLoads++;
      return StrCache::Loaded{"fresh", 20, {}};
    });
  });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::waiters(*c, std::string("k")) == 1; }));
  cancel({});
  loaderThread.join();
  waiter.join();

  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(platform::Is(first.error(), platform::Canceled()));
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(*second, "fresh");
  EXPECT_EQ(waiterLoads, 1);
  EXPECT_EQ(c->get("k"), std::optional<std::string>("fresh"));
  EXPECT_EQ(rt->used(), 20);
}

TEST(RenderCacheTest, FailedLoadReachesWaitersAndIsNotCached) {
  auto c = newRenderCache<std::string, std::string>(mustRuntime(1000), 1000);
  const platform::Error failure = platform::Error::New("decode failed");
  Gate gate;
  std::atomic<int> calls{0};
  auto failing = [&] {
    calls++;
    gate.Wait();
    return StrCache::Loaded{"", 10, failure};
  };
  std::vector<platform::Result<std::string>> got(4, platform::Error::New("unset"));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back([&, i] { got[i] = c->load(platform::Context(), "k", failing); });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::waiters(*c, std::string("k")) == 3; }));
  gate.Open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls, 1);
  for (const auto& r : got) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().SameAs(failure));
  }
  EXPECT_EQ(c->size(), 0u);

  auto next = c->load(platform::Context(), "k", [&] {
    calls++;
    return StrCache::Loaded{"ok", 10, {}};
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(*next, "ok");
}

TEST(RenderCacheTest, ThrowingLoaderInterruptsWaitersAndRethrows) {
  auto c = newRenderCache<std::string, std::string>(mustRuntime(1000), 1000);
  Gate gate;
  bool threw = false;
  std::thread loaderThread([&] {
    try {
      (void)c->load(platform::Context(), "k", [&]() -> StrCache::Loaded {
        gate.Wait();
        throw std::runtime_error("boom");
      });
    } catch (const std::runtime_error& e) {
      threw = std::string(e.what()) == "boom";
    }
  });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::loading(*c, std::string("k")); }));
  platform::Result<std::string> waited = platform::Error::New("unset");
  std::thread waiter([&] {
    waited = c->load(platform::Context(), "k", [] { return StrCache::Loaded{"never", 1, {}}; });
  });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::waiters(*c, std::string("k")) == 1; }));
  gate.Open();
  loaderThread.join();
  waiter.join();

  EXPECT_TRUE(threw);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().Text(), "cache loading interrupted");
  EXPECT_TRUE(platform::Is(waited.error(), cacheLoadingInterrupted()));
  EXPECT_FALSE(renderCacheTestPeer::loading(*c, std::string("k")));

  auto next = c->load(platform::Context(), "k", [] { return StrCache::Loaded{"loaded", 1, {}}; });
  EXPECT_EQ(*next, "loaded");
}

TEST(RenderCacheTest, ClearDuringLoadStoresAfterwards) {
  auto rt = mustRuntime(1000);
  auto c = newRenderCache<std::string, std::string>(rt, 1000);
  c->put("old", "x", 10);
  Gate gate;
  std::atomic<bool> started{false};
  platform::Result<std::string> got = platform::Error::New("unset");
  std::thread t([&] {
    got = c->load(platform::Context(), "k", [&] {
      started = true;
      gate.Wait();
      return StrCache::Loaded{"v", 5, {}};
    });
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  c->clear();
  EXPECT_EQ(c->size(), 0u);
  EXPECT_EQ(rt->used(), 0);
  gate.Open();
  t.join();
  EXPECT_EQ(*got, "v");
  EXPECT_EQ(c->get("k"), std::optional<std::string>("v"));
  EXPECT_EQ(rt->used(), 5);
}

TEST(RenderCacheTest, LoadOnEndedContextTouchesNothing) {
  auto c = newRenderCache<std::string, std::string>(nullptr, 1000);
  c->put("k", "cached", 10);
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  int calls = 0;
  for (const char* key : {"k", "missing"}) {
    auto r = c->load(ctx, key, [&] {
      calls++;
      return StrCache::Loaded{"v", 1, {}};
    });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(platform::Is(r.error(), platform::Canceled()));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(c->size(), 1u);

  // A waiter whose own context ends stops waiting; the load goes on.
  Gate gate;
  std::thread loaderThread([&] {
    (void)c->load(platform::Context(), "slow", [&] {
      gate.Wait();
      return StrCache::Loaded{"done", 1, {}};
    });
  });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::loading(*c, std::string("slow")); }));
  auto [wctx, wcancel] = platform::WithCancel(platform::Context());
  platform::Result<std::string> waited = platform::Error::New("unset");
  std::thread waiter([&, wctx = wctx] {
    waited = c->load(wctx, "slow", [] { return StrCache::Loaded{"never", 1, {}}; });
  });
  ASSERT_TRUE(eventually([&] { return renderCacheTestPeer::waiters(*c, std::string("slow")) == 1; }));
  wcancel({});
  waiter.join();
  EXPECT_TRUE(platform::Is(waited.error(), platform::Canceled()));
  gate.Open();
  loaderThread.join();
  EXPECT_EQ(c->get("slow"), std::optional<std::string>("done"));
}

TEST(RenderCacheTest, LoadedValueRefusedByCostIsReturnedButNotStored) {
  auto c = newRenderCache<int, std::string>(nullptr, 100);
  auto r = c->load(platform::Context(), 1, [] { return renderCacheLoaded<std::string>{"huge", 1000, {}}; });
  EXPECT_EQ(*r, "huge");
  EXPECT_EQ(c->size(), 0u);
}

// Many threads storing, reading, loading and clearing on caches that share a
// tight budget: afterwards the Runtime accounts exactly the live entries.
TEST(RenderCacheTest, ConcurrentUseKeepsAccountingExact) {
  auto rt = mustRuntime(5000);
  auto a = newRenderCache<int, int>(rt, 4000);
  auto b = newRenderCache<int, int>(rt, 3000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 3000; i++) {
        auto& c = (rng() % 2) ? a : b;
        const int key = static_cast<int>(rng() % 64);
        switch (rng() % 8) {
          case 0:
          case 1:
          case 2:
            c->put(key, i, static_cast<int64_t>(rng() % 400) - 20);
            break;
          case 3:
          case 4:
            (void)c->get(key);
            break;
          case 5:
          case 6:
            (void)c->load(platform::Context(), key,
                          [&] { return renderCacheLoaded<int>{key, static_cast<int64_t>(1 + rng() % 300), {}}; });
            break;
          default:
            if (i % 50 == 0) c->clear();
            break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rt->used(), a->used() + b->used());
  EXPECT_LE(rt->used(), rt->limit());
  EXPECT_LE(a->used(), a->limit());
  EXPECT_LE(b->used(), b->limit());
  rt->Clear();
  EXPECT_EQ(rt->used(), 0);
  EXPECT_EQ(a->used() + b->used(), 0);
}

}  // namespace
}  // namespace varnel
