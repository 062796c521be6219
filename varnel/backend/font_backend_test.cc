// The SFNT backend's font slots on the Debian fonts, against fontTools.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/base/font/testing/font_testing.h"
#include "varnel/backend/backend.h"

namespace varnel {
namespace {

namespace ft = font::testing;

std::string readAll(const std::string& path) { return std::string(ft::ReadFile(path).AsString()); }

// fontTools' view of one face: glyph count, glyph of each probe character,
// names 6, 16/1, the style bits and the outline kind.
constexpr char kFacts[] = R"PY(
import sys
from fontTools.ttLib import TTFont
f = TTFont(sys.argv[1], fontNumber=int(sys.argv[2]))
cmap = f.getBestCmap()
print(f['maxp'].numGlyphs)
print(' '.join(str(f.getGlyphID(cmap[ord(c)])) if ord(c) in cmap else '0' for c in sys.argv[3]))
print(f['name'].getDebugName(6))
print(f['name'].getDebugName(16) or f['name'].getDebugName(1))
sel = f['OS/2'].fsSelection
print(int(bool(sel & 0x20)), int(bool(sel & 0x01)))
print('.otf' if 'CFF ' in f else '.ttf')
)PY";

TEST(SFNTBackendFonts, OpenAsFontToolsReadsThem) {
  if (!ft::HaveFontTools()) GTEST_SKIP() << "fontTools missing";
  struct Case {
    std::string file;
    int face;
  };
  std::vector<Case> cases;
  for (const std::string& f : ft::DejaVuFonts()) {
    const std::string base = f.substr(f.rfind('/') + 1);
    if (base == "DejaVuSans.ttf" || base == "DejaVuSans-Bold.ttf" || base == "DejaVuSerif-Italic.ttf" ||
        base == "DejaVuSans-Oblique.ttf") {
      cases.push_back({f, 0});
    }
  }
  if (!ft::NotoSansCJKRegular().empty()) {
    cases.push_back({ft::NotoSansCJKRegular(), 0});
    cases.push_back({ft::NotoSansCJKRegular(), 2});
  }
  if (cases.empty()) GTEST_SKIP() << "fonts-dejavu-core and fonts-noto-cjk missing";
  const std::string probe = "Aa,\u4e16\u00e9?";
  const std::u32string probe32 = U"Aa,\u4e16\u00e9?";
  const SFNTBackend sfnt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " face " + std::to_string(c.face));
    const std::string file = readAll(c.file);
    std::istringstream want(ft::RunPython(kFacts, {c.file, std::to_string(c.face), probe}).out);
    std::string count, glyphs, name, family, style, ext;
    std::getline(want, count);
    std::getline(want, glyphs);
    std::getline(want, name);
    std::getline(want, family);
    std::getline(want, style);
    std::getline(want, ext);

    auto opened = sfnt.OpenFontResource(c.file, file, c.face);
    ASSERT_TRUE(opened.ok()) << opened.error().Text();
    EXPECT_EQ(opened->FontName, name);
    EXPECT_EQ(opened->FamilyName, family);
    EXPECT_EQ(std::to_string(opened->Bold) + " " + std::to_string(opened->Italic), style);
    EXPECT_EQ(opened->Extension, ext);
    EXPECT_NE(opened->Data.substr(0, 4), "ttcf");  // one face stands alone

    auto metrics = sfnt.OpenFont(opened->Data);
    ASSERT_TRUE(metrics.ok()) << metrics.error().Text();
    EXPECT_EQ(std::to_string((*metrics)->NumGlyphs()), count);
    std::string got;
    for (char32_t ch : probe32) got += (got.empty() ? "" : " ") + std::to_string((*metrics)->GlyphIndex(ch));
    EXPECT_EQ(got, glyphs);
  }
}

TEST(SFNTBackendFonts, RefusesFacesAndBytesItCannotRead) {
  const SFNTBackend sfnt;
  EXPECT_FALSE(sfnt.OpenFont("not a font").ok());
  EXPECT_FALSE(sfnt.OpenFontResource("x.ttf", "not a font", 0).ok());
  const std::string cjk = ft::NotoSansCJKRegular();
  if (cjk.empty()) GTEST_SKIP() << "fonts-noto-cjk missing";
  const std::string file = readAll(cjk);
  EXPECT_FALSE(sfnt.OpenFontResource(cjk, file, 99).ok());
  EXPECT_FALSE(sfnt.OpenFontResource(cjk, file, -1).ok());
}

TEST(SFNTBackendFonts, SubsetReportsOnlyCancellation) {
  const SFNTBackend sfnt;
  FontSubsetRequest req;
  req.Characters = {U'a'};
  auto junk = sfnt.SubsetFontResource(platform::Context::Background(), "not a font", nullptr, req);
  ASSERT_TRUE(junk.ok());
  EXPECT_TRUE(junk->empty());  // written whole
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  EXPECT_FALSE(sfnt.SubsetFontResource(ctx, "not a font", nullptr, req).ok());
}

}  // namespace
}  // namespace varnel
