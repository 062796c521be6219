// The process-wide memory budget.
//
// One Runtime is shared by everything a process opens. Every cache of the
// document stack charges the bytes of its entries here, and when the budget is
// exceeded the entry registered earliest in any cache is evicted first,
// whichever cache holds it and however recently it was read. The Runtime also
// carries process-wide option values (worker caps, the largest package entry
// a reader inflates, the snapshot spill threshold) and the conversion pool.
//
// Locking: mu_ guards only the global order list and the nodes' places in it;
// the counters are atomics. mu_ is never held while a cache's mutex is taken
// (eviction callbacks run without it), so eviction triggered by one cache's
// store may run any cache's callback without deadlock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "varnel/runtime/conversion_pool.h"

namespace varnel {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class renderCache;

struct RuntimeOptions {
  // Concurrent conversions admitted by the pool (0: the processor count). A
  // positive value also caps the worker counts of parallel loops.
  int64_t Parallelism = 0;
  // Memory limit of the conversion pool in bytes; 0 means none.
  int64_t MemoryLimit = 0;
  // The cache budget; 0 means 256 MiB, negative turns caching off.
  int64_t CacheBytes = 0;
  // Bytes of an editor snapshot kept in memory before it spills to a
  // temporary file; 0 means half of CacheBytes, negative spills at once.
  int64_t SnapshotBytes = 0;
  // The largest package entry (inflated size) a reader will read; 0 means
  // 512 MiB.
  int64_t MaxEntryBytes = 0;
  // Optional: the memory currently available. When set, the cache budget
  // follows it and the pool polls it.
  std::function<int64_t()> AvailableMemory;
};

// One cached entry as the Runtime accounts it. The cache owns the entry; the
// node is shared between the entry and the global order list.
struct cacheNode {
  explicit cacheNode(int64_t c) : cost(c) {}

  // Bytes charged to the Runtime for this entry.
  const int64_t cost;
  // Set exactly once, by whoever takes the node out of accounting first (the
  // Runtime evicting it or the cache removing the entry); that party alone
  // subtracts cost from the Runtime's used bytes.
  std::atomic<bool> removed{false};
  // The node's place in the Runtime's order list while listed. Guarded by the
  // Runtime's mutex.
  std::optional<std::list<std::shared_ptr<cacheNode>>::iterator> element;
  // Drops the entry from its owning cache. Holds only weak references to the
  // cache and the entry, so the order list keeps neither alive.
  std::function<void()> evict;
};

class Runtime {
 public:
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The normalised options.
  const RuntimeOptions& options() const { return options_; }
  bool snapshotDisabled() const { return snapshotDisabled_; }
  const std::shared_ptr<ConversionPool>& pool() const { return pool_; }

  // Evicts every registered entry, oldest first; every live cache entry
  // accounted here is dropped from its cache.
  void Clear();

  // The context with this Runtime's pool attached under conversionPoolKey,
  // unless it already carries a pool (then it is returned unchanged).
  platform::Context context(const platform::Context& ctx) const;

  // The spill threshold of a snapshot buffer: -1 (spill at the first write)
  // when snapshots are disabled, SnapshotBytes when positive, else 32 MiB.
  int64_t snapshotSpillLimit() const;

  // Bytes charged by all caches and not yet removed.
  int64_t used() const { return used_.load(std::memory_order_relaxed); }
  // The current budget.
  int64_t limit() const { return limit_.load(std::memory_order_relaxed); }

  // Operations used by the caches. None of them may be called while holding
  // a cache's mutex.

  // Follows AvailableMemory: at most once per 250 ms of wall-clock time,
  // sets the budget to what it reports (capped at CacheBytes) and trims.
  void refresh();
  // Evicts oldest registrations until `cost` more bytes fit the budget or
  // nothing is left to evict.
  void reserve(int64_t cost);
  // Evicts oldest registrations while the used bytes exceed the budget.
  void trim();
  // Evicts the oldest registration; false when nothing was registered.
  bool evictOne();
  // Unlists nodes whose entries the cache already removed (and whose cost it
  // already subtracted). Runs no callback.
  void detachNodes(std::span<const std::shared_ptr<cacheNode>> nodes);

 private:
  template <class K, class V, class Hash, class KeyEqual>
  friend class renderCache;
  friend struct runtimeTestPeer;
  friend platform::Result<std::shared_ptr<Runtime>> NewRuntime(RuntimeOptions opts);
  using nodeList = std::list<std::shared_ptr<cacheNode>>;

  Runtime() = default;

  // Unlists `detach` and lists `node` at the front unless it was removed
  // meanwhile; the second half of a cache's store.
  void registerNodes(std::span<const std::shared_ptr<cacheNode>> detach, std::shared_ptr<cacheNode> node);
  // Moves a listed node out of order_ into `garbage` (freed after unlocking).
  void unlistLocked(cacheNode& node, nodeList& garbage);
  int64_t wallClockNanos() const;

  RuntimeOptions options_;
  bool snapshotDisabled_ = false;
  std::shared_ptr<ConversionPool> pool_;
  std::mutex mu_;
  std::atomic<int64_t> used_{0};
  std::atomic<int64_t> limit_{0};
  // Wall-clock nanoseconds of the last budget refresh; 0 before the first.
  std::atomic<int64_t> checked_{0};
  // Every registered node, newest at the front; eviction takes the back.
  nodeList order_;
  // Replaced only by tests, before the Runtime is shared.
  std::function<int64_t()> clock_;
};

// Builds a Runtime with normalised options and its conversion pool. Fails
// only when the pool refuses its options ("invalid conversion pool options").
platform::Result<std::shared_ptr<Runtime>> NewRuntime(RuntimeOptions opts);

// Null-tolerant forms for components that may have no Runtime.
int64_t snapshotSpillLimit(const Runtime* rt);
platform::Context runtimeContext(const Runtime* rt, const platform::Context& ctx);

}  // namespace varnel
