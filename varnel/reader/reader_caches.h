// The two byte-bounded caches a Reader creates and shares with its forks:
// decoded page content and seal images. Both are renderCache instances
// accounted in the reader's Runtime; their loaders belong to page reading and
// to the signature code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

using pageContentCache = renderCache<pageContentKey, std::shared_ptr<const PageContent>, pageContentKeyHash>;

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

// The seal-image cache record shared by a reader and its forks.
struct stampSealCache {
  std::shared_ptr<renderCache<stampSealSource, loadedStampMedia, stampSealSourceHash>> cache;
};

// New, empty caches with the limit of readerCacheLimit, accounted in `rt`.
std::shared_ptr<pageContentCache> newPageContentCache(std::shared_ptr<Runtime> rt);
std::shared_ptr<stampSealCache> newStampSealCache(std::shared_ptr<Runtime> rt);

}  // namespace varnel
