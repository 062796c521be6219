#include "internal/base/font/cffsanitize/cff_type1.h"

#include <gtest/gtest.h>

#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/type1/type1_testing.h"
#include "internal/base/font/type2/type2.h"

namespace font {
namespace {

using testing::T1;
using Program = std::vector<uint8_t>;

uint16_t SID(std::string_view name) { return static_cast<uint16_t>(cffStandardSID(name)); }

// A name-keyed CFF with the sample Type 1 glyphs as CharstringType 1
// charstrings, local subroutines from the sample, and a Private DICT that
// claims lenIV 4. The charset gives glyph 0 a real name on purpose.
testing::CFFSpec Type1CFF() {
  const testing::Type1Spec t1 = testing::SampleType1();
  testing::CFFSpec spec;
  spec.top[1206] = {1};
  for (const auto& g : t1.glyphs) spec.charstrings.push_back(g.second);
  for (const auto& s : t1.subrs) spec.subrs.push_back(s.second);
  spec.priv = cffDict{{1216, {4}}, {20, {700}}};
  spec.strings = {"flex"};
  spec.charset = testing::Charset0({SID("A"), SID("acute"), SID("Aacute"), 391});
  return spec;
}

TEST(CFFType1, CharstringType) {
  EXPECT_EQ(cffCharstringType({}).value(), 2);
  EXPECT_EQ(cffCharstringType({{1206, {1}}}).value(), 1);
  for (const cffDict& bad : {cffDict{{1206, {3}}}, cffDict{{1206, {1, 2}}}, cffDict{{1206, {}}}}) {
    EXPECT_EQ(cffCharstringType(bad).error().Text(), "unsupported CFF charstring type");
  }
}

TEST(CFFType1, ProgramAroundTheCharstrings) {
  const Bytes cff(testing::BuildCFF(Type1CFF()));
  const auto font = readType2Index(cff, 4).value();
  const auto tops = readType2Index(cff, static_cast<int64_t>(font.end)).value();
  const cffDict top = parseCFFDict(tops.items[0]);
  const auto chars = readType2Index(cff, static_cast<int64_t>(top.at(17)[0])).value();
  auto prog = readCFFType1Program(cff, chars.items, top.at(18), false);
  ASSERT_TRUE(prog.ok()) << prog.error().Text();
  EXPECT_EQ(prog->lenIV, -1);
  ASSERT_EQ(prog->subrs.size(), 5u);
  ASSERT_EQ(prog->glyphs.size(), 5u);
  EXPECT_EQ(prog->glyphs[0].name, ".notdef");
  EXPECT_EQ(prog->glyphs[3].name, "Aacute");
  EXPECT_EQ(prog->glyphs[4].name, "flex");
  EXPECT_EQ(prog->glyphs[1].data.ToVector(), testing::SampleType1().glyphs[1].second);

  auto only = readCFFType1Program(cff, chars.items, top.at(18), true);
  ASSERT_TRUE(only.ok());
  EXPECT_TRUE(only->glyphs.empty());
  EXPECT_EQ(only->subrs.size(), 5u);

  testing::CFFSpec bad = Type1CFF();
  bad.charset = testing::Charset0({SID("A"), SID("acute"), SID("Aacute"), 392});  // past the strings
  const Bytes badCFF(testing::BuildCFF(bad));
  Bytes copy = badCFF;
  auto r = SanitizeCFF(copy);
  EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), "invalid CFF Type1 glyph name");
}

TEST(CFFType1, SanitizingConvertsEveryGlyph) {
  const testing::CFFSpec spec = Type1CFF();
  const Bytes cff(testing::BuildCFF(spec));
  auto out = SanitizeCFF(cff);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  const auto names = readType2Index(*out, 4).value();
  const cffDict top = parseCFFDict(readType2Index(*out, static_cast<int64_t>(names.end)).value().items[0]);
  EXPECT_EQ(top.at(1206), (std::vector<double>{2}));
  EXPECT_EQ(top.at(18), (std::vector<double>{0, 0}));
  // The widths the Type 2 interpreter reads are the Type 1 advances (hsbw),
  // although the old Private DICT said defaultWidthX 700.
  auto widths = parseCFFWidths(*out, 5);
  ASSERT_TRUE(widths.ok()) << widths.error().Text();
  EXPECT_EQ(*widths, (std::vector<uint16_t>{500, 600, 300, 600, 500}));
  // Each program is the Type 1 conversion of the glyph (accented glyphs
  // found by name, glyph 0 called .notdef).
  auto font = readType2Font(*out);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  auto prog = ParseType1Program(testing::Type1PFA(testing::SampleType1()));
  ASSERT_TRUE(prog.ok());
  for (size_t g = 1; g < 5; ++g) {
    auto want = prog->outline(prog->glyphs[g].name, prog->glyphs[g].data.span());
    ASSERT_TRUE(want.ok()) << want.error().Text();
    EXPECT_EQ(Program(font->chars[g].begin(), font->chars[g].end()), *want) << g;
  }
  EXPECT_TRUE(isCFFClean(out->span(), 0, false));
}

TEST(CFFType1, GlyphErrorsPassOn) {
  testing::CFFSpec spec = Type1CFF();
  spec.charstrings[2] = T1().n(0).n(300).op(13).n(1).op(7).done();  // no endchar
  auto r = SanitizeCFF(Bytes(testing::BuildCFF(spec)));
  EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), "Type1 glyph acute: unterminated Type1 charstring");
}

}  // namespace
}  // namespace font
