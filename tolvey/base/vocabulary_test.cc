#include "tolvey/base/vocabulary.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvey {
namespace {

TEST(Vocabulary, LimitsMergeAndValidate) {
  Limits over;
  over.MaxXMLDepth = -1;
  Limits m = mergeLimits(DefaultLimits(), over);
  EXPECT_EQ(m.MaxXMLDepth, -1);
  EXPECT_EQ(validateLimits(m).Text(), "invalid document: limits must be positive");
  EXPECT_TRUE(platform::Is(validateLimits(m), ErrInvalidDocument()));

  over.MaxXMLDepth = 64;
  m = mergeLimits(DefaultLimits(), over);
  Limits want = DefaultLimits();
  want.MaxXMLDepth = 64;
  EXPECT_EQ(m, want);
  EXPECT_TRUE(validateLimits(m).ok());
  EXPECT_EQ(DefaultLimits().MaxPartBytes, 268435456);
  EXPECT_EQ(DefaultLimits().MaxPageCount, 1000000);
}

TEST(Vocabulary, FormatNames) {
  EXPECT_EQ(FormatString(Format::kXPS), "xps");
  EXPECT_EQ(FormatString(Format::kOpenXPS), "openxps");
  EXPECT_EQ(FormatString(static_cast<Format>(3)), "unknown");
}

TEST(Vocabulary, PartErrorTextAndUnwrap) {
  auto withElement = NewPartError("/Documents/1/Pages/1.fpage", "Glyphs", ErrInvalidDocument());
  EXPECT_EQ(withElement.Text(), "/Documents/1/Pages/1.fpage <Glyphs>: invalid document");
  EXPECT_TRUE(platform::Is(withElement, ErrInvalidDocument()));
  ASSERT_NE(withElement.As<PartError>(), nullptr);
  EXPECT_EQ(withElement.As<PartError>()->Element, "Glyphs");

  auto bare = NewPartError("/Documents/1/Pages/1.fpage", "", ErrInvalidDocument());
  EXPECT_EQ(bare.Text(), "/Documents/1/Pages/1.fpage: invalid document");
  EXPECT_TRUE(platform::Is(bare, ErrInvalidDocument()));
  EXPECT_EQ((PartError{"/p", "", {}}).Text(), "/p: <nil>");
}

TEST(Vocabulary, WarningBufferDeduplicatesForever) {
  std::vector<Diagnostic> got;
  auto buf = newWarningBuffer([&](const Diagnostic& d) { got.push_back(d); });
  Diagnostic a{"/p", "Path", "Fill", "bad"};
  Diagnostic b = a;
  b.Attribute = "Stroke";
  buf.add(a);
  buf.add(a);
  buf.add(b);
  buf.flush();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  buf.add(a);
  buf.flush();
  EXPECT_EQ(got.size(), 2u);

  auto none = newWarningBuffer({});
  EXPECT_FALSE(static_cast<bool>(none.add));
  none.flush();
}

}  // namespace
}  // namespace tolvey
