#include "internal/base/font/otfwrap/otfwrap.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/cmap/cmap_read.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/table/tables.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::T2;
using Program = std::vector<uint8_t>;

std::string Err(const platform::Result<Bytes>& r) { return r.ok() ? "ok" : r.error().Text(); }

cffDict TopOf(std::span<const uint8_t> cff) {
  const auto names = readType2Index(cff, cff[2]).value();
  return parseCFFDict(readType2Index(cff, static_cast<int64_t>(names.end)).value().items[0]);
}

std::vector<Program> Charstrings(std::span<const uint8_t> cff) {
  const auto items = readType2Index(cff, static_cast<int64_t>(TopOf(cff).at(17)[0])).value().items;
  std::vector<Program> out;
  for (const auto& i : items) out.emplace_back(i.begin(), i.end());
  return out;
}

testing::CFFSpec NameKeyed(std::vector<double> matrix = {0.001, 0, 0, 0.001, 0, 0}) {
  testing::CFFSpec s;
  s.top[1207] = matrix;
  s.top[5] = {0, -200, 1000, 800};
  s.charstrings = {T2().op(14).done(), T2().n(600).n(10).n(20).op(21).n(100).op(6).n(50).op(7).op(14).done()};
  s.priv = cffDict{{20, {500}}, {21, {100}}};
  s.subrs = {T2().op(11).done()};
  s.charset = testing::Charset0({34});
  return s;
}

TEST(NormalizeCFF, UnchangedAtItsOwnUnits) {
  ResetCFFCleanSetForTesting();
  for (uint16_t units : {0, 1000}) {
    const Bytes cff(testing::BuildCFF(NameKeyed()));
    auto out = NormalizeCFFCharstringsAt(cff, units);
    ASSERT_TRUE(out.ok()) << out.error().Text();
    EXPECT_EQ(out->data(), cff.data()) << units;
    EXPECT_TRUE(isCFFClean(cff.span(), units, true));
    EXPECT_TRUE(isCFFClean(cff.span(), 1000, true));
  }
  // 2000 units per em need no transform either.
  const Bytes half(testing::BuildCFF(NameKeyed({0.0005, 0, 0, 0.0005, 0, 0})));
  auto out = NormalizeCFFCharstringsAt(half, 0);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->data(), half.data());
  EXPECT_TRUE(isCFFClean(half.span(), 2000, true));
}

TEST(NormalizeCFF, ScalesToOtherUnits) {
  const Bytes cff(testing::BuildCFF(NameKeyed()));
  auto out = NormalizeCFFCharstringsAt(cff, 2048);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const cffDict top = TopOf(*out);
  EXPECT_EQ(top.at(1207), (std::vector<double>{1.0 / 2048, 0, 0, 1.0 / 2048, 0, 0}));
  EXPECT_EQ(top.at(18), (std::vector<double>{0, 0}));
  EXPECT_EQ(top.at(5), (std::vector<double>{0, -409.6, 2048, 1638.4}));
  // Width 100 + 600 and every delta times 2.048, each segment on its own.
  EXPECT_EQ(Charstrings(*out)[1], T2().n(1433.6).n(20.48).n(40.96).op(21).n(204.8).n(0).op(5).n(0).n(102.4).op(5)
                                     .op(14).done());
  EXPECT_EQ(Charstrings(*out)[0], T2().n(1024).op(14).done());
  EXPECT_TRUE(isCFFClean(out->span(), 2048, true));
  EXPECT_FALSE(isCFFClean(out->span(), 0, true));
  auto widths = parseCFFWidths(*out, 2);
  ASSERT_TRUE(widths.ok()) << widths.error().Text();
  EXPECT_EQ(*widths, (std::vector<uint16_t>{1024, 1434}));

  for (uint16_t bad : {8, 20000}) {
    EXPECT_EQ(Err(NormalizeCFFCharstringsAt(Bytes(testing::BuildCFF(NameKeyed())), bad)),
              "invalid CFF design units");
  }
}

