// The reader's Font method over the MinBar packages: every font URI of the
// package resolves through the reader's shared font cache into a resource
// whose standalone file is a well-formed font.
#include <gtest/gtest.h>

#include "tolvey/document/reader.h"
#include "tolvey/font/part.h"
#include "tolvey/font/testing/font_testing.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

TEST(ReaderFont, MinBarFonts) {
  const std::string path =
      std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleXPS/QualityLogicMinBar/mb07.xps";
  auto bytes = readFile(path);
  if (!bytes) GTEST_SKIP() << "corpus missing";
  size_t size = bytes->size();
  auto reader = Reader::NewReader(platform::Context(), tolvey::testing::StringSource(std::string(bytes->begin(), bytes->end())),
                                  int64_t(size), nullptr);
  ASSERT_TRUE(reader.ok()) << reader.error().Text();
  auto font = (*reader)->Font(nullptr, "  /Resources/30330696-415B-12D7-BA42-7D6CA10FDD1E.odttf\n");
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_TRUE(font->Obfuscated);
  EXPECT_FALSE(font->IsCollection);
  EXPECT_FALSE(font->HasCollectionIndex);
  EXPECT_EQ(font->FamilyName, "Arial");
  EXPECT_EQ(font->Weight, 400);
  EXPECT_GT(font->GlyphCount, 0);
  auto data = font->StandaloneData(platform::Context());
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, font->Data);
  auto [gid, mapped] = font->RuneGlyph('C');
  EXPECT_TRUE(mapped);
  EXPECT_GT(*font->GlyphAdvance(gid), 0);
  // The same face twice comes from the cache.
  auto again = (*reader)->Font(nullptr, "/resources/30330696-415b-12d7-ba42-7d6ca10fdd1e.odttf");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->source.get(), font->source.get());
  EXPECT_EQ((*reader)->Font(nullptr, "/Resources/missing.odttf#x").error().Text(),
            "invalid document: font collection index must be a nonnegative decimal integer");
  auto usage = (*reader)->FontUsage(nullptr, nullptr);
  ASSERT_TRUE(usage.ok()) << usage.error().Text();
  EXPECT_EQ(usage->size(), 6u);
  ASSERT_FALSE((*reader)->Close());
  EXPECT_TRUE(platform::Is((*reader)->Font(nullptr, "/Resources/30330696-415B-12D7-BA42-7D6CA10FDD1E.odttf").error(),
                           ErrReaderClosed()));
}

}  // namespace
}  // namespace tolvey
