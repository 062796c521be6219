#include "internal/platform/strings.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(StringsTest, TrimSpaceUnicode) {
  EXPECT_EQ(TrimSpace("  \t a b \n"), "a b");
  EXPECT_EQ(TrimSpace("\xc2\xa0x\xe3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(TrimSpace("\xc2\x85x\xe2\x80\xa8"), "x");  // NEL, line separator
  EXPECT_EQ(TrimSpace("\xff x \xff"), "\xff x \xff");   // invalid bytes are not space
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace("中 "), "中");
}

TEST(StringsTest, FoldAndLower) {
  EXPECT_TRUE(EqualFold("LocalHost", "localhost"));
  EXPECT_TRUE(EqualFold("DEVELOP", "develop"));
  EXPECT_FALSE(EqualFold("localhos", "localhost"));
  EXPECT_TRUE(EqualFold("ÄÖ", "äö"));
  EXPECT_EQ(ToLower(" APPLICATION/PDF "), " application/pdf ");
  EXPECT_EQ(ToLower("ÄB\xff"), "äb\xff");
}

}  // namespace
}  // namespace platform
