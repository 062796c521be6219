#include "internal/platform/text/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::text {
namespace {

std::vector<std::string> AllFields(std::string_view s, bool commas) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (;;) {
    const TextField f = NextField(s, pos, commas);
    if (f.text.empty()) {
      EXPECT_EQ(f.next, s.size());
      break;
    }
    EXPECT_GT(f.next, pos);
    out.emplace_back(f.text);
    pos = f.next;
  }
  return out;
}

TEST(NextFieldTest, SeparatorsAndCommas) {
  using V = std::vector<std::string>;
  EXPECT_EQ(AllFields("  1 2\t3\r\n4  ", false), (V{"1", "2", "3", "4"}));
  EXPECT_EQ(AllFields("1,,2, 3", true), (V{"1", "2", "3"}));
  EXPECT_EQ(AllFields("1,,2", false), (V{"1,,2"}));
  EXPECT_EQ(AllFields("", true), V{});
  EXPECT_EQ(AllFields(" ,\v\f, ", true), V{});
  // Unicode white space separates: NEL, NBSP, ogham space, en quad, hair
  // space, line and paragraph separators, narrow NBSP, math space, ideographic space.
  EXPECT_EQ(AllFields("1\u00852\u00a03\u16804\u20005\u200a6\u20287\u20298\u202f9\u205fa\u3000b",
                      false),
            (V{"1", "2", "3", "4", "5", "6", "7", "8", "9", "a", "b"}));
  // Zero-width space is no white space; invalid UTF-8 is no separator, and a
  // stray lead byte does not hide the separator after it.
  EXPECT_EQ(AllFields("1\u200b2 3", false), (V{"1\u200b2", "3"}));
  EXPECT_EQ(AllFields("1\xc2 2", false), (V{"1\xc2", "2"}));
  EXPECT_EQ(AllFields("1\xe2\xe2\x80\x80" "2", false), (V{"1\xe2", "2"}));
  EXPECT_EQ(AllFields("1\xe2\x80", false), (V{"1\xe2\x80"}));

  EXPECT_TRUE(IsSpaceRune(0x3000));
  EXPECT_TRUE(IsSpaceRune(0x2005));
  EXPECT_FALSE(IsSpaceRune(0x200B));
  EXPECT_FALSE(IsSpaceRune(0x180E));
}

}  // namespace
}  // namespace platform::text
