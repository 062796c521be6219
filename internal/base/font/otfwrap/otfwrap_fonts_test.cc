// Wrapping real bare CFF programs: Cantarell's CFF table, and the URW
// base35 Type 1 fonts converted to CFF. ots-sanitize accepts every result;
// Cantarell's wrapped font has the nine generated tables, its own advances
// and, as fontTools draws them, its own outlines.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/font/otfwrap/otfwrap.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type1/type1.h"

namespace font {
namespace {

namespace fs = std::filesystem;

std::string OTS(const std::string& path) {
  if (!testing::HaveTool("ots-sanitize")) return "";
  const auto r = testing::Run("ots-sanitize " + testing::ShellQuote(path) + " /dev/null 2>&1");
  return r.status == 0 ? "" : r.out.empty() ? "ots-sanitize failed" : r.out;
}

const char* const kCompare = R"PY(
import sys
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
a, b = TTFont(sys.argv[1]), TTFont(sys.argv[2])
ga, gb = a.getGlyphSet(), b.getGlyphSet()
na, nb = a.getGlyphOrder(), b.getGlyphOrder()
bad = 0
for g in range(len(na)):
    pa, pb = RecordingPen(), RecordingPen()
    ga[na[g]].draw(pa); gb[nb[g]].draw(pb)
    if pa.value != pb.value:
        print('differs', g); bad += 1
print('checked', len(na))
)PY";

TEST(WrapCFFFonts, Cantarell) {
  const auto fonts = testing::CantarellFonts();
  if (fonts.empty()) GTEST_SKIP() << "fonts-cantarell not installed";
  const std::string path = fonts[0];
  const Bytes file = testing::ReadFile(path);
  auto source = FileTables(file, 0);
  ASSERT_TRUE(source.ok());
  auto wrapped = WrapCFFToOTF(TableOf(*source, "CFF "));
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().Text();
  auto tables = FileTables(Bytes(wrapped->font), 0);
  ASSERT_TRUE(tables.ok());
  std::vector<std::string> tags;
  for (const auto& [tag, t] : *tables) tags.push_back(tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"CFF ", "OS/2", "cmap", "head", "hhea", "hmtx", "maxp", "name", "post"}));
  const uint16_t glyphs = U16(TableOf(*source, "maxp").data() + 4);
  const uint16_t units = U16(TableOf(*source, "head").data() + 18);
  EXPECT_EQ(TableOf(*tables, "maxp").ToVector(), buildCFFMaxpTable(glyphs));
  EXPECT_EQ(TableOf(*tables, "post").ToVector(), BuildPostTable());
  EXPECT_EQ(TableOf(*tables, "name").ToVector(), buildNameTable());
  EXPECT_EQ(U16(TableOf(*tables, "head").data() + 18), units);
  // The advances are the source's own.
  const Bytes hhea = TableOf(*source, "hhea");
  const Bytes hmtx = TableOf(*source, "hmtx");
  const uint16_t metrics = U16(hhea.data() + 34);
  const Bytes mine = TableOf(*tables, "hmtx");
  ASSERT_EQ(mine.size(), 4u * glyphs);
  for (uint16_t g = 0; g < glyphs; ++g) {
    const uint16_t want = U16(hmtx.data() + 4 * std::min<uint16_t>(g, metrics - 1));
    ASSERT_EQ(U16(mine.data() + 4 * g), want) << g;
  }
  // 'A' reaches the glyph the source's cmap gives it.
  auto source2 = testing::RunPython(
      "import sys\nfrom fontTools.ttLib import TTFont\nf=TTFont(sys.argv[1])\n"
      "print(f.getGlyphID(f.getBestCmap()[65]))\n",
      {path});
  if (testing::HaveFontTools()) {
    ASSERT_EQ(source2.status, 0);
    EXPECT_EQ(wrapped->characters.at('A'), std::atoi(source2.out.c_str()));
  }
  EXPECT_EQ(wrapped->characters.at(0xF0000 + glyphs - 1), glyphs - 1);

  testing::TempDir dir;
  const std::string out = dir.File("wrapped.otf");
  ASSERT_TRUE(testing::WriteFile(out, wrapped->font));
  EXPECT_EQ(OTS(out), "");
  if (!testing::HaveFontTools()) GTEST_SKIP() << "fontTools not installed";
  const auto r = testing::RunPython(kCompare, {path, out});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("checked ", 0), 0u) << r.out;
}

TEST(WrapCFFFonts, URWType1) {
  const std::string pfbDir = "/usr/share/fonts/X11/Type1", t1Dir = "/usr/share/fonts/type1/urw-base35";
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& dir : {pfbDir, t1Dir}) {
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const auto ext = e.path().extension();
      const std::string stem = e.path().stem().string();
      if (ext == ".t1" || (ext == ".pfb" && testing::FileExists(t1Dir + "/" + stem + ".t1"))) {
        files.push_back(e.path().string());
      }
    }
  }
  if (files.empty()) GTEST_SKIP() << "fonts-urw-base35 not installed";
  std::sort(files.begin(), files.end());
  testing::TempDir dir;
  size_t checked = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (testing::kSanitized && std::getenv("VARNEL_FONT_SWEEP") == nullptr && i % 10 != 0) continue;
    const Bytes data = testing::ReadFile(files[i]);
    auto prog = ParseType1Program(data.span());
    ASSERT_TRUE(prog.ok()) << files[i] << ": " << prog.error().Text();
    auto cff = prog->ToCFF(fs::path(files[i]).stem().string());
    ASSERT_TRUE(cff.ok()) << files[i] << ": " << cff.error().Text();
    auto wrapped = WrapCFFToOTF(Bytes(std::move(*cff)));
    ASSERT_TRUE(wrapped.ok()) << files[i] << ": " << wrapped.error().Text();
    const std::string out = dir.File("f.otf");
    ASSERT_TRUE(testing::WriteFile(out, wrapped->font));
    EXPECT_EQ(OTS(out), "") << files[i];
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace font
