#include "varnel/reader/reader_caches.h"

#include <string_view>

namespace varnel {

namespace {

size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

}  // namespace

int64_t readerCacheLimit(const Runtime* rt) { return renderCacheLimit(rt, kReaderCacheBase); }

size_t pageContentKeyHash::operator()(const pageContentKey& k) const noexcept {
  size_t h = std::hash<uint64_t>{}(k.archiveID);
  h = mix(h, std::hash<std::string_view>{}(k.path));
  h = mix(h, std::hash<std::string_view>{}(
                 std::string_view(reinterpret_cast<const char*>(k.digest.data()), k.digest.size())));
  return mix(h, (k.textOnly ? 1u : 0u) | (k.typed ? 2u : 0u));
}

size_t stampSealSourceHash::operator()(const stampSealSource& s) const noexcept {
  return mix(std::hash<std::string_view>{}(s.sealPath), std::hash<std::string_view>{}(s.signedValuePath));
}

std::shared_ptr<pageContentCache> newPageContentCache(std::shared_ptr<Runtime> rt) {
  return std::make_shared<pageContentCache>(pageContentCache::Cache::make(std::move(rt), kReaderCacheBase));
}

std::shared_ptr<stampSealCache> newStampSealCache(std::shared_ptr<Runtime> rt) {
  auto c = std::make_shared<stampSealCache>();
  c->cache = newRenderCache<stampSealSource, loadedStampMedia, stampSealSourceHash>(std::move(rt), kReaderCacheBase);
  return c;
}

}  // namespace varnel
