#include "internal/base/font/permissions/embedding.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/subset/subset_testing.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::CmapTable;
using testing::Format4Subtable;
using testing::T2;

FontTables WithFSType(FontTables t, uint16_t fsType) {
  std::vector<uint8_t> os2 = t.at("OS/2").ToVector();
  PutU16(os2.data() + 8, fsType);
  t["OS/2"] = Bytes(os2);
  return t;
}

Bytes File(const FontTables& t) { return Bytes(testing::FileOf(t)); }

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

std::string ErrorOf(const platform::Error& e) { return e ? e.Text() : ""; }
template <class T>
std::string ErrorOf(const platform::Result<T>& r) {
  return r.ok() ? "" : r.error().Text();
}

testing::CFFSpec Named() {
  testing::CFFSpec s;
  s.charstrings = {{14}, T2().n(100).n(0).n(0).op(21).op(14).done(), T2().n(200).n(0).n(0).op(21).op(14).done(),
                   T2().n(300).n(0).n(0).op(21).op(14).done()};
  s.charset = testing::Charset0({34, 35, 36});
  s.priv = cffDict{{20, {500}}};
  return s;
}

FontTables CFFFont() {
  return testing::MinimalCFF(testing::BuildCFF(Named()), 4,
                             CmapTable({{3, 1, Format4Subtable({{'A', 1}, {'B', 2}, {'C', 3}})}}));
}

TEST(EmbeddingPermissions, EditableEmbeddingByFSType) {
  const auto plain = testing::TenGlyphTrueType();
  struct Case {
    uint16_t fsType;
    bool ok;
  };
  const Case cases[] = {{0x0000, true},  {0x0008, true},  {0x000A, true},  {0x0002, false},
                        {0x0004, false}, {0x0006, false}, {0x0208, false}, {0x0200, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(ValidateEmbedding(File(WithFSType(plain, c.fsType)))),
              c.ok ? "" : "font does not permit editable embedding")
        << c.fsType;
  }
  auto shortOS2 = plain;
  shortOS2["OS/2"] = Bytes(std::vector<uint8_t>(9, 0xFF));
  EXPECT_EQ(ErrorOf(ValidateEmbedding(File(shortOS2))), "");
  EXPECT_EQ(ErrorOf(ValidateEmbedding(Bytes(std::vector<uint8_t>(8, 0)))), "invalid font header");
}

TEST(EmbeddingPermissions, FontsThatMustNotBeSubset) {
  const auto noSubset = WithFSType(testing::TenGlyphTrueType(), 0x0100);
  auto colour = testing::TenGlyphTrueType();
  colour["COLR"] = Bytes(std::vector<uint8_t>(14, 0));
  for (const FontTables* t : {&noSubset, static_cast<const FontTables*>(&colour)}) {
    const auto font = Parse(*t);
    const Bytes data = File(*t);
    EXPECT_FALSE(Subsettable(*font));
    for (bool retain : {false, true}) {
      auto whole = SubsetSFNTParsed(font.get(), data, {1, 2}, retain);
      ASSERT_TRUE(whole.ok()) << whole.error().Text();
      EXPECT_EQ(*whole, data.ToVector());
      EXPECT_EQ(SubsetSFNTParsed(font.get(), Bytes(), {1}, retain).value(), data.ToVector());
    }
    EXPECT_EQ(SubsetSFNT(data, {1}, false).value(), data.ToVector());
    EXPECT_EQ(ErrorOf(SubsetSFNTForPDFParsed(font.get(), {0, 1})), "font does not support PDF subsetting");
    sourceSubsetRequest request;
    request.characters = {'B'};
    EXPECT_TRUE(SubsetSourceSFNT(data, &request).empty());
    EXPECT_TRUE(SubsetSourceSFNTParsed(font.get(), &request, data.size()).empty());
  }
}

