// Real web fonts: DejaVu's .woff files (fonts-dejavu-web) decode to the
// tables of the .ttf files; WOFF2 files made by fontTools decode when their
// tables are not transformed and come back not handled when they are.
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/woff/woff.h"

namespace font {
namespace {

namespace fs = std::filesystem;

// WOFF2 encoders set bit 11 of head.flags ("lossless transform applied");
// `woff2` compares without it.
void ExpectSameTables(const std::vector<uint8_t>& decoded, const std::string& reference, bool woff2 = false) {
  auto a = FileTables(Bytes(decoded), 0);
  auto b = FileTables(testing::ReadFile(reference), 0);
  ASSERT_TRUE(a.ok() && b.ok()) << reference;
  ASSERT_EQ(a->size(), b->size()) << reference;
  for (const auto& [tag, table] : *b) {
    Bytes mine = TableOf(*a, tag);
    if (tag == "head") {  // the checksum adjustment is written afresh
      ASSERT_EQ(mine.size(), table.size());
      std::vector<uint8_t> x = mine.ToVector(), y = table.ToVector();
      std::fill(x.begin() + 8, x.begin() + 12, 0);
      std::fill(y.begin() + 8, y.begin() + 12, 0);
      if (woff2) {
        x[16] &= 0xF7;
        y[16] &= 0xF7;
      }
      EXPECT_EQ(x, y) << reference;
      continue;
    }
    EXPECT_TRUE(mine == table) << reference << " " << tag;
  }
}

TEST(WOFFFonts, DejaVuWeb) {
  const std::string woffDir = "/usr/share/fonts/woff/dejavu", ttfDir = "/usr/share/fonts/truetype/dejavu";
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(woffDir, ec)) {
    if (e.path().extension() == ".woff" && testing::FileExists(ttfDir + "/" + e.path().stem().string() + ".ttf")) {
      files.push_back(e.path().string());
    }
  }
  if (files.empty()) GTEST_SKIP() << "fonts-dejavu-web and fonts-dejavu-core not installed";
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i < files.size(); ++i) {
    if (testing::kSanitized && i % 4 != 0) continue;
    const Bytes data = testing::ReadFile(files[i]);
    auto out = DecodeWOFF(data.span());
    ASSERT_TRUE(out.ok()) << files[i] << ": " << out.error().Text();
    ExpectSameTables(*out, ttfDir + "/" + fs::path(files[i]).stem().string() + ".ttf");
  }
}

// fontTools' WOFF2 writer at a low Brotli quality (the default, 11, takes
// seconds per font): source, output, tables to transform.
const char* const kCompress = R"PY(
import sys, brotli
from fontTools.ttLib import woff2
plain = brotli.compress
woff2.brotli.compress = lambda data, **kw: plain(data, quality=4, **kw)
woff2.compress(sys.argv[1], sys.argv[2], transform_tables=set(sys.argv[3].split()))
)PY";

TEST(WOFFFonts, WOFF2FromFontTools) {
  if (!testing::HaveFontTools() ||
      testing::Run("/usr/bin/python3 -c 'import brotli' >/dev/null 2>&1").status != 0) {
    GTEST_SKIP() << "fontTools or python3-brotli not installed";
  }
  struct Case {
    std::string source;
    std::string transforms;  // the tables fontTools transforms
    bool handled;
  };
  const std::string dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  std::vector<Case> cases = {{dejavu, "", true}, {dejavu, "glyf loca", false}, {dejavu, "hmtx", false}};
  const auto cantarell = testing::CantarellFonts();
  if (!cantarell.empty()) cases.push_back({cantarell[0], "", true});
  testing::TempDir dir;
  for (const auto& c : cases) {
    if (!testing::FileExists(c.source)) continue;
    const std::string out = dir.File("f.woff2");
    const auto r = testing::RunPython(kCompress, {c.source, out, c.transforms});
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes data = testing::ReadFile(out);
    auto decoded = DecodeWOFF2(data.span());
    ASSERT_TRUE(decoded.ok()) << c.source << ": " << decoded.error().Text();
    EXPECT_EQ(decoded->handled, c.handled) << c.source << " " << c.transforms;
    if (decoded->handled) ExpectSameTables(decoded->font, c.source, true);
  }
}

}  // namespace
}  // namespace font
