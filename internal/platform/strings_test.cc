#include "internal/platform/strings.h"
#include "internal/platform/format.h"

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

// The fast ASCII path must hand every non-ASCII byte to the decoder,
// wherever it falls relative to the eight-byte steps.
TEST(StringsTest, ValidUTF8) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::string ascii(23, 'a');
  const Case cases[] = {
      {"", true},
      {ascii, true},
      {"文字 ✓ \U0001F600", true},
      {"\xEF\xBF\xBD", true},          // U+FFFD itself
      {"\xC0\xAF", false},              // overlong "/"
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // surrogate
      {"\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"\xE6\x96", false},              // cut short
      {"\x80", false},                  // stray continuation
      {std::string(7, 'a') + "\xFF" + ascii, false},
      {std::string(8, 'a') + "\xFF", false},
      {ascii + "\xE6\x96\x87", true},
      {ascii + "\xE6\x96", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUTF8(c.text), c.valid) << Quote(c.text);
}

}  // namespace
}  // namespace platform
