#include "internal/base/font/match/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base::font {
namespace {

TEST(FontMatch, NormalizeFontName) {
  EXPECT_EQ(NormalizeFontName("ABCDEF+Zapf Dingbats"), "zapfdingbats");
  EXPECT_EQ(NormalizeFontName("Times_New-Roman,Bold"), "timesnewromanbold");
  EXPECT_EQ(NormalizeFontName("AbCDEF+Symbol"), "abcdef+symbol") << "not a subset tag";
  EXPECT_EQ(NormalizeFontName(""), "");
}

TEST(FontMatch, NoSyntheticBold) {
  struct testCase {
    std::vector<std::string> names;
    bool want;
  };
  const testCase cases[] = {
      {{"Wingdings-Regular"}, true},
      {{"SymbolMT", ""}, true},
      {{"", "ITC Zapf Dingbats"}, true},
      {{"ABCDEF+Webdings"}, true},
      {{"Arial", "Arial"}, false},
      {{"SymbolSans"}, false},   // a family that only starts like a rule
      {{"Wingdings Bold"}, false},  // already a bold face: not the rule's font
      {{}, false},
      {{"", ""}, false},
  };
  for (const testCase& c : cases) {
    EXPECT_EQ(NoSyntheticBold(c.names), c.want) << (c.names.empty() ? "(none)" : c.names.front());
  }
}

}  // namespace
}  // namespace base::font
