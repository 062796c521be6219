// The page parts of the shared corpus, read as the package reader reads
// them, written back by the writer and read again with the general
// decoder: the objects come back the same, the written parts are
// well-formed for xmllint, and writing a page read back from the writer's
// own output gives the same bytes again.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/platform/context.h"
#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_test_corpus.h"
#include "varnel/serialize/ofd_xml.h"
#include "varnel/serialize/writer_testing.h"

namespace varnel {
namespace {

std::vector<varnel::testing::ExpectedObject> ObjectsOfLayer(const Layer& l) {
  std::vector<varnel::testing::ExpectedObject> out;
  l.objects([&](const GraphicObject& g) {
    std::string id;
    if (g.PathObject) id = g.PathObject->ID;
    if (g.TextObject) id = g.TextObject->ID;
    if (g.ImageObject) id = g.ImageObject->ID;
    if (g.CompositeObject) id = g.CompositeObject->ID;
    out.emplace_back(std::string(objectKindName(g.Kind)), id, std::vector<std::string>(g.pageBlocks.begin(), g.pageBlocks.end()));
    return true;
  });
  return out;
}

TEST(WriterCorpusTest, EveryPageRoundTrips) {
  const varnel::testing::CorpusPages corpus = varnel::testing::loadCorpusPages();
  if (corpus.pages.empty()) GTEST_SKIP() << corpus.why;
  const platform::Context ctx = platform::Context::Background();
  std::vector<std::string> written;
  size_t objects = 0;
  for (const varnel::testing::CorpusPage& page : corpus.pages) {
    SCOPED_TRACE(page.name);
    for (const bool typed : {true, false}) {
      auto first = decodePageContent(ctx, page.bytes, false, typed);
      ASSERT_TRUE(first.ok()) << first.error().Text();
      auto out = encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.page(*first); });
      ASSERT_TRUE(out.ok()) << out.error().Text();
      auto second = decodePageContentGeneral(ctx, *out);
      ASSERT_TRUE(second.ok()) << second.error().Text() << "\n" << *out;
      EXPECT_EQ(varnel::testing::compareObjectLists(*first, *second), "") << (typed ? "typed" : "lean");
      // The objects as an independent reading of the source part lists them.
      ASSERT_EQ(second->Content.Layer.size(), page.layers.size());
      for (size_t i = 0; i < page.layers.size(); ++i) {
        EXPECT_EQ(ObjectsOfLayer(second->Content.Layer[i]), page.layers[i]) << "layer " << i;
        objects += page.layers[i].size();
      }
      auto again = encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.page(*second); });
      ASSERT_TRUE(again.ok()) << again.error().Text();
      EXPECT_EQ(*again, *out) << "writing is idempotent";
      if (typed) written.push_back(std::move(*out));
    }
  }
  EXPECT_GT(objects, 0u);
  const varnel::testing::LintResult lint = varnel::testing::xmllint(written);
  if (!lint.available) GTEST_SKIP() << "xmllint not found: " << written.size() << " written pages not checked";
  EXPECT_TRUE(lint.ok) << lint.output;
  std::cout << corpus.pages.size() << " corpus pages, " << objects << " objects written and read back\n";
}

TEST(WriterCorpusTest, PooledWritersOnSeveralThreads) {
  // Parts built on parallel threads each take a writer of their own from
  // the shared pool; every thread gets the bytes a lone writer gets.
  const varnel::testing::CorpusPages corpus = varnel::testing::loadCorpusPages();
  if (corpus.pages.empty()) GTEST_SKIP() << corpus.why;
  const platform::Context ctx = platform::Context::Background();
  std::vector<PageContent> pages;
  std::vector<std::string> want;
  for (const varnel::testing::CorpusPage& page : corpus.pages) {
    auto p = decodePageContent(ctx, page.bytes, false, true);
    ASSERT_TRUE(p.ok());
    auto out = encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.page(*p); });
    ASSERT_TRUE(out.ok());
    pages.push_back(std::move(*p));
    want.push_back(std::move(*out));
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (const PageContent& p : pages) {
          // Alternate between direct mode and a buffered output.
          if ((round + t) % 2 == 0) {
            auto out = encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.page(p); });
            got[t].push_back(out.ok() ? *out : out.error().Text());
          } else {
            platform::VectorWriter w;
            auto x = acquireOFDXML(&w, true);
            x->page(p);
            platform::Error e = x->finish();
            releaseOFDXML(std::move(x));
            got[t].push_back(e ? e.Text() : std::string(w.buf.begin(), w.buf.end()));
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), 3 * want.size());
    for (size_t i = 0; i < got[t].size(); ++i) ASSERT_EQ(got[t][i], want[i % want.size()]) << t << " " << i;
  }
}

}  // namespace
}  // namespace varnel