TEST(NormalizeCFF, CharsetAndLeftoverKeys) {
  // The Expert charset becomes an explicit format 0 charset at the end.
  testing::CFFSpec s = NameKeyed();
  s.charset.reset();
  s.top[15] = {1};
  const Bytes expert(testing::BuildCFF(s));
  auto out = NormalizeCFFCharstringsAt(expert, 0);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const cffDict top = TopOf(*out);
  EXPECT_EQ(top.at(15), (std::vector<double>{static_cast<double>(out->size() - 3)}));
  EXPECT_EQ(testing::Hex(out->span().last(3)), testing::Hex(Program{0, 0, static_cast<uint8_t>(cffExpertCharset()[1])}));
  EXPECT_EQ(Charstrings(*out), s.charstrings);

  // A name-keyed font with a CIDCount loses it.
  s = NameKeyed();
  s.top[1234] = {5};
  const Bytes leftover(testing::BuildCFF(s));
  out = NormalizeCFFCharstringsAt(leftover, 0);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_NE(out->data(), leftover.data());
  EXPECT_EQ(TopOf(*out).count(1234), 0u);
  auto font = readType2Font(*out);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_EQ(font->def, 500);
  EXPECT_EQ(font->locals.size(), 1u);
}

testing::CFFSpec CIDFont(size_t fdCount, std::vector<double> fdMatrix = {}) {
  testing::CFFSpec s;
  s.header = {1, 0, 5, 1, 0};
  s.strings = {"Adobe", "Japan1"};
  s.top[1230] = {391, 392, 4};
  s.charstrings = {T2().op(14).done(), T2().n(10).n(0).op(21).n(100).op(6).op(14).done(),
                   T2().n(10).n(0).op(21).n(100).op(7).op(14).done()};
  for (size_t i = 0; i < fdCount; ++i) {
    testing::CFFFontDict fd;
    if (!fdMatrix.empty()) fd.dict[1207] = fdMatrix;
    fd.priv = {{20, {300}}};
    fd.subrs = {T2().op(11).done()};
    s.fds.push_back(fd);
  }
  s.fdselect = fdCount == 1 ? Program{0, 0, 0, 0} : Program{0, 0, 1, 1};
  s.charset = Program{2, 0, 10, 0, 1};  // CIDs 10 and 11
  return s;
}

TEST(NormalizeCFF, CIDKeyed) {
  EXPECT_EQ(Err(NormalizeCFFCharstringsAt(Bytes(testing::BuildCFF(CIDFont(2))), 0)),
            "CID CFF requires FD normalization");
  const Bytes plain(testing::BuildCFF(CIDFont(1)));
  auto same = NormalizeCFFCharstringsAt(plain, 0);
  ASSERT_TRUE(same.ok()) << same.error().Text();
  EXPECT_EQ(same->data(), plain.data());

  // Scaling: the output keeps the source header, the Font DICT loses its
  // Private DICT (written with size 0), the glyphs are doubled.
  const Bytes cff(testing::BuildCFF(CIDFont(1)));
  auto out = NormalizeCFFCharstringsAt(cff, 2000);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(testing::Hex(out->span().first(5)), "01 00 05 01 00");
  const cffDict top = TopOf(*out);
  EXPECT_EQ(top.at(1230), (std::vector<double>{391, 392, 4}));
  EXPECT_EQ(top.at(1207), (std::vector<double>{0.0005, 0, 0, 0.0005, 0, 0}));
  const auto fds = readType2Index(*out, static_cast<int64_t>(top.at(1236)[0])).value();
  ASSERT_EQ(fds.items.size(), 1u);
  const cffDict fd = parseCFFDict(fds.items[0]);
  EXPECT_EQ(fd.at(18)[0], 0);
  EXPECT_EQ(fd.count(1207), 0u);
  EXPECT_EQ(Charstrings(*out)[1], T2().n(600).n(20).n(0).op(21).n(200).n(0).op(5).op(14).done());
  EXPECT_EQ(getCFFCharsetInfo(*out, 3).charset, (std::vector<int32_t>{0, 10, 11}));
}

