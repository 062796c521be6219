#include "varnel/editor/xmltree/editor_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel {
namespace {

constexpr std::string_view kNS = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";

std::string SetText(const std::string& data, std::vector<editorXMLTextEdit> edits, std::string_view parent = "") {
  auto t = parseEditorXMLContext(platform::Context(), data);
  EXPECT_TRUE(t.ok()) << t.error().Text();
  if (!t.ok()) return {};
  const editorXML* p = t->get();
  if (!parent.empty()) p = p->childAt(parent, 0);
  EXPECT_NE(p, nullptr);
  if (p == nullptr) return {};
  auto r = editorXMLSetText(data, *p, edits);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  // Every result is XML again.
  if (r.ok()) {
    auto again = parseEditorXMLContext(platform::Context(), *r);
    EXPECT_TRUE(again.ok()) << *r;
  }
  return r.ok() ? *r : std::string();
}

std::string DocInfo(std::string_view children) {
  return "<ofd:DocInfo " + std::string(kNS) + ">" + std::string(children) + "</ofd:DocInfo>";
}

std::string Elem(std::string_view name, std::string_view text) {
  return "<ofd:" + std::string(name) + " " + std::string(kNS) + ">" + std::string(text) + "</ofd:" +
         std::string(name) + ">";
}

TEST(EditorXMLSetTextTest, InsertionFollowsTheSchemaOrder) {
  struct Case {
    std::string name;
    std::string children;
    std::vector<editorXMLTextEdit> edits;
    std::string want;
  };
  const std::string id = "<ofd:DocID>d</ofd:DocID>";
  const std::string author = "<ofd:Author>a</ofd:Author>";
  const std::string subject = "<ofd:Subject>s</ofd:Subject>";
  const std::vector<Case> cases = {
      {"Title goes before Author", id + author, {{"Title", "T"}}, id + Elem("Title", "T") + author},
      {"Keywords goes before the end tag", id + author, {{"Keywords", "k"}}, id + author + Elem("Keywords", "k")},
      {"two insertions at one point keep the list order", id + subject, {{"Author", "A"}, {"Title", "T"}},
       id + Elem("Author", "A") + Elem("Title", "T") + subject},
      {"a name outside the table goes before the end tag", author + id, {{"Other", "o"}},
       author + id + Elem("Other", "o")},
      {"an empty text deletes only the first such child", author + "<ofd:Author>b</ofd:Author>", {{"Author", ""}},
       "<ofd:Author>b</ofd:Author>"},
      {"an empty text for a missing child changes nothing", id, {{"Title", ""}}, id},
      {"replacing keeps the other children", id + author, {{"Author", "new"}},
       id + "<ofd:Author>new</ofd:Author>"},
      {"a line feed is escaped", id, {{"Abstract", "a\nb"}}, id + Elem("Abstract", "a&#xA;b")},
      {"a plain space stays in a Title", id, {{"Title", "a b"}}, id + Elem("Title", "a b")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetText(DocInfo(c.children), c.edits), DocInfo(c.want)) << c.name;
  }
}

TEST(EditorXMLSetTextTest, UnchangedTextKeepsThePartByteForByte) {
  const std::string data = "<ofd:DocInfo " + std::string(kNS) + ">\n  <ofd:Title>a &amp; b</ofd:Title>\n</ofd:DocInfo>";
  EXPECT_EQ(SetText(data, {{"Title", "a & b"}}), data);
}

TEST(EditorXMLSetTextTest, SelfClosingParentReceivesChildrenInListOrder) {
  const std::string data = "<ofd:DocInfo " + std::string(kNS) + "/>";
  EXPECT_EQ(SetText(data, {{"Creator", "c"}, {"DocID", "d"}, {"Title", "t"}}),
            "<ofd:DocInfo " + std::string(kNS) + ">" + Elem("Creator", "c") + Elem("DocID", "d") +
                Elem("Title", "t") + "</ofd:DocInfo>");
}

TEST(EditorXMLSetTextTest, ParentsWithoutNamespaceAndPageAreas) {
  EXPECT_EQ(SetText("<Area><ContentBox>1</ContentBox></Area>", {{"PhysicalBox", "0 0 1 1"}}),
            "<Area><PhysicalBox xmlns=\"\">0 0 1 1</PhysicalBox><ContentBox>1</ContentBox></Area>");
  // Document.xml: CommonData before Pages, whatever the namespace of Pages.
  EXPECT_EQ(SetText("<Document><x:Pages xmlns:x=\"urn:x\"/></Document>", {{"CommonData", "c"}}),
            "<Document><CommonData xmlns=\"\">c</CommonData><x:Pages xmlns:x=\"urn:x\"/></Document>");
}

TEST(EditorXMLTextValueTest, TextCodeSpacesAndKeptChildren) {
  const std::string data = "<ofd:T " + std::string(kNS) +
                           "><ofd:TextCode X=\"1\">old</ofd:TextCode><ofd:Title>old</ofd:Title>"
                           "<ofd:Abstract>text<!--c--><ofd:X>child</ofd:X> tail</ofd:Abstract><ofd:E/></ofd:T>";
  auto t = parseEditorXMLContext(platform::Context(), data);
  ASSERT_TRUE(t.ok());
  const editorXML& root = **t;
  auto code = editorXMLTextValue(data, *root.children[0], "old", " a b ");
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, "<ofd:TextCode X=\"1\">&#x20;a&#x20;b&#x20;</ofd:TextCode>");
  auto title = editorXMLTextValue(data, *root.children[1], "old", "a b");
  ASSERT_TRUE(title.ok());
  EXPECT_EQ(*title, "<ofd:Title>a b</ofd:Title>");
  auto mixed = editorXMLTextValue(data, *root.children[2], "text tail", "new");
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(*mixed, "<ofd:Abstract>new<!--c--><ofd:X>child</ofd:X></ofd:Abstract>");
  auto opened = editorXMLTextValue(data, *root.children[3], "", "x");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "<ofd:E>x</ofd:E>");
  auto same = editorXMLTextValue(data, *root.children[1], "old", "old");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, "<ofd:Title>old</ofd:Title>");
}

