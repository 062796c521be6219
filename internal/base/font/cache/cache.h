// Process-wide caches of parsed fonts and serialised font files, keyed by
// content digests, so that the fonts concurrent conversions open again and
// again are parsed and written once.
//
// Each cache holds at most 128 entries and 64 MiB, has one mutex (never held
// while hashing, parsing or writing), and does not wait for a load in
// progress: two threads that miss one key both load it, and the value stored
// first is the one everybody receives. Inputs above 16 MiB are never cached.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/table/tables.h"
#include "internal/platform/result.h"

namespace font {

using Digest = std::array<uint8_t, 32>;

inline constexpr size_t kFontCacheEntries = 128;
inline constexpr int64_t kFontCacheBytes = 64 << 20;
inline constexpr size_t kFontCacheInputLimit = 16 << 20;

struct sfntCacheKey {
  Digest sum{};
  int64_t size = 0;
  bool operator==(const sfntCacheKey&) const = default;
};

struct sfntCacheKeyHash {
  size_t operator()(const sfntCacheKey& k) const {
    size_t h;
    std::memcpy(&h, k.sum.data(), sizeof h);
    return h ^ static_cast<size_t>(k.size);
  }
};

// A least-recently-used cache bounded by entries and by total cost.
template <class V>
class LRUCache {
 public:
  LRUCache(size_t maxEntries, int64_t maxCost) : maxEntries_(maxEntries), maxCost_(maxCost) {}

  std::optional<V> get(const sfntCacheKey& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }

  // Stores the value unless another thread stored one first; returns the
  // value now cached.
  V put(const sfntCacheKey& key, V value, int64_t cost) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      entries_.splice(entries_.begin(), entries_, it->second);
      return it->second->value;
    }
    while (!entries_.empty() && (entries_.size() >= maxEntries_ || total_ + cost > maxCost_)) {
      total_ -= entries_.back().cost;
      index_.erase(entries_.back().key);
      entries_.pop_back();
    }
    entries_.push_front({key, std::move(value), cost});
    index_[key] = entries_.begin();
    total_ += cost;
    return entries_.front().value;
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }
  int64_t totalCost() const {
    std::lock_guard lock(mu_);
    return total_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
    index_.clear();
    total_ = 0;
  }

 private:
  struct Entry {
    sfntCacheKey key;
    V value;
    int64_t cost;
  };
  const size_t maxEntries_;
  const int64_t maxCost_;
  mutable std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<sfntCacheKey, typename std::list<Entry>::iterator, sfntCacheKeyHash> index_;
  int64_t total_ = 0;
};

// A parsed font together with the bytes it was parsed from.
struct sfntCacheEntry {
  std::shared_ptr<const SFNT> sfnt;
  Bytes data;
};

LRUCache<sfntCacheEntry>& sfntLRUCache();
LRUCache<Bytes>& otfLRUCache();

// The parsed font of `data`; `digest` is the SHA-256 of data when the caller
// knows it, or all zeros. The font may be shared and is read-only.
platform::Result<std::shared_ptr<const SFNT>> ParseSFNTCachedByDigest(const Bytes& data, const Digest& digest);
// SerializeOTF through the cache; the bytes may be shared.
platform::Result<Bytes> SerializeOTFCached(const FontTables& tables);
// The font's serialised form, computed once.
platform::Result<Bytes> SerializedOTF(const SFNT& font);
// SHA-256 over the table count, then each tag, length and table in tag order.
Digest digestFontTables(const FontTables& tables);
Digest sha256(std::span<const uint8_t> data);

// Checks every digest hit against the caller's bytes (a stale digest then
// parses afresh instead of serving another font). Debug builds always check.
void SetFontCacheDigestCheckForTesting(bool on);
void ResetFontCachesForTesting();

}  // namespace font
