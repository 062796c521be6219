#include "internal/base/font/subset/truetype_compact.h"

#include <gtest/gtest.h>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::CmapTable;
using testing::Format4Subtable;
using testing::SimpleGlyph;

std::vector<uint8_t> EmptyCmap() { return CmapTable({{3, 1, Format4Subtable({})}}); }

std::shared_ptr<SFNT> Parse(const FontTables& t) {
  auto f = ParseSFNTTables(t);
  EXPECT_TRUE(f.ok()) << f.error().Text();
  return f.ok() ? *f : nullptr;
}

FontTables Read(const std::vector<uint8_t>& file) {
  auto t = FileTables(Bytes(file), 0);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  return t.ok() ? *t : FontTables{};
}

FontTables TenGlyphs() { return testing::TenGlyphTrueType(); }

TEST(CompactTrueType, OrderRepeatsAndComponents) {
  auto t = TenGlyphs();
  t["GSUB"] = Bytes(std::vector<uint8_t>(10, 0));
  t["kern"] = Bytes(std::vector<uint8_t>(4, 0));
  t["hdmx"] = Bytes(std::vector<uint8_t>(8, 0));
  std::vector<uint8_t> post(40, 0);
  PutU32(post.data(), 0x00020000);
  t["post"] = Bytes(post);
  const auto font = Parse(t);
  auto out = subsetCompactSFNTFont(*font, {5, 3, 5, 0, 7, 9}, nullptr, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables r = Read(*out);
  const auto sub = Parse(r);
  // 0, 5, 3, 7, 9, then 9's components 4 and 2.
  ASSERT_EQ(sub->NumGlyphs(), 7);
  EXPECT_EQ(U16(r.at("hhea").data() + 34), 7);
  const std::vector<uint16_t> order = {0, 5, 3, 7, 9, 4, 2};
  for (uint16_t i = 0; i < 7; ++i) {
    EXPECT_EQ(sub->GlyphAdvance(i), 500 + 10 * order[i]) << i;
    auto d = trueTypeGlyphData(r, i).value();
    EXPECT_EQ(d.size() % 4, 0u);
    if (order[i] != 9) {
      EXPECT_EQ(I16(d.data() + 2), order[i]) << i;  // xMin holds the source number
    }
  }
  auto composite = trueTypeGlyphData(r, 4).value();
  EXPECT_EQ(U16(composite.data() + 12), 5);  // glyph 4 is new glyph 5
  EXPECT_EQ(U16(composite.data() + 18), 6);  // glyph 2 is new glyph 6
  // Characters follow their glyphs; the tables outside the list are gone.
  EXPECT_EQ(sub->GlyphIndex('A' + 5), 1);
  EXPECT_EQ(sub->GlyphIndex('A' + 9), 4);
  EXPECT_EQ(sub->GlyphIndex('A' + 1), 0);
  for (const char* tag : {"GSUB", "kern", "hdmx"}) EXPECT_EQ(r.count(tag), 0u) << tag;
  EXPECT_EQ(r.at("post").size(), 32u);
  EXPECT_EQ(U32(r.at("post").data()), 0x00030000u);
  EXPECT_EQ(testing::Sanitize(*out), "");
  // A glyph number beyond the font.
  auto bad = subsetCompactSFNTFont(*font, {3, 10}, nullptr, std::nullopt);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "font glyph index out of range");
}

