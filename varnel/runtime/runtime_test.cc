#include "varnel/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "varnel/runtime/render_cache.h"

namespace varnel {

struct runtimeTestPeer {
  static void setClock(Runtime& rt, std::function<int64_t()> clock) { rt.clock_ = std::move(clock); }
  // Registers a node as a cache's store does.
  static void charge(Runtime& rt, const std::shared_ptr<cacheNode>& node) {
    rt.used_.fetch_add(node->cost);
    rt.registerNodes({}, node);
  }
  // Takes a node out of accounting as a cache removing its entry does, but
  // without detaching it from the order list yet.
  static void removeWithoutDetach(Runtime& rt, cacheNode& node) {
    node.removed.store(true);
    rt.used_.fetch_sub(node.cost);
  }
};

namespace {

constexpr int64_t MiB = 1 << 20;

std::shared_ptr<Runtime> mustRuntime(RuntimeOptions opts = {}) {
  auto rt = NewRuntime(std::move(opts));
  EXPECT_TRUE(rt.ok()) << rt.error().Text();
  return rt.ok() ? std::move(rt).value() : nullptr;
}

TEST(RuntimeTest, NormalisesOptions) {
  struct Case {
    int64_t cache, snapshot, maxEntry;
    int64_t wantCache, wantSnapshot, wantMaxEntry;
    bool wantDisabled;
    int64_t wantSpill;
  };
  const Case cases[] = {
      {0, 0, 0, 256 * MiB, 128 * MiB, 512 * MiB, false, 128 * MiB},
      {1000, 0, 0, 1000, 500, 512 * MiB, false, 500},
      {1000, 5000, 0, 1000, 1000, 512 * MiB, false, 1000},
      // A snapshot threshold of 0 sends its consumers to the 32 MiB default.
      {1, 0, 0, 1, 0, 512 * MiB, false, 32 * MiB},
      {-1, 0, 0, 0, 0, 512 * MiB, true, -1},
      // Caching off does not cap an explicit snapshot threshold.
      {-1, 4096, 0, 0, 4096, 512 * MiB, false, 4096},
      {1000, -1, 0, 1000, 0, 512 * MiB, true, -1},
      {-1, -1, 0, 0, 0, 512 * MiB, true, -1},
      {0, -7, 0, 256 * MiB, 0, 512 * MiB, true, -1},
      {0, 0, -5, 256 * MiB, 128 * MiB, -5, false, 128 * MiB},
      {0, 0, 77, 256 * MiB, 128 * MiB, 77, false, 128 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cache " << c.cache << " snapshot " << c.snapshot << " maxEntry "
                                    << c.maxEntry);
    RuntimeOptions o;
    o.CacheBytes = c.cache;
    o.SnapshotBytes = c.snapshot;
    o.MaxEntryBytes = c.maxEntry;
    auto rt = mustRuntime(o);
    ASSERT_TRUE(rt);
    EXPECT_EQ(rt->options().CacheBytes, c.wantCache);
    EXPECT_EQ(rt->options().SnapshotBytes, c.wantSnapshot);
    EXPECT_EQ(rt->options().MaxEntryBytes, c.wantMaxEntry);
    EXPECT_EQ(rt->snapshotDisabled(), c.wantDisabled);
    EXPECT_EQ(rt->snapshotSpillLimit(), c.wantSpill);
    EXPECT_EQ(rt->limit(), c.wantCache);
    EXPECT_EQ(rt->used(), 0);
    ASSERT_TRUE(rt->pool());
    EXPECT_EQ(rt->pool()->options().Parallelism, processorCount());
  }
  EXPECT_EQ(snapshotSpillLimit(nullptr), 32 * MiB);
}

TEST(RuntimeTest, RefusesNegativePoolOptions) {
  for (auto [par, mem] : {std::pair<int64_t, int64_t>{-1, 0}, {0, -1}}) {
    RuntimeOptions o;
    o.Parallelism = par;
    o.MemoryLimit = mem;
    auto rt = NewRuntime(o);
    ASSERT_FALSE(rt.ok());
    EXPECT_EQ(rt.error().Text(), "invalid conversion pool options");
  }
  RuntimeOptions o;
  o.Parallelism = 3;
  o.MemoryLimit = 1000;
  auto rt = mustRuntime(o);
  EXPECT_EQ(rt->pool()->options().Parallelism, 3);
  EXPECT_EQ(rt->pool()->memoryLimit(), 1000);
  EXPECT_EQ(rt->options().Parallelism, 3);
}

TEST(RuntimeTest, ContextAttachesPoolOnce) {
  auto a = mustRuntime();
  auto b = mustRuntime();

  platform::Context bg;
  EXPECT_EQ(conversionPoolFromContext(bg), nullptr);
  platform::Context withA = a->context(bg);
  EXPECT_EQ(conversionPoolFromContext(withA), a->pool());

  // A pool already attached, even another Runtime's, stays.
  platform::Context again = b->context(withA);
  EXPECT_EQ(conversionPoolFromContext(again), a->pool());

  // Values and cancellation of the given context are kept.
  auto [cctx, cancel] = platform::WithCancel(bg);
  platform::Context withB = b->context(cctx);
  EXPECT_EQ(conversionPoolFromContext(withB), b->pool());
  cancel({});
  EXPECT_TRUE(withB.IsDone());

  EXPECT_EQ(conversionPoolFromContext(runtimeContext(nullptr, bg)), nullptr);
  EXPECT_EQ(conversionPoolFromContext(runtimeContext(b.get(), bg)), b->pool());
}

TEST(RuntimeTest, EvictOneTakesOldestAndSkipsNodesRemovedByTheirCache) {
  auto rt = mustRuntime();
  EXPECT_FALSE(rt->evictOne());

  std::vector<std::string> evicted;
  auto makeNode = [&](int64_t cost, std::string name) {
    auto n = std::make_shared<cacheNode>(cost);
    n->evict = [&evicted, name] { evicted.push_back(name); };
    return n;
  };
  auto first = makeNode(10, "first");
  auto second = makeNode(20, "second");
  auto third = makeNode(30, "third");
  runtimeTestPeer::charge(*rt, first);
  runtimeTestPeer::charge(*rt, second);
  runtimeTestPeer::charge(*rt, third);
  EXPECT_EQ(rt->used(), 60);

  // The cache took "first" out itself but has not detached it yet: eviction
  // unlists it without calling back or subtracting again.
  runtimeTestPeer::removeWithoutDetach(*rt, *first);
  EXPECT_EQ(rt->used(), 50);
  EXPECT_TRUE(rt->evictOne());
  EXPECT_TRUE(evicted.empty());
  EXPECT_EQ(rt->used(), 50);
  EXPECT_FALSE(first->element.has_value());

  EXPECT_TRUE(rt->evictOne());
  EXPECT_EQ(evicted, std::vector<std::string>{"second"});
  EXPECT_EQ(rt->used(), 30);
  EXPECT_TRUE(second->removed.load());

  // Detaching an unlisted node, or an empty list, is harmless.
  rt->detachNodes({&first, 1});
  rt->detachNodes({});
  rt->detachNodes({&third, 1});
  EXPECT_FALSE(rt->evictOne());
  EXPECT_EQ(evicted.size(), 1u);
}

TEST(RuntimeTest, ClearEvictsEveryCacheIncludingDroppedOnes) {
  RuntimeOptions o;
  o.CacheBytes = 1000;
  auto rt = mustRuntime(o);
  auto kept = newRenderCache<std::string, std::string>(rt, 1000);
  auto dropped = newRenderCache<int, std::string>(rt, 1000);
  auto local = newRenderCache<int, int>(nullptr, 1000);
  kept->put("a", "A", 100);
  dropped->put(1, "one", 200);
  kept->put("b", "B", 50);
  dropped->put(2, "two", 25);
  local->put(7, 7, 10);
  EXPECT_EQ(rt->used(), 375);

  // A dropped cache's entries stay charged until eviction reaches them.
  std::weak_ptr<renderCache<int, std::string>> gone = dropped;
  dropped.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(rt->used(), 375);

  rt->Clear();
  EXPECT_EQ(rt->used(), 0);
  EXPECT_FALSE(rt->evictOne());
  EXPECT_EQ(kept->size(), 0u);
  EXPECT_EQ(kept->used(), 0);
  EXPECT_FALSE(kept->get("a").has_value());
  // A cache without a Runtime is not the Runtime's to clear.
  EXPECT_EQ(local->get(7), std::optional<int>(7));

  // The cache is still usable afterwards.
  kept->put("c", "C", 10);
  EXPECT_EQ(rt->used(), 10);
}

TEST(RuntimeTest, BudgetFollowsAvailableMemoryAtMostEvery250ms) {
  std::atomic<int64_t> available{int64_t{1} << 40};
  std::atomic<int> calls{0};
  RuntimeOptions o;
  o.AvailableMemory = [&] {
    calls++;
    return available.load();
  };
  auto rt = mustRuntime(o);
  int64_t now = 1'700'000'000'000'000'000;
  runtimeTestPeer::setClock(*rt, [&] { return now; });
  auto cache = newRenderCache<std::string, int>(rt, 64 * MiB);
  constexpr int64_t ms = 1'000'000;

  // More than the budget: capped at CacheBytes.
  cache->put("a", 1, 6000);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rt->limit(), 256 * MiB);

