#include "tolvey/package/partname.h"

#include <gtest/gtest.h>

#include "tolvey/base/vocabulary.h"
#include "tolvey/package/opc.h"

namespace tolvey {
namespace {

std::string outcome(const platform::Result<std::string>& r) { return r.ok() ? *r : "!" + r.error().Text(); }

TEST(PartName, Validation) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"/a", "/a"},
      {"/", "!invalid document: invalid part name \"/\""},
      {"a", "!invalid document: invalid part name \"a\""},
      {"//a", "!invalid document: invalid part name \"//a\""},
      {"/a/", "!invalid document: invalid part name segment in \"/a/\""},
      {"/a//b", "!invalid document: invalid part name segment in \"/a//b\""},
      {"/a./b", "!invalid document: invalid part name segment in \"/a./b\""},
      {"/a/b.", "!invalid document: invalid part name segment in \"/a/b.\""},
      {"/a/..", "!invalid document: invalid part name segment in \"/a/..\""},
      {"/a/b:c@d", "/a/b:c@d"},
      {"/!$&'()*+,;=", "/!$&'()*+,;="},
      {"/a%2fb", "!invalid document: forbidden percent escape in \"/a%2fb\""},
      {"/a%5Cb", "!invalid document: forbidden percent escape in \"/a%5Cb\""},
      {"/a%41", "!invalid document: forbidden percent escape in \"/a%41\""},
      {"/a%c3%a9", "/a%C3%A9"},
      {"/a%C3", "!invalid document: invalid UTF-8 percent escape in \"/a%C3\""},
      {"/a%4", "!invalid document: invalid percent escape in \"/a%4\""},
      {"/a%zz", "!invalid document: invalid percent escape in \"/a%zz\""},
      {"/a?b", "!invalid document: invalid part name \"/a?b\""},
      {"/a#b", "!invalid document: invalid part name \"/a#b\""},
      {"/a b", "!invalid document: invalid URI path character in \"/a b\""},
      {"/a[1]", "!invalid document: invalid URI path character in \"/a[1]\""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(opcPartName(c.name)), c.want) << c.name;
}

TEST(PartName, Resolution) {
  struct Case {
    std::string source, target, want;
  } cases[] = {
      {"/D/1/P/1.fpage", "../R/f.odttf", "/D/1/R/f.odttf"},
      {"/a/b", "./x", "/a/x"},
      {"/", "x", "/x"},
      {"/a/b", "/Abs/Path.XML", "/Abs/Path.XML"},
      {"/a/b", "../../x", "!invalid document: part reference escapes package root: \"../../x\""},
      {"/b", "..", "!invalid document: part reference escapes package root: \"..\""},
      {"/", "a/", "!invalid document: empty path segment in \"a/\""},
      {"/q", "a/.", "!invalid document: part reference identifies a directory: \"a/.\""},
      {"/a/b", "..", "!invalid document: part reference identifies a directory: \"..\""},
      {"/", "a?b", "!unsupported feature: query or fragment in part reference: \"a?b\""},
      {"/", "#f", "!unsupported feature: query or fragment in part reference: \"#f\""},
      {"/", "/", "!invalid document: empty path segment in \"/\""},
      {"/", "", "!invalid document: target is not an internal part reference: \"\""},
      {"/", "http://x/y", "!invalid document: target is not an internal part reference: \"http://x/y\""},
      {"/", "//host/y", "!invalid document: target is not an internal part reference: \"//host/y\""},
      {"/", "%7E/x", "/~/x"},
      {"/a/b/c", "%2E%2E/x", "/a/x"},
      {"bad", "x", "!invalid source: invalid document: invalid part name \"bad\""},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(resolvePart(c.source, c.target)), c.want) << c.target;
  EXPECT_TRUE(platform::Is(resolvePart("/", "a?b").error(), ErrUnsupportedFeature()));
}

TEST(PartName, RelativeReferences) {
  EXPECT_EQ(outcome(relativePart("/a/b/c.xml", "/a/d/e.xml")), "../d/e.xml");
  EXPECT_EQ(outcome(relativePart("/a/c.xml", "/a/x:y.xml")), "./x:y.xml");
  EXPECT_EQ(outcome(relativePart("/", "/a/b.xml")), "a/b.xml");
  EXPECT_EQ(outcome(relativePart("/A/c.xml", "/a/d.xml")), "../a/d.xml");
  // Round trip through resolution.
  auto rel = relativePart("/D/1/P/1.fpage", "/D/1/R/f.odttf");
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(outcome(resolvePart("/D/1/P/1.fpage", *rel)), "/D/1/R/f.odttf");
}

