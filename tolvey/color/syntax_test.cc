#include "tolvey/color/syntax.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

constexpr char kXPS[] = "http://schemas.microsoft.com/xps/2005/06";
constexpr char kOXPS[] = "http://schemas.openxps.org/oxps/v1.0";

std::string errorText(const platform::Result<Color>& r) { return r.ok() ? "" : r.error().Text(); }

TEST(ColorSyntax, AcceptedForms) {
  struct Case {
    const char* text;
    ColorSpace space;
    double alpha;
    std::vector<double> components;
    const char* profile;
  };
  const Case cases[] = {
      {"#FF0000", ColorSpace::kSRGB, 1, {1, 0, 0}, ""},
      {"#ff0000", ColorSpace::kSRGB, 1, {1, 0, 0}, ""},
      {"#80FF0000", ColorSpace::kSRGB, 128.0 / 255, {1, 0, 0}, ""},
      {"  #FF0000\n", ColorSpace::kSRGB, 1, {1, 0, 0}, ""},
      {"#0a0B0c", ColorSpace::kSRGB, 1, {10.0 / 255, 11.0 / 255, 12.0 / 255}, ""},
      {"sc#1,0.5,0", ColorSpace::kSCRGB, 1, {1, 0.5, 0}, ""},
      {"sc#2,1.5,-0.5,0", ColorSpace::kSCRGB, 1, {1.5, -0.5, 0}, ""},
      {"sc# 0.5 , 1 , 0", ColorSpace::kSCRGB, 1, {0.5, 1, 0}, ""},
      {"sc#.5,-.25,3", ColorSpace::kSCRGB, 1, {0.5, -0.25, 3}, ""},
      {"ContextColor /Resources/p.icc 0.5,1,0,0", ColorSpace::kContextColor, 0.5, {1, 0, 0}, "/Resources/p.icc"},
      {"ContextColor /p.icc 1,2,-1", ColorSpace::kContextColor, 1, {1, 0}, "/p.icc"},
      {"ContextColor\t ../c.icc  1, 0.25,0.5,0.75,1,0,0,0,1", ColorSpace::kContextColor, 1,
       {0.25, 0.5, 0.75, 1, 0, 0, 0, 1}, "../c.icc"},
  };
  for (const auto& c : cases) {
    auto r = ParseColor(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().Text();
    EXPECT_EQ(r->Space, c.space) << c.text;
    EXPECT_EQ(r->Alpha, c.alpha) << c.text;
    EXPECT_EQ(r->Components, c.components) << c.text;
    EXPECT_EQ(r->ProfileURI, c.profile) << c.text;
    EXPECT_EQ(r->Raw, c.text);
  }
}

TEST(ColorSyntax, ErrorTexts) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"#F00", "invalid document: sRGB requires six or eight hexadecimal digits"},
      {"#GG0000", "invalid document: invalid sRGB color \"#GG0000\""},
      {" #12345Z\t", "invalid document: invalid sRGB color \" #12345Z\\t\""},
      {"sc#1e3,0,0", "invalid document: invalid color decimal \"1e3\""},
      {"sc#1,0", "invalid document: invalid color component count 2"},
      {"sc#", "invalid document: invalid color component count 1"},
      {"sc#1,,2", "invalid document: invalid color decimal \"\""},
      {"sc#+5,0,0", "invalid document: invalid color decimal \"+5\""},
      {"sc#5.,0,0", "invalid document: invalid color decimal \"5.\""},
      {"ContextColor", "invalid document: missing ContextColor separator"},
      {"ContextColor/p.icc 1,0", "invalid document: missing ContextColor separator"},
      {"ContextColor /p.icc", "invalid document: missing ContextColor profile or components"},
      {"ContextColor  ", "invalid document: missing ContextColor separator"},
      {"ContextColor /p.icc 1,0,0,0,0,0,0,0,0,0", "invalid document: invalid color component count 10"},
      {"ContextColor /p.icc 1", "invalid document: invalid color component count 1"},
      {"ContextColor x:p.icc 1,0,0",
       "ContextColor profile: invalid document: brush reference must identify a package part"},
      {"ContextColor //p.icc 1,0,0", "ContextColor profile: invalid document: invalid brush part reference \"//p.icc\""},
      {"", "invalid document: invalid color \"\""},
      {"SC#1,0,0", "invalid document: invalid color \"SC#1,0,0\""},
      {"contextcolor /p.icc 1,0", "invalid document: invalid color \"contextcolor /p.icc 1,0\""},
      {"Red", "invalid document: invalid color \"Red\""},
      {"\x01", "invalid document: invalid color \"\\x01\""},
  };
  for (const auto& c : cases) {
    auto r = ParseColor(c.text);
    EXPECT_EQ(errorText(r), c.want) << c.text;
    if (!r.ok()) {
      EXPECT_TRUE(platform::Is(r.error(), ErrInvalidDocument())) << c.text;
    }
  }
  // A value beyond the range of a double is not finite; one below it is 0.
  const std::string huge = "sc#1" + std::string(400, '0') + ",0,0";
  EXPECT_EQ(errorText(ParseColor(huge)),
            "invalid document: non-finite color component \"1" + std::string(400, '0') + "\"");
  auto tiny = ParseColor("sc#-0." + std::string(400, '0') + "1,0.0" + std::string(320, '0') + "1,0");
  ASSERT_TRUE(tiny.ok()) << tiny.error().Text();
  EXPECT_EQ(tiny->Components[0], 0.0);
  EXPECT_TRUE(std::signbit(tiny->Components[0]));
  EXPECT_GT(tiny->Components[1], 0.0);  // a subnormal, not zero
}

