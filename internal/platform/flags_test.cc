#include "internal/platform/flags.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(FlagsTest, Forms) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome want;
    std::string listen, output, err_prefix;
    size_t rest = 0;
  };
  const Case cases[] = {
      {{}, FlagSet::Outcome::kOk, "127.0.0.1:8631", "./output", ""},
      {{"-listen", ":9000"}, FlagSet::Outcome::kOk, ":9000", "./output", ""},
      {{"--listen=:9001", "--output", "/tmp/x"}, FlagSet::Outcome::kOk, ":9001", "/tmp/x", ""},
      {{"-output=", "extra", "-listen", "x"}, FlagSet::Outcome::kOk, "127.0.0.1:8631", "", "", 3},
      {{"--", "-listen", "x"}, FlagSet::Outcome::kOk, "127.0.0.1:8631", "./output", "", 2},
      {{"-bogus"}, FlagSet::Outcome::kError, "", "", "flag provided but not defined: -bogus\nUsage of printer:"},
      {{"-listen"}, FlagSet::Outcome::kError, "", "", "flag needs an argument: -listen\n"},
      {{"---x"}, FlagSet::Outcome::kError, "", "", "bad flag syntax: ---x\n"},
      {{"-h"}, FlagSet::Outcome::kHelp, "", "", "Usage of printer:"},
      {{"--help"}, FlagSet::Outcome::kHelp, "", "", "Usage of printer:"},
  };
  for (const auto& c : cases) {
    FlagSet fs("printer");
    std::string* listen = fs.String("listen", "127.0.0.1:8631", "监听地址");
    std::string* output = fs.String("output", "./output", "输出目录");
    std::string err;
    EXPECT_EQ(fs.Parse(c.args, err), c.want);
    if (c.want == FlagSet::Outcome::kOk) {
      EXPECT_EQ(*listen, c.listen);
      EXPECT_EQ(*output, c.output);
      EXPECT_EQ(fs.Args().size(), c.rest);
    } else {
      EXPECT_EQ(err.rfind(c.err_prefix, 0), 0u) << err;
    }
  }
}

TEST(FlagsTest, UsageListsOptionsWithDefaults) {
  FlagSet fs("printer");
  fs.String("output", "./output", "输出目录");
  fs.String("listen", "127.0.0.1:8631", "监听地址");
  EXPECT_EQ(fs.Usage(),
            "Usage of printer:\n"
            "  -listen string\n    \t监听地址 (default \"127.0.0.1:8631\")\n"
            "  -output string\n    \t输出目录 (default \"./output\")\n");
}

}  // namespace
}  // namespace platform
