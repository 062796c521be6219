#include "internal/base/font/cffwrite/sanitized.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::Hex;
using testing::T2;

std::vector<uint8_t> Strings(std::vector<std::string> s) {
  std::vector<std::vector<uint8_t>> items;
  for (const auto& x : s) items.emplace_back(x.begin(), x.end());
  return encodeCFFIndexChecked(items).value();
}

std::vector<std::string> ReadStrings(const std::vector<uint8_t>& index) {
  std::vector<std::string> out;
  const type2Index read = readType2Index(index, 0).value();
  for (auto item : read.items) out.emplace_back(item.begin(), item.end());
  return out;
}

TEST(sanitizedCFFCharset, GlyphNames) {
  const auto empty = Strings({});
  EXPECT_EQ(Hex(sanitizedCFFCharset(empty, 2)->charset), "02 00 01 00 00");
  EXPECT_TRUE(sanitizedCFFCharset(empty, 1)->charset.empty());
  auto s391 = sanitizedCFFCharset(Strings({"x"}), 391);
  EXPECT_EQ(Hex(s391->charset), "02 00 01 01 85");
  EXPECT_EQ(ReadStrings(s391->strings), (std::vector<std::string>{"x"}));
  auto s392 = sanitizedCFFCharset(empty, 392);
  EXPECT_EQ(Hex(s392->charset), "02 00 01 01 86");
  EXPECT_EQ(ReadStrings(s392->strings), (std::vector<std::string>{"g391"}));
  auto s400 = sanitizedCFFCharset(Strings({"a", "b", "c"}), 400);
  EXPECT_EQ(Hex(s400->charset), "02 00 01 01 85 01 8a 00 08");
  const auto names = ReadStrings(s400->strings);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[3], "g391");
  EXPECT_EQ(names[11], "g399");
  EXPECT_EQ(sanitizedCFFCharset(empty, 65001).error().Text(), "CFF glyph count 65001 exceeds maximum SID 64999");
  std::vector<std::vector<uint8_t>> many(64610, std::vector<uint8_t>{'s'});
  EXPECT_EQ(sanitizedCFFCharset(encodeCFFIndexChecked(many).value(), 500).error().Text(),
            "CFF string index exceeds maximum SID 64999");
  // Too many strings to name every glyph: only those past the existing ones.
  std::vector<std::vector<uint8_t>> some(64000, std::vector<uint8_t>{'s'});
  auto crowded = sanitizedCFFCharset(encodeCFFIndexChecked(some).value(), 65000);
  ASSERT_TRUE(crowded.ok());
  EXPECT_EQ(Hex(crowded->charset), "02 00 01 fd e6");
  const auto all = ReadStrings(crowded->strings);
  EXPECT_EQ(all.size(), 64000u + 65000 - 391 - 64000);
  EXPECT_EQ(all[64000], "g64391");
}

std::vector<uint8_t> NameIndex() { return Strings({"Test"}); }

TEST(encodeSanitizedCFFPayload, SettlesLongOffsets) {
  // Strings large enough that the offsets need five-byte forms.
  std::vector<std::string> big(40, std::string(1000, 'x'));
  cffSanitizedParts parts;
  parts.strings = Strings(big);
  parts.globalSubrs = {0, 0};
  parts.charset = {0, 0, 1};
  const std::vector<std::vector<uint8_t>> glyphs = {{14}, T2().n(0).n(0).op(21).op(14).done()};
  const auto charIndex = encodeCFFIndexChecked(glyphs).value();
  cffDict priv{{20, {500}}};
  parts.priv = encodeCFFDict(priv);
  cffDict top{{0, {391}}};
  const std::vector<uint8_t> header = {1, 0, 4, 4};
  auto out = encodeSanitizedCFF(header, NameIndex(), top, parts, charIndex);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  auto f = readType2Font(Bytes(*out));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->def, 500);
  EXPECT_EQ(f->chars.size(), 2u);
  EXPECT_GT(top.at(17)[0], 40000);
  EXPECT_EQ(top.at(18)[1] + top.at(18)[0], static_cast<double>(out->size()));  // nothing after the Private DICT
  EXPECT_EQ(getCFFCharsetInfo(*out, 2).charset, (std::vector<int32_t>{0, 1}));
}