TEST(ColorSyntax, NamespacesAndChannels) {
  EXPECT_TRUE(parseBrushColor("ContextColor /p.icc 1,0.5", kOXPS).ok());
  EXPECT_EQ(errorText(parseBrushColor("ContextColor /p.icc 1,0.5", kXPS)),
            "invalid document: XPS ContextColor requires three to eight channels");
  EXPECT_TRUE(parseBrushColor("ContextColor /p.icc 1,0.5,0.5,0.5", kXPS).ok());
  EXPECT_TRUE(parseBrushColor("#123456", kXPS).ok());
  EXPECT_EQ(errorText(parseBrushColor("#123456", "urn:other")), "invalid document: invalid color namespace");
  EXPECT_EQ(errorText(parseBrushColor("bad", "urn:other")), "invalid document: invalid color namespace");
}

TEST(ColorSyntax, PartReferences) {
  struct Case {
    const char* ref;
    const char* want;
  };
  const Case cases[] = {
      {"../p.icc", ""},
      {"/Resources/p.icc", ""},
      {"a/b:c.icc", ""},
      {"p%20q.icc", ""},
      {"caf\xc3\xa9.icc", ""},
      {"with space.icc", ""},
      {"//p.icc", "invalid document: invalid brush part reference \"//p.icc\""},
      {"", "invalid document: invalid brush part reference \"\""},
      {"x:p.icc", "invalid document: brush reference must identify a package part"},
      {"C:/p.icc", "invalid document: brush reference must identify a package part"},
      {":p.icc", "invalid document: brush reference must identify a package part"},
      {"a:b", "invalid document: brush reference must identify a package part"},
      {"1a:b", "invalid document: brush reference must identify a package part"},
      {"p%2.icc", "invalid document: brush reference must identify a package part"},
      {"p%zz.icc", "invalid document: brush reference must identify a package part"},
      {"dir/", "invalid document: brush reference identifies a directory"},
      {"a/.", "invalid document: brush reference identifies a directory"},
      {"a/..", "invalid document: brush reference identifies a directory"},
      {".", "invalid document: brush reference identifies a directory"},
      {"..", "invalid document: brush reference identifies a directory"},
      {"p?.icc", "invalid document: invalid brush part reference \"p?.icc\""},
      {"p#x", "invalid document: invalid brush part reference \"p#x\""},
      {"a\\b", "invalid document: invalid brush part reference \"a\\\\b\""},
      {"bad\xff", "invalid document: invalid brush part reference \"bad\\xff\""},
      {"tab\there", "invalid document: invalid character in brush part reference"},
      {"del\x7f", "invalid document: invalid character in brush part reference"},
      {"nonchar\xef\xbf\xbf", "invalid document: invalid character in brush part reference"},
  };
  for (const auto& c : cases) {
    const platform::Error e = brushPartReference(c.ref);
    EXPECT_EQ(e ? e.Text() : "", c.want) << c.ref;
  }
}

TEST(ColorSyntax, HelpersAndNames) {
  for (const char* ok : {"5", "-5", "0.25", ".5", "-.5", "007"}) EXPECT_TRUE(isColorDecimal(ok)) << ok;
  for (const char* bad : {"", "-", "+5", "5.", "1e3", "1.2.3", " 5", "5 ", "--5", "."})
    EXPECT_FALSE(isColorDecimal(bad)) << bad;
  uint32_t v = 7;
  EXPECT_TRUE(parseColorHexUint32("", &v));
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(parseColorHexUint32("FFffFFff", &v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_FALSE(parseColorHexUint32("0x12", &v));
  EXPECT_EQ(String(ColorSpace::kUnknown), "Unknown");
  EXPECT_EQ(String(ColorSpace::kSRGB), "sRGB");
  EXPECT_EQ(String(ColorSpace::kSCRGB), "scRGB");
  EXPECT_EQ(String(ColorSpace::kContextColor), "ContextColor");
  EXPECT_EQ(String(ColorSpace(9)), "ColorSpace(9)");
}

}  // namespace
}  // namespace tolvey
