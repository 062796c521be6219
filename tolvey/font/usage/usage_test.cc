#include "tolvey/font/usage/usage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tolvey/font/testing/font_testing.h"
#include "tolvey/font/testing/oracle.h"
#include "tolvey/package/testing.h"

namespace tolvey {
namespace {

using namespace font_testing;

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A font of 10 glyphs where code point 0x41 + g reaches glyph g + 1.
Bytes smallFont() {
  std::vector<Bytes> glyphs(10, glyfSimple({{{0, 0, true}, {10, 0, true}, {10, 10, true}}}));
  return trueTypeFontBytes(glyphs, std::vector<std::pair<uint16_t, int16_t>>(10, {500, 0}),
                           {{"cmap", cmapTable({{3, 1, cmapFormat4({{0x41, 0x49, int16_t(1 - 0x41), {}}})}})}});
}

Bytes collectionOf(const Bytes& font) {
  Bytes c;
  putTag(c, "ttcf");
  put32(c, 0x00010000);
  put32(c, 2);
  put32(c, 20);
  put32(c, 20);
  Bytes shifted = font;
  uint16_t n = fontU16(font.data() + 4);
  for (uint16_t i = 0; i < n; ++i) set32(shifted, 12 + 16 * i + 8, fontU32(font.data() + 12 + 16 * i + 8) + 20);
  c.insert(c.end(), shifted.begin(), shifted.end());
  return c;
}

const char* kPageHead =
    "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:x=\"http://example.com/extension\" Width=\"100\" Height=\"100\" xml:lang=\"en\">";

std::string glyphs(const std::string& attrs) {
  return "<Glyphs FontUri=\"/Fonts/Face.TTF\" FontRenderingEmSize=\"10\" OriginX=\"0\" OriginY=\"10\" Fill=\"#000000\" " +
         attrs + "/>";
}

platform::Result<fontUsageResult> scan(const std::string& body, bool codePoints = false,
                                       std::vector<std::pair<std::string, std::string>> extra = {},
                                       std::string types = "", const FontUsageBudgets* budgets = nullptr) {
  tolvey::testing::PackageSpec spec;
  spec.extraTypes = "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
                    "<Default Extension=\"ttc\" ContentType=\"application/vnd.ms-opentype\"/>" + types;
  spec.extraParts = {{"Fonts/Face.TTF", str(smallFont())}, {"Fonts/C.ttc", str(collectionOf(smallFont()))}};
  for (auto& e : extra) spec.extraParts.push_back(e);
  auto entries = tolvey::testing::PackageEntries(spec);
  for (auto& e : entries)
    if (e.name.size() > 6 && e.name.substr(e.name.size() - 6) == ".fpage") e.data = kPageHead + body + "</FixedPage>";
  tolvey::testing::ZipSpec zip;
  zip.entries = entries;
  std::string bytes = tolvey::testing::BuildZip(zip);
  size_t size = bytes.size();
  auto pkg = newPackageReaderWithWarning(platform::Context(), tolvey::testing::StringSource(std::move(bytes)),
                                         int64_t(size), {}, DefaultLimits());
  if (!pkg.ok()) return pkg.error();
  return collectFontUsage(platform::Context(), **pkg, Format::kXPS, budgets, codePoints);
}

std::string describe(const platform::Result<fontUsageResult>& r) {
  if (!r.ok()) return r.error().Text();
  std::ostringstream o;
  for (const auto& u : r->usage) {
    o << u.Part << "#" << u.CollectionIndex << ":";
    for (uint16_t g : u.Glyphs) o << " " << g;
    o << ";";
  }
  return o.str();
}

TEST(FontUsage, Glyphs) {
  EXPECT_EQ(describe(scan(glyphs("Indices=\"5;3\""))), "/Fonts/Face.TTF#0: 0 3 5;");
  EXPECT_EQ(describe(scan(glyphs("Indices=\"5\"") +
                          "<Glyphs FontUri=\"/Fonts/C.ttc#1\" FontRenderingEmSize=\"10\" OriginX=\"0\" OriginY=\"10\" "
                          "Indices=\"2\"/><Glyphs FontUri=\"/Fonts/C.ttc\" FontRenderingEmSize=\"10\" OriginX=\"0\" "
                          "OriginY=\"10\" Indices=\"1\"/>")),
            "/Fonts/C.ttc#0: 0 1;/Fonts/C.ttc#1: 0 2;/Fonts/Face.TTF#0: 0 5;");
  auto text = scan(glyphs("UnicodeString=\"AAz\""), true);
  ASSERT_TRUE(text.ok()) << text.error().Text();
  EXPECT_EQ(describe(text), "/Fonts/Face.TTF#0: 0 1;");
  ASSERT_TRUE(text->codePoints);
  EXPECT_EQ((*text->codePoints)["/fonts/face.ttf"][0], (std::map<int32_t, uint16_t>{{0x41, 1}}));
  EXPECT_EQ(describe(scan(glyphs("Indices=\"10\""))),
            "/Documents/1/Pages/1.fpage: invalid document: glyph index 10 exceeds font glyph count");
}

// The attribute rules of the page parser and of markup compatibility hold
// for the elements the scan counts: a scan never counts glyphs of markup a
// reader would refuse.
TEST(FontUsage, RefusedMarkup) {
  const std::string page = "/Documents/1/Pages/1.fpage: ";
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"ignorable extension attribute",
       "<Canvas mc:Ignorable=\"x\">" + glyphs("x:Extra=\"1\" Indices=\"1\"") + "</Canvas>",
       page + "unsupported feature: ignorable extension attribute Extra"},
      {"foreign attribute not ignorable", glyphs("x:Extra=\"1\" Indices=\"1\""),
       page + "unsupported feature: attribute namespace \"http://example.com/extension\""},
      {"unknown Glyphs attribute", glyphs("Bogus=\"1\" Indices=\"1\""), page + "invalid document: "},
      {"bad BidiLevel", glyphs("BidiLevel=\"x\" Indices=\"1\""), page + "invalid document: "},
      {"foreign element", "<x:Thing>" + glyphs("Indices=\"1\"") + "</x:Thing>",
       page + "unsupported feature: element namespace \"http://example.com/extension\""},
      {"must understand", "<Canvas mc:MustUnderstand=\"x\">" + glyphs("Indices=\"1\"") + "</Canvas>",
       page + "unsupported feature: MustUnderstand namespace \"http://example.com/extension\""},
      {"xml:lang on Choice",
       "<mc:AlternateContent><mc:Choice Requires=\"x\" xml:lang=\"en\"/></mc:AlternateContent>",
       page + "invalid document: xml:lang on MCE or ProcessContent wrapper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = describe(scan(c.body));
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << got;
  }
  EXPECT_EQ(describe(scan(glyphs("BidiLevel=\"1\" Indices=\"1\""))), "/Fonts/Face.TTF#0: 0 1;");
}

TEST(FontUsage, ContentTypes) {
  EXPECT_EQ(describe(scan("", false, {{"Other/a.xml", "<a/>"}}, "<Default Extension=\"xml\" ContentType=\"application/xml\"/>")),
            "/Other/a.xml: unsupported feature: font usage in custom XML content type \"application/xml\"");
  EXPECT_EQ(describe(scan(glyphs("Indices=\"1\""), false, {{"Other/a.png", "png"}},
                          "<Default Extension=\"png\" ContentType=\"image/png\"/>")),
            "/Fonts/Face.TTF#0: 0 1;");
  EXPECT_EQ(describe(scan("", false, {{"Other/m.x3d", "<X3D/>"}}, "<Default Extension=\"x3d\" ContentType=\"model/x3d+xml\"/>")),
            "/Other/m.x3d: unsupported feature: font usage in opaque X3D content");
  EXPECT_EQ(fontUsageMarkup("application/vnd.ms-package.xps-fixedpage+xml").value_or(false), true);
  EXPECT_EQ(fontUsageMarkup("application/vnd.ms-printing.printticket+xml").value_or(true), false);
  EXPECT_TRUE(fontUsageElement("Canvas.Resources"));
  EXPECT_TRUE(fontUsageElement("Glyphs.OpacityMask"));
  EXPECT_TRUE(fontUsageElement("VisualBrush.Visual"));
  EXPECT_FALSE(fontUsageElement("Glyphs.Stroke"));
  EXPECT_FALSE(fontUsageElement("canvas"));
}

TEST(FontUsage, MarkupCompatibility) {
  std::string ignorable = "mc:Ignorable=\"x\"";
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"ignored wrapper", "<Canvas " + ignorable + "><x:Wrap>" + glyphs("Indices=\"4\"") + "</x:Wrap></Canvas>" +
                              glyphs("Indices=\"1\""),
       "/Fonts/Face.TTF#0: 0 1;"},
      {"processed wrapper",
       "<Canvas " + ignorable + " mc:ProcessContent=\"x:Wrap\"><x:Wrap>" + glyphs("Indices=\"4\"") + "</x:Wrap></Canvas>",
       "/Fonts/Face.TTF#0: 0 4;"},
      {"both branches",
       "<mc:AlternateContent><mc:Choice Requires=\"x\">" + glyphs("Indices=\"2\"") + "</mc:Choice><mc:Fallback>" +
           glyphs("Indices=\"3\"") + "</mc:Fallback></mc:AlternateContent>",
       "/Fonts/Face.TTF#0: 0 2 3;"},
      {"fallback only", "<mc:AlternateContent><mc:Fallback>" + glyphs("Indices=\"3\"") + "</mc:Fallback></mc:AlternateContent>",
       "/Documents/1/Pages/1.fpage: invalid document: AlternateContent requires a Choice"},
      {"choice after fallback",
       "<mc:AlternateContent><mc:Fallback/><mc:Choice Requires=\"x\"/></mc:AlternateContent>",
       "/Documents/1/Pages/1.fpage: invalid document: misplaced Choice inside AlternateContent"},
      {"text", "<mc:AlternateContent>words<mc:Choice Requires=\"x\"/></mc:AlternateContent>",
       "/Documents/1/Pages/1.fpage: invalid document: text directly inside AlternateContent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(scan(c.body)), c.want);
  }
  FontUsageBudgets one{0, 1};
  auto starved = scan(glyphs("Indices=\"1\""), false, {}, "", &one);
  ASSERT_FALSE(starved.ok());
  EXPECT_TRUE(platform::Is(starved.error(), ErrResourceLimitExceeded()));
  EXPECT_NE(starved.error().Text().find("font usage work budget"), std::string::npos);
}

// mb07: six fonts whose glyph sets equal an independent reading of the pages
// (explicit indices, and fontTools' character map for the rest).
TEST(FontUsage, MinBar07) {
  const std::string path = std::string(VARNEL_SOURCE_DIR) + "/../shared/corpus/xps/SampleXPS/QualityLogicMinBar/mb07.xps";
  auto bytes = readFile(path);
  if (!bytes) GTEST_SKIP() << "corpus missing";
  auto dump = runOracle({"usage", path});
  if (!dump) GTEST_SKIP() << "fontTools missing";
  size_t size = bytes->size();
  auto pkg = newPackageReaderWithWarning(platform::Context(), tolvey::testing::StringSource(str(*bytes)), int64_t(size),
                                         {}, DefaultLimits());
  ASSERT_TRUE(pkg.ok());
  auto r = collectFontUsage(platform::Context(), **pkg, Format::kXPS, nullptr, false);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->usage.size(), 6u);
  std::ostringstream got;
  for (const auto& u : r->usage) {
    got << u.Part << " " << u.CollectionIndex;
    for (uint16_t g : u.Glyphs) got << " " << g;
    got << "\n";
  }
  EXPECT_EQ(got.str(), *dump);
}

}  // namespace
}  // namespace tolvey
