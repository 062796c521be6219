// Repairs of real fonts damaged by byte surgery: DejaVu Sans (long loca)
// with a head whose unitsPerEm is nonsense keeps every glyph's outline, and
// FreeType opens the repaired file and draws the same points.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/repair/repair.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

// The unscaled outline points of glyph g as FreeType loads them, or "" when
// the font does not open.
std::string FreeTypePoints(const Bytes& font, uint32_t g) {
  FT_Library lib;
  if (FT_Init_FreeType(&lib) != 0) return "";
  FT_Face face;
  std::string out;
  if (FT_New_Memory_Face(lib, font.data(), static_cast<FT_Long>(font.size()), 0, &face) == 0) {
    if (FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0) {
      const FT_Outline& o = face->glyph->outline;
      out = "n=" + std::to_string(o.n_points);
      for (int i = 0; i < o.n_points; ++i) {
        out += " " + std::to_string(o.points[i].x) + "," + std::to_string(o.points[i].y);
      }
    } else {
      out = "load failed";
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(lib);
  return out;
}

TEST(RepairFonts, DejaVuWithDamagedHead) {
  const std::string path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!testing::FileExists(path)) GTEST_SKIP() << "fonts-dejavu-core not installed";
  const Bytes file = testing::ReadFile(path);
  auto source = FileTables(file, 0);
  ASSERT_TRUE(source.ok());
  ASSERT_EQ(U16(TableOf(*source, "head").data() + 50), 1) << "expected a long-loca font";
  // unitsPerEm 0 in the file's own head.
  std::vector<uint8_t> damaged = file.ToVector();
  const Bytes head = TableOf(*source, "head");
  const size_t at = static_cast<size_t>(head.data() - file.data());
  PutU16(damaged.data() + at + 18, 0);
  const Bytes bad(std::move(damaged));
  EXPECT_EQ(FreeTypePoints(bad, 36).rfind("n=", 0), std::string::npos);  // FreeType refuses it

  auto fixed = FixDataAggressive(bad, true, true);
  ASSERT_TRUE(fixed.ok()) << fixed.error().Text();
  ASSERT_TRUE(fixed->changed);
  auto parsed = ParseSFNT(fixed->data);
  ASSERT_TRUE(parsed.ok()) << parsed.error().Text();
  EXPECT_EQ(parsed.value()->UnitsPerEm(), 1000);
  auto tables = FileTables(fixed->data, 0);
  ASSERT_TRUE(tables.ok());
  const uint16_t glyphs = parsed.value()->NumGlyphs();
  for (uint16_t g = 0; g < glyphs; ++g) {
    auto a = trueTypeGlyphData(*source, g);
    auto b = trueTypeGlyphData(*tables, g);
    ASSERT_TRUE(a.ok() && b.ok()) << g;
    ASSERT_EQ(a->ToVector(), b->ToVector()) << g;
  }
  // The packed cmap reaches every glyph, the old characters still work.
  EXPECT_EQ(parsed.value()->GlyphIndex(0xF0000 + 36), 36);
  EXPECT_EQ(parsed.value()->GlyphIndex('A'), 36);
  for (uint32_t g : {36u, 100u, 2000u}) {
    const std::string want = FreeTypePoints(file, g);
    ASSERT_EQ(want.rfind("n=", 0), 0u) << g;
    EXPECT_EQ(FreeTypePoints(fixed->data, g), want) << g;
  }
}

}  // namespace
}  // namespace font
