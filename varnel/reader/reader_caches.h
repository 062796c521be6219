// The two byte-bounded caches a Reader creates and shares with its forks:
// decoded page content and seal images. Both are renderCache instances
// accounted in the reader's Runtime; their loaders belong to page reading and
// to the signature code.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "varnel/runtime/render_cache.h"
#include "varnel/runtime/runtime.h"

namespace varnel {

// A decoded page (the page content model).
struct PageContent;

// The limit of both reader caches for a Runtime with C cache bytes: C up to
// 16 MiB, 16 MiB up to a 256 MiB budget, C / 16 above; 16 MiB without a
// Runtime.
inline constexpr int64_t kReaderCacheBase = 16777216;
int64_t readerCacheLimit(const Runtime* rt);

// A decoded page is cached under the archive and part it came from, or,
// when its bytes did not come from an archive entry, under their digest.
struct pageContentKey {
  uint64_t archiveID = 0;         // 0 in the digest form
  std::string path;               // the page part's package path; empty in the digest form
  std::array<uint8_t, 32> digest{};  // SHA-256 of the page bytes in the digest form
  bool textOnly = false;          // decoded for text extraction only
  bool typed = false;             // decoded with typed page objects

  friend bool operator==(const pageContentKey&, const pageContentKey&) = default;
};

struct pageContentKeyHash {
  size_t operator()(const pageContentKey& k) const noexcept;
};

// The page-content cache: a renderCache of decoded pages with counters of
// how its requests were served, so that callers (tests, benchmarks, the
// conversion report) can tell cached reads from decodes without timing.
class pageContentCache {
 public:
  using Value = std::shared_ptr<const PageContent>;
  using Cache = renderCache<pageContentKey, Value, pageContentKeyHash>;

  // What the requests of all readers sharing the cache met so far.
  struct Stats {
    int64_t hits = 0;      // served by a stored entry or by another reader's load
    int64_t decodes = 0;   // decoded by a loader of this cache
    int64_t uncached = 0;  // decoded outside the cache (parts too large for it)
  };

  explicit pageContentCache(std::shared_ptr<Cache> c) : cache_(std::move(c)) {}

  int64_t limit() const { return cache_->limit(); }
  Cache& cache() { return *cache_; }

  // A stored page, counted as a hit when found.
  std::optional<Value> get(const pageContentKey& key) {
    auto v = cache_->get(key);
    if (v) hits_.fetch_add(1, std::memory_order_relaxed);
    return v;
  }

  // The stored page, or the loader's (see renderCache::load). A call whose
  // loader did not run counts as a hit.
  template <class F>
  platform::Result<Value> load(const platform::Context& ctx, const pageContentKey& key, F&& loader) {
    bool ran = false;
    auto r = cache_->load(ctx, key, [&] {
      ran = true;
      decodes_.fetch_add(1, std::memory_order_relaxed);
      return loader();
    });
    if (r.ok() && !ran) hits_.fetch_add(1, std::memory_order_relaxed);
    return r;
  }

  // Records a decode that bypassed the cache.
  void countUncached() { uncached_.fetch_add(1, std::memory_order_relaxed); }

  Stats stats() const {
    return {hits_.load(std::memory_order_relaxed), decodes_.load(std::memory_order_relaxed),
            uncached_.load(std::memory_order_relaxed)};
  }

 private:
  std::shared_ptr<Cache> cache_;
  std::atomic<int64_t> hits_{0};
  std::atomic<int64_t> decodes_{0};
  std::atomic<int64_t> uncached_{0};
};

// Where a seal picture is taken from.
struct stampSealSource {
  std::string sealPath;         // package path of the seal file
  std::string signedValuePath;  // package path of the signed value

  friend bool operator==(const stampSealSource&, const stampSealSource&) = default;
};

struct stampSealSourceHash {
  size_t operator()(const stampSealSource& s) const noexcept;
};

// A loaded seal picture (empty when the seal has none).
struct loadedStampMedia {
  std::string sealType;
  std::vector<uint8_t> sealData;
};

class Reader;

// The seal-image cache record shared by a reader and its forks.
struct stampSealCache {
  std::shared_ptr<renderCache<stampSealSource, loadedStampMedia, stampSealSourceHash>> cache;

  // The seal picture of a stamp source: the cached one, or loaded from the
  // package and stored (an empty result too, at a cost of 64 bytes plus the
  // lengths). Concurrent misses both load; the later store wins. Errors:
  // the context's, reading the files' (a missing file is no error),
  // errSealImagesUnsupported for a picture that must be extracted.
  platform::Result<loadedStampMedia> load(const platform::Context& ctx, const Reader& r, const std::string& sealPath,
                                          const std::string& signedValuePath);
};

// New, empty caches with the limit of readerCacheLimit, accounted in `rt`.
std::shared_ptr<pageContentCache> newPageContentCache(std::shared_ptr<Runtime> rt);
std::shared_ptr<stampSealCache> newStampSealCache(std::shared_ptr<Runtime> rt);

}  // namespace varnel
