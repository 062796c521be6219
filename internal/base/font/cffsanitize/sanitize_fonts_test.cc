// Sanitising the CFF of NotoSansCJK (65,535 glyphs in 18 Font DICTs): one
// Font DICT, still CID-keyed, the same outlines as fontTools draws them from
// the original, accepted by ots-sanitize, and a clean-set hit the second
// time.
#include <cstdlib>

#include <gtest/gtest.h>

#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

// Draws glyphs of two fonts with fontTools and prints the glyph ids whose
// outlines differ, then "checked N".
const char* const kCompare = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
a = TTFont(sys.argv[1], fontNumber=0, lazy=True)
b = TTFont(sys.argv[2], lazy=True)
step = int(sys.argv[3])
ga, gb = a.getGlyphSet(), b.getGlyphSet()
na, nb = a.getGlyphOrder(), b.getGlyphOrder()
checked = 0
for g in range(0, len(na), step):
    pa, pb = RecordingPen(), RecordingPen()
    ga[na[g]].draw(pa); gb[nb[g]].draw(pb)
    if pa.value != pb.value:
        print('differs', g)
    checked += 1
print('checked', checked)
)PY";

TEST(SanitizeCFFFonts, NotoSansCJK) {
  const std::string path = testing::NotoSansCJKRegular();
  if (path.empty()) GTEST_SKIP() << "fonts-noto-cjk not installed";
  const Bytes file = testing::ReadFile(path);
  auto tables = FileTables(file, 0);
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  const Bytes cff = TableOf(*tables, "CFF ");
  ResetCFFCleanSetForTesting();
  auto out = SanitizeCFF(cff);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_NE(out->data(), cff.data());

  // One Font DICT, CID-keyed, no subroutines left.
  auto font = readType2Font(*out);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_TRUE(font->cid);
  EXPECT_EQ(font->chars.size(), 65535u);
  EXPECT_TRUE(font->globals.empty());
  EXPECT_TRUE(font->locals.empty());

  // The output is recorded clean: sanitising it again returns it as it is.
  EXPECT_TRUE(isCFFClean(out->span(), 0, false));
  auto again = SanitizeCFF(*out);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->data(), out->data());

  FontTables repaired = *tables;
  repaired["CFF "] = *out;
  auto otf = SerializeOTF(repaired);
  ASSERT_TRUE(otf.ok()) << otf.error().Text();
  testing::TempDir dir;
  const std::string otfPath = dir.File("sanitized.otf");
  ASSERT_TRUE(testing::WriteFile(otfPath, *otf));
  if (testing::HaveTool("ots-sanitize")) {
    const auto ots = testing::Run("ots-sanitize " + testing::ShellQuote(otfPath) + " /dev/null 2>&1");
    EXPECT_EQ(ots.status, 0) << ots.out;
  }
  if (!testing::HaveFontTools()) GTEST_SKIP() << "fontTools not installed";
  // Every glyph with VARNEL_FONT_SWEEP=1; a sample otherwise.
  const bool sweep = std::getenv("VARNEL_FONT_SWEEP") != nullptr;
  const std::string step = sweep ? "1" : testing::kSanitized ? "4099" : "257";
  const auto r = testing::RunPython(kCompare, {path, otfPath, step});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out.rfind("checked ", 0), 0u) << r.out;
  EXPECT_GT(std::atoi(r.out.c_str() + 8), 10);
}

}  // namespace
}  // namespace font
