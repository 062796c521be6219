#include "varnel/editor/xmltree/editor_namespace.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/xml/xml.h"

namespace varnel {
namespace {

using Tree = std::shared_ptr<const editorXML>;

Tree parse(std::string_view data) {
  auto r = parseEditorXMLContext(platform::Context(), data);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : nullptr;
}

std::string_view bytesOf(std::string_view data, const editorXML& n) {
  return data.substr(static_cast<size_t>(n.start), static_cast<size_t>(n.end - n.start));
}

constexpr std::string_view kPage =
    "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\" xmlns:x=\"urn:x\"><ofd:Content><ofd:Layer xmlns:x=\"urn:near\">"
    "<ofd:PathObject ID=\"1\" x:a=\"1\"/><ofd:TextObject ID=\"2\" xmlns:ofd=\"http://www.ofdspec.org/2016\"/>"
    "</ofd:Layer></ofd:Content></ofd:Page>";

TEST(StandaloneTest, InheritedDeclarationsSortedNearestWinning) {
  const std::string data(kPage);
  Tree page = parse(data);
  const editorXML* layer = page->children[0]->children[0];
  const editorXML* path = layer->children[0];
  auto got = editorXMLStandaloneContext(platform::Context(), bytesOf(data, *path), *path);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got,
            "<ofd:PathObject ID=\"1\" x:a=\"1\" xmlns=\"\" xmlns:ofd=\"http://www.ofdspec.org/2016\" "
            "xmlns:x=\"urn:near\"/>");

  // Its own declaration wins over the inherited one.
  const editorXML* text = layer->children[1];
  auto own = editorXMLStandaloneContext(platform::Context(), bytesOf(data, *text), *text);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own,
            "<ofd:TextObject ID=\"2\" xmlns:ofd=\"http://www.ofdspec.org/2016\" xmlns=\"\" xmlns:x=\"urn:near\"/>");

  // Stripped again against the same layer, the fragment loses what is in
  // force there; a different binding of a prefix stays.
  auto stripped = editorXMLStripInheritedNamespaces(*got, layer);
  ASSERT_TRUE(stripped.ok());
  EXPECT_EQ(*stripped, "<ofd:PathObject ID=\"1\" x:a=\"1\"/>");
  auto other = editorXMLStripInheritedNamespaces(*got, page.get());
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(*other, "<ofd:PathObject ID=\"1\" x:a=\"1\" xmlns:x=\"urn:near\"/>");
  EXPECT_EQ(editorXMLStripInheritedNamespaces(*got, nullptr).value(), *got);

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  EXPECT_EQ(editorXMLStandaloneContext(ctx, bytesOf(data, *path), *path).error().Text(), "context canceled");
}

TEST(StandaloneTest, RootDeclaringOnlyOFD) {
  const std::string data = "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Layer ID=\"3\"></ofd:Layer></ofd:Page>";
  Tree page = parse(data);
  const editorXML* layer = page->children[0];
  auto got = editorXMLStandaloneContext(platform::Context(), bytesOf(data, *layer), *layer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "<ofd:Layer ID=\"3\" xmlns=\"\" xmlns:ofd=\"http://www.ofdspec.org/2016\"></ofd:Layer>");
  EXPECT_EQ(editorXMLStripInheritedNamespaces(*got, page.get()).value(), "<ofd:Layer ID=\"3\"></ofd:Layer>");
}

TEST(AttributeTest, SetsInPlaceOrAppends) {
  const std::string data =
      "<a xmlns:o=\"urn:o\"><o:P LineWidth='1' Name=\"a&amp;b\"><!-- kept --><o:Q/></o:P><o:S ID=\"4\"/>"
      "<Clips TransFlag=\"true\"/></a>";
  Tree root = parse(data);
  const editorXML* p = root->children[0];
  const editorXML* s = root->children[1];
  EXPECT_EQ(editorXMLAttribute(data, *p, "LineWidth", "1").value(), bytesOf(data, *p));
  EXPECT_EQ(editorXMLAttribute(data, *p, "LineWidth", "2").value(),
            "<o:P LineWidth=\"2\" Name=\"a&amp;b\"><!-- kept --><o:Q/></o:P>");
  EXPECT_EQ(editorXMLAttribute(data, *s, "DrawParam", "").value(), bytesOf(data, *s)) << "absent counts as empty";
  EXPECT_EQ(editorXMLAttribute(data, *s, "DrawParam", "7").value(), "<o:S ID=\"4\" DrawParam=\"7\"></o:S>");
  // A legacy clip list is written again in the current form.
  auto clips = editorXMLAttribute(data, *root->children[2], "TransFlag", "false");
  ASSERT_TRUE(clips.ok()) << clips.error().Text();
  EXPECT_EQ(*clips, "<ofd:Clips TransFlag=\"false\" xmlns:ofd=\"http://www.ofdspec.org/2016\"></ofd:Clips>");
}

