#include "internal/base/font/cache/cache.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

// A valid font file, distinct for each variant, of at least `size` bytes
// (exactly `size` when that is reachable with a padding table).
Bytes FontFile(uint32_t variant, size_t size = 0) {
  CharMap m{{0x41, 1}};
  FontTables t = testing::MinimalTrueType(3, BuildCmapTable(3, &m));
  std::vector<uint8_t> v(4);
  PutU32(v.data(), variant);
  t["zvar"] = Bytes(v);
  if (size > 0) {
    const size_t base = SerializeOTF(t).value().size() + 16;
    t["zpad"] = Bytes(std::vector<uint8_t>(size - base, 0));
  }
  return Bytes(SerializeOTF(t).value());
}

class FontCaches : public ::testing::Test {
 protected:
  void SetUp() override { ResetFontCachesForTesting(); }
  void TearDown() override {
    SetFontCacheDigestCheckForTesting(false);
    ResetFontCachesForTesting();
  }
};

TEST_F(FontCaches, DigestsAndSizes) {
  const Bytes a = FontFile(1);
  auto first = ParseSFNTCachedByDigest(a, {});
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // The true digest and zeros reach one entry; the cached font does not
  // depend on the caller's buffer.
  EXPECT_EQ(ParseSFNTCachedByDigest(a, sha256(a.span())).value().get(), first->get());
  EXPECT_NE((*first)->Tables.at("head").data(), a.data() + U32(a.data() + 12 + 16 * 1 + 8));
  EXPECT_EQ(sfntLRUCache().size(), 1u);
  // A wrong non-zero digest makes an entry of its own for the same bytes.
  Digest wrong{};
  wrong[0] = 1;
  auto other = ParseSFNTCachedByDigest(a, wrong);
  EXPECT_NE(other->get(), first->get());
  EXPECT_EQ(sfntLRUCache().size(), 2u);
  EXPECT_EQ(sfntLRUCache().totalCost(), 2 * static_cast<int64_t>(a.size()));
  // The same digest with another length is another key.
  sfntCacheKey k1{wrong, 100}, k2{wrong, 101};
  EXPECT_FALSE(k1 == k2);
}

TEST_F(FontCaches, SixteenMebibytesIsTheLimit) {
  const Bytes exact = FontFile(1, 16 << 20);
  ASSERT_EQ(exact.size(), 16u << 20);
  auto a = ParseSFNTCachedByDigest(exact, {});
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ(ParseSFNTCachedByDigest(exact, {})->get(), a->get());
  const Bytes over = FontFile(2, (16 << 20) + 4);
  ASSERT_GT(over.size(), 16u << 20);
  auto b = ParseSFNTCachedByDigest(over, {});
  ASSERT_TRUE(b.ok());
  EXPECT_NE(ParseSFNTCachedByDigest(over, {})->get(), b->get());
  // Uncached fonts are views of the caller's bytes, kept alive with them.
  EXPECT_EQ((*b)->Tables.at("zpad").owner(), over.owner());
  EXPECT_EQ(sfntLRUCache().size(), 1u);
  auto tiny = ParseSFNTCachedByDigest(Bytes(std::vector<uint8_t>(11)), {});
  EXPECT_EQ(tiny.error().Text(), "invalid font header");
}

TEST_F(FontCaches, FailuresAreNotCached) {
  auto bad = FontFile(1).ToVector();
  PutU16(bad.data() + 4, 0);  // no tables
  const Bytes b(bad);
  EXPECT_EQ(ParseSFNTCachedByDigest(b, {}).error().Text(), "invalid font table directory");
  EXPECT_EQ(ParseSFNTCachedByDigest(b, {}).error().Text(), "invalid font table directory");
  EXPECT_EQ(sfntLRUCache().size(), 0u);
  EXPECT_EQ(SerializeOTFCached({{"abc", Bytes()}}).error().Text(), "invalid font table tag \"abc\"");
  EXPECT_EQ(otfLRUCache().size(), 0u);
}

