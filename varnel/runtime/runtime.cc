#include "varnel/runtime/runtime.h"

#include <chrono>
#include <limits>

namespace varnel {

namespace {

constexpr int64_t kDefaultCacheBytes = 268435456;     // 256 MiB
constexpr int64_t kDefaultMaxEntryBytes = 536870912;  // 512 MiB
constexpr int64_t kDefaultSpillBytes = 33554432;      // 32 MiB
// The budget follows AvailableMemory at most this often, however many caches
// store at once.
constexpr int64_t kRefreshIntervalNanos = 250'000'000;

// a + b > limit, without overflowing.
bool exceeds(int64_t a, int64_t b, int64_t limit) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0;
  return sum > limit;
}

}  // namespace

platform::Result<std::shared_ptr<Runtime>> NewRuntime(RuntimeOptions opts) {
  auto pool = NewConversionPool(ConversionPoolOptions{opts.Parallelism, opts.MemoryLimit, opts.AvailableMemory});
  if (!pool.ok()) return pool.error();

  const int64_t givenCache = opts.CacheBytes;
  const int64_t givenSnapshot = opts.SnapshotBytes;
  if (opts.CacheBytes == 0) {
    opts.CacheBytes = kDefaultCacheBytes;
  } else if (opts.CacheBytes < 0) {
    opts.CacheBytes = 0;
  }
  if (opts.SnapshotBytes == 0) opts.SnapshotBytes = opts.CacheBytes / 2;
  if (givenCache >= 0) {
    if (opts.SnapshotBytes < 0) opts.SnapshotBytes = 0;
    if (opts.SnapshotBytes > opts.CacheBytes) opts.SnapshotBytes = opts.CacheBytes;
  } else if (opts.SnapshotBytes < 0) {
    // Caching is off, but an explicit snapshot threshold still holds.
    opts.SnapshotBytes = 0;
  }
  if (opts.MaxEntryBytes == 0) opts.MaxEntryBytes = kDefaultMaxEntryBytes;

  std::shared_ptr<Runtime> rt(new Runtime());
  rt->snapshotDisabled_ = givenSnapshot < 0 || (givenCache < 0 && givenSnapshot == 0);
  rt->options_ = std::move(opts);
  rt->pool_ = std::move(pool).value();
  rt->limit_.store(rt->options_.CacheBytes);
  return rt;
}

int64_t Runtime::wallClockNanos() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Runtime::Clear() {
  while (evictOne()) {
  }
}

platform::Context Runtime::context(const platform::Context& ctx) const {
  return withConversionPool(ctx, pool_);
}

int64_t Runtime::snapshotSpillLimit() const {
  if (snapshotDisabled_) return -1;
  if (options_.SnapshotBytes > 0) return options_.SnapshotBytes;
  return kDefaultSpillBytes;
}

int64_t snapshotSpillLimit(const Runtime* rt) { return rt ? rt->snapshotSpillLimit() : kDefaultSpillBytes; }

platform::Context runtimeContext(const Runtime* rt, const platform::Context& ctx) {
  return rt ? rt->context(ctx) : ctx;
}

void Runtime::refresh() {
  if (!options_.AvailableMemory) return;
  const int64_t now = wallClockNanos();
  int64_t stored = checked_.load();
  if (stored != 0) {
    // Signed difference: a clock that moved backwards also skips.
    const auto diff = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(stored));
    if (diff < kRefreshIntervalNanos) return;
  }
  if (!checked_.compare_exchange_strong(stored, now)) return;
  int64_t available = options_.AvailableMemory();
  if (available < 0) available = 0;
  if (available > options_.CacheBytes) available = options_.CacheBytes;
  limit_.store(available);
  trim();
}

void Runtime::reserve(int64_t cost) {
  const int64_t lim = limit_.load();
  while (exceeds(used_.load(), cost, lim) && evictOne()) {
  }
}

void Runtime::trim() {
  const int64_t lim = limit_.load();
  while (used_.load() > lim && evictOne()) {
  }
}

void Runtime::unlistLocked(cacheNode& node, nodeList& garbage) {
  if (!node.element) return;
  garbage.splice(garbage.end(), order_, *node.element);
  node.element.reset();
}

bool Runtime::evictOne() {
  // The list's reference moves out under the lock and is dropped afterwards,
  // so no node is freed while mu_ is held.
  nodeList taken;
  {
    std::lock_guard lk(mu_);
    if (order_.empty()) return false;
    unlistLocked(*order_.back(), taken);
  }
  cacheNode& node = *taken.front();
  bool expected = false;
  if (!node.removed.compare_exchange_strong(expected, true)) {
    // The cache removed the entry itself and already subtracted its cost.
    return true;
  }
  used_.fetch_sub(node.cost);
  if (node.evict) node.evict();
  return true;
}

void Runtime::detachNodes(std::span<const std::shared_ptr<cacheNode>> nodes) {
  if (nodes.empty()) return;
  nodeList garbage;
  std::lock_guard lk(mu_);
  for (const auto& n : nodes)
    if (n) unlistLocked(*n, garbage);
}

void Runtime::registerNodes(std::span<const std::shared_ptr<cacheNode>> detach, std::shared_ptr<cacheNode> node) {
  if (detach.empty() && !node) return;
  nodeList garbage;
  // The list cell is allocated before locking; linking it is a splice.
  nodeList fresh;
  if (node) fresh.push_back(node);
  std::lock_guard lk(mu_);
  for (const auto& n : detach)
    if (n) unlistLocked(*n, garbage);
  // A node removed meanwhile by a concurrent clear or store is not listed.
  if (node && !node->removed.load()) {
    order_.splice(order_.begin(), fresh);
    node->element = order_.begin();
  }
}

}  // namespace varnel
