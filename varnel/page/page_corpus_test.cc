// Both page decoders on every page and template part of the corpus
// packages: the general decoder against an independent reading of the same
// XML (python3 ElementTree, testdata/page_objects.py), and the fast decoder
// against the general one in each of its modes.
#include <gtest/gtest.h>

#include "varnel/page/page_decode.h"
#include "varnel/page/page_fast.h"
#include "varnel/page/page_test_corpus.h"
#include "varnel/page/page_testing.h"

namespace varnel {
namespace {

const testing::CorpusPages& corpus() {
  static const testing::CorpusPages c = testing::loadCorpusPages();
  return c;
}

std::vector<testing::ExpectedObject> layerObjects(const Layer& l) {
  std::vector<testing::ExpectedObject> out;
  for (const GraphicObject& g : l.Objects) {
    std::string id;
    if (g.TextObject) id = g.TextObject->ID;
    if (g.PathObject) id = g.PathObject->ID;
    if (g.ImageObject) id = g.ImageObject->ID;
    if (g.CompositeObject) id = g.CompositeObject->ID;
    out.emplace_back(std::string(objectKindName(g.Kind)), id, g.pageBlocks.to_vector());
  }
  return out;
}

TEST(PageCorpusTest, GeneralDecoderMatchesIndependentReading) {
  const auto& c = corpus();
  if (c.pages.empty()) GTEST_SKIP() << c.why;
  size_t objects = 0;
  for (const auto& page : c.pages) {
    SCOPED_TRACE(page.name);
    auto p = decodePageContentGeneral(platform::Context::Background(), page.bytes);
    ASSERT_TRUE(p.ok()) << p.error().Text();
    ASSERT_EQ(p->Content.Layer.size(), page.layers.size());
    for (size_t i = 0; i < page.layers.size(); ++i) {
      EXPECT_EQ(layerObjects(p->Content.Layer[i]), page.layers[i]) << "layer " << i;
      objects += page.layers[i].size();
    }
  }
  EXPECT_GT(objects, 1000u);  // the corpus is not trivially small
}

TEST(PageCorpusTest, FastDecoderEqualsGeneralInEveryMode) {
  const auto& c = corpus();
  if (c.pages.empty()) GTEST_SKIP() << c.why;
  const auto ctx = platform::Context::Background();
  for (const auto& page : c.pages) {
    SCOPED_TRACE(page.name);
    auto general = decodePageContentGeneral(ctx, page.bytes);
    ASSERT_TRUE(general.ok()) << general.error().Text();
    for (bool textOnly : {false, true}) {
      for (bool typed : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "textOnly " << textOnly << " typed " << typed);
        auto fast = decodePageContentFast(ctx, page.bytes, textOnly, typed);
        ASSERT_TRUE(fast.ok()) << fast.error().Text();
        // Every corpus page is ordinary XML: the fast path must take it.
        ASSERT_TRUE(fast->has_value()) << "declined";
        PageContent want = *general;
        if (textOnly) testing::toTextOnlyForm(&want);
        if (!typed) testing::toLeanForm(&want);
        EXPECT_EQ(testing::dumpPage(*fast.value()), testing::dumpPage(want));
        EXPECT_TRUE(*fast.value() == want);
      }
    }
  }
}

}  // namespace
}  // namespace varnel