  now += 249 * ms;
  cache->put("b", 2, 6000);
  EXPECT_EQ(calls, 1);

  // Exactly 250 ms later the budget drops to 10,000 and the oldest goes.
  available = 10000;
  now += 1 * ms;
  cache->put("c", 3, 1000);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rt->limit(), 10000);
  EXPECT_FALSE(cache->get("a").has_value());
  EXPECT_TRUE(cache->get("b").has_value());
  EXPECT_TRUE(cache->get("c").has_value());
  EXPECT_EQ(rt->used(), 7000);

  // A clock that moved backwards does not refresh.
  available = 0;
  cache->put("d", 4, 100);
  now -= 1000 * ms;
  cache->put("e", 5, 100);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(rt->used(), 7200);

  // Nothing available: everything is evicted and nothing more is stored.
  now += 2000 * ms;
  cache->put("f", 6, 10);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(rt->limit(), 0);
  EXPECT_EQ(rt->used(), 0);
  EXPECT_EQ(cache->size(), 0u);

  // Memory comes back: the next refresh raises the budget again.
  available = 50000;
  now += 250 * ms;
  cache->put("g", 7, 10);
  EXPECT_EQ(rt->limit(), 50000);
  EXPECT_EQ(cache->get("g"), std::optional<int>(7));
}

}  // namespace
}  // namespace varnel