TEST_F(FontCaches, LeastRecentlyUsedIsEvicted) {
  std::vector<Bytes> fonts;
  std::vector<std::shared_ptr<const SFNT>> parsed;
  for (uint32_t i = 0; i < 128; ++i) {
    fonts.push_back(FontFile(i));
    parsed.push_back(ParseSFNTCachedByDigest(fonts.back(), {}).value());
  }
  EXPECT_EQ(sfntLRUCache().size(), 128u);
  EXPECT_EQ(ParseSFNTCachedByDigest(fonts[0], {})->get(), parsed[0].get());  // font 0 is used again
  const Bytes extra = FontFile(1000);
  (void)ParseSFNTCachedByDigest(extra, {}).value();
  EXPECT_EQ(sfntLRUCache().size(), 128u);
  EXPECT_EQ(ParseSFNTCachedByDigest(fonts[0], {})->get(), parsed[0].get());
  EXPECT_NE(ParseSFNTCachedByDigest(fonts[1], {})->get(), parsed[1].get());  // font 1 was evicted
}

TEST(LRUCache, CostEviction) {
  LRUCache<int> c(128, 64 << 20);
  auto key = [](uint8_t i) {
    sfntCacheKey k;
    k.sum[0] = i;
    k.size = i;
    return k;
  };
  EXPECT_EQ(c.put(key(1), 1, 30 << 20), 1);
  EXPECT_EQ(c.put(key(2), 2, 30 << 20), 2);
  EXPECT_TRUE(c.get(key(1)).has_value());
  EXPECT_EQ(c.put(key(3), 3, 30 << 20), 3);  // 90 MiB: the least recently used (2) goes
  EXPECT_FALSE(c.get(key(2)).has_value());
  EXPECT_TRUE(c.get(key(1)).has_value());
  EXPECT_EQ(c.totalCost(), 60 << 20);
  EXPECT_EQ(c.put(key(4), 4, 100 << 20), 4);  // larger than the limit: stored alone
  EXPECT_EQ(c.size(), 1u);
  EXPECT_EQ(c.put(key(4), 5, 1), 4);  // the first value stored wins
}

TEST_F(FontCaches, SerializedForms) {
  const Bytes file = FontFile(7);
  auto f = ParseSFNTCachedByDigest(file, {}).value();
  auto s1 = SerializedOTF(*f);
  ASSERT_TRUE(s1.ok());
  EXPECT_EQ(*s1, file);  // written by this layer: a fixed point
  EXPECT_EQ(SerializedOTF(*f)->data(), s1->data());
  EXPECT_EQ(SerializeOTFCached(f->Tables)->data(), s1->data());
  EXPECT_EQ(otfLRUCache().size(), 1u);
  // Equal contents in other storage: one digest.
  FontTables copy;
  for (const auto& [tag, t] : f->Tables) copy[tag] = Bytes::Copy(t.span());
  EXPECT_EQ(digestFontTables(copy), digestFontTables(f->Tables));
  copy["zvar"] = Bytes::Copy(std::string_view("\0\0\0\x08", 4));
  EXPECT_NE(digestFontTables(copy), digestFontTables(f->Tables));
}

TEST_F(FontCaches, StaleDigestNeverServesAnotherFont) {
  SetFontCacheDigestCheckForTesting(true);
  const Bytes a = FontFile(1), b = FontFile(2);
  ASSERT_EQ(a.size(), b.size());
  const Digest stale = sha256(a.span());
  auto fa = ParseSFNTCachedByDigest(a, stale).value();
  auto fb = ParseSFNTCachedByDigest(b, stale).value();
  EXPECT_NE(fa.get(), fb.get());
  EXPECT_EQ(U32(fb->Tables.at("zvar").data()), 2u);
}

TEST_F(FontCaches, ConcurrentCallersShareOneFont) {
  const Bytes file = FontFile(3);
  std::vector<const SFNT*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      auto f = ParseSFNTCachedByDigest(file, {}).value();
      (void)SerializedOTF(*f).value();
      seen[i] = f.get();
    });
  }
  for (auto& t : threads) t.join();
  // Threads that missed together may each have parsed, but the cache holds
  // one font and every later caller gets it.
  auto now = ParseSFNTCachedByDigest(file, {}).value();
  EXPECT_EQ(sfntLRUCache().size(), 1u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), now.get()), seen.end());
}

}  // namespace
}  // namespace font
