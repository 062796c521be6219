#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "internal/platform/context.h"
#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/compat.h"
#include "tolvey/resources/graph.h"
#include "tolvey/scene/attributes.h"
#include "tolvey/scene/element.h"
#include "tolvey/scene/font_uri.h"
#include "tolvey/scene/parser.h"
#include "tolvey/scene/references.h"

namespace tolvey {
namespace {

const std::string kNS = "http://schemas.microsoft.com/xps/2005/06";
const std::string kDecl = "xmlns=\"" + kNS + "\" xmlns:x=\"" + kNS + "/resourcedictionary-key\"";
const std::string kPart = "/Documents/1/Pages/1.fpage";

xmlElementRef Parse(const std::string& text) {
  auto tree = decodeXMLContext(text, platform::Context(), DefaultLimits());
  EXPECT_TRUE(tree.ok()) << tree.error().Text();
  if (!tree.ok()) return nullptr;
  auto root = preprocessXMLContext(*tree, {kNS, kNS + "/resourcedictionary-key"}, platform::Context());
  EXPECT_TRUE(root.ok()) << root.error().Text();
  return root.ok() ? *root : nullptr;
}

std::string Page(const std::string& body) {
  return "<FixedPage " + kDecl + " Width=\"100\" Height=\"100\" xml:lang=\"en\">" + body + "</FixedPage>";
}

std::string Dict(const std::string& defs, const std::string& owner = "FixedPage") {
  return "<" + owner + ".Resources><ResourceDictionary>" + defs + "</ResourceDictionary></" + owner + ".Resources>";
}

platform::Result<PageScene> Scene(const std::string& body, sceneOptions options = {},
                                  const std::map<std::string, std::string>& remote = {}) {
  auto root = Parse(Page(body));
  resourceRemoteLoader loader = [&](const std::string& part) -> platform::Result<xmlElementRef> {
    for (const auto& [name, text] : remote)
      if (name == part) return Parse(text);
    return platform::Errorf("%w: no part %s", ErrPartNotFound(), part);
  };
  VARNEL_ASSIGN_OR_RETURN(auto graph,
                          parseResourceGraphMode(kPart, root, Format::kXPS, loader, platform::Context(), DefaultLimits()));
  return parsePageScene(platform::Context(), Format::kXPS, graph, root, options);
}

std::string SceneError(const std::string& body) {
  auto s = Scene(body);
  return s.ok() ? "" : s.error().Text();
}

// The parser alone, over a page whose graph is empty (no resources), for
// markup that the graph would refuse first.
std::string DirectError(const std::string& element) {
  auto root = Parse(Page(element));
  auto graph = std::make_shared<resourceGraph>();
  graph->PagePart = kPart;
  sceneParser parser(Format::kXPS, graph, root, {});
  auto r = parser.parse(root.get());
  return r.ok() ? "" : r.error().Text();
}

template <class T>
const T* At(const PageScene& s, size_t i) {
  if (i >= s.Elements.size()) return nullptr;
  const Element* e = s.Elements[i].get();
  if constexpr (std::is_same_v<T, Path>) return asPath(e);
  if constexpr (std::is_same_v<T, Canvas>) return asCanvas(e);
  if constexpr (std::is_same_v<T, Glyphs>) return asGlyphs(e);
}

const std::string kGlyphMetrics = "FontRenderingEmSize=\"12\" OriginX=\"1\" OriginY=\"2\"";
const std::string kGlyph = "FontUri=\"/f.odttf\" " + kGlyphMetrics;

TEST(Scene, Defaults) {
  auto s = Scene("<Path/><Glyphs " + kGlyph + "/><Canvas>" + Dict("", "Canvas") +
                 "<Canvas.RenderTransform><MatrixTransform Matrix=\"1,0,0,1,5,6\"/></Canvas.RenderTransform></Canvas>"
                 "<Path xml:lang=\"\"/><Path xml:lang=\" en \"/>");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  ASSERT_EQ(s->Elements.size(), 5u);
  const Path* p = At<Path>(*s, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Part, kPart);
  EXPECT_EQ(p->Opacity, 1);
  EXPECT_EQ(p->StrokeThickness, 1);
  EXPECT_EQ(p->StrokeStartLineCap, "Flat");
  EXPECT_EQ(p->StrokeEndLineCap, "Flat");
  EXPECT_EQ(p->StrokeDashCap, "Flat");
  EXPECT_EQ(p->StrokeLineJoin, "Miter");
  EXPECT_EQ(p->StrokeMiterLimit, 10);
  EXPECT_TRUE(p->StrokeDashArray.empty());
  EXPECT_FALSE(p->Data || p->Fill || p->Stroke || p->SnapsToDevicePixels || p->RenderTransform);
  EXPECT_FALSE(p->Language);
  ASSERT_TRUE(p->source);
  EXPECT_EQ(p->source->Name.Local, "Path");
  const Glyphs* g = At<Glyphs>(*s, 1);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->StyleSimulations, "None");
  EXPECT_EQ(g->BidiLevel, 0);
  EXPECT_FALSE(g->IsSideways);
  EXPECT_TRUE(g->Text.empty());
  EXPECT_TRUE(g->Indices.Clusters.empty());
  EXPECT_EQ(g->FontPart, "/f.odttf");
  EXPECT_EQ(g->Origin, (Point{1, 2}));
  const Canvas* c = At<Canvas>(*s, 2);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->Elements.empty());
  ASSERT_TRUE(c->Resources);
  EXPECT_TRUE(c->Resources->Entries.empty());
  EXPECT_EQ(*c->RenderTransform, (Matrix{1, 0, 0, 1, 5, 6}));
  ASSERT_TRUE(At<Path>(*s, 3)->Language);
  EXPECT_EQ(*At<Path>(*s, 3)->Language, "");
  EXPECT_EQ(*At<Path>(*s, 4)->Language, "en");
}

