#include "varnel/editor/xmltree/editor_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/platform/context.h"

namespace varnel {
namespace {

using Tree = std::shared_ptr<const editorXML>;

Tree Parse(std::string_view data) {
  auto r = parseEditorXMLContext(platform::Context(), data);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : nullptr;
}

struct Offsets {
  int64_t start, open, close, end;
  friend bool operator==(const Offsets&, const Offsets&) = default;
};
Offsets Of(const editorXML& n) { return {n.start, n.open, n.close, n.end}; }

TEST(EditorXMLParseTest, OffsetsOfSelfClosingAndPairedElements) {
  struct Case {
    std::string name;
    std::string data;
    Offsets root;
  };
  const std::vector<Case> cases = {
      {"self-closing", "<a/>", {0, 4, 4, 4}},
      {"empty pair", "<a></a>", {0, 3, 3, 7}},
      {"declaration, comment and white space around the root",
       "<?xml version=\"1.0\"?>\n<!-- c -->\n  <r x='1'>t</r>\n<!-- after -->\n",
       {35, 44, 45, 49}},
      {"byte-order mark", "\xEF\xBB\xBF<a/>", {3, 7, 7, 7}},
      {"spaces before />", "<a  />", {0, 6, 6, 6}},
  };
  for (const Case& c : cases) {
    Tree t = Parse(c.data);
    ASSERT_NE(t, nullptr) << c.name;
    EXPECT_EQ(Of(*t), c.root) << c.name;
    EXPECT_EQ(c.data.substr(static_cast<size_t>(t->start), 1), "<") << c.name;
  }
}

TEST(EditorXMLParseTest, NestedNodesNamesAndAttributes) {
  const std::string data =
      "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\" xmlns=\"urn:d\" x:y=\"1\" a=\"&lt;&#65;\">"
      "<ofd:Area><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:Area><b/><q:c xml:lang=\"en\"/>"
      "<!-- skip --><![CDATA[text]]></ofd:Page>";
  Tree t = Parse(data);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->name, (editorXMLName{"http://www.ofdspec.org/2016", "Page"}));
  ASSERT_EQ(t->attrs.size(), 4u);
  EXPECT_EQ(t->attrs[0].name, (editorXMLName{"xmlns", "ofd"}));
  EXPECT_EQ(t->attrs[1].name, (editorXMLName{"", "xmlns"}));
  EXPECT_EQ(t->attrs[2].name, (editorXMLName{"x", "y"})) << "an unbound prefix stands as its namespace";
  EXPECT_EQ(t->attrs[3].value, "<A");
  ASSERT_EQ(t->children.size(), 3u);
  const editorXML* area = t->children[0];
  EXPECT_EQ(area->parent, t.get());
  ASSERT_EQ(area->children.size(), 1u);
  const editorXML* box = area->children[0];
  EXPECT_EQ(data.substr(static_cast<size_t>(box->open), static_cast<size_t>(box->close - box->open)), "0 0 210 297");
  EXPECT_EQ(data.substr(static_cast<size_t>(box->start), static_cast<size_t>(box->end - box->start)),
            "<ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox>");
  EXPECT_EQ(t->children[1]->name, (editorXMLName{"urn:d", "b"})) << "default namespace";
  EXPECT_TRUE(t->children[1]->selfClosing());
  EXPECT_EQ(t->children[2]->name, (editorXMLName{"q", "c"}));
  EXPECT_EQ(t->children[2]->attrs[0].name.space, "http://www.w3.org/XML/1998/namespace");
}

TEST(EditorXMLParseTest, Failures) {
  struct Case {
    std::string name;
    std::string data;
    std::string want;  // exact text, or a fragment when `contains`
    bool contains = false;
  };
  const std::vector<Case> cases = {
      {"two roots", "<a/><b/>", "multiple XML roots"},
      {"root after root with text between", "<a></a> x <b></b>", "multiple XML roots"},
      {"empty input", "", "empty XML document"},
      {"only a comment", "<!-- c -->", "empty XML document"},
      {"only a declaration", "<?xml version=\"1.0\"?>", "empty XML document"},
      {"GBK declared", "<?xml version=\"1.0\" encoding=\"GBK\"?><a/>", "GBK", true},
      {"version 1.1", "<?xml version=\"1.1\"?><a/>", "version", true},
      {"entity of the internal subset", "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", "&e;", true},
      {"invalid UTF-8", "<a>\xFF</a>", "UTF-8", true},
      {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10), "UTF-8", true},
      {"unclosed", "<a><b></b>", "unexpected EOF", true},
      {"mismatched end", "<a></b>", "closed by", true},
      {"stray end", "</a>", "unexpected end element", true},
      {"unquoted value", "<a x=1/>", "unquoted or missing attribute value", true},
  };
  for (const Case& c : cases) {
    auto r = parseEditorXMLContext(platform::Context(), c.data);
    ASSERT_FALSE(r.ok()) << c.name;
    if (c.contains) {
      EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << c.name << ": " << r.error().Text();
    } else {
      EXPECT_EQ(r.error().Text(), c.want) << c.name;
    }
  }
}

