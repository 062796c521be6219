#include "internal/build/version.h"

#include <gtest/gtest.h>

namespace build {
namespace {

TEST(DisplayVersionTest, Stamps) {
  const std::string rev40 = "0123456789abcdef0123456789abcdef01234567";
  const std::string rev64 = rev40 + "89abcdef0123456789abcdef";
  struct Case {
    std::string stamp, want;
  } cases[] = {
      {"", "develop"},
      {"  DeVeLoP \n", "develop"},
      // 2024-01-01 20:00:00 UTC is already 2 January in UTC+8.
      {"1704139200-" + rev40, "20240102-0123456"},
      {"1704139199-" + rev64, "20240102-0123456"},
      {"1704124799-" + rev40, "20240101-0123456"},  // 23:59:59 CST
      {" 1704139200-" + rev40 + " ", "20240102-0123456"},
      {"1704139200-ABCDEF0123456789ABCDEF0123456789ABCDEF01", "20240102-ABCDEF0"},
      {"1704139200-0123", "1704139200-0123"},         // revision of the wrong length
      {"0-" + rev40, "0-" + rev40},                   // zero seconds
      {"-5-" + rev40, "-5-" + rev40},                 // first hyphen leaves empty seconds
      {"abc-" + rev40, "abc-" + rev40},               // not a number
      {"1704139200-" + std::string(40, 'g'), "1704139200-" + std::string(40, 'g')},
      {"v1.2.3", "v1.2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayVersionOf(c.stamp), c.want) << c.stamp;
}

}  // namespace
}  // namespace build