TEST(WrapCFF, GeneratedTables) {
  testing::CFFSpec s = CIDFont(1);
  s.header = {1, 0, 4, 1};
  const Bytes cff(testing::BuildCFF(s));
  auto wrapped = WrapCFFToOTF(cff);
  ASSERT_TRUE(wrapped.ok()) << wrapped.error().Text();
  EXPECT_EQ(wrapped->characters, (CharMap{{0xF0000, 0}, {0xF0001, 1}, {0xF0002, 2}}));
  auto tables = FileTables(Bytes(wrapped->font), 0);
  ASSERT_TRUE(tables.ok()) << tables.error().Text();
  std::vector<std::string> tags;
  for (const auto& [tag, t] : *tables) tags.push_back(tag);
  EXPECT_EQ(tags, (std::vector<std::string>{"CFF ", "OS/2", "cmap", "head", "hhea", "hmtx", "maxp", "name", "post"}));
  EXPECT_EQ(TableOf(*tables, "maxp").ToVector(), buildCFFMaxpTable(3));
  EXPECT_EQ(TableOf(*tables, "hmtx").ToVector(), (Program{1, 44, 0, 0, 1, 44, 0, 0, 1, 44, 0, 0}));
  EXPECT_EQ(TableOf(*tables, "hhea").ToVector(), buildHheaTableForUnits(3, 1000, 300));
  EXPECT_EQ(TableOf(*tables, "OS/2").ToVector(), BuildOS2TableWithMetrics(800, -200));
  EXPECT_EQ(TableOf(*tables, "post").ToVector(), BuildPostTable());
  EXPECT_EQ(TableOf(*tables, "name").ToVector(), buildNameTable());
  Program head = TableOf(*tables, "head").ToVector();
  std::fill(head.begin() + 8, head.begin() + 12, 0);  // checksum adjustment
  EXPECT_EQ(head, buildHeadTable(1000));
  // The packed cmap reaches glyphs 1 and 2.
  const auto map = ParseCmapMappings(TableOf(*tables, "cmap").span());
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->at(0xF0002), 2);

  EXPECT_FALSE(WrapCFFToOTF(Bytes(Program{1, 0, 4, 1, 0, 0})).ok());
}

TEST(CIDRuneMap, CharsetCharactersOrPackedCodes) {
  // A bare Adobe-GB1 font: CIDs whose character is known map to it.
  testing::CFFSpec s = CIDFont(1);
  s.header = {1, 0, 4, 1};
  s.strings = {"Adobe", "GB1"};
  s.charset = Program{0, 0x03, 0x35, 0xFF, 0xF0};  // CIDs 821 (U+3001) and 65520
  const Bytes bare(testing::BuildCFF(s));
  EXPECT_FALSE(hasUsableSFNTCmap(bare));
  auto runes = GetCFFCIDRuneMap(bare);
  ASSERT_TRUE(runes.has_value());
  EXPECT_EQ(*runes, (CIDRuneMap{{821, 0x3001}, {65520, 0xF0002}}));

  // Inside an OpenType font with a usable cmap every CID maps to its
  // glyph's packed code.
  FontTables tables;
  tables["CFF "] = bare;
  CharMap chars = {{0x4E00, 1}};
  tables["cmap"] = Bytes(BuildCmapTable(3, &chars));
  const Bytes otf(SerializeOTF(tables).value());
  EXPECT_TRUE(hasUsableSFNTCmap(otf));
  runes = GetCFFCIDRuneMap(otf);
  ASSERT_TRUE(runes.has_value());
  EXPECT_EQ(*runes, (CIDRuneMap{{821, 0xF0001}, {65520, 0xF0002}}));

  EXPECT_FALSE(GetCFFCIDRuneMap(Bytes(testing::BuildCFF(NameKeyed()))).has_value());
  EXPECT_FALSE(GetCFFCIDRuneMap(Bytes(Program{0, 1, 0, 0})).has_value());
}

}  // namespace
}  // namespace font