TEST(EditorXMLTextValueTest, TextCodeStoredForm) {
  // Escapes of spaces become spaces; a value with a line break is trimmed and
  // written with its breaks as escapes.
  const std::string data = "<TextCode>x</TextCode>";
  auto t = parseEditorXMLContext(platform::Context(), data);
  ASSERT_TRUE(t.ok());
  auto r = editorXMLTextValue(data, **t, "x", "a\\0020b");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "<TextCode>a&#x20;b</TextCode>");
  r = editorXMLTextValue(data, **t, "x", "  a\\0020\nb ");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "<TextCode>a&#x20;\\000Ab</TextCode>");
}

TEST(EditorXMLObjectsTest, DuplicateIDsAcrossLayersAndBlocks) {
  const std::string data =
      "<ofd:Content " + std::string(kNS) +
      "><ofd:Layer ID=\"1\"><ofd:PathObject ID=\"2\"/><ofd:PageBlock ID=\"3\"><ofd:TextObject ID=\"4\"/>"
      "</ofd:PageBlock><ofd:PageBlock><ofd:ImageObject ID=\"5\"/></ofd:PageBlock><f:X ID=\"2\" xmlns:f=\"urn:f\"/>"
      "</ofd:Layer><ofd:Layer><ofd:PathObject ID=\"4\"/></ofd:Layer></ofd:Content>";
  auto t = parseEditorXMLContext(platform::Context(), data);
  ASSERT_TRUE(t.ok());
  editorXMLObjectIndex index;
  ASSERT_TRUE(editorXMLObjects(*(*t)->children[0], index).ok()) << "a foreign element is skipped";
  EXPECT_EQ(index.size(), 4u);
  ASSERT_TRUE(index.count("4"));
  EXPECT_EQ(index["4"]->name.local, "TextObject");
  auto err = editorXMLObjects(*(*t)->children[1], index);
  EXPECT_EQ(err.Text(), "duplicate object ID \"4\"");
  EXPECT_EQ(index["4"]->name.local, "TextObject") << "the index keeps the first";
}

TEST(EditorXMLTransformableTest, AttributeLists) {
  struct Case {
    std::string element;
    bool want;
  };
  const std::vector<Case> cases = {
      {"<PathObject ID=\"1\" Boundary=\"0 0 1 1\" CTM=\"1 0 0 1 0 0\" xmlns:x=\"urn:x\"/>", true},
      {"<PathObject ID=\"1\" Font=\"2\"/>", false},
      {"<PathObject ID=\"1\" x:Foo=\"2\" xmlns:x=\"urn:x\"/>", false},
      {"<PathObject xmlns=\"urn:x\" ID=\"1\"/>", false},
      {"<PathObject xmlns=\"http://www.ofdspec.org\" ID=\"1\"/>", true},
      {"<TextObject ID=\"1\" Rule=\"NonZero\"/>", false},
      {"<TextObject ID=\"1\" Font=\"2\" Size=\"3\" Italic=\"true\"/>", true},
      {"<ImageObject ID=\"1\" ResourceID=\"2\" ImageMask=\"3\"/>", true},
      {"<ImageObject ID=\"1\" Fill=\"true\"/>", false},
      {"<CompositeGraphicUnit ID=\"1\" ResourceID=\"2\"/>", true},
      {"<CompositeObject/>", true},
      {"<PageBlock ID=\"1\"/>", false},
      {"<pathobject ID=\"1\"/>", false},
      {"<PathObject id=\"1\"/>", false},
  };
  for (const Case& c : cases) {
    auto t = parseEditorXMLContext(platform::Context(), c.element);
    ASSERT_TRUE(t.ok()) << c.element;
    EXPECT_EQ(editorXMLTransformable(**t), c.want) << c.element;
  }
}

}  // namespace
}  // namespace varnel