TEST(Scene, SharedResources) {
  const std::string tile = "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"";
  auto s = Scene(Dict("<SolidColorBrush x:Key=\"B\" Color=\"#FF0000\"/><MatrixTransform x:Key=\"M\" "
                      "Matrix=\"2,0,0,2,0,0\"/><PathGeometry x:Key=\"G\" Figures=\"M 0,0 L 1,1\"/><Canvas x:Key=\"V\"/>"
                      "<VisualBrush x:Key=\"VB\" Visual=\"{StaticResource V}\" " + tile + "/>") +
                 "<Path Fill=\"{StaticResource B}\" Data=\"{StaticResource G}\" RenderTransform=\"{StaticResource M}\"/>"
                 "<Path Fill=\"{StaticResource B}\" Clip=\"{StaticResource G}\" Stroke=\"{StaticResource VB}\"/>"
                 "<Path><Path.Fill><VisualBrush Visual=\"{StaticResource V}\" " + tile + "/></Path.Fill></Path>");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  const Path* a = At<Path>(*s, 0);
  const Path* b = At<Path>(*s, 1);
  const Path* c = At<Path>(*s, 2);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Fill.get(), b->Fill.get());
  EXPECT_EQ(a->Fill->ResourceKey, "B");
  EXPECT_EQ(a->Fill->Part, kPart);
  EXPECT_EQ(a->Data.get(), b->Clip.get());
  EXPECT_EQ(*a->RenderTransform, (Matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(a->RenderTransformResource, "M");
  ASSERT_TRUE(s->Resources);
  const auto& entries = s->Resources->Entries;
  ASSERT_EQ(entries.size(), 5u);
  const BrushRef& entryBrush = std::get<BrushRef>(entries[0].Value);
  EXPECT_NE(entryBrush.get(), a->Fill.get());
  EXPECT_EQ(entryBrush->ResourceKey, "");
  EXPECT_EQ(entryBrush->Color.Components, a->Fill->Color.Components);
  EXPECT_EQ(*std::get<std::shared_ptr<const Matrix>>(entries[1].Value), (Matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_NE(std::get<GeometryRef>(entries[2].Value).get(), a->Data.get());
  // One canvas object behind the entry and both visual brushes.
  const Element* v = std::get<ElementRef>(entries[3].Value).get();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(b->Stroke->Visual.get(), v);
  EXPECT_EQ(c->Fill->Visual.get(), v);
  EXPECT_EQ(c->Fill->ResourceKey, "");
}

TEST(Scene, ScenesAreFreedWithTheirLastReference) {
  // A visual brush whose canvas holds paths parsed beside the path it fills:
  // nothing in a scene may keep itself alive.
  const std::string tile = "ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"";
  std::weak_ptr<const Element> path, canvas;
  std::weak_ptr<const xmlElement> markup;
  {
    auto s = Scene(Dict("<Canvas x:Key=\"V\"><Path Fill=\"#FF0000\"/><Glyphs " + kGlyph + " Fill=\"#00FF00\"/></Canvas>"
                        "<VisualBrush x:Key=\"B\" Visual=\"{StaticResource V}\" " + tile + "/>") +
                   "<Path Fill=\"{StaticResource B}\"/><Path Fill=\"#0000FF\"/>");
    ASSERT_TRUE(s.ok()) << s.error().Text();
    path = s->Elements[0];
    canvas = At<Path>(*s, 0)->Fill->Visual;
    markup = s->Elements[0]->source;
    ASSERT_FALSE(canvas.expired());
  }
  EXPECT_TRUE(path.expired());
  EXPECT_TRUE(canvas.expired());
  EXPECT_TRUE(markup.expired());
}

TEST(Scene, SolidColourBrushes) {
  const std::string two = "<Path Fill=\"#FF0000\"/><Path Fill=\"#FF0000\"/>";
  auto plain = Scene(two);
  ASSERT_TRUE(plain.ok());
  EXPECT_NE(At<Path>(*plain, 0)->Fill.get(), At<Path>(*plain, 1)->Fill.get());
  EXPECT_EQ(At<Path>(*plain, 0)->Fill->Color.Components, At<Path>(*plain, 1)->Fill->Color.Components);
  sceneOptions share;
  share.shareSolidBrushes = true;
  auto shared = Scene(two, share);
  ASSERT_TRUE(shared.ok());
  EXPECT_EQ(At<Path>(*shared, 0)->Fill.get(), At<Path>(*shared, 1)->Fill.get());

  // The "#" shortcut gives what the colour parser gives.
  auto s = Scene("<Path Fill=\"#80FF0000\"/><Path Fill=\" #80FF0000\"/>");
  ASSERT_TRUE(s.ok()) << s.error().Text();
  for (size_t i = 0; i < 2; ++i) {
    const Brush& f = *At<Path>(*s, i)->Fill;
    EXPECT_EQ(f.Kind, BrushKind::kSolidColor);
    EXPECT_EQ(f.Color.Space, ColorSpace::kSRGB);
    EXPECT_DOUBLE_EQ(f.Color.Alpha, 128.0 / 255);
    EXPECT_EQ(f.Color.Components, (std::vector<double>{1, 0, 0}));
  }
  EXPECT_EQ(At<Path>(*s, 0)->Fill->Color.Raw, "#80FF0000");
  EXPECT_EQ(SceneError("<Path Fill=\"#FF000\"/>"),
            kPart + " <Path>: invalid document: sRGB requires six or eight hexadecimal digits");
  EXPECT_EQ(SceneError("<Canvas><Canvas.OpacityMask><SolidColorBrush Color=\"#FFFFFFFF\"/></Canvas.OpacityMask></Canvas>"
                       "<Path><Path.OpacityMask><SolidColorBrush Color=\"#FFFFFFFF\"/></Path.OpacityMask></Path>"),
            "");
  EXPECT_EQ(DirectError("<Path OpacityMask=\"#FFFFFFFF\"/>"), kPart + " <Path>: invalid document: OpacityMask requires a brush");
}

TEST(Scene, AttributeValues) {
  const std::string p = kPart + " <Path>: invalid document: ";
  const std::string g = kPart + " <Glyphs>: invalid document: ";
  const std::string c = kPart + " <Canvas>: invalid document: ";
  struct Case {
    std::string body, want;
  } const cases[] = {
      {"<Path StrokeMiterLimit=\"1\"/>", ""},
      {"<Path StrokeMiterLimit=\"0.99\"/>", p + "invalid StrokeMiterLimit \"0.99\""},
      {"<Path StrokeMiterLimit=\"0.5\"/>", p + "invalid StrokeMiterLimit \"0.5\""},
      {"<Path StrokeThickness=\"0\"/>", ""},
      {"<Path StrokeThickness=\"-0.5\"/>", p + "invalid StrokeThickness \"-0.5\""},
      {"<Path Opacity=\"1.0\"/>", ""},
      {"<Path Opacity=\"1.01\"/>", p + "invalid Opacity \"1.01\""},
      {"<Path StrokeLineJoin=\"round\"/>", p + "invalid StrokeLineJoin \"round\""},
      {"<Path StrokeDashCap=\"Triangle\"/>", ""},
      {"<Path StrokeEndLineCap=\"Butt\"/>", p + "invalid StrokeEndLineCap \"Butt\""},
      {"<Path StrokeDashOffset=\"x\"/>", p + "invalid StrokeDashOffset \"x\""},
      {"<Path SnapsToDevicePixels=\"True\"/>", p + "invalid boolean SnapsToDevicePixels \"True\""},
      {"<Path Foo=\"1\"/>", p + "unexpected attribute {}Foo on Path"},
      {"<Canvas RenderOptions.EdgeMode=\"Aliased\"/>", ""},
      {"<Canvas RenderOptions.EdgeMode=\"aliased\"/>", c + "invalid EdgeMode \"aliased\""},
      {"<Canvas RenderOptions.EdgeMode=\"Aliased \"/>", c + "invalid EdgeMode \"Aliased \""},
      {"<Canvas xml:space=\"preserve\"/>",
       c + "unexpected attribute {http://www.w3.org/XML/1998/namespace}space on Canvas"},
      {"<Canvas xml:lang=\"en-US\"/>", ""},
      {"<Canvas xml:lang=\"en US\"/>", c + "invalid xml:lang on Canvas"},
      {"<Canvas xml:lang=\"  \"/>", c + "invalid xml:lang on Canvas"},
      {"<Glyphs " + kGlyph + " IsSideways=\" true \"/>", ""},
      {"<Glyphs " + kGlyph + " IsSideways=\"True\"/>", g + "invalid boolean IsSideways \"True\""},
      {"<Glyphs " + kGlyph + " BidiLevel=\"61\"/>", ""},
      {"<Glyphs " + kGlyph + " BidiLevel=\"62\"/>", g + "invalid BidiLevel \"62\""},
      {"<Glyphs " + kGlyph + " BidiLevel=\"-1\"/>", g + "invalid BidiLevel \"-1\""},
      {"<Glyphs " + kGlyph + " BidiLevel=\"1\" IsSideways=\"true\"/>", g + "sideways Glyphs cannot use an odd BidiLevel"},
      {"<Glyphs FontUri=\"/f.odttf\" FontRenderingEmSize=\"1\" OriginX=\"0\"/>", g + "missing or invalid OriginY"},
      {"<Glyphs FontRenderingEmSize=\"1\" OriginX=\"0\"/>", g + "missing or invalid OriginY"},
      {"<Glyphs FontRenderingEmSize=\"1\" OriginX=\"0\" OriginY=\"0\"/>", g + "missing FontUri"},
      {"<Glyphs " + kGlyph + " Foo=\"1\"/>", g + "unexpected attribute {}Foo on Glyphs"},
      {"<Glyphs " + kGlyph + " AutomationProperties.Name=\"n\"/>",
       g + "unexpected attribute {}AutomationProperties.Name on Glyphs"},
      {"<Glyphs " + kGlyph + " UnicodeString=\"{a\"/>",
       kPart + " <Glyphs>: UnicodeString: invalid document: leading brace requires {} escape"},
      {"<Glyphs " + kGlyph + " StyleSimulations=\"Bold\"/>", g + "invalid StyleSimulations \"Bold\""},
      {"<Glyphs " + kGlyph + " UnicodeString=\"ab\" Indices=\"x\"/>",
       kPart + " <Glyphs>: Indices: glyph entry 0: invalid document: invalid glyph index \"x\""},
      {"<Glyphs FontUri=\"//host/f.odttf\" FontRenderingEmSize=\"1\" OriginX=\"0\" OriginY=\"0\"/>",
       kPart + " <Glyphs>: FontUri: invalid document: font URI must reference a package part"},
  };
  for (const auto& c : cases) EXPECT_EQ(SceneError(c.body), c.want) << c.body;
  auto text = Scene("<Glyphs " + kGlyphMetrics + " UnicodeString=\"{}{abc\" CaretStops=\" F \" FontUri=\" /f.odttf#3 \"/>"
                    "<Glyphs " + kGlyphMetrics + " FontUri=\"/f.odttf#3\"/>");
  ASSERT_TRUE(text.ok()) << text.error().Text();
  const Glyphs* gl = At<Glyphs>(*text, 0);
  EXPECT_EQ(gl->Text, "{abc");
  EXPECT_EQ(gl->CaretStops, "F");
  EXPECT_EQ(gl->FontURI, " /f.odttf#3 ");
  EXPECT_EQ(gl->FontPart, "/f.odttf");
  EXPECT_TRUE(gl->HasCollectionIndex);
  EXPECT_EQ(gl->CollectionIndex, 3u);
  EXPECT_EQ(At<Glyphs>(*text, 1)->FontPart, "/f.odttf");
}

TEST(Scene, ChildOrderAndLabels) {
  const std::string clip = "<Canvas.Clip><PathGeometry Figures=\"M 0,0 L 1,1\"/></Canvas.Clip>";
  const std::string mask = "<Canvas.OpacityMask><SolidColorBrush Color=\"#000000\"/></Canvas.OpacityMask>";
  const std::string order = kPart + " <Canvas>: invalid document: unexpected or out-of-order child ";
  EXPECT_EQ(SceneError("<Canvas><Path/>" + clip + "</Canvas>"), order + "Canvas.Clip");
  EXPECT_EQ(SceneError("<Canvas>" + mask + clip + "</Canvas>"), order + "Canvas.Clip");
  EXPECT_EQ(SceneError("<Canvas>" + clip + mask + "<Path/><Canvas/></Canvas>"), "");
  EXPECT_EQ(DirectError("<Canvas>" + clip + clip + "</Canvas>"), order + "Canvas.Clip");
  EXPECT_EQ(DirectError("<Canvas Clip=\"M 0,0 L 1,1\">" + clip + "</Canvas>"),
            kPart + " <Canvas>: invalid document: attribute and element both specify Clip");
  const std::string fill = "<Path.Fill><SolidColorBrush Color=\"#000000\"/></Path.Fill>";
  const std::string data = "<Path.Data><PathGeometry Figures=\"M 0,0 L 1,1\"/></Path.Data>";
  EXPECT_EQ(SceneError("<Path>" + data + fill + "</Path>"),
            kPart + " <Path>: invalid document: unexpected or out-of-order child Path.Fill");
  EXPECT_EQ(SceneError("<Path>" + fill + data + "</Path>"), "");
  EXPECT_EQ(SceneError("<Path><Path/></Path>"), kPart + " <Path>: invalid document: unexpected or out-of-order child Path");
  EXPECT_EQ(SceneError("<Glyphs " + kGlyph + "><Canvas/></Glyphs>"),
            kPart + " <Glyphs>: invalid document: unexpected or out-of-order child Canvas");
  // Errors are labelled by the innermost element of their part.
  EXPECT_EQ(SceneError("<Path><Path.RenderTransform><MatrixTransform Matrix=\"1,0,0\"/></Path.RenderTransform></Path>"),
            kPart + " <MatrixTransform>: geometry syntax at byte 5: expected comma between coordinates");
  EXPECT_EQ(DirectError("<Path><Path.Fill Name=\"n\"><SolidColorBrush Color=\"#000000\"/></Path.Fill></Path>"),
            kPart + " <Path.Fill>: invalid document: unexpected attribute {}Name on Path.Fill");
  EXPECT_EQ(DirectError("<ImageBrush/>"), kPart + " <ImageBrush>: invalid document: unknown visual element ImageBrush");
  // A definition nothing uses is still checked.
  EXPECT_EQ(SceneError(Dict("<MatrixTransform x:Key=\"M\" Matrix=\"1,0\"/>")),
            kPart + " <MatrixTransform>: geometry syntax at byte 3: expected comma between coordinates");
  EXPECT_EQ(SceneError(Dict("<MatrixTransform x:Key=\"M\" Matrix=\"1,0,0,1,0,0\"><MatrixTransform/></MatrixTransform>")),
            kPart + " <MatrixTransform>: invalid document: MatrixTransform cannot contain children");
}

TEST(Scene, RemoteDictionaries) {
  const std::string remote = "<ResourceDictionary " + kDecl +
                             "><SolidColorBrush x:Key=\"R\" Color=\"#0000FF\"/><Path x:Key=\"P\" Fill=\"#FF00FF\"/>"
                             "</ResourceDictionary>";
  auto s = Scene("<FixedPage.Resources><ResourceDictionary Source=\"../../../Resources/d.dict\"/></FixedPage.Resources>"
                 "<Path Fill=\"{StaticResource R}\"/><Path Fill=\"{StaticResource R}\"><Path.Stroke><VisualBrush "
                 "Visual=\"{StaticResource P}\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewbox=\"0,0,1,1\" "
                 "Viewport=\"0,0,1,1\"/></Path.Stroke></Path>",
                 {}, {{"/Resources/d.dict", remote}});
  ASSERT_TRUE(s.ok()) << s.error().Text();
  ASSERT_TRUE(s->Resources);
  EXPECT_EQ(s->Resources->Source, "/Resources/d.dict");
  EXPECT_TRUE(s->Resources->Entries.empty());
  const Path* a = At<Path>(*s, 0);
  EXPECT_EQ(a->Fill->Part, "/Resources/d.dict");
  EXPECT_EQ(a->Fill->ResourceKey, "R");
  const Path* visual = asPath(At<Path>(*s, 1)->Stroke->Visual.get());
  ASSERT_NE(visual, nullptr);
  EXPECT_EQ(visual->Part, "/Resources/d.dict");
  EXPECT_EQ(visual->Fill->Part, "/Resources/d.dict");
  // An error inside the remote part names that part, then the page element.
  const std::string broken = "<ResourceDictionary " + kDecl + "><Path x:Key=\"P\" StrokeThickness=\"-1\"/></ResourceDictionary>";
  auto bad = Scene("<FixedPage.Resources><ResourceDictionary Source=\"/d.dict\"/></FixedPage.Resources>", {},
                   {{"/d.dict", broken}});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "/d.dict <Path>: invalid document: invalid StrokeThickness \"-1\"");
}

TEST(Scene, LenientGlyphsAndCancellation) {
  auto root = Parse(Page("<Glyphs FontUri=\"../f.odttf#1\" FontRenderingEmSize=\"x\" BidiLevel=\"99\" "
                         "IsSideways=\" true \" StyleSimulations=\"Odd\" Indices=\"?\" UnicodeString=\"{}ab\">"
                         "<Glyphs.Fill><SolidColorBrush Color=\"#00FF00\"/></Glyphs.Fill></Glyphs>"));
  auto graph = std::make_shared<resourceGraph>();
  graph->PagePart = kPart;
  sceneParser parser(Format::kXPS, graph, root, {});
  ElementProperties props;
  props.Part = kPart;
  auto g = parser.glyphValue(root->Children[0], props);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ((*g)->FontPart, "/Documents/1/f.odttf");
  EXPECT_EQ((*g)->CollectionIndex, 1u);
  EXPECT_EQ((*g)->FontRenderingEmSize, 0);
  EXPECT_EQ((*g)->BidiLevel, 99);
  EXPECT_TRUE((*g)->IsSideways);
  EXPECT_EQ((*g)->StyleSimulations, "Odd");
  EXPECT_EQ((*g)->Text, "ab");
  EXPECT_TRUE((*g)->Indices.Clusters.empty());
  ASSERT_TRUE((*g)->Fill);
  EXPECT_EQ((*g)->Fill->Color.Components, (std::vector<double>{0, 1, 0}));
  auto noFont = Parse(Page("<Glyphs/>"));
  EXPECT_EQ(parser.glyphValue(noFont->Children[0], props).error().Text(),
            kPart + " <Glyphs>: FontUri: invalid document: font URI must reference a package part");

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto page = Parse(Page("<Path/>"));
  sceneParser cancelled(Format::kXPS, graph, page, {});
  EXPECT_TRUE(platform::Is(cancelled.parseContext(ctx, page.get()).error(), platform::Canceled()));
}

TEST(Scene, ValueParsers) {
  struct Case {
    const char* value;
    std::vector<double> want;
    const char* err;
  } const cases[] = {
      {"1 2", {1, 2}, ""},
      {" 0 0\t3 1 ", {0, 0, 3, 1}, ""},
      {"1", {}, "invalid document: StrokeDashArray requires a nonempty even number of values"},
      {"1 2 3", {}, "invalid document: StrokeDashArray requires a nonempty even number of values"},
      {"", {}, "invalid document: StrokeDashArray requires a nonempty even number of values"},
      {"1,2", {}, "invalid document: StrokeDashArray requires a nonempty even number of values"},
      {"1,2 3", {}, "invalid document: invalid dash length \"1,2\""},
      {"-0 1", {}, "invalid document: invalid dash length \"-0\""},
  };
  for (const auto& c : cases) {
    auto r = parseStrokeDashArray(c.value);
    if (*c.err == 0) {
      ASSERT_TRUE(r.ok()) << c.value;
      EXPECT_EQ(*r, c.want);
    } else {
      EXPECT_EQ(r.error().Text(), c.err) << c.value;
    }
  }
  EXPECT_TRUE(*parseVisualBool("X", " false\n") == false);
  EXPECT_EQ(parseVisualBool("X", "yes").error().Text(), "invalid document: invalid boolean X \"yes\"");
}

TEST(Scene, FontURIs) {
  struct Case {
    const char* text;
    const char* part;
    uint32_t index;
    bool has;
    const char* err;
  } const cases[] = {
      {"/Fonts/a.odttf", "/Fonts/a.odttf", 0, false, ""},
      {"../a.ttc#12", "../a.ttc", 12, true, ""},
      {"a.ttc#%31", "a.ttc", 1, true, ""},
      {"a.ttc#007", "a.ttc", 7, true, ""},
      {"a.ttc#4294967295", "a.ttc", 4294967295u, true, ""},
      {"/Fonts/\xc3\xa9.ttf", "/Fonts/\xc3\xa9.ttf", 0, false, ""},
      {"/a b.ttf", "", 0, false, "invalid document: invalid whitespace or character in font URI"},
      {"/a\\b.ttf", "", 0, false, "invalid document: invalid whitespace or character in font URI"},
      {"http://x/a.ttf", "", 0, false, "invalid document: font URI must reference a package part"},
      {"//x/a.ttf", "", 0, false, "invalid document: font URI must reference a package part"},
      {"/a.ttf?x", "", 0, false, "invalid document: font URI must reference a package part"},
      {"/a.ttf?", "", 0, false, "invalid document: font URI must reference a package part"},
      {"", "", 0, false, "invalid document: font URI must reference a package part"},
      {"/Fonts/", "", 0, false, "invalid document: font URI must reference a package part"},
      {"/a.ttc#", "", 0, false, "invalid document: font collection index must be a nonnegative decimal integer"},
      {"/a.ttc#-1", "", 0, false, "invalid document: font collection index must be a nonnegative decimal integer"},
      {"/a.ttc#4294967296", "", 0, false,
       "invalid document: font collection index out of range: strconv.ParseUint: parsing \"4294967296\": value out of "
       "range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseFontURI(c.text);
    if (*c.err == 0) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->Part, c.part);
      EXPECT_EQ(r->Index, c.index);
      EXPECT_EQ(r->HasIndex, c.has);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
  auto notURI = ParseFontURI("/a%zz.ttf");
  ASSERT_FALSE(notURI.ok());
  EXPECT_EQ(notURI.error().Text().rfind("invalid document: invalid font URI: ", 0), 0u) << notURI.error().Text();
}

TEST(AttributeRules, VisualAttributes) {
  // The table's values are views into the tree, which the caller keeps.
  xmlElementRef root;
  auto attrs = [&root](const std::string& element) {
    root = Parse(Page(element));
    return visualAttributes(*root->Children[0], Format::kXPS);
  };
  auto ok = attrs("<Path Fill=\"#000000\" x:Key=\"k\" xml:lang=\"en\"/>");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->size(), 1u);
  EXPECT_EQ(ok->at("Fill"), "#000000");
  struct Case {
    std::string element, want;
  } const cases[] = {
      {"<Canvas Fill=\"#000000\"/>", "invalid document: unexpected attribute {}Fill on Canvas"},
      {"<Glyphs AutomationProperties.Name=\"n\"/>", "invalid document: unexpected attribute {}AutomationProperties.Name on Glyphs"},
      {"<Canvas><Canvas.RenderTransform/><Path/><Canvas.Clip/></Canvas>",
       "invalid document: unexpected or out-of-order child Canvas.Clip"},
      {"<Canvas><Path/><Canvas/></Canvas>", ""},
      {"<Path Fill=\"#000000\"><Path.Fill/></Path>", "invalid document: attribute and element both specify Fill"},
  };
  for (const auto& c : cases) {
    auto r = attrs(c.element);
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.want) << c.element;
  }
}

TEST(AttributeRules, GlyphValuesAndUnicodeStrings) {
  auto check = [](const std::string& glyphs) {
    auto root = Parse(Page(glyphs));
    auto attrs = visualAttributes(*root->Children[0], Format::kXPS);
    if (!attrs.ok()) return attrs.error().Text();
    platform::Error err = validateGlyphAttributes(*attrs, Format::kXPS);
    return err ? err.Text() : std::string();
  };
  EXPECT_EQ(check("<Glyphs " + kGlyph + " UnicodeString=\"ab\"/>"), "");
  EXPECT_EQ(check("<Glyphs FontRenderingEmSize=\"1\" OriginY=\"0\"/>"), "invalid document: missing or invalid OriginX");
  EXPECT_EQ(check("<Glyphs " + kGlyph + " BidiLevel=\"3\" IsSideways=\"true\"/>"),
            "invalid document: sideways Glyphs cannot use an odd BidiLevel");
  EXPECT_EQ(check("<Glyphs " + kGlyph + " BidiLevel=\"3\" IsSideways=\"false\"/>"), "");
  EXPECT_EQ(check("<Glyphs " + kGlyph + " IsSideways=\"yes\"/>"), "invalid document: invalid IsSideways boolean \"yes\"");
  EXPECT_EQ(check("<Glyphs FontUri=\"/a.ttf#x\" FontRenderingEmSize=\"1\" OriginX=\"0\" OriginY=\"0\"/>"),
            "FontUri: invalid document: font collection index must be a nonnegative decimal integer");
  struct Case {
    std::string text;
    Format format;
    const char* want;
  } const cases[] = {
      {"", Format::kXPS, ""},
      {"\nabc", Format::kXPS, ""},
      {"a\nb", Format::kXPS, "invalid document: XPS UnicodeString cannot contain line breaks after its initial character"},
      {"a\nb", Format::kOpenXPS, ""},
      {"{}\n", Format::kXPS, "invalid document: XPS UnicodeString cannot contain line breaks after its initial character"},
      {"{x", Format::kXPS, "invalid document: leading brace requires {} escape"},
      {"a\xff", Format::kXPS, "invalid document: invalid UnicodeString encoding"},
  };
  for (const auto& c : cases) {
    platform::Error err = validateUnicodeString(c.text, c.format);
    EXPECT_EQ(err ? err.Text() : "", c.want) << c.text;
  }
}

TEST(AttributeReferences, FindAndRewrite) {
  auto element = [](const std::string& markup) { return Parse(Page(markup)); };
  auto glyphs = element("<Glyphs/>");
  const xmlElement* g = glyphs->Children[0];
  auto refs = resourceAttributeReferences(g, "", "FontUri", " ../Fonts/a.ttc#2");
  ASSERT_TRUE(refs.ok()) << refs.error().Text();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].uri, "../Fonts/a.ttc");
  EXPECT_EQ((*refs)[0].range, (xmlAttributeRange{1, 15}));
  EXPECT_EQ((*refs)[0].kind, requiredResourceKind::kFont);
  const std::unordered_map<std::string, std::string> renames = {{"/documents/fonts/a.ttc", "/Fonts/b.ttc"},
                                                                {"/p.icc", "/Profiles/q.icc"},
                                                                {"/case.png", "/CASE.PNG"}};
  const std::string part = "/Documents/1/Page.fpage";
  auto font = rewriteResourceAttribute(part, g, "", "FontUri", " ../Fonts/a.ttc#2", renames);
  ASSERT_TRUE(font.ok()) << font.error().Text();
  EXPECT_TRUE(font->changed);
  EXPECT_EQ(font->value, " ../../Fonts/b.ttc#2");

  auto image = element("<Path><Path.Fill><ImageBrush/></Path.Fill></Path>");
  const xmlElement* ib = image->Children[0]->Children[0]->Children[0];
  const std::string ccb = " {ColorConvertedBitmap  /i.png\t/p.icc}";
  refs = resourceAttributeReferences(ib, "", "ImageSource", ccb);
  ASSERT_TRUE(refs.ok()) << refs.error().Text();
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].kind, requiredResourceKind::kImage);
  EXPECT_EQ(ccb.substr(static_cast<size_t>((*refs)[0].range.start), 6), "/i.png");
  EXPECT_EQ((*refs)[1].kind, requiredResourceKind::kColorProfile);
  EXPECT_EQ(ccb.substr(static_cast<size_t>((*refs)[1].range.start), 6), "/p.icc");
  auto onlyProfile = rewriteResourceAttribute(part, ib, "", "ImageSource", ccb, renames);
  ASSERT_TRUE(onlyProfile.ok());
  EXPECT_EQ(onlyProfile->value, " {ColorConvertedBitmap  /i.png\t../../Profiles/q.icc}");
  auto caseOnly = rewriteResourceAttribute(part, ib, "", "ImageSource", "/case.png", renames);
  ASSERT_TRUE(caseOnly.ok());
  EXPECT_FALSE(caseOnly->changed);
  EXPECT_EQ(caseOnly->value, "/case.png");

  auto path = element("<Path/>");
  const xmlElement* p = path->Children[0];
  EXPECT_TRUE(resourceAttributeReferences(p, "", "Fill", "{StaticResource B}")->empty());
  EXPECT_TRUE(resourceAttributeReferences(p, "", "Fill", "#FF0000")->empty());
  const std::string context = "ContextColor  /p.icc 1,0.5,0.5,0.5";
  refs = resourceAttributeReferences(p, "", "Fill", context);
  ASSERT_TRUE(refs.ok()) << refs.error().Text();
  ASSERT_EQ(refs->size(), 1u);
  EXPECT_EQ((*refs)[0].range, (xmlAttributeRange{14, 20}));
  EXPECT_EQ(resourceAttributeReferences(p, "", "Fill", "{StaticResource}").error().Text(),
            "invalid document: invalid static resource expression \"{StaticResource}\"");
  auto dict = element("<FixedPage.Resources><ResourceDictionary/></FixedPage.Resources>");
  EXPECT_EQ(resourceAttributeReferences(dict->Children[0]->Children[0], "", "Source", " \t").error().Text(),
            "invalid document: empty resource dictionary Source");
  EXPECT_TRUE(resourceAttributeReferences(p, "urn:x", "Fill", "ContextColor /p.icc 1,0,0,0")->empty());

  auto model = decodeXMLContext("<Brush3D xmlns=\"" + std::string(kOpenXPS3DNamespace) + "\"/>", platform::Context(),
                                DefaultLimits());
  ASSERT_TRUE(model.ok());
  refs = resourceAttributeReferences(model->get(), "", "Source3D", " /m.x3d?q#f");
  ASSERT_TRUE(refs.ok()) << refs.error().Text();
  EXPECT_EQ((*refs)[0].uri, "/m.x3d");
  EXPECT_EQ((*refs)[0].kind, requiredResourceKind::kModel);
  EXPECT_EQ(resourceAttributeReferences(model->get(), "", "Source3D", "#x").error().Text(),
            "invalid document: model Source3D part");
}

