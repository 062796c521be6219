#include "internal/base/font/cffsubset/compact.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::CFFSpec;
using testing::T2;

// Eight glyphs; glyph 6 is an accented glyph of glyph 1 ("A") and glyph 2
// ("acute"); glyph 7 has code 65 in a custom encoding.
CFFSpec Named() {
  CFFSpec s;
  for (int g = 0; g < 8; ++g) s.charstrings.push_back(T2().n(100 + g).op(14).done());
  s.charstrings[6] = T2().n(0).n(0).n(65).n(194).op(14).done();
  s.charset = testing::Charset0({34, 125, 36, 37, 38, 173, 39});
  s.encoding = std::vector<uint8_t>{0x80, 1, 66, 1, 65, 0, 39};  // code 66 -> glyph 1, 65 -> SID 39 (glyph 7)
  s.priv = cffDict{};
  return s;
}

CFFSpec CID(std::vector<std::string> strings = {"Adobe", "Japan1"}) {
  CFFSpec s;
  s.strings = std::move(strings);
  s.top[1230] = {391, 392, 3};
  s.top[1234] = {5000};
  s.charset = testing::Charset0({100, 1234, 200, 300});
  for (int g = 0; g < 5; ++g) s.charstrings.push_back(T2().n(g).op(14).done());
  s.fds = {{{}, {}, {}}, {{}, {{20, {10}}}, {}}, {{}, {{20, {20}}}, {}}};
  s.fdselect = std::vector<uint8_t>{0, 0, 1, 2, 1, 2};
  return s;
}

TEST(compactCFFOrdered, NamedOrderAndAccents) {
  const Bytes source(testing::BuildCFF(Named()));
  auto r = compactCFFOrdered(source, 8, {5, 3, 5, 0, 6});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->order, (std::vector<uint16_t>{0, 5, 3, 6, 1, 2}));
  auto f = readType2Font(Bytes(r->cff)).value();
  ASSERT_EQ(f.chars.size(), 6u);
  EXPECT_EQ(testing::Hex(f.chars[1]), testing::Hex(T2().n(105).op(14).done()));
  // No encoding, and the names follow the glyphs.
  const auto info = getCFFCharsetInfo(r->cff, 6);
  EXPECT_EQ(info.charset, (std::vector<int32_t>{0, 38, 36, 173, 34, 125}));
  EXPECT_EQ(compactCFFOrdered(source, 9, {1}).error().Text(), "CFF glyph count does not match maxp");
  EXPECT_TRUE(compactCFFOrdered(source, 0, {1}).ok());
  EXPECT_EQ(compactCFFOrdered(source, 0, {8}).error().Text(), "CFF glyph index out of range");
}

TEST(compactCFFDirect, EncodedGlyphsFirst) {
  const Bytes source(testing::BuildCFF(Named()));
  KeepSet keep{{3, true}, {7, true}, {1, true}};
  auto r = compactCFFDirect(source, 8, keep);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // Glyph 1 has code 66 and glyph 7 code 65: 7 first, then 1, then 3.
  EXPECT_EQ(r->order, (std::vector<uint16_t>{0, 7, 1, 3}));
  KeepSet accent{{6, true}};
  auto a = compactCFFDirect(source, 8, accent);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(accent, (KeepSet{{0, true}, {1, true}, {2, true}, {6, true}}));
  EXPECT_EQ(a->order, (std::vector<uint16_t>{0, 1, 2, 6}));
}

TEST(compactCFFDirect, CIDsAndFontDictsKept) {
  const Bytes source(testing::BuildCFF(CID()));
  KeepSet keep{{2, true}, {4, true}};
  auto r = compactCFFDirect(source, 5, keep);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->order, (std::vector<uint16_t>{0, 2, 4}));
  auto f = readCIDSubsetFont(Bytes(r->cff));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->cids, (std::vector<int32_t>{0, 1234, 300}));
  EXPECT_EQ(f->dicts.size(), 2u);  // FD 2 is used by no kept glyph
  EXPECT_EQ(f->selects, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(f->fonts[1].def, 20);
  EXPECT_EQ(f->top.at(1230), (std::vector<double>{391, 392, 3}));
  EXPECT_EQ(f->top.at(1234), (std::vector<double>{5000}));
}

TEST(compactCFFOrdered, CIDBecomesIdentity) {
  auto r = compactCFFOrdered(Bytes(testing::BuildCFF(CID())), 5, {3, 1});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto f = readCIDSubsetFont(Bytes(r->cff));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->cids, (std::vector<int32_t>{0, 1, 2}));
  // The String INDEX held "Adobe" and "Japan1": Adobe is found, Identity added.
  EXPECT_EQ(f->top.at(1230), (std::vector<double>{391, 393, 0}));
  EXPECT_EQ(f->top.at(1234), (std::vector<double>{3}));
  // Neither string present: they are added in this order.
  auto none = compactCFFOrdered(Bytes(testing::BuildCFF(CID({"X", "Y", "Z"}))), 5, {1});
  ASSERT_TRUE(none.ok()) << none.error().Text();
  auto g = readCIDSubsetFont(Bytes(none->cff)).value();
  EXPECT_EQ(g.top.at(1230), (std::vector<double>{394, 395, 0}));
  EXPECT_EQ(g.strings.size(), 5u);
}

TEST(compactCFFGlyphs, NoClosure) {
  const Bytes source(testing::BuildCFF(Named()));
  auto r = compactCFFGlyphs(source, {{6, true}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->order, (std::vector<uint16_t>{0, 6}));
  auto cid = compactCFFGlyphs(Bytes(testing::BuildCFF(CID())), {{9, true}});
  EXPECT_EQ(cid.error().Text(), "CFF glyph index out of range");
}

TEST(CFFCIDInfo, CIDFontsOnly) {
  EXPECT_FALSE(CFFCIDInfo(nullptr).ok);
}

}  // namespace
}  // namespace font