TEST(EditorXMLParseTest, AcceptsWhatTheTokenizerAllows) {
  // Lower-case utf-8, a DOCTYPE that is skipped, repeated attributes, CDATA and
  // processing instructions inside the root.
  Tree t = Parse("<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE a><a x=\"1\" x=\"2\"><?pi d?><![CDATA[<]]></a>");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->attrs.size(), 2u);
  EXPECT_EQ(t->attrs[1].value, "2");
}

TEST(EditorXMLParseTest, ContextCancellation) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // A live context gives the same tree as no context, offsets included, also
  // past the reader's 4 KiB chunks.
  std::string big = "<r>";
  for (int i = 0; i < 2000; ++i) big += "<o ID=\"" + std::to_string(i) + "\">x</o>";
  big += "</r>";
  auto live = parseEditorXMLContext(ctx, big);
  ASSERT_TRUE(live.ok()) << live.error().Text();
  Tree plain = Parse(big);
  ASSERT_EQ((*live)->children.size(), plain->children.size());
  for (size_t i = 0; i < plain->children.size(); ++i) {
    ASSERT_EQ(Of(*(*live)->children[i]), Of(*plain->children[i])) << i;
  }
  cancel(platform::Error());
  auto r = parseEditorXMLContext(ctx, "<a/>");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), platform::Canceled())) << r.error().Text();
}

TEST(EditorXMLReaderTest, ReadByteTestsContextEvery4096Bytes) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  const std::string data(5000, 'x');
  editorXMLReader r(data, ctx);
  ASSERT_TRUE(r.ReadByte().ok());
  cancel(platform::Error());
  // Offsets 1..4095 are not tested; 4096 is.
  for (int i = 1; i < 4096; ++i) ASSERT_TRUE(r.ReadByte().ok()) << i;
  auto b = r.ReadByte();
  ASSERT_FALSE(b.ok());
  EXPECT_TRUE(platform::Is(b.error(), platform::Canceled()));
  uint8_t buf[8];
  auto n = r.Read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(platform::Is(n.error(), platform::Canceled()));
}

TEST(EditorXMLReaderTest, ReadToTheEnd) {
  editorXMLReader r("abc", platform::Context::Background());
  uint8_t buf[2];
  auto n = r.Read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 2u);
  n = r.Read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(buf[0], 'c');
  n = r.Read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(platform::Is(n.error(), platform::Eof()));
  EXPECT_TRUE(platform::Is(r.ReadByte().error(), platform::Eof()));
}

TEST(EditorXMLChildAtTest, CountsOnlyOFDChildrenOfTheName) {
  Tree t = Parse(
      "<ofd:R xmlns:ofd=\"http://www.ofdspec.org/2016\" xmlns:f=\"urn:foreign\">"
      "<f:X n=\"foreign\"/><ofd:X n=\"0\"/><Y/><X n=\"1\" xmlns=\"http://www.ofdspec.org\"/><ofd:X n=\"2\"/></ofd:R>");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*t->childAt("X", 0)->attr("n"), "0");
  EXPECT_EQ(*t->childAt("X", 1)->attr("n"), "1") << "the yearless namespace counts";
  EXPECT_EQ(*t->childAt("X", 2)->attr("n"), "2");
  EXPECT_EQ(t->childAt("X", 3), nullptr);
  EXPECT_EQ(t->childAt("Z", 0), nullptr);

  // A foreign child counts only under a parent in the same namespace.
  Tree f = Parse("<f:R xmlns:f=\"urn:foreign\"><f:X n=\"same\"/></f:R>");
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->childAt("X", 0), nullptr);
  EXPECT_FALSE(editorXMLOFDChild(*f)) << "a foreign root is no OFD node";
  // An undeclared prefix shared by the whole part.
  Tree u = Parse("<ofd:R><ofd:X/></ofd:R>");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->name.space, "ofd");
  EXPECT_NE(u->childAt("X", 0), nullptr);
}