TEST(EmbeddingPermissions, Subsettable) {
  EXPECT_TRUE(Subsettable(*Parse(testing::TenGlyphTrueType())));
  EXPECT_TRUE(Subsettable(*Parse(CFFFont())));
  auto cffVariable = CFFFont();
  cffVariable["fvar"] = Bytes(std::vector<uint8_t>(16, 0));
  EXPECT_FALSE(Subsettable(*Parse(cffVariable)));
  auto badVariable = testing::TenGlyphTrueType();
  badVariable["fvar"] = Bytes(std::vector<uint8_t>(16, 0));
  EXPECT_FALSE(Subsettable(*Parse(badVariable)));
  auto extraGlyph = testing::MinimalCFF(testing::BuildCFF(Named()), 5, CmapTable({{3, 1, Format4Subtable({})}}));
  EXPECT_FALSE(Subsettable(*Parse(extraGlyph)));
}

TEST(EmbeddingPermissions, ParsedRoutes) {
  const auto plain = testing::TenGlyphTrueType();
  const auto font = Parse(plain);
  const Bytes data = File(plain);
  EXPECT_EQ(ErrorOf(SubsetSFNTParsed(nullptr, data, {1}, false)), "nil SFNT font");
  EXPECT_EQ(ErrorOf(SubsetSFNTForPDFParsed(nullptr, {1})), "nil SFNT font");
  EXPECT_TRUE(SubsetSourceSFNTParsed(nullptr, nullptr, 1000).empty());
  for (bool retain : {false, true}) {
    EXPECT_EQ(ErrorOf(SubsetSFNTParsed(font.get(), data, {10}, retain)), "font glyph index out of range") << retain;
  }
  // Without layout: renumbered in the requested order.
  const FontTables compact = Read(SubsetSFNTParsed(font.get(), data, {7, 3}, false).value());
  EXPECT_EQ(U16(compact.at("maxp").data() + 4), 3);
  EXPECT_EQ(Parse(compact)->GlyphIndex('A' + 7), 1);
  // With layout: numbers kept.
  const FontTables kept = Read(SubsetSFNTParsed(font.get(), data, {7, 3}, true).value());
  EXPECT_EQ(U16(kept.at("maxp").data() + 4), 10);
  EXPECT_EQ(Parse(kept)->GlyphIndex('A' + 7), 7);
  EXPECT_EQ(Parse(kept)->GlyphIndex('A' + 8), 0);
  // A table outside the recognised list keeps the whole font.
  auto morx = plain;
  morx["morx"] = Bytes(std::vector<uint8_t>(8, 1));
  const Bytes morxData = File(morx);
  EXPECT_EQ(SubsetSFNTParsed(Parse(morx).get(), morxData, {7}, true).value(), morxData.ToVector());
  // PDF: numbered by the order.
  const FontTables pdf = Read(SubsetSFNTForPDFParsed(font.get(), {0, 5, 3}).value());
  EXPECT_EQ(Parse(pdf)->GlyphIndex('A' + 5), 1);
  EXPECT_EQ(Parse(pdf)->GlyphIndex('A' + 3), 2);
}

TEST(EmbeddingPermissions, BitmapFontsWithoutOutlines) {
  auto bitmaps = testing::MinimalTrueType(3, CmapTable({{3, 1, Format4Subtable({{'A', 1}})}}));
  bitmaps["EBLC"] = Bytes(std::vector<uint8_t>(8, 0));
  const auto font = Parse(bitmaps);
  for (bool retain : {false, true}) {
    auto r = SubsetSFNTParsed(font.get(), File(bitmaps), {1, 2}, retain);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_TRUE(r->empty());
  }
  EXPECT_EQ(ErrorOf(SubsetSFNTForPDFParsed(font.get(), {0, 1})), "empty TrueType subset");
}

