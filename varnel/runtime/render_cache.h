// renderCache: the byte-bounded cache every reader, editor, renderer and
// importer instantiates.
//
// It maps a key to a value, charges each entry a byte cost chosen by the
// caller and evicts its own least recently used entries when its limit is
// reached. With a Runtime, every entry is also registered in the process-wide
// budget, which may evict it at any time (oldest registration first across
// all caches; reading an entry does not renew that place). `load` fetches a
// missing value once even when many threads ask for the same key at the same
// moment; concurrent requesters wait for it.
//
// Locking: mu_ guards everything but the Runtime pointer and the limit. It is
// held only for map and list work, never while a loader runs and never
// together with the Runtime's mutex: the store path talks to the Runtime
// before locking and after unlocking, and the eviction callback takes only
// mu_.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/scope.h"
#include "internal/platform/sync.h"
#include "varnel/runtime/runtime.h"

namespace varnel {

// What waiters of a load receive when the loading call ended without a result
// (its loader threw).
const platform::Error& cacheLoadingInterrupted();

// The limit of a cache of the given base size under a Runtime: the base at the
// default budget of 256 MiB, growing in proportion to larger budgets, never
// above the budget itself. Without a Runtime, the base.
int64_t renderCacheLimit(const Runtime* rt, int64_t base);

// What a loader returns: the value, its cost in bytes and an error.
template <class V>
struct renderCacheLoaded {
  V value{};
  int64_t cost = 0;
  platform::Error err;
};

template <class K, class V, class Hash, class KeyEqual>
class renderCache : public std::enable_shared_from_this<renderCache<K, V, Hash, KeyEqual>> {
  struct passkey {};

 public:
  using Loaded = renderCacheLoaded<V>;

  renderCache(passkey, std::shared_ptr<Runtime> rt, int64_t limit) : runtime_(std::move(rt)), limit_(limit) {}
  renderCache(const renderCache&) = delete;
  renderCache& operator=(const renderCache&) = delete;

  static std::shared_ptr<renderCache> make(std::shared_ptr<Runtime> rt, int64_t base) {
    const int64_t limit = renderCacheLimit(rt.get(), base);
    return std::make_shared<renderCache>(passkey{}, std::move(rt), limit);
  }

  // Stores the value unless the cost is refused (0 or less, above this
  // cache's limit, or above the Runtime's current budget); either way no older
  // value for the key remains.
  void put(const K& key, V value, int64_t cost) {
    Runtime* rt = runtime_.get();
    if (rt) rt->refresh();
    if (cost <= 0 || cost > limit_ || (rt && rt->limit() < cost)) {
      std::shared_ptr<cacheNode> node;
      std::shared_ptr<entry> dropped;  // released after unlocking
      {
        std::lock_guard lk(mu_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
          dropped = *it->second;
          node = removeLocal(it->second);
        }
      }
      if (node) rt->detachNodes({&node, 1});
      return;
    }
    if (rt) rt->reserve(cost);

    // The entry, its list cell and its registration are built before locking,
    // so the lock covers only map and list work.
    entryList fresh;
    fresh.push_back(std::make_shared<entry>(entry{key, std::move(value), cost, nullptr}));
    const std::shared_ptr<entry>& e = fresh.front();
    std::shared_ptr<cacheNode> node;
    if (rt) {
      node = std::make_shared<cacheNode>(cost);
      node->evict = [cache = this->weak_from_this(), weakEntry = std::weak_ptr<entry>(e), self = node.get()] {
        evicted(cache, weakEntry, self);
      };
      e->node = node;
    }
    std::vector<std::shared_ptr<cacheNode>> detach;
    // Freed after unlocking: dropping a value may run arbitrary destructors.
    std::vector<std::shared_ptr<entry>> dropped;
    {
      std::lock_guard lk(mu_);
      auto it = entries_.find(key);
      if (it != entries_.end()) {
        dropped.push_back(*it->second);
        if (auto n = removeLocal(it->second)) detach.push_back(std::move(n));
      }
      while (limit_ - used_ < cost && !order_.empty()) {
        auto last = std::prev(order_.end());
        dropped.push_back(*last);
        if (auto n = removeLocal(last)) detach.push_back(std::move(n));
      }
      order_.splice(order_.begin(), fresh);
      entries_.insert_or_assign(key, order_.begin());
      used_ += cost;
      if (node) rt->used_.fetch_add(cost);
    }
    if (rt) {
      rt->registerNodes(detach, std::move(node));
      rt->trim();
    }
  }