TEST(NamespacePrefixTest, SkipsPrefixesInScopeAndInside) {
  Tree root = parse(
      "<r xmlns:ofd=\"urn:a\"><e xmlns:ofd1=\"urn:b\"><c xmlns:ofd2=\"urn:c\"/></e><f xmlns:ofd3=\"urn:d\"/></r>");
  EXPECT_EQ(editorXMLNamespacePrefix(*root->children[0], "ofd"), "ofd3") << "ofd3 is declared only beside e";
  EXPECT_EQ(editorXMLNamespacePrefix(*root->children[1], "ofd"), "ofd1");
  EXPECT_EQ(editorXMLNamespacePrefix(*root->children[1], "pre"), "pre");
}

TEST(GeneratedTest, MovesIntoTheTargetNamespace) {
  const std::string generated =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ofd:PathObject ID=\"5\"><ofd:FillColor Value=\"1 2 3\"/>"
      "<x:Ext xmlns:x=\"urn:x\"/></ofd:PathObject>";
  EXPECT_EQ(editorXMLGenerated(generated, kEditorOFDNamespace).value(), generated);
  auto legacy = editorXMLGenerated(generated, kEditorOFDNamespaceLegacy);
  ASSERT_TRUE(legacy.ok()) << legacy.error().Text();
  EXPECT_EQ(*legacy,
            "<ofd1:PathObject ID=\"5\" xmlns:ofd=\"http://www.ofdspec.org/2016\" "
            "xmlns:ofd1=\"http://www.ofdspec.org\"><ofd1:FillColor Value=\"1 2 3\"/>"
            "<x:Ext xmlns:x=\"urn:x\" xmlns=\"\" xmlns:ofd=\"http://www.ofdspec.org/2016\"/></ofd1:PathObject>");
  auto bare = editorXMLGenerated(generated, "");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->substr(0, bare->find("<x:Ext")),
            "<PathObject ID=\"5\" xmlns:ofd=\"http://www.ofdspec.org/2016\" xmlns=\"\"><FillColor Value=\"1 2 3\" "
            "xmlns=\"\"/>");
}

TEST(EncodedFragmentTest, GeneratedElementBindsOFD) {
  const std::string generated = "<ofd:PathObject ID=\"5\"><ofd:StrokeColor Value=\"0\"/></ofd:PathObject>";
  Tree root = parse(generated);
  const editorXML* stroke = root->children[0];
  auto got = editorXMLEncodedFragment(generated, *stroke, kEditorOFDNamespace);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, "<ofd:StrokeColor Value=\"0\" xmlns=\"\" xmlns:ofd=\"http://www.ofdspec.org/2016\"/>");
  auto legacy = editorXMLEncodedFragment(generated, *stroke, kEditorOFDNamespaceLegacy);
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(*legacy,
            "<ofd1:StrokeColor Value=\"0\" xmlns=\"\" xmlns:ofd=\"http://www.ofdspec.org/2016\" "
            "xmlns:ofd1=\"http://www.ofdspec.org\"/>");
}


// ---- writing back changed objects ----

constexpr std::string_view kSourcePage =
    "<o:Page xmlns:o=\"http://www.ofdspec.org/2016\"><o:Content><o:Layer ID=\"1\">"
    "<o:PathObject ID='5' Boundary='0 0 10 10' Custom=\"k\" LineWidth=\"1\"><!-- keep -->"
    "<o:AbbreviatedData>M 0 0 L 1 1</o:AbbreviatedData></o:PathObject>"
    "<o:Clips TransFlag=\"true\"><o:Clip><o:Area><o:Path Boundary=\"0 0 1 1\">"
    "<o:AbbreviatedData>M 0 0 L 1 1</o:AbbreviatedData></o:Path></o:Area></o:Clip></o:Clips>"
    "</o:Layer></o:Content></o:Page>";

GraphicObject decodedPath(std::string_view bytes) {
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = makeRef<PathObject>();
  EXPECT_TRUE(platform::xml::Unmarshal(bytes, *g.PathObject).ok());
  return g;
}