TEST(EmbeddingPermissions, CFFRoutes) {
  const auto t = CFFFont();
  const auto font = Parse(t);
  const Bytes data = File(t);
  EXPECT_EQ(ErrorOf(SubsetSFNTParsed(font.get(), data, {4}, false)), "CFF glyph index out of range");
  const FontTables compact = Read(SubsetSFNTParsed(font.get(), data, {3}, false).value());
  EXPECT_EQ(U16(compact.at("maxp").data() + 4), 2);
  EXPECT_EQ(Parse(compact)->GlyphIndex('C'), 1);
  const FontTables kept = Read(SubsetSFNTParsed(font.get(), data, {3}, true).value());
  EXPECT_EQ(U16(kept.at("maxp").data() + 4), 4);
  EXPECT_EQ(Parse(kept)->GlyphIndex('C'), 3);
  const FontTables pdf = Read(SubsetSFNTForPDFParsed(font.get(), {0, 3, 1}).value());
  EXPECT_EQ(Parse(pdf)->GlyphIndex('C'), 1);
  EXPECT_EQ(Parse(pdf)->GlyphIndex('A'), 2);
  // maxp names a glyph the CFF table does not have.
  auto mismatch = testing::MinimalCFF(testing::BuildCFF(Named()), 5, CmapTable({{3, 1, Format4Subtable({})}}));
  const auto bad = Parse(mismatch);
  for (bool retain : {false, true}) {
    EXPECT_EQ(ErrorOf(SubsetSFNTParsed(bad.get(), Bytes(), {1}, retain)), "CFF glyph count does not match maxp");
  }
}

TEST(EmbeddingPermissions, BrokenVariationSequences) {
  // A format 14 subtable under (3,10): the font has variations that cannot
  // be restricted.
  auto t = testing::TenGlyphTrueType();
  t["cmap"] = Bytes(CmapTable({{3, 1, Format4Subtable({{'A', 1}})},
                               {3, 10, testing::Format14Subtable({{0xFE00, {}, {{'A', 2}}}})}}));
  const auto font = Parse(t);
  ASSERT_TRUE(font->HasCmapVariations());
  EXPECT_EQ(ErrorOf(SubsetSFNTParsed(font.get(), Bytes(), {1}, false)), "invalid cmap variation table");
  sourceSubsetRequest request;
  request.characters = {'A'};
  EXPECT_TRUE(SubsetSourceSFNTParsed(font.get(), &request, 1 << 20).empty());
}

TEST(EmbeddingPermissions, SourceGates) {
  const auto plain = testing::TenGlyphTrueType();
  const Bytes data = File(plain);
  sourceSubsetRequest request;
  request.characters = {'B'};
  EXPECT_FALSE(SubsetSourceSFNT(data, &request).empty());
  EXPECT_TRUE(SubsetSourceSFNT(data, nullptr).empty());
  sourceSubsetRequest forbidden = request;
  forbidden.forbidSubset = true;
  EXPECT_TRUE(SubsetSourceSFNT(data, &forbidden).empty());
  sourceSubsetRequest empty;
  EXPECT_TRUE(SubsetSourceSFNT(data, &empty).empty());
  // A collection of that one font.
  testing::Builder ttc;
  ttc.str("ttcf").u32(0x00010000).u32(1).u32(16);
  std::vector<uint8_t> collection = ttc.take();
  const auto file = data.ToVector();
  collection.insert(collection.end(), file.begin(), file.end());
  for (size_t i = 0; i < U16(file.data() + 4); ++i) {  // table offsets move by the collection header
    uint8_t* record = collection.data() + 16 + 12 + 16 * i + 8;
    PutU32(record, U32(record) + 16);
  }
  ASSERT_TRUE(FileTables(Bytes(collection), 0).ok());
  EXPECT_TRUE(SubsetSourceSFNT(Bytes(collection), &request).empty());
  auto morx = plain;
  morx["morx"] = Bytes(std::vector<uint8_t>(8, 1));
  EXPECT_TRUE(SubsetSourceSFNT(File(morx), &request).empty());
  EXPECT_TRUE(SubsetSourceSFNTParsed(Parse(morx).get(), &request, 1 << 20).empty());
}

}  // namespace
}  // namespace font