TEST(PartName, RelationshipsAndLinks) {
  for (const char* yes : {"/_rels/.rels", "/a/_rels/b.xml.rels", "/A/_RELS/B.RELS"}) EXPECT_TRUE(opcRelationshipName(yes));
  for (const char* no : {"/a/_rels/.rels", "/a/b.rels", "rels"}) EXPECT_FALSE(opcRelationshipName(no));
  EXPECT_EQ(relationshipSource("/_rels/.rels"), "/");
  EXPECT_EQ(relationshipSource("/a/_rels/b.xml.rels"), "/a/b.xml");
  EXPECT_EQ(relationshipsPartName("/a/b.xml"), "/a/_rels/b.xml.rels");
  EXPECT_EQ(relationshipsPartName("/"), "/_rels/.rels");

  auto frag = parseInternalURI("#f");
  ASSERT_TRUE(frag.ok());
  EXPECT_EQ(frag->path, "");
  EXPECT_EQ(frag->fragment, "f");
  auto whole = parseInternalURI("/a");
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->path, "/a");
  EXPECT_EQ(whole->fragment, "");
  auto escaped = parseInternalURI("../d.fdoc#Page%202");
  ASSERT_TRUE(escaped.ok());
  EXPECT_EQ(escaped->path, "../d.fdoc");
  EXPECT_EQ(escaped->fragment, "Page 2");
  auto query = parseInternalURI("a.fpage?x=1");
  ASSERT_TRUE(query.ok());
  EXPECT_TRUE(query->hasQuery);
  EXPECT_FALSE(parseInternalURI("a#b#c").ok());
}

TEST(PartName, Pieces) {
  struct Case {
    std::string entry, want;
  } cases[] = {
      {"p.xml/[0].piece", "p.xml 0 false"},
      {"P.XML/[2].LAST.PIECE", "P.XML 2 true"},
      {"Documents/1.fpage", "Documents/1.fpage -1 false"},
      {"[Content_Types].xml", "[Content_Types].xml -1 false"},
      {"p.xml/[01].piece", "!invalid document: invalid piece number \"p.xml/[01].piece\""},
      {"p.xml/[x].piece", "!invalid document: invalid piece number \"p.xml/[x].piece\""},
      {"p.xml/[2147483648].piece", "!invalid document: invalid piece number \"p.xml/[2147483648].piece\""},
      {"[0].piece", "!invalid document: invalid piece name \"[0].piece\""},
      {"p.xml/[0].pieces", "!invalid document: invalid piece name \"p.xml/[0].pieces\""},
      {"Documents/[Content_Types].xml", "!invalid document: invalid piece name \"Documents/[Content_Types].xml\""},
  };
  for (const auto& c : cases) {
    auto r = opcPieceName(c.entry);
    const std::string got = r.ok() ? r->part + " " + std::to_string(r->index) + (r->last ? " true" : " false")
                                   : "!" + r.error().Text();
    EXPECT_EQ(got, c.want) << c.entry;
  }
}

TEST(ContentTypes, MediaTypesAndExtensions) {
  auto mt = parseMediaType("Text/XML; Charset=\"utf-8\"");
  ASSERT_TRUE(mt.ok());
  EXPECT_EQ(mt->type, "text/xml");
  ASSERT_EQ(mt->params.size(), 1u);
  EXPECT_EQ(mt->params[0].first, "charset");
  EXPECT_FALSE(parseMediaType("text/xml; a=1; a=2").ok());
  EXPECT_FALSE(parseMediaType("text/").ok());
  struct Ext {
    std::string in;
    std::string out;  // "!" for invalid
  } exts[] = {{"%41", "A"}, {"xml", "xml"}, {"a:b", "a:b"}, {"a@b", "a@b"}, {"%2E", "!"}, {"%2F", "!"},
              {"a.b", "!"},   {"a;b", "!"},    {"", "!"},         {"%C3%A9", "%C3%A9"}, {"%C3", "!"}};
  for (const auto& e : exts) {
    std::string out;
    const bool ok = opcNormalizeExtension(e.in, &out);
    EXPECT_EQ(ok ? out : "!", e.out) << e.in;
  }
  EXPECT_TRUE(matchStandardContentType(Format::kXPS, "APPLICATION/VND.MS-PACKAGE.XPS-FIXEDPAGE+XML",
                                       kFixedPageContentType));
  EXPECT_FALSE(matchStandardContentType(Format::kXPS, std::string(kFixedPageContentType) + ";v=1",
                                        kFixedPageContentType));
  EXPECT_TRUE(matchStandardContentType(Format::kXPS, "text/plain; charset=x", "text/plain"));
  EXPECT_FALSE(matchStandardContentType(Format::kXPS, "text/plain; charset", "text/plain"));
  EXPECT_FALSE(matchStandardContentType(Format::kXPS, "x", ""));
  EXPECT_TRUE(standardXPSContentType(Format::kXPS, "application/vnd.ms-printing.printticket+xml"));
  EXPECT_FALSE(standardXPSContentType(Format::kOpenXPS, "application/vnd.ms-printing.printticket+xml"));
  EXPECT_TRUE(standardXPSContentType(Format::kOpenXPS, "model/x3d+xml"));
  EXPECT_TRUE(standardXPSContentType(Format::kUnknown, "model/x3d+xml"));
  EXPECT_FALSE(standardXPSContentType(Format::kXPS, "model/x3d+xml"));
  EXPECT_TRUE(requiredResourceMedia(1, "Application/Vnd.Ms-OpenType"));
  EXPECT_FALSE(requiredResourceMedia(1, "application/vnd.ms-opentype;x=1"));
  EXPECT_TRUE(requiredResourceMedia(2, "image/png"));
  EXPECT_FALSE(requiredResourceMedia(6, "image/png"));
}

}  // namespace
}  // namespace tolvey
