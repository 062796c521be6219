#include "tolvey/markup/values.h"

#include <gtest/gtest.h>

#include <string>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

TEST(Values, Numbers) {
  struct Case {
    std::string text;
    double want;
    std::string err;
  } cases[] = {
      {" 12 ", 12, ""},
      {"\t.5\n", 0.5, ""},
      {"5.", 5, ""},
      {"+.5e-3", 0.0005, ""},
      {"-1E2", -100, ""},
      {"1e-400", 0, ""},
      {"1e400", 0, "invalid document: invalid number \"1e400\""},
      {"-", 0, "invalid document: invalid number \"-\""},
      {".", 0, "invalid document: invalid number \".\""},
      {"+.", 0, "invalid document: invalid number \"+.\""},
      {"e5", 0, "invalid document: invalid number \"e5\""},
      {"1e", 0, "invalid document: invalid exponent in \"1e\""},
      {"1e+", 0, "invalid document: invalid exponent in \"1e+\""},
      {"0x10", 0, "invalid document: invalid number \"0x10\""},
      {"Infinity", 0, "invalid document: invalid number \"Infinity\""},
      {"NaN", 0, "invalid document: invalid number \"NaN\""},
      {"1,5", 0, "invalid document: invalid number \"1,5\""},
      {"1_000", 0, "invalid document: invalid number \"1_000\""},
      {" \r\n ", 0, "invalid document: empty number"},
  };
  for (const auto& c : cases) {
    auto r = xmlNumber(c.text);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error().Text(), c.err);
      EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument()));
    }
  }
  // A subnormal stays a subnormal.
  auto sub = xmlNumber("4.9e-324");
  ASSERT_TRUE(sub.ok());
  EXPECT_GT(*sub, 0);
}

TEST(Values, Names) {
  for (const char* yes : {"a", "_a.b-1", "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "a\xC2\xB7" "b"})
    EXPECT_TRUE(xmlNCName(yes)) << yes;
  for (const char* no : {"", "1a", "-a", "a:b", "a b", "a&b", ".a", "\xC2\xB7" "a"}) EXPECT_FALSE(xmlNCName(no)) << no;
}

TEST(Values, Text) {
  EXPECT_TRUE(xmlTextValid("a\tb\r\nc"));
  EXPECT_TRUE(xmlTextValid(""));
  EXPECT_FALSE(xmlTextValid("a\x01"));
  EXPECT_FALSE(xmlTextValid("\xEF\xBF\xBE"));
  EXPECT_FALSE(xmlTextValid("\xFF"));
}

TEST(Values, Dates) {
  struct Case {
    const char* text;
    bool dateTime;
    bool valid;
  } cases[] = {
      {"2024-02-29T24:00:00.000Z", true, true},
      {"2023-02-29T10:00:00Z", true, false},
      {"2024-02-29T24:00:01Z", true, false},
      {"2024-02-29T24:00:00.5Z", true, false},
      {"0000-01-01T00:00:00Z", true, false},
      {"02024-01-01T00:00:00", true, false},
      {"12024-01-01T00:00:00", true, true},
      {"-0004-02-29T00:00:00", true, true},
      {"2024-01-01T00:00:00+14:00", true, true},
      {"2024-01-01T00:00:00+14:30", true, false},
      {"2024-01-01T00:00:00+15:00", true, false},
      {"2024-01-01T00:00:00", true, true},
      {"2024-01-01T00:60:00", true, false},
      {"2024-01-01", true, false},
      {"2024", false, true},
      {"2024-05", false, true},
      {"2024-05-31", false, true},
      {"2024-05-31T10:00", false, false},
      {"2024-05-31T10:00Z", false, true},
      {"2024-06-31", false, false},
      {"2024-13", false, false},
      {"2024-05-31T23:59:59.5+08:00", false, true},
      {"2024-05-31T24:00Z", false, false},
      {"1900-02-29", false, false},
      {"2000-02-29", false, true},
      {"0000", false, false},
      {"2024-05-31T10:00:00.Z", false, false},
      {"2024-05-31T10:00+08:00x", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(xmlDateValue(c.text, c.dateTime), c.valid) << c.text << " " << c.dateTime;
}

}  // namespace
}  // namespace tolvey