TEST(EditorPatchXMLTest, OrderOverlapAndRange) {
  const std::string data = "0123456789";
  struct Case {
    std::string name;
    std::vector<editorXMLPatch> patches;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none is a copy", {}, data},
      {"insertion before a replacement at the same offset, given last",
       {{5, 8, "R"}, {5, 5, "I"}},
       "01234IR89"},
      {"insertion before a replacement at the same offset, given first",
       {{5, 5, "I"}, {5, 8, "R"}},
       "01234IR89"},
      {"overlap keeps the first", {{4, 8, "B"}, {2, 6, "A"}}, "01A6789"},
      {"past the end is dropped, the rest applies", {{8, 11, "X"}, {0, 1, "Z"}}, "Z123456789"},
      {"negative and reversed are dropped", {{-1, 2, "X"}, {6, 4, "Y"}, {9, 10, ""}}, "012345678"},
      {"touching patches both apply", {{2, 4, "a"}, {4, 6, "b"}}, "01ab6789"},
      {"several insertions keep their order", {{3, 3, "x"}, {3, 3, "y"}, {3, 3, "z"}}, "012xyz3456789"},
      {"insertion at the end", {{10, 10, "!"}}, "0123456789!"},
      {"deletion", {{0, 10, ""}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(editorPatchXML(data, c.patches), c.want) << c.name;
}

TEST(EditorXMLContentTest, PairedAndSelfClosingElements) {
  const std::string data =
      "<ofd:R xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:A  x=\"1\" /><ofd:B>old</ofd:B><ofd:C\n/></ofd:R>";
  Tree t = Parse(data);
  ASSERT_NE(t, nullptr);
  const editorXML& a = *t->children[0];
  editorXMLPatch p = editorXMLContent(data, a, "<ofd:T>v</ofd:T>");
  EXPECT_EQ(p.start, a.start);
  EXPECT_EQ(p.end, a.end);
  EXPECT_EQ(p.data, "<ofd:A  x=\"1\" ><ofd:T>v</ofd:T></ofd:A>");
  const editorXML& b = *t->children[1];
  p = editorXMLContent(data, b, "new");
  EXPECT_EQ(p, (editorXMLPatch{b.open, b.close, "new"}));
  EXPECT_EQ(editorPatchXML(data, std::vector{p}),
            "<ofd:R xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:A  x=\"1\" /><ofd:B>new</ofd:B><ofd:C\n/></ofd:R>");
  // Empty content still opens the element; the name ends at a line break.
  p = editorXMLContent(data, *t->children[2], "");
  EXPECT_EQ(p.data, "<ofd:C\n></ofd:C>");
}

TEST(EditorXMLAttributeChangeTest, Table) {
  const std::string data =
      "<r><ofd:O ID='7'  Name=\"a&amp;b\"\tx:ID=\"p\" xmlns:x=\"urn:x\"/><P ID=\"1\">t</P></r>";
  Tree t = Parse(data);
  ASSERT_NE(t, nullptr);
  const editorXML& o = *t->children[0];
  const editorXML& p = *t->children[1];
  const std::string oTag = data.substr(static_cast<size_t>(o.start), static_cast<size_t>(o.open - o.start));
  struct Case {
    std::string name;
    const editorXML* node;
    std::string local;
    std::optional<std::string> value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"removing a missing attribute keeps the tag as it was", &o, "Boundary", std::nullopt, oTag},
      {"setting the value it has keeps the tag", &o, "Name", "a&b", oTag},
      {"set in place, self-closing kept, names as written, values re-escaped", &o, "ID", "8",
       "<ofd:O ID=\"8\" Name=\"a&amp;b\" x:ID=\"p\" xmlns:x=\"urn:x\"/>"},
      {"removal", &o, "ID", std::nullopt, "<ofd:O Name=\"a&amp;b\" x:ID=\"p\" xmlns:x=\"urn:x\"/>"},
      {"appended last, double quote escaped", &o, "CTM", "1 \"0\"",
       "<ofd:O ID=\"7\" Name=\"a&amp;b\" x:ID=\"p\" xmlns:x=\"urn:x\" CTM=\"1 &#34;0&#34;\"/>"},
      {"line feed in a value", &p, "ID", "a\nb", "<P ID=\"a&#xA;b\">"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> v;
    if (c.value) v = *c.value;
    auto r = editorXMLAttributeChange(data, *c.node, c.local, v);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->start, c.node->start) << c.name;
    EXPECT_EQ(r->end, c.node->open) << c.name;
    EXPECT_EQ(r->data, c.want) << c.name;
  }
  // Applying the patch changes only the start tag.
  auto r = editorXMLAttributeChange(data, p, "ID", "2");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(editorPatchXML(data, std::vector{*r}),
            "<r><ofd:O ID='7'  Name=\"a&amp;b\"\tx:ID=\"p\" xmlns:x=\"urn:x\"/><P ID=\"2\">t</P></r>");
}

TEST(EditorXMLEscapeTest, StandardEscaping) {
  EXPECT_EQ(editorXMLEscape("a&<>\"'\t\n\r b"), "a&amp;&lt;&gt;&#34;&#39;&#x9;&#xA;&#xD; b");
  EXPECT_EQ(editorXMLEscape("\x01\xFF\xEF\xBF\xBE"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(editorXMLEscape("\xE4\xB8\xAD\xEF\xBF\xBD"), "\xE4\xB8\xAD\xEF\xBF\xBD");
}

TEST(EditorXMLPrefixTest, Probe) {
  struct Case {
    std::string name;
    std::string data;
    bool want;
    std::string rest;  // what the reader holds afterwards
  };
  const std::vector<Case> cases = {
      {"mark and line breaks before <", "\xEF\xBB\xBF\r\n\n<a/>", true, "<a/>"},
      {"a letter", "  hello", false, "hello"},
      {"empty", "", false, ""},
      {"only white space", " \t\r\n", false, ""},
      {"white space longer than the buffer", std::string(100, ' ') + "<x/>", true, "<x/>"},
  };
  for (const Case& c : cases) {
    platform::BytesReader src(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()));
    editorPeekReader r(src, 16);
    auto got = editorXMLPrefix(r);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
    auto rest = platform::ReadAll(r);
    ASSERT_TRUE(rest.ok()) << c.name;
    EXPECT_EQ(std::string(rest->begin(), rest->end()), c.rest) << c.name;
  }
}

class FailingReader final : public platform::Reader {
 public:
  platform::Result<size_t> Read(std::span<uint8_t>) override { return platform::Error::New("disk gone"); }
};

TEST(EditorXMLPrefixTest, ReadErrorsAreReturned) {
  FailingReader src;
  editorPeekReader r(src);
  auto got = editorXMLPrefix(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "disk gone");
}

TEST(EditorXMLContainerTest, NamespaceOfTheNode) {
  Tree t = Parse("<ofd:R xmlns:ofd=\"http://www.ofdspec.org/2016\"><plain/></ofd:R>");
  ASSERT_NE(t, nullptr);
  const std::pair<std::string_view, std::string_view> attrs[] = {{"ID", "a\"b"}};
  auto c = t->containerXML("Keywords", attrs, "<ofd:Keyword>k</ofd:Keyword>");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(*c,
            "<ofd:Keywords ID=\"a&#34;b\" xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Keyword>k</ofd:Keyword>"
            "</ofd:Keywords>");
  auto plain = t->children[0]->textXML("Title", "x\ny");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, "<Title xmlns=\"\">x&#xA;y</Title>");
  EXPECT_FALSE(t->textXML("", "x").ok());
}

TEST(EditorImportTextTest, DirectTextOnly) {
  const std::string data =
      "<r><a>plain text</a><b>x &amp; y</b><c>1<i>inner</i>2<!--c-->3</c><d/><e></e><f>a\r\nb</f></r>";
  Tree t = Parse(data);
  ASSERT_NE(t, nullptr);
  const std::vector<std::string> want = {"plain text", "x & y", "123", "", "", "a\nb"};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(editorImportText(data, *t->children[i]), want[i]) << i;
}

}  // namespace
}  // namespace varnel