TEST(MergeTest, UnchangedKeepsEveryByteChangedRewritesOnlyWhatDiffers) {
  const std::string data(kSourcePage);
  Tree page = parse(data);
  const editorXML& e = *page->children[0]->children[0]->children[0];
  const GraphicObject recorded = decodedPath(bytesOf(data, e));
  EXPECT_EQ(editorXMLObject(data, e, recorded, recorded).value(), bytesOf(data, e));

  GraphicObject wider = recorded;
  wider.PathObject = makeRef<PathObject>(*recorded.PathObject);
  wider.PathObject->LineWidth = 2;
  EXPECT_EQ(editorXMLObject(data, e, recorded, wider).value(),
            "<o:PathObject ID=\"5\" Boundary=\"0 0 10 10\" Custom=\"k\" LineWidth=\"2\"><!-- keep -->"
            "<o:AbbreviatedData>M 0 0 L 1 1</o:AbbreviatedData></o:PathObject>");

  // Dropped in the edited version: gone; new in it: appended.
  GraphicObject other = wider;
  other.PathObject = makeRef<PathObject>(*recorded.PathObject);
  other.PathObject->LineWidth = 0;
  other.PathObject->Rule = "Even-Odd";
  auto got = editorXMLObject(data, e, recorded, other);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->substr(0, got->find('>') + 1),
            "<o:PathObject ID=\"5\" Boundary=\"0 0 10 10\" Custom=\"k\" Rule=\"Even-Odd\">");

  // Another kind: the generated XML of the current object.
  GraphicObject text;
  text.Kind = ObjectKind::Text;
  text.TextObject = makeRef<TextObject>();
  text.TextObject->ID = "5";
  auto replaced = editorXMLObject(data, e, recorded, text);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->rfind("<ofd:TextObject ID=\"5\"", 0), 0u) << *replaced;
}

TEST(MergeTest, NewChildInTheYearlessNamespace) {
  const std::string data =
      "<Page xmlns=\"http://www.ofdspec.org\"><Layer><PathObject ID=\"5\" Boundary=\"0 0 10 10\">"
      "<AbbreviatedData>M 0 0 L 1 1</AbbreviatedData></PathObject></Layer></Page>";
  Tree page = parse(data);
  const editorXML& e = *page->children[0]->children[0];
  const GraphicObject recorded = decodedPath(bytesOf(data, e));
  GraphicObject filled = recorded;
  filled.PathObject = makeRef<PathObject>(*recorded.PathObject);
  filled.PathObject->FillColor = makeRef<FillColor>();
  filled.PathObject->FillColor->Value = "1 2 3";
  auto got = editorXMLObject(data, e, recorded, filled);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got,
            "<PathObject ID=\"5\" Boundary=\"0 0 10 10\"><ofd1:FillColor Value=\"1 2 3\" xmlns=\"\" "
            "xmlns:ofd=\"http://www.ofdspec.org/2016\" xmlns:ofd1=\"http://www.ofdspec.org\"></ofd1:FillColor>"
            "<AbbreviatedData>M 0 0 L 1 1</AbbreviatedData></PathObject>");
}

TEST(MergeTest, LegacyClipListIsAlwaysRewritten) {
  const std::string data(kSourcePage);
  Tree page = parse(data);
  const editorXML& clips = *page->children[0]->children[0]->children[1];
  auto kept = editorXMLAttribute(data, clips, "TransFlag", "true");
  ASSERT_TRUE(kept.ok()) << kept.error().Text();
  EXPECT_EQ(kept->substr(0, kept->find('>') + 1),
            "<ofd:Clips TransFlag=\"true\" xmlns:ofd=\"http://www.ofdspec.org/2016\">");
  auto got = editorXMLAttribute(data, clips, "Note", "x");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->substr(0, got->find('>') + 1),
            "<ofd:Clips xmlns:ofd=\"http://www.ofdspec.org/2016\" Note=\"x\">");
  EXPECT_EQ(got->substr(got->size() - 12), "</ofd:Clips>");
  EXPECT_EQ(got->find("TransFlag"), std::string::npos);
}


TEST(MergeTest, DeepNestingIsRefused) {
  auto nested = [](std::string_view text) {
    std::string out;
    for (int i = 0; i < 400; ++i) out += "<a>";
    out += text;
    for (int i = 0; i < 400; ++i) out += "</a>";
    return out;
  };
  const std::string data = nested("s");
  Tree root = parse(data);
  EXPECT_EQ(editorXMLMergeNamespace(data, *root, nested("b"), "", nested("x")).error().Text(),
            "XML elements nested too deeply to merge");
  EXPECT_EQ(editorXMLMergeNamespace(data, *root, nested("b"), "", nested("b")).value(), data);
}

}  // namespace
}  // namespace varnel
