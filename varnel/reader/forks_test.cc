// Forks and derived views: eight forks reading every page of every corpus
// package at once (run under ThreadSanitizer too), the shared page cache seen
// from parent and forks, private resource state, and what views take over.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/reader_internal.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

using testutil::Entry;

// Eight forks of each corpus package read all its pages at the same time,
// each in its own order. Every read succeeds, or fails only because a
// seal picture would have to be extracted; every page is decoded once for
// all forks, so the other seven are served from the shared cache.
TEST(ForksCorpus, EightForksReadEveryPageAtOnce) {
  const auto packages = testutil::CorpusPackages();
  if (packages.empty()) GTEST_SKIP() << "corpus not found at " << testutil::CorpusDir();
  const platform::Context ctx;
  constexpr int kForks = 8;
  int64_t pagesRead = 0;
  for (const std::string& p : packages) {
    SCOPED_TRACE(p);
    auto in = OpenFile(ctx, p);
    ASSERT_TRUE(in.ok());
    auto opened = NewReaderContext(ctx, *in);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    Reader& parent = **opened;
    auto count = parent.PageCount();
    if (!count.ok()) {
      // A package whose document cannot be loaded creates no fork.
      auto f = parent.Fork(ctx);
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().Text(), count.error().Text());
      continue;
    }
    std::vector<std::unique_ptr<Reader>> forks;
    for (int i = 0; i < kForks; ++i) {
      auto f = parent.Fork(ctx);
      ASSERT_TRUE(f.ok()) << f.error().Text();
      forks.push_back(std::move(f).value());
    }
    const auto before = readerInternal::state(parent).pageContents->stats();
    std::atomic<int> failures{0};
    std::vector<std::string> messages(kForks);
    std::vector<std::thread> threads;
    for (int i = 0; i < kForks; ++i) {
      threads.emplace_back([&, i] {
        Reader& f = *forks[static_cast<size_t>(i)];
        for (int64_t k = 0; k < *count; ++k) {
          const int64_t page = (k + i) % *count;
          auto c = f.readPageContentByIndexReadOnly(ctx, page, false);
          if (!c.ok() && !platform::Is(c.error(), errSealImagesUnsupported())) {
            failures.fetch_add(1);
            messages[static_cast<size_t>(i)] = c.error().Text();
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0) << messages[0] << messages[1];
    const auto after = readerInternal::state(parent).pageContents->stats();
    const int64_t decodes = after.decodes - before.decodes;
    const int64_t hits = after.hits - before.hits;
    const int64_t uncached = after.uncached - before.uncached;
    // Pages too large for the cache are decoded by each reader; every other
    // page once per package (two parts may share one entry when equal).
    EXPECT_LE(decodes + uncached / kForks, *count);
    EXPECT_EQ(decodes + hits + uncached, kForks * *count);
    // The parent finds what the forks decoded (a page whose seal picture is
    // missing fails only after its content was taken from the cache).
    if (*count > 0) {
      (void)parent.readPageContentByIndexReadOnly(ctx, 0, false);
      const auto last = readerInternal::state(parent).pageContents->stats();
      EXPECT_EQ(last.decodes, after.decodes);
      EXPECT_EQ(last.hits + last.uncached, after.hits + after.uncached + 1);
    }
    pagesRead += *count;
    for (auto& f : forks) EXPECT_FALSE(f->Close());
    EXPECT_FALSE(parent.Close());
    EXPECT_FALSE((*in)->Close());
  }
  EXPECT_GT(pagesRead, 50);
}

constexpr const char* kOFD =
    "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"
    "</ofd:DocBody><ofd:DocBody><ofd:DocRoot>Doc_1/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>";

TEST(Forks, PrivateStateAndSharedCaches) {
  const std::string doc =
      "<Document xmlns=\"http://www.ofdspec.org/2016\"><CommonData><PublicRes>Pub.xml</PublicRes></CommonData>"
      "<Pages><Page ID=\"1\" BaseLoc=\"P1.xml\"/></Pages></Document>";
  const std::string res =
      "<Res xmlns=\"http://www.ofdspec.org/2016\"><ColorSpaces><ColorSpace ID=\"4\" Type=\"RGB\"/></ColorSpaces>"
      "</Res>";
  const std::string extra = "<Res xmlns=\"http://www.ofdspec.org/2016\"><Fonts><Font ID=\"9\" FontName=\"x\"/></Fonts></Res>";
  auto opened = testutil::OpenPackage(testutil::BuildZip({{"OFD.xml", kOFD},
                                                          {"Doc_0/Document.xml", doc},
                                                          {"Doc_0/Pub.xml", res},
                                                          {"Doc_0/Extra.xml", extra},
                                                          {"Doc_0/P1.xml", "<Page><Content/></Page>"},
                                                          {"Doc_1/Document.xml", doc}}));
  ASSERT_TRUE(opened.ok());
  Reader& parent = **opened;
  const platform::Context ctx;
  auto forked = parent.Fork(ctx);
  ASSERT_TRUE(forked.ok());
  Reader& fork = **forked;
  EXPECT_EQ(readerInternal::state(fork).pageContents, readerInternal::state(parent).pageContents);
  EXPECT_EQ(readerInternal::state(fork).pageHeaders, readerInternal::state(parent).pageHeaders);
  EXPECT_EQ(readerInternal::state(fork).stampSeals, readerInternal::state(parent).stampSeals);
  EXPECT_EQ(readerInternal::state(fork).zip, readerInternal::state(parent).zip);
  EXPECT_NE(readerInternal::state(fork).doc.get(), readerInternal::state(parent).doc.get());
  EXPECT_TRUE(*readerInternal::state(fork).doc == *readerInternal::state(parent).doc);

  // A colour space held by both the flat map and the document index is one
  // object in the fork, and not the parent's.
  const auto forkCS = readerInternal::state(fork).colorSpaceCache.at("4");
  EXPECT_EQ(*readerInternal::state(fork).docColorSpaces.get("4"), forkCS);
  EXPECT_NE(forkCS, readerInternal::state(parent).colorSpaceCache.at("4"));
  EXPECT_EQ(*forkCS, *readerInternal::state(parent).colorSpaceCache.at("4"));

  // Resources loaded afterwards stay on their side.
  resourceOverrideState state;
  ASSERT_FALSE(fork.loadResContext(ctx, "Extra.xml", state));
  EXPECT_NE(resolveFontScoped(&fork, {}, "9"), nullptr);
  EXPECT_EQ(resolveFontScoped(&parent, {}, "9"), nullptr);

  // A page decoded through the fork is a hit for the parent.
  ASSERT_TRUE(fork.readPageContentByIndexReadOnly(ctx, 0, false).ok());
  ASSERT_TRUE(parent.readPageContentByIndexReadOnly(ctx, 0, false).ok());
  EXPECT_EQ(readerInternal::state(parent).pageContents->stats().decodes, 1);
  EXPECT_EQ(readerInternal::state(parent).pageContents->stats().hits, 1);
  // Annotation state is private too.
  EXPECT_EQ(readerInternal::state(fork).pageAnnotsLoaded.count("1"), 1u);

  // Views: the same document and version share the in-memory pages, another
  // document or pending parts do not; pending parts also drop the seal cache.
  readerInternal::state(parent).memPages = std::make_shared<const stringMap<PageContent>>();
  readerInternal::state(parent).pageReady = std::make_shared<const stringSet>(stringSet{"1"});
  auto same = parent.deriveView(nullptr, 0, std::nullopt);
  EXPECT_EQ(readerInternal::state(*same).memPages, readerInternal::state(parent).memPages);
  EXPECT_EQ(readerInternal::state(*same).pageReady, readerInternal::state(parent).pageReady);
  EXPECT_EQ(readerInternal::state(*same).stampSeals, readerInternal::state(parent).stampSeals);
  EXPECT_EQ(readerInternal::state(*same).pageContents, readerInternal::state(parent).pageContents);
  EXPECT_EQ(readerInternal::state(*same).doc, nullptr);
  EXPECT_EQ(readerInternal::state(*parent.deriveView(nullptr, 1, std::nullopt)).memPages, nullptr);
  EXPECT_EQ(readerInternal::state(*parent.deriveView(nullptr, 0, std::string("v1"))).memPages, nullptr);
  const stringMap<partBytes> pending = {{"Doc_0/New.xml", std::make_shared<const std::vector<uint8_t>>()}};
  auto overlaid = parent.deriveView(&pending, 0, std::nullopt);
  EXPECT_EQ(readerInternal::state(*overlaid).memPages, nullptr);
  EXPECT_EQ(readerInternal::state(*overlaid).stampSeals, nullptr);
  EXPECT_EQ(readerInternal::state(*overlaid).files.size(), 1u);
  EXPECT_EQ(readerInternal::state(*overlaid).pageContents, readerInternal::state(parent).pageContents);
}

}  // namespace
}  // namespace varnel
