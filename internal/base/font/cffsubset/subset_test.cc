#include "internal/base/font/cffsubset/subset.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/testing/font_testing.h"

namespace font {
namespace {

using testing::CFFSpec;
using testing::T2;
using Program = std::vector<uint8_t>;

// Glyphs: 1 "A" (SID 34) through local subroutine 0, 2 "acute" (SID 125)
// through global subroutine 1, 3 "Aacute" (SID 173) as A + acute, 4 "B"
// (SID 35) through local subroutine 1, 5 "C" (SID 36) with width 900.
CFFSpec NamedSpec() {
  CFFSpec s;
  s.subrs = {T2().n(100).n(0).op(21).n(50).n(50).op(5).op(11).done(), T2().n(10).n(10).op(21).op(11).done()};
  s.gsubrs = {{11}, T2().n(10).n(20).op(21).n(5).n(5).op(5).op(11).done()};
  s.charstrings = {{14},
                   T2().n(500).n(-107).op(10).op(14).done(),
                   T2().n(-106).op(29).op(14).done(),
                   T2().n(600).n(30).n(200).n(65).n(194).op(14).done(),
                   T2().n(-106).op(10).op(14).done(),
                   T2().n(900).n(0).n(0).op(21).op(14).done()};
  s.charset = testing::Charset0({34, 125, 173, 35, 36});
  s.priv = cffDict{{20, {300}}, {21, {100}}};
  return s;
}

type2Font ReadFont(const Bytes& b) { return readType2Font(b).value(); }

TEST(subsetCFFCharstrings, KeepsNumbersAndPrunes) {
  const Bytes source(testing::BuildCFF(NamedSpec()));
  KeepSet keep{{3, true}, {4, false}};
  auto out = subsetCFFCharstrings(source, keep);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  // The accented glyph brought its components; glyph 0 is always kept.
  EXPECT_EQ(keep, (KeepSet{{0, true}, {1, true}, {2, true}, {3, true}, {4, false}}));
  const Bytes subset(*out);
  auto f = ReadFont(subset);
  ASSERT_EQ(f.chars.size(), 6u);
  auto src = ReadFont(source);
  for (size_t g : {0, 1, 2, 3}) {
    EXPECT_TRUE(std::equal(f.chars[g].begin(), f.chars[g].end(), src.chars[g].begin(), src.chars[g].end())) << g;
  }
  // Dropped glyphs: the default width gives a lone endchar; glyph 5's width
  // 100 + 900 is written as 900 against nominalWidthX.
  EXPECT_EQ(testing::Hex(f.chars[4]), "0e");
  EXPECT_EQ(testing::Hex(f.chars[5]), "fa 18 0e");
  // Subroutine counts stay; unreached ones are a lone return.
  ASSERT_EQ(f.locals.size(), 2u);
  ASSERT_EQ(f.globals.size(), 2u);
  EXPECT_EQ(testing::Hex(f.locals[1]), "0b");
  EXPECT_EQ(testing::Hex(f.globals[0]), "0b");
  EXPECT_NE(testing::Hex(f.locals[0]), "0b");
  EXPECT_NE(testing::Hex(f.globals[1]), "0b");

  // Keeping glyph 0 only makes every other glyph a width program.
  KeepSet none;
  auto bare = ReadFont(Bytes(subsetCFFCharstrings(source, none).value()));
  EXPECT_EQ(testing::Hex(bare.chars[1]), "f8 88 0e");  // width 600, 500 over the nominal
  EXPECT_EQ(testing::Hex(bare.chars[3]), "f8 ec 0e");  // width 700
  EXPECT_EQ(testing::Hex(bare.locals[0]), "0b");
}

TEST(subsetType2Programs, WidthPrograms) {
  struct Case {
    Program glyph;  // leaves v = width - nominalWidthX (nominal 0) for endchar
    std::string hex;
  };
  auto width = [](double v) {
    Program p;
    EXPECT_FALSE(encodeType2Width(p, v));
    p.push_back(14);
    return p;
  };
  const std::vector<Case> cases = {
      {width(100), "ef 0e"},
      {width(0.5), "ff 00 00 80 00 0e"},
      {width(-32768), "1c 80 00 0e"},
      {width(40000), "1c 4e 20 1c 4e 20 0c 0a 0e"},
      {width(7), "0e"},  // the default width
      {T2().n(1).n(3).op(1212).op(14).done(), "CFF width cannot be represented exactly"},
      {width(70000), "Type2 operand out of range"},
  };
  for (const auto& c : cases) {
    type2Font font;
    font.def = 7;
    font.setChars({{}, c.glyph});
    std::vector<type2Font> fonts{font};
    KeepSet keep;
    auto r = subsetType2Programs(fonts, nullptr, keep);
    EXPECT_EQ(r.ok() ? testing::Hex((*r)[1].span()) : r.error().Text(), c.hex);
  }
}

TEST(subsetCFFCharstrings, Refusals) {
  auto random = NamedSpec();
  random.charstrings[5] = T2().op(1223).op(1218).op(14).done();
  KeepSet keepRandom{{5, true}};
  EXPECT_EQ(subsetCFFCharstrings(Bytes(testing::BuildCFF(random)), keepRandom).error().Text(),
            "random Type2 program cannot be subset safely");
  KeepSet dropRandom{{1, true}};
  EXPECT_TRUE(subsetCFFCharstrings(Bytes(testing::BuildCFF(random)), dropRandom).ok());
  auto synthetic = NamedSpec();
  synthetic.top[1220] = {1};
  KeepSet k;
  EXPECT_EQ(subsetCFFCharstrings(Bytes(testing::BuildCFF(synthetic)), k).error().Text(),
            "unsupported CFF top operator 1220");
  // Neither reader accepts a name-keyed font without charstrings: the CID
  // reader's error is the one reported.
  auto empty = NamedSpec();
  empty.charstrings.clear();
  EXPECT_EQ(subsetCFFCharstrings(Bytes(testing::BuildCFF(empty)), k).error().Text(), "invalid CFF ROS");
  // An accented glyph in a CID-keyed font.
  CFFSpec cid;
  cid.strings = {"Adobe", "Identity"};
  cid.top[1230] = {391, 392, 0};
  cid.charset = testing::Charset0({1, 2});
  cid.charstrings = {{14}, {14}, T2().n(0).n(0).n(65).n(194).op(14).done()};
  cid.fds = {{{}, {}, {}}};
  cid.fdselect = std::vector<uint8_t>{0, 0, 0, 0};
  KeepSet seac{{2, true}};
  EXPECT_EQ(subsetCFFCharstrings(Bytes(testing::BuildCFF(cid)), seac).error().Text(),
            "CID CFF cannot use StandardEncoding components");
}

TEST(rebuildNamedCFF, LayoutAndEncodings) {
  auto spec = NamedSpec();
  spec.subrs.clear();
  for (auto& cs : spec.charstrings) {
    if (cs.size() > 2 && cs[cs.size() - 2] == 10) cs = T2().n(0).n(0).op(21).op(14).done();
  }
  const Bytes source(testing::BuildCFF(spec));
  auto font = ReadFont(source);
  std::vector<Bytes> programs;
  for (size_t g = 0; g < font.chars.size(); ++g) programs.push_back(source.Within(font.chars[g]));
  auto out = rebuildNamedCFF(source, font, programs, false, nullptr);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  // Without local subroutines the Private DICT is followed by an empty INDEX.
  EXPECT_EQ(out->back(), 0);
  EXPECT_EQ((*out)[out->size() - 2], 0);

  // A custom encoding: A (glyph 1) as 65, B (glyph 4) as 66, C (5) as 67.
  auto withEncoding = NamedSpec();
  withEncoding.encoding = std::vector<uint8_t>{0, 5, 65, 0xE1, 0x80, 66, 67};
  const Bytes encoded(testing::BuildCFF(withEncoding));
  auto f = ReadFont(encoded);
  std::vector<Bytes> all;
  for (size_t g = 0; g < f.chars.size(); ++g) all.push_back(encoded.Within(f.chars[g]));
  auto kept = rebuildNamedCFF(encoded, f, all, false, nullptr);
  ASSERT_TRUE(kept.ok()) << kept.error().Text();
  auto again = readCIDSubsetFont(Bytes(*kept));  // name-keyed: refused, but the table reads as a font
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE(readType2Font(Bytes(*kept)).ok());
  // Reordered: [0, 4, 5, 1] carries codes 66, 67, 65 in that order.
  const std::vector<uint16_t> order{0, 4, 5, 1};
  std::vector<Bytes> reordered{all[0], all[4], all[5], all[1]};
  auto re = rebuildNamedCFF(encoded, f, reordered, false, &order);
  ASSERT_TRUE(re.ok()) << re.error().Text();
  const std::string hex = testing::Hex(*re);
  EXPECT_NE(hex.find("00 03 42 43 41"), std::string::npos);
  auto dropped = rebuildNamedCFF(encoded, f, reordered, true, &order);
  ASSERT_TRUE(dropped.ok());
  auto top = readType2Index(*dropped, static_cast<int64_t>(readType2Index(*dropped, 4)->end));
  EXPECT_EQ(parseCFFDict(top->items[0]).count(16), 0u);
  // A predefined encoding keeps its operand.
  auto predefined = NamedSpec();
  predefined.top[16] = {1};
  const Bytes p(testing::BuildCFF(predefined));
  auto pf = ReadFont(p);
  std::vector<Bytes> pp;
  for (size_t g = 0; g < pf.chars.size(); ++g) pp.push_back(p.Within(pf.chars[g]));
  auto pout = rebuildNamedCFF(p, pf, pp, false, nullptr);
  auto ptop = readType2Index(*pout, static_cast<int64_t>(readType2Index(*pout, 4)->end));
  EXPECT_EQ(parseCFFDict(ptop->items[0]).at(16), (std::vector<double>{1}));
}

}  // namespace
}  // namespace font