TEST(CompactTrueType, PaddingAndLocaFormat) {
  // Glyph data padded to 4: 13 bytes take 16. Kept data of 131068 bytes
  // keeps short loca; 131072 bytes need long loca.
  struct Case {
    std::vector<size_t> sizes;  // glyphs 1.. (glyph 0 empty)
    size_t glyf;
    int16_t format;
  };
  const Case cases[] = {
      {{13}, 16, 0},
      {{65532, 65524, 12}, 131068, 0},
      {{65532, 65524, 15}, 131072, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> bodies = {{}};
    std::vector<uint16_t> glyphs;
    for (size_t s : c.sizes) {
      glyphs.push_back(static_cast<uint16_t>(bodies.size()));
      bodies.push_back(s < 19 ? std::vector<uint8_t>(s, 0) : SimpleGlyph(s));
    }
    const auto font = Parse(testing::LongLocaTrueType(static_cast<uint16_t>(bodies.size()), EmptyCmap(), bodies));
    auto out = subsetCompactSFNTFont(*font, glyphs, nullptr, std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    const FontTables r = Read(*out);
    EXPECT_EQ(r.at("glyf").size(), c.glyf);
    EXPECT_EQ(I16(r.at("head").data() + 50), c.format);
    EXPECT_EQ(r.at("loca").size(), (bodies.size() + 1) * (c.format == 0 ? 2 : 4));
    for (uint16_t g = 0; g < bodies.size(); ++g) {
      const size_t off = c.format == 0 ? 2 * size_t{U16(r.at("loca").data() + 2 * g)} : U32(r.at("loca").data() + 4 * g);
      EXPECT_EQ(off % 4, 0u);
    }
  }
}

TEST(CompactTrueType, MonospacedMetricsAndVerticalMetrics) {
  auto t = TenGlyphs();
  // One long metric (advance 700, bearing 1), then a bearing per glyph.
  testing::Builder hmtx;
  hmtx.u16(700).u16(1);
  for (uint16_t g = 1; g < 10; ++g) hmtx.u16(100 + g);
  t["hmtx"] = hmtx.done();
  std::vector<uint8_t> hhea = t.at("hhea").ToVector();
  PutU16(hhea.data() + 34, 1);
  t["hhea"] = Bytes(hhea);
  std::vector<uint8_t> vhea(36, 0);
  PutU32(vhea.data(), 0x00011000);
  PutU16(vhea.data() + 34, 10);
  t["vhea"] = Bytes(vhea);
  testing::Builder vmtx;
  for (uint16_t g = 0; g < 10; ++g) vmtx.u16(1000 + g).u16(g);
  t["vmtx"] = vmtx.done();
  const auto font = Parse(t);
  auto out = subsetCompactSFNTFont(*font, {6, 2}, nullptr, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const FontTables r = Read(*out);
  EXPECT_EQ(testing::Hex(r.at("hmtx")), "02 bc 00 01 02 bc 00 6a 02 bc 00 66");
  EXPECT_EQ(testing::Hex(r.at("vmtx")), "03 e8 00 00 03 ee 00 06 03 ea 00 02");
  EXPECT_EQ(U16(r.at("vhea").data() + 34), 3);
}

TEST(CompactTrueType, BitmapFontsWithoutOutlines) {
  auto t = TenGlyphs();
  std::vector<std::vector<uint8_t>> none(3);
  t = testing::MinimalTrueType(3, EmptyCmap(), none);
  t["EBLC"] = Bytes(std::vector<uint8_t>(8, 0));
  const auto font = Parse(t);
  auto out = subsetCompactSFNTFont(*font, {1, 2}, nullptr, std::nullopt);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_TRUE(out->empty());
}

TEST(CompactTrueType, CompactCmapFromACharacterMapAndVariations) {
  const auto font = Parse(TenGlyphs());
  const CharMap chars = {{0x41, 3}, {0x42, 4}, {0x43, 0}};
  const auto uvs = testing::Format14Subtable({{0xFE00, {}, {{0x41, 4}}}});
  auto cmap = buildCompactCmap(*font, {0, 3, 4}, {{0, 0}, {3, 1}, {4, 2}}, &chars, uvs);
  ASSERT_TRUE(cmap.ok()) << cmap.error().Text();
  auto t = testing::MinimalTrueType(3, *cmap);
  const auto sub = Parse(t);
  EXPECT_EQ(sub->GlyphIndex(0x41), 1);
  EXPECT_EQ(sub->GlyphIndex(0x42), 2);
  EXPECT_EQ(sub->GlyphIndex(0x43), 0);
  EXPECT_TRUE(sub->HasCmapVariations());
  // A variation glyph the renumbering does not know.
  auto bad = buildCompactCmap(*font, {0, 3}, {{0, 0}, {3, 1}}, &chars, uvs);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "invalid cmap variation glyph remap");
}

}  // namespace
}  // namespace font