  // The value for the key, or nothing. Marks the entry most recently used.
  std::optional<V> get(const K& key) {
    std::lock_guard lk(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return (*it->second)->value;
  }

  // The cached value, or the loader's. One loader runs per key at a time;
  // concurrent callers wait for it and receive its value or error (a waiter
  // whose load was cancelled by the loading caller's context retries and may
  // load itself). A failed load is never cached. A loader that throws
  // propagates to its caller; its waiters receive cacheLoadingInterrupted().
  // `loader` is called as loader() and returns Loaded.
  template <class F>
  platform::Result<V> load(const platform::Context& ctx, const K& key, F&& loader) {
    for (;;) {
      if (auto err = ctx.Err()) return err;
      std::shared_ptr<inflight> rec;
      bool isLoader = false;
      {
        std::lock_guard lk(mu_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
          order_.splice(order_.begin(), order_, it->second);
          return (*it->second)->value;
        }
        auto lit = loading_.find(key);
        if (lit != loading_.end()) {
          rec = lit->second;
          rec->waiters.fetch_add(1, std::memory_order_relaxed);
        } else {
          rec = std::make_shared<inflight>();
          rec->err = cacheLoadingInterrupted();
          loading_.emplace(key, rec);
          isLoader = true;
        }
      }

      if (!isLoader) {
        // The loader's writes to rec happen before done closes.
        if (platform::WaitAny({&rec->done, &ctx.Done()}) != 0) return ctx.Err();
        if (platform::IsContextError(rec->err)) continue;
        if (rec->err) return rec->err;
        return *rec->value;
      }

      // On every way out, also when the loader throws: unpublish the load and
      // wake its waiters. Runs after the store below, so a concurrent load
      // finds either the entry or the record in flight.
      platform::ScopeExit finish([this, &key, r = rec.get()] {
        {
          std::lock_guard lk(mu_);
          auto it = loading_.find(key);
          if (it != loading_.end() && it->second.get() == r) loading_.erase(it);
        }
        r->done.Close();
      });

      Loaded got = loader();
      platform::Error err = got.err;
      if (!err) err = ctx.Err();
      rec->value = got.value;
      rec->err = err;
      if (err) return err;
      put(key, got.value, got.cost);
      return std::move(got.value);
    }
  }

  // Empties the cache and releases its registrations. Loads in flight are
  // left alone and may store their value afterwards.
  void clear() {
    std::vector<std::shared_ptr<cacheNode>> nodes;
    std::vector<std::shared_ptr<entry>> dropped;
    {
      std::lock_guard lk(mu_);
      while (!order_.empty()) {
        auto last = std::prev(order_.end());
        dropped.push_back(*last);
        if (auto n = removeLocal(last)) nodes.push_back(std::move(n));
      }
    }
    if (runtime_) runtime_->detachNodes(nodes);
  }

  int64_t limit() const { return limit_; }
  const std::shared_ptr<Runtime>& runtime() const { return runtime_; }
  // Bytes charged by the entries now in the cache.
  int64_t used() const {
    std::lock_guard lk(mu_);
    return used_;
  }
  size_t size() const {
    std::lock_guard lk(mu_);
    return entries_.size();
  }

 private:
  friend struct renderCacheTestPeer;

  struct entry {
    K key;
    V value;
    int64_t cost;
    std::shared_ptr<cacheNode> node;
  };
  using entryList = std::list<std::shared_ptr<entry>>;

  struct inflight {
    platform::Signal done;
    std::optional<V> value;
    platform::Error err;
    // Callers that joined this load as waiters.
    std::atomic<int64_t> waiters{0};
  };

  // Removes an entry (mu_ held). Returns its node when this call took it out
  // of the Runtime's accounting; the caller then detaches it after unlocking.
  std::shared_ptr<cacheNode> removeLocal(typename entryList::iterator it) {
    std::shared_ptr<entry> e = *it;
    used_ -= e->cost;
    entries_.erase(e->key);
    order_.erase(it);
    if (!e->node) return nullptr;
    bool expected = false;
    // Lost the race: the Runtime is evicting this node right now.
    if (!e->node->removed.compare_exchange_strong(expected, true)) return nullptr;
    runtime_->used_.fetch_sub(e->node->cost);
    return e->node;
  }

  // The eviction callback of a node: the Runtime has already taken the node
  // out of its accounting; drop the entry if it is still the one the node was
  // made for.
  static void evicted(const std::weak_ptr<renderCache>& weakCache, const std::weak_ptr<entry>& weakEntry,
                      const cacheNode* self) {
    std::shared_ptr<renderCache> cache = weakCache.lock();
    if (!cache) return;
    std::shared_ptr<entry> e;  // released after unlocking
    std::lock_guard lk(cache->mu_);
    e = weakEntry.lock();
    if (!e) return;
    auto it = cache->entries_.find(e->key);
    if (it == cache->entries_.end() || it->second->get() != e.get() || e->node.get() != self) return;
    cache->used_ -= e->cost;
    cache->order_.erase(it->second);
    cache->entries_.erase(it);
  }

  const std::shared_ptr<Runtime> runtime_;
  const int64_t limit_;
  mutable std::mutex mu_;
  int64_t used_ = 0;
  std::unordered_map<K, typename entryList::iterator, Hash, KeyEqual> entries_;
  entryList order_;
  std::unordered_map<K, std::shared_ptr<inflight>, Hash, KeyEqual> loading_;
};

// A new, empty cache whose limit derives from the Runtime's budget and the
// base size (renderCacheLimit). `rt` may be null: the cache then keeps only
// its own limit and registers nothing.
template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
std::shared_ptr<renderCache<K, V, Hash, KeyEqual>> newRenderCache(std::shared_ptr<Runtime> rt, int64_t base) {
  return renderCache<K, V, Hash, KeyEqual>::make(std::move(rt), base);
}

}  // namespace varnel