TEST(encodeSanitizedCIDCFFPayload, OneFontDict) {
  auto build = [](int64_t n) {
    std::vector<std::vector<uint8_t>> glyphs(static_cast<size_t>(std::max<int64_t>(n, 1)), std::vector<uint8_t>{14});
    const auto charIndex = encodeCFFIndexChecked(glyphs);
    cffSanitizedCIDParts cid;
    cid.ros = {391, 392, 0};
    cid.parts.strings = Strings({"Adobe", "Identity"});
    cid.parts.globalSubrs = {0, 0};
    cffDict priv{{20, {250}}};
    cid.parts.priv = encodeSanitizedPrivate(priv).value();
    cid.parts.localSubrs = encodeCFFIndexChecked(std::vector<std::vector<uint8_t>>{{11}}).value();
    cffDict top{{1207, {0.001, 0, 0, 0.001, 0, 0}}, {18, {1, 2}}};
    cffDict fd{{1207, {1, 0, 0, 1, 0, 0}}};
    const std::vector<uint8_t> header = {1, 0, 4, 4};
    return encodeSanitizedCIDCFF(header, NameIndex(), top, n, &fd, cid,
                                 charIndex.ok() ? *charIndex : std::vector<uint8_t>{0, 0});
  };
  auto ok = build(3);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  auto f = readCIDSubsetFont(Bytes(*ok));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->cids, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(f->selects, (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(f->fonts[0].def, 250);
  EXPECT_EQ(f->fonts[0].locals.size(), 1u);
  EXPECT_EQ(f->top.at(1234), (std::vector<double>{3}));
  EXPECT_EQ(f->top.count(18), 0u);
  EXPECT_TRUE(build(65535).ok());
  EXPECT_EQ(build(65536).error().Text(), "invalid CID CFF glyph count 65536");
  EXPECT_EQ(build(1).error().Text(), "invalid CID CFF glyph count 1");
}

TEST(encodeSanitizedPrivate, SubrsPointsPastItself) {
  cffDict p{{20, {500}}, {6, {}}};
  auto b = encodeSanitizedPrivate(p);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(p.at(19)[0], static_cast<double>(b->size()));
  EXPECT_EQ(Hex(*b), "90 13 f8 88 14");
}

TEST(readRawCFFCharset, CustomCharsetsOnly) {
  testing::CFFSpec s;
  s.charstrings = {{14}, {14}, {14}};
  s.charset = testing::Charset0({5, 6});
  s.priv = cffDict{};
  const auto cff = testing::BuildCFF(s);
  const auto [top, len] = getCFFIndexData(cff, static_cast<int64_t>(readType2Index(cff, 4)->end));
  const cffDict dict = parseCFFDict(top);
  EXPECT_EQ(Hex(readRawCFFCharset(cff, dict, 3)), "01 00 05 01");
  EXPECT_TRUE(readRawCFFCharset(cff, {{15, {0}}}, 3).empty());
  EXPECT_TRUE(readRawCFFCharset(cff, {}, 3).empty());
}

TEST(replaceCFFCharstrings, ShiftsTheOffsetsBehind) {
  testing::CFFSpec s;
  s.charstrings = {{14}, T2().n(0).n(0).op(21).op(14).done()};
  s.priv = cffDict{{20, {321}}};
  s.subrs = {{11}};
  const auto cff = testing::BuildCFF(s);
  const auto names = readType2Index(cff, 4).value();
  const auto tops = readType2Index(cff, static_cast<int64_t>(names.end)).value();
  cffDict top = parseCFFDict(tops.items[0]);
  const size_t c0 = static_cast<size_t>(top.at(17)[0]);
  const size_t cl = readType2Index(cff, static_cast<int64_t>(c0))->end - c0;
  // Longer charstrings and a new charset at the end.
  const std::vector<std::vector<uint8_t>> glyphs = {T2().n(600).op(14).done(),
                                                    T2().n(0).n(0).op(21).n(10).n(10).op(5).op(14).done()};
  const std::vector<uint8_t> charset = {0, 0, 9};
  auto out = replaceCFFCharstrings(cff, top, names.end, tops.end - names.end, c0, cl, glyphs, &charset);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  auto f = readType2Font(Bytes(*out));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->def, 321);
  EXPECT_EQ(f->locals.size(), 1u);
  EXPECT_EQ(Hex(f->chars[1]), Hex(glyphs[1]));
  EXPECT_EQ(getCFFCharsetInfo(*out, 2).charset, (std::vector<int32_t>{0, 9}));
  // An offset of the source that lies before the Top DICT INDEX stays.
  testing::CFFSpec early = s;
  early.top[16] = {3};  // an encoding "offset" inside the header
  const auto cff2 = testing::BuildCFF(early);
  const auto names2 = readType2Index(cff2, 4).value();
  const auto tops2 = readType2Index(cff2, static_cast<int64_t>(names2.end)).value();
  cffDict top2 = parseCFFDict(tops2.items[0]);
  const size_t c2 = static_cast<size_t>(top2.at(17)[0]);
  const size_t l2 = readType2Index(cff2, static_cast<int64_t>(c2))->end - c2;
  auto again = replaceCFFCharstrings(cff2, top2, names2.end, tops2.end - names2.end, c2, l2, glyphs, nullptr);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(top2.at(16), (std::vector<double>{3}));
  EXPECT_EQ(Hex(readType2Font(Bytes(*again)).value().chars[1]), Hex(glyphs[1]));

  // A Private the caller set to (0, 0) is written as it is, not pointed
  // back at the source's Private DICT.
  cffDict emptied = parseCFFDict(tops.items[0]);
  emptied[18] = {0, 0};
  auto bare = replaceCFFCharstrings(cff, emptied, names.end, tops.end - names.end, c0, cl, glyphs, nullptr);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(emptied.at(18), (std::vector<double>{0, 0}));
  auto g = readType2Font(Bytes(*bare));
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ(g->def, 0);
  EXPECT_TRUE(g->locals.empty());
}

}  // namespace
}  // namespace font
