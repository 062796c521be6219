#include "internal/base/font/cache/cache.h"

#include <openssl/evp.h>

#include <atomic>
#include <cassert>

namespace font {

using platform::Error;
using platform::Result;

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

std::atomic<bool> digestCheck{false};

struct Hasher {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Hasher() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Hasher() { EVP_MD_CTX_free(ctx); }
  void update(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
  void u64(uint64_t v) {
    uint8_t b[8];
    for (int i = 7; i >= 0; --i) {
      b[i] = static_cast<uint8_t>(v);
      v >>= 8;
    }
    update(b, 8);
  }
  Digest done() {
    Digest d{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, d.data(), &n);
    return d;
  }
};

}  // namespace

LRUCache<sfntCacheEntry>& sfntLRUCache() {
  static LRUCache<sfntCacheEntry> cache(kFontCacheEntries, kFontCacheBytes);
  return cache;
}

LRUCache<Bytes>& otfLRUCache() {
  static LRUCache<Bytes> cache(kFontCacheEntries, kFontCacheBytes);
  return cache;
}

Digest sha256(std::span<const uint8_t> data) {
  Hasher h;
  h.update(data.data(), data.size());
  return h.done();
}

Digest digestFontTables(const FontTables& tables) {
  Hasher h;
  h.u64(tables.size());
  for (const auto& [tag, table] : tables) {
    h.update(tag.data(), tag.size());
    h.u64(table.size());
    h.update(table.data(), table.size());
  }
  return h.done();
}

void SetFontCacheDigestCheckForTesting(bool on) { digestCheck = on; }

void ResetFontCachesForTesting() {
  sfntLRUCache().clear();
  otfLRUCache().clear();
}

Result<std::shared_ptr<const SFNT>> ParseSFNTCachedByDigest(const Bytes& data, const Digest& digest) {
  if (data.size() < 12 || data.size() > kFontCacheInputLimit) {
    VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<SFNT> f, ParseSFNT(data));
    return std::shared_ptr<const SFNT>(std::move(f));
  }
  sfntCacheKey key{digest, static_cast<int64_t>(data.size())};
  if (key.sum == Digest{}) key.sum = sha256(data.span());
  if (auto hit = sfntLRUCache().get(key)) {
    if (!(kDebugBuild || digestCheck) || hit->data == data) return hit->sfnt;
    // A digest that does not belong to these bytes: never serve another
    // font for them.
    assert(!kDebugBuild && "font cache digest does not match the font bytes");
    VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<SFNT> f, ParseSFNT(data));
    return std::shared_ptr<const SFNT>(std::move(f));
  }
  const Bytes copy = Bytes::Copy(data.span());
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<SFNT> f, ParseSFNT(copy));
  sfntCacheEntry entry{std::move(f), copy};
  return sfntLRUCache().put(key, std::move(entry), static_cast<int64_t>(data.size())).sfnt;
}

Result<Bytes> SerializeOTFCached(const FontTables& tables) {
  VARNEL_ASSIGN_OR_RETURN(const uint64_t size, serializedOTFSize(tables));
  if (size > kFontCacheInputLimit) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out, SerializeOTF(tables));
    return Bytes(std::move(out));
  }
  const sfntCacheKey key{digestFontTables(tables), static_cast<int64_t>(size)};
  if (auto hit = otfLRUCache().get(key)) return *hit;
  VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out, SerializeOTF(tables));
  return otfLRUCache().put(key, Bytes(std::move(out)), static_cast<int64_t>(size));
}

Result<Bytes> SerializedOTF(const SFNT& font) {
  std::call_once(font.serializedOnce, [&font] {
    auto r = SerializeOTFCached(font.Tables);
    if (r.ok()) {
      font.serializedData = std::move(*r);
    } else {
      font.serializedErr = r.error();
    }
  });
  if (font.serializedErr) return font.serializedErr;
  return font.serializedData;
}

}  // namespace font