TEST(AttributeReferences, VocabularyLinksAndModels) {
  auto root = Parse(Page("<Path/><Path><Path.Fill><ImageBrush/></Path.Fill></Path>"));
  const xmlElement* path = root->Children[0];
  const xmlElement* ib = root->Children[1]->Children[0]->Children[0];
  EXPECT_TRUE(dictionaryKnownAttribute(path, "", "Anything", "", Format::kXPS));
  EXPECT_TRUE(dictionaryKnownAttribute(ib, "", "TileMode", "", Format::kXPS));
  EXPECT_FALSE(dictionaryKnownAttribute(ib, "", "Visual", "", Format::kXPS));
  EXPECT_TRUE(dictionaryKnownAttribute(ib, kNS + "/resourcedictionary-key", "Key", "", Format::kXPS));
  EXPECT_FALSE(dictionaryKnownAttribute(ib, "urn:x", "Key", "", Format::kXPS));
  EXPECT_TRUE(dictionaryKnownAttribute(ib, std::string(kMCENamespaceURI), "Ignorable", "", Format::kXPS));
  EXPECT_TRUE(resourceIdentityAttributeWithCompatibility(path, "", "FixedPage.NavigateUri", "", Format::kXPS, false));
  EXPECT_FALSE(resourceIdentityAttributeWithCompatibility(ib, "", "FixedPage.NavigateUri", "", Format::kXPS, false));
  EXPECT_EQ(*resourceNavigationPart("/Documents/1/Pages/1.fpage", "#anchor"), "/Documents/1/Pages/1.fpage");
  EXPECT_EQ(*resourceNavigationPart("/Documents/1/Pages/1.fpage", " 2.fpage#x "), "/Documents/1/Pages/2.fpage");
  EXPECT_EQ(*resourceNavigationPart("/Documents/1/Pages/1.fpage", "http://example.com/a"), "");
  EXPECT_TRUE(platform::Is(resourceNavigationPart("/p.fpage", "q.fpage?x").error(), ErrUnsupportedFeature()));
  EXPECT_TRUE(*resourceModelMedia("MODEL/X3D+XML"));
  EXPECT_EQ(resourceModelMedia("model/x3d+xml; charset=utf-8").error().Text(),
            "invalid document: parameters on X3D content type");
  EXPECT_FALSE(*resourceModelMedia("model/vrml"));
  EXPECT_FALSE(*resourceModelMedia("image/png"));
}

}  // namespace
}  // namespace tolvey
