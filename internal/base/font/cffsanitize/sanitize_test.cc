#include "internal/base/font/cffsanitize/sanitize.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_charset.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/type2/matrix.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::T2;
using Program = std::vector<uint8_t>;

std::string Err(const platform::Result<Bytes>& r) { return r.ok() ? "ok" : r.error().Text(); }

// The Top DICT of a single-font CFF.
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

Program Square(int size, int width = -1) {
  T2 t;
  if (width >= 0) t.n(width);
  return t.n(10).n(0).op(21).n(size).op(6).n(size).op(7).n(-size).op(6).op(14).done();
}

testing::CFFSpec NameKeyed() {
  testing::CFFSpec s;
  s.charstrings = {T2().op(14).done(), Square(100), Square(200)};
  s.priv = cffDict{{20, {500}}, {21, {300}}};
  s.charset = testing::Charset0({34, 35});
  return s;
}

TEST(SanitizeCFF, CleanProgramComesBackAsItIs) {
  ResetCFFCleanSetForTesting();
  const Bytes cff(testing::BuildCFF(NameKeyed()));
  auto out = SanitizeCFF(cff);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out->data(), cff.data());  // the same storage
  EXPECT_TRUE(isCFFClean(cff.span(), 0, false));
  EXPECT_FALSE(isCFFClean(cff.span(), 0, true));
  EXPECT_EQ(CFFCleanSetSizeForTesting(), 1u);
  auto again = SanitizeCFF(Bytes::Copy(cff.span()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(CFFCleanSetSizeForTesting(), 1u);
}

TEST(SanitizeCFF, LongHeaderIsCut) {
  struct Case {
    std::string name;
    std::optional<Program> charset, encoding;
    double predefinedCharset = -1, predefinedEncoding = -1;
  };
  const std::vector<Case> cases = {
      {"own charset and encoding", testing::Charset0({34, 35}), Program{0, 2, 34, 35}},
      {"predefined", std::nullopt, std::nullopt, 0, 1},
  };
  for (const auto& c : cases) {
    testing::CFFSpec s = NameKeyed();
    s.header = {1, 0, 7, 1, 0xAA, 0xBB, 0xCC};
    s.charset = c.charset;
    s.encoding = c.encoding;
    if (c.predefinedCharset >= 0) s.top[15] = {c.predefinedCharset};
    if (c.predefinedEncoding >= 0) s.top[16] = {c.predefinedEncoding};
    const Bytes cff(testing::BuildCFF(s));
    auto out = SanitizeCFF(cff);
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Text();
    EXPECT_EQ(testing::Hex(out->span().first(4)), "01 00 04 04") << c.name;
    EXPECT_EQ(out->size(), cff.size() - 3) << c.name;
    EXPECT_EQ(Charstrings(*out), s.charstrings) << c.name;
    auto font = readType2Font(*out);
    ASSERT_TRUE(font.ok()) << c.name << ": " << font.error().Text();
    EXPECT_EQ(font->def, 500) << c.name;
    const cffDict top = TopOf(*out);
    if (c.charset) {
      EXPECT_EQ(getCFFCharsetInfo(*out, 3).charset, (std::vector<int32_t>{0, 34, 35})) << c.name;
      EXPECT_EQ(top.at(16)[0], top.at(15)[0] + c.charset->size()) << c.name;
      EXPECT_EQ(Program(out->begin() + static_cast<ptrdiff_t>(top.at(16)[0]),
                        out->begin() + static_cast<ptrdiff_t>(top.at(16)[0]) + 4),
                *c.encoding);
    } else {
      EXPECT_EQ(top.at(15), (std::vector<double>{0})) << c.name;
      EXPECT_EQ(top.at(16), (std::vector<double>{1})) << c.name;
    }
    EXPECT_TRUE(isCFFClean(out->span(), 0, false));
  }
}

TEST(SanitizeCFF, LegacyPrivateOperators) {
  struct Case {
    std::string name;
    cffDict priv;
    std::string want;
    bool rebuilt;
  };
  const std::vector<Case> cases = {
      {"lenIV -1", {{1216, {-1}}, {20, {500}}}, "ok", true},
      {"ForceBoldThreshold 0", {{1215, {0}}, {20, {500}}}, "ok", true},
      {"plain", {{20, {500}}}, "ok", false},
      {"lenIV 4", {{1216, {4}}}, "unsupported legacy CFF private operator 1216", false},
      {"ForceBoldThreshold pair", {{1215, {0, 1}}}, "invalid legacy CFF bold threshold", false},
  };
  for (const auto& c : cases) {
    testing::CFFSpec s = NameKeyed();
    s.priv = c.priv;
    s.subrs = {T2().op(11).done()};
    const Bytes cff(testing::BuildCFF(s));
    auto out = SanitizeCFF(cff);
    ASSERT_EQ(Err(out), c.want) << c.name;
    if (!out.ok()) continue;
    EXPECT_EQ(out->data() != cff.data(), c.rebuilt) << c.name;
    type2Font scratch;
    auto priv = readType2Private(*out, TopOf(*out).at(18), scratch);
    ASSERT_TRUE(priv.ok()) << c.name;
    EXPECT_EQ(priv->count(1215) + priv->count(1216), 0u) << c.name;
    EXPECT_EQ(scratch.def, 500) << c.name;
    EXPECT_EQ(scratch.locals.size(), 1u) << c.name;
    EXPECT_EQ(Charstrings(*out), s.charstrings) << c.name;
  }
}

TEST(SanitizeCFF, StructuralErrors) {
  testing::CFFSpec two = NameKeyed();
  two.names = {"A", "B"};
  Program twoTops = testing::BuildCFF(NameKeyed());
  // Rewrite the Top DICT INDEX count to 2 over a copy of its one item.
  const size_t topAt = readType2Index(twoTops, 4).value().end;
  twoTops[topAt + 1] = 2;
  twoTops.insert(twoTops.begin() + static_cast<ptrdiff_t>(topAt + 4), twoTops[topAt + 3]);
  const std::vector<std::pair<Program, std::string>> cases = {
      {testing::BuildCFF(two), "multi-font cff not supported"},
      {twoTops, "top dict count != 1"},
      {{1, 0, 4}, "invalid CFF header"},
      {{2, 0, 4, 1, 0, 0}, "invalid CFF header"},
      {{1, 0, 4, 5, 0, 0}, "invalid CFF header"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(Err(SanitizeCFF(Bytes(data))), want) << want;
}

// A CID-keyed font: glyph g draws a square of size 100 + g. Font DICT i
// gets matrix fdMatrix[i] (none when empty) and default width 400 + 100 i.
testing::CFFSpec CIDFont(size_t glyphs, std::vector<std::vector<double>> fdMatrix, std::vector<double> topMatrix,
                         std::vector<double> ros = {391, 392, 0}) {
  testing::CFFSpec s;
  s.strings = {"Adobe", "Identity"};
  s.top[1230] = ros;
  if (!topMatrix.empty()) s.top[1207] = topMatrix;
  for (size_t g = 0; g < glyphs; ++g) {
    if (g == 0) {
      s.charstrings.push_back(T2().op(14).done());
    } else {
      s.charstrings.push_back(Square(static_cast<int>(100 + g % 800)));
    }
  }
  for (size_t i = 0; i < fdMatrix.size(); ++i) {
    testing::CFFFontDict fd;
    if (!fdMatrix[i].empty()) fd.dict[1207] = fdMatrix[i];
    fd.priv = {{20, {static_cast<double>(400 + 100 * i)}}, {21, {0}}};
    s.fds.push_back(fd);
  }
  Program select = {3};
  AppendU16(select, static_cast<uint32_t>(fdMatrix.size() == 1 ? 1 : 2));
  AppendU16(select, 0);
  select.push_back(0);
  if (fdMatrix.size() > 1) {  // glyphs 0 and 1 in Font DICT 0, the rest in 1
    AppendU16(select, 2);
    select.push_back(1);
  }
  AppendU16(select, static_cast<uint32_t>(glyphs));
  s.fdselect = select;
  return s;
}

TEST(SanitizeCFF, OneFontDictBecomesNameKeyed) {
  testing::CFFSpec s = CIDFont(393, {{}}, {0.001, 0, 0, 0.001, 0, 0});
  s.fds[0].subrs = {T2().op(11).done()};
  s.charstrings[5] = T2().n(-107).op(10).n(10).n(0).op(21).op(14).done();
  const Bytes cff(testing::BuildCFF(s));
  auto out = SanitizeCFF(cff);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const cffDict top = TopOf(*out);
  for (int key = 1230; key <= 1238; ++key) EXPECT_EQ(top.count(key), 0u) << key;
  EXPECT_EQ(Charstrings(*out), s.charstrings);
  auto font = readType2Font(*out);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_EQ(font->def, 400);
  EXPECT_EQ(font->locals.size(), 1u);
  // Glyphs up to 390 are named by standard string g; 391 and 392 are the
  // new strings after the font's two own ones.
  const auto info = getCFFCharsetInfo(*out, 393);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.charset[390], 390);
  EXPECT_EQ(getCFFSIDString(*out, info.stringIndex, info.charset[391]), "g391");
  EXPECT_EQ(getCFFSIDString(*out, info.stringIndex, info.charset[392]), "g392");
  EXPECT_FALSE(isCFFClean(out->span(), 0, false));
}

TEST(SanitizeCFF, ManyGlyphsStayCIDKeyed) {
  struct Case {
    size_t glyphs;
    std::vector<double> ros;
    std::string want;
    bool cid;
  };
  const std::vector<Case> cases = {
      {65001, {391, 392, 0}, "ok", true},
      {65000, {391, 392, 0}, "ok", false},
      {65001, {391, 392}, "CFF glyph count 65001 exceeds maximum SID 64999", false},
  };
  for (const auto& c : cases) {
    testing::CFFSpec s = CIDFont(c.glyphs, {{}}, {}, c.ros);
    for (size_t g = 1; g < c.glyphs; ++g) s.charstrings[g] = T2().op(14).done();
    const Bytes cff(testing::BuildCFF(s));
    auto out = SanitizeCFF(cff);
    ASSERT_EQ(Err(out), c.want) << c.glyphs;
    if (!out.ok()) continue;
    const cffDict top = TopOf(*out);
    EXPECT_EQ(top.count(1230) != 0, c.cid) << c.glyphs;
    auto n = parseCFFAndCountGlyphs(*out);
    ASSERT_TRUE(n.ok()) << n.error().Text();
    EXPECT_EQ(*n, static_cast<int64_t>(c.glyphs));
    if (c.cid) {
      EXPECT_EQ(readType2Index(*out, static_cast<int64_t>(top.at(1236)[0]))->items.size(), 1u);
      EXPECT_TRUE(readType2Font(*out).ok());
    }
  }
}

TEST(SanitizeCFF, FlatteningWithoutTransform) {
  // Two Font DICTs whose matrix 0.001 under a Top matrix of 1 make 1000
  // units per em; the glyphs keep their coordinates.
  testing::CFFSpec s = CIDFont(4, {{0.001, 0, 0, 0.001, 0, 0}, {0.001, 0, 0, 0.001, 0, 0}}, {1, 0, 0, 1, 0, 0});
  s.fds[0].subrs = {T2().n(0).n(0).n(0).n(0).op(1).op(11).done()};
  s.gsubrs = {T2().n(5).n(5).op(5).op(11).done()};
  s.charstrings[1] = T2().n(450).n(0).n(0).op(21).n(-107).op(10).n(-107).op(29).op(14).done();
  s.charstrings[2] = Program{};  // an empty glyph: endchar
  const Bytes cff(testing::BuildCFF(s));
  auto out = SanitizeCFF(cff);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const cffDict top = TopOf(*out);
  EXPECT_EQ(top.count(1230), 0u);
  EXPECT_EQ(top.at(1207), (std::vector<double>{0.001, 0, 0, 0.001, 0, 0}));
  auto font = readType2Font(*out);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_TRUE(font->globals.empty());
  EXPECT_TRUE(font->locals.empty());
  EXPECT_EQ(font->def, 400);  // Font DICT 0's Private DICT
  const auto cs = Charstrings(*out);
  // Glyph 1 (FD 0): width 450 - 0 = 450 against FD 0's nominal 0, hints
  // and subroutines gone.
  EXPECT_EQ(cs[1], T2().n(450).n(0).n(0).op(21).n(5).n(5).op(5).op(14).done());
  // Glyphs 2 and 3 (FD 1, default width 500) are written with their width
  // in full against FD 0's default 400; the empty glyph 2 is a lone endchar.
  EXPECT_EQ(cs[2], T2().n(500).op(14).done());
  EXPECT_EQ(cs[3], Square(103, 500));
  auto widths = parseCFFWidths(*out, 4);
  ASSERT_TRUE(widths.ok());
  EXPECT_EQ(*widths, (std::vector<uint16_t>{400, 450, 500, 500}));
  for (uint16_t units : {0, 1000}) EXPECT_TRUE(isCFFClean(out->span(), units, true)) << units;
}

TEST(SanitizeCFF, FlatteningWithTransform) {
  // FD 0 at 1/1000, FD 1 at 1/500: K is 1000 (FD 0's), FD 1's glyphs are
  // doubled.
  testing::CFFSpec s = CIDFont(4, {{0.001, 0, 0, 0.001, 0, 0}, {0.002, 0, 0, 0.002, 0, 0}}, {});
  s.top[5] = {0, -100, 500, 800};
  const Bytes cff(testing::BuildCFF(s));
  auto out = SanitizeCFF(cff);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const cffDict top = TopOf(*out);
  EXPECT_EQ(top.at(1207), (std::vector<double>{0.001, 0, 0, 0.001, 0, 0}));
  EXPECT_EQ(top.at(5), (std::vector<double>{0, -100, 500, 800}));
  type2Font scratch;
  auto priv = readType2Private(*out, top.at(18), scratch);
  ASSERT_TRUE(priv.ok());
  EXPECT_EQ(*priv, (cffDict{{20, {0}}, {21, {0}}}));
  const auto cs = Charstrings(*out);
  // FD 0's glyphs keep their operators; FD 1's are written segment by
  // segment under its matrix, the width doubled too.
  EXPECT_EQ(cs[1], Square(101, 400));
  EXPECT_EQ(cs[2], T2().n(1000).n(20).n(0).op(21).n(204).n(0).op(5).n(0).n(204).op(5).n(-204).n(0).op(5)
                       .op(14).done());
}

TEST(SanitizeCFF, FlatteningErrors) {
  struct Case {
    std::string name;
    std::vector<double> select;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fraction", {2.5}, "invalid CFF FDSelect offset"},
      {"negative", {-1}, "invalid CFF FDSelect offset"},
      {"beyond", {1e6}, "invalid CFF FDSelect offset"},
      {"pair", {1, 2}, "invalid CFF FDSelect offset"},
  };
  for (const auto& c : cases) {
    testing::CFFSpec s = CIDFont(4, {{}, {}}, {});
    s.fdselect.reset();
    s.top[1237] = c.select;
    EXPECT_EQ(Err(SanitizeCFF(Bytes(testing::BuildCFF(s)))), c.want) << c.name;
  }
  // A Font DICT with a singular matrix names its index.
  testing::CFFSpec s = CIDFont(4, {{}, {1, 1, 1, 1, 0, 0}}, {});
  EXPECT_EQ(Err(SanitizeCFF(Bytes(testing::BuildCFF(s)))), "CFF font dictionary 1: singular CFF FontMatrix");
  // A glyph the interpreter rejects names its glyph.
  s = CIDFont(4, {{}, {}}, {});
  s.charstrings[3] = T2().n(0).n(0).op(5).op(14).done();
  EXPECT_EQ(Err(SanitizeCFF(Bytes(testing::BuildCFF(s)))), "CFF glyph 3: Type2 path has no moveto");
}

TEST(CFFCleanSet, Bounds) {
  ResetCFFCleanSetForTesting();
  const Program tiny = {1, 0, 4};
  markCFFClean(tiny, 0, false);
  EXPECT_FALSE(isCFFClean(tiny, 0, false));
  EXPECT_EQ(CFFCleanSetSizeForTesting(), 0u);
  Program key = {1, 2, 3, 4, 0, 0};
  for (int i = 0; i < 512; ++i) {
    key[4] = static_cast<uint8_t>(i);
    key[5] = static_cast<uint8_t>(i >> 8);
    markCFFClean(key, 0, false);
  }
  EXPECT_EQ(CFFCleanSetSizeForTesting(), 512u);
  key[4] = 0;
  key[5] = 0;
  EXPECT_TRUE(isCFFClean(key, 0, false));
  EXPECT_FALSE(isCFFClean(key, 1000, false));
  key[5] = 9;  // the 513th key empties the set first
  markCFFClean(key, 0, false);
  EXPECT_EQ(CFFCleanSetSizeForTesting(), 1u);
  EXPECT_TRUE(isCFFClean(key, 0, false));
}

TEST(CFFMatrices, AffineHelpers) {
  EXPECT_TRUE(isIdentityCFFMatrix(1 + 1e-10, 0, 0, 1, 0, -1e-10));
  EXPECT_FALSE(isIdentityCFFMatrix(1, 0, 0, 1, 1e-8, 0));
  // m after t: t scales by 2, m translates by (3, 4).
  const Matrix r = multiplyAffine({1, 0, 0, 1, 3, 4}, {2, 0, 0, 2, 0, 0});
  EXPECT_EQ(r, (Matrix{2, 0, 0, 2, 3, 4}));
  const Matrix s = multiplyAffine({2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 3, 4});
  EXPECT_EQ(s, (Matrix{2, 0, 0, 2, 6, 8}));
}

TEST(CFFScratch, PoolKeepsModestRecords) {
  cffSanitizeScratch* a = acquireCFFSanitizeScratch(1000, 10);
  EXPECT_GE(a->arena.capacity(), 1000u);
  EXPECT_GE(a->ends.capacity(), 10u);
  a->arena.assign(500, 1);
  releaseCFFSanitizeScratch(a);
  cffSanitizeScratch* b = acquireCFFSanitizeScratch(100, 200);
  EXPECT_EQ(b, a);  // reused
  EXPECT_TRUE(b->arena.empty());
  EXPECT_GE(b->arena.capacity(), 3200u);
  b->arena.reserve((32 << 20) + 1);
  releaseCFFSanitizeScratch(b);
  cffSanitizeScratch* c = acquireCFFSanitizeScratch(10, 1);
  EXPECT_LT(c->arena.capacity(), 32u << 20);  // the oversized arena was dropped
  releaseCFFSanitizeScratch(c);
}

}  // namespace
}  // namespace font
