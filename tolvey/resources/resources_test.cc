#include <gtest/gtest.h>

#include <map>

#include "internal/platform/context.h"
#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/compat.h"
#include "tolvey/resources/graph.h"
#include "tolvey/resources/static.h"

namespace tolvey {
namespace {

const std::string kNS = "http://schemas.microsoft.com/xps/2005/06";
const std::string kDecl = "xmlns=\"" + kNS + "\" xmlns:x=\"" + kNS + "/resourcedictionary-key\"";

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

struct Loaded {
  xmlElementRef root;  // keeps the page tree alive
  platform::Result<std::shared_ptr<const resourceGraph>> graph;
};

Loaded Graph(const std::string& page, const std::map<std::string, std::string>& remote = {}, Limits limits = DefaultLimits(),
             int* loads = nullptr) {
  Loaded out{Parse(page), platform::Error::New("unparsed")};
  resourceRemoteLoader loader = [&](const std::string& part) -> platform::Result<xmlElementRef> {
    if (loads) ++*loads;
    for (const auto& [name, text] : remote)
      if (name == part) return Parse(text);
    return platform::Errorf("%w: no part %s", ErrPartNotFound(), part);
  };
  out.graph = parseResourceGraphMode("/Documents/1/Pages/1.fpage", out.root, Format::kXPS, loader, platform::Context(),
                                     limits);
  return out;
}

std::string GraphError(const std::string& page, const std::map<std::string, std::string>& remote = {}) {
  auto g = Graph(page, remote);
  return g.graph.ok() ? "" : g.graph.error().Text();
}

TEST(StaticResource, References) {
  struct Case {
    std::string value;
    std::string key;
    bool expression;
    std::string err;
  } const cases[] = {
      {"", "", false, ""},
      {"#FF000000", "", false, ""},
      {"{StaticResource Brush1}", "Brush1", true, ""},
      {"{StaticResource\tBrush1}  ", "Brush1", true, ""},
      {"{StaticResource   Brush1}", "Brush1", true, ""},
      {"  {x}", "", true, "invalid document: invalid static resource expression \"  {x}\""},
      {"{StaticResourceBrush1}", "", true, "invalid document: invalid static resource expression \"{StaticResourceBrush1}\""},
      {"{StaticResource}", "", true, "invalid document: invalid static resource expression \"{StaticResource}\""},
      {"{staticresource B}", "", true, "invalid document: invalid static resource expression \"{staticresource B}\""},
      {"{StaticResource B }", "", true, "invalid document: invalid static resource key or terminator \"{StaticResource B }\""},
      {"{StaticResource B", "", true, "invalid document: invalid static resource key or terminator \"{StaticResource B\""},
      {"{StaticResource B}x", "", true, "invalid document: invalid static resource key or terminator \"{StaticResource B}x\""},
      {"{StaticResource 1B}", "", true, "invalid document: invalid static resource key or terminator \"{StaticResource 1B}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const resourceReference r = parseResourceReference(c.value);
    EXPECT_EQ(std::string(r.key), c.key);
    EXPECT_EQ(r.isExpression, c.expression);
    EXPECT_EQ(r.err ? r.err.Text() : "", c.err);
    if (r.err) {
      EXPECT_TRUE(platform::Is(r.err, ErrInvalidDocument()));
    }
  }
  EXPECT_EQ(resourcePropertyKind("Canvas", "Fill"), "");
  EXPECT_EQ(resourcePropertyKind("Glyphs", "Stroke"), "");
  EXPECT_EQ(resourcePropertyKind("Glyphs", "Fill"), kResourceBrush);
  EXPECT_EQ(resourcePropertyKind("VisualBrush", "Visual"), kResourceVisual);
  EXPECT_EQ(resourcePropertyKind("PathGeometry", "Transform"), kResourceMatrix);
  EXPECT_EQ(resourcePropertyKind("SolidColorBrush", "Transform"), "");
  EXPECT_EQ(resourceElementKind("MatrixTransform"), kResourceMatrix);
  EXPECT_EQ(resourceElementKind("GradientStop"), "");
}

TEST(StaticResource, ContainerAttributes) {
  auto ok = Parse("<ResourceDictionary xmlns=\"" + kNS + "\" xmlns:a=\"urn:a\"/>");
  EXPECT_FALSE(resourceContainerAttributes(*ok, false));
  auto source = Parse("<ResourceDictionary xmlns=\"" + kNS + "\" Source=\"d.dict\"/>");
  EXPECT_FALSE(resourceContainerAttributes(*source, true));
  EXPECT_EQ(resourceContainerAttributes(*source, false).Text(), "invalid document: attribute Source on resource container");
  auto key = Parse("<ResourceDictionary " + kDecl + " x:Key=\"k\"/>");
  EXPECT_EQ(resourceContainerAttributes(*key, true).Text(), "invalid document: attribute Key on resource container");
}

TEST(ResourceGraph, BindsReferencesToDefinitions) {
  auto g = Graph(Page(Dict("<SolidColorBrush x:Key=\"B\" Color=\"#FF0000\"/>") +
                      "<Path Fill=\"{StaticResource B}\" Data=\"M 0,0 L 1,1\"/>"));
  ASSERT_TRUE(g.graph.ok()) << g.graph.error().Text();
  const resourceGraph& graph = **g.graph;
  ASSERT_EQ(graph.Definitions.size(), 1u);
  EXPECT_EQ(graph.Definitions[0]->Key, "B");
  EXPECT_EQ(graph.Definitions[0]->Kind, "SolidColorBrush");
  EXPECT_EQ(graph.Definitions[0]->Part, "/Documents/1/Pages/1.fpage");
  std::vector<std::string> names;
  for (const xmlElement* e : graph.Nodes) names.emplace_back(e->Name.Local);
  EXPECT_EQ(names, (std::vector<std::string>{"FixedPage", "FixedPage.Resources", "ResourceDictionary",
                                             "SolidColorBrush", "Path"}));
  const xmlElement* path = graph.Nodes.back();
  EXPECT_EQ(graph.binding(path, "Fill"), graph.Definitions[0]);
  EXPECT_EQ(graph.binding(path, "Data"), nullptr);
  EXPECT_EQ(graph.partOf(path), "/Documents/1/Pages/1.fpage");

  // A geometry binds to Data and not to Fill; nested definitions come first.
  g = Graph(Page(Dict("<PathGeometry x:Key=\"G\" Figures=\"M 0,0 L 1,1\"/>"
                      "<VisualBrush x:Key=\"V\" ViewboxUnits=\"Absolute\" ViewportUnits=\"Absolute\" Viewbox=\"0,0,1,1\" "
                      "Viewport=\"0,0,1,1\"><VisualBrush.Visual><Canvas><Canvas.Resources><ResourceDictionary>"
                      "<SolidColorBrush x:Key=\"In\" Color=\"#000000\"/></ResourceDictionary></Canvas.Resources>"
                      "<Path Fill=\"{StaticResource In}\" Data=\"{StaticResource G}\"/></Canvas></VisualBrush.Visual>"
                      "</VisualBrush>") +
                 "<Path Data=\"{StaticResource G}\" Fill=\"{StaticResource V}\"/>"));
  ASSERT_TRUE(g.graph.ok()) << g.graph.error().Text();
  std::vector<std::string> keys;
  for (const resourceDefinition* d : (*g.graph)->Definitions) keys.push_back(d->Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"G", "In", "V"}));
  EXPECT_EQ(GraphError(Page(Dict("<PathGeometry x:Key=\"G\" Figures=\"M 0,0 L 1,1\"/>") +
                            "<Path Fill=\"{StaticResource G}\"/>")),
            "/Documents/1/Pages/1.fpage <Path>: invalid document: unresolved or incompatible resource G for Fill");
}

TEST(ResourceGraph, RuleViolations) {
  const std::string brush = "<SolidColorBrush x:Key=\"B\" Color=\"#FF0000\"/>";
  const std::string part = "/Documents/1/Pages/1.fpage ";
  struct Case {
    const char* what;
    std::string page;
    std::string want;
  } const cases[] = {
      {"forward reference",
       Page(Dict("<VisualBrush x:Key=\"A\" Visual=\"{StaticResource C}\" ViewboxUnits=\"Absolute\" "
                 "ViewportUnits=\"Absolute\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/><Canvas x:Key=\"C\"/>")),
       part + "<VisualBrush>: invalid document: unresolved or incompatible resource C for Visual"},
      {"sibling canvas dictionary",
       Page("<Canvas>" + Dict(brush, "Canvas") + "</Canvas><Canvas><Path Fill=\"{StaticResource B}\"/></Canvas>"),
       part + "<Path>: invalid document: unresolved or incompatible resource B for Fill"},
      {"container after content",
       Page("<Canvas><Path/>" + Dict(brush, "Canvas") + "</Canvas>"),
       part + "<Canvas.Resources>: invalid document: resource container must precede all other content on its owner"},
      {"container under a path", Page("<Path>" + Dict(brush, "Path") + "</Path>"),
       part + "<Path.Resources>: invalid document: resource container must precede all other content on its owner"},
      {"foreign container", Page("<Path>" + Dict(brush, "Canvas") + "</Path>"),
       part + "<Canvas.Resources>: invalid document: resource container must precede all other content on its owner"},
      {"source and definitions",
       Page("<FixedPage.Resources><ResourceDictionary Source=\"d.dict\">" + brush +
            "</ResourceDictionary></FixedPage.Resources>"),
       part + "<ResourceDictionary>: invalid document: Source forbids local definitions and remote resource "
              "dictionaries cannot specify Source"},
      {"two fills", Page("<Path><Path.Fill>" + std::string("<SolidColorBrush Color=\"#000000\"/>") +
                         "</Path.Fill><Path.Fill><SolidColorBrush Color=\"#000000\"/></Path.Fill></Path>"),
       part + "<Path.Fill>: invalid document: invalid or duplicate resource-valued property"},
      {"fill attribute and element",
       Page("<Path Fill=\"#000000\"><Path.Fill><SolidColorBrush Color=\"#000000\"/></Path.Fill></Path>"),
       part + "<Path.Fill>: invalid document: invalid or duplicate resource-valued property"},
      {"geometry as fill", Page("<Path><Path.Fill><PathGeometry/></Path.Fill></Path>"),
       part + "<Path.Fill>: invalid document: invalid or duplicate resource-valued property"},
      {"literal opacity mask", Page("<Path OpacityMask=\"#FF000000\"/>"),
       part + "<Path>: invalid document: property requires a resource reference or a property element"},
      {"reference on a plain attribute", Page("<Path Name=\"{StaticResource B}\"/>"),
       part + "<Path>: invalid document: unqualified Key or resource reference on an unsupported property"},
      {"key outside a dictionary", Page("<Path x:Key=\"K\"/>"),
       part + "<Path>: invalid document: Key must occur exactly on a dictionary definition and match the key pattern"},
      {"definition without key", Page(Dict("<SolidColorBrush Color=\"#000000\"/>")),
       part + "<SolidColorBrush>: invalid document: missing, invalid or duplicate resource Key"},
      {"duplicate key", Page(Dict(brush + brush)),
       part + "<SolidColorBrush>: invalid document: missing, invalid or duplicate resource Key"},
      {"bad definition element", Page(Dict("<GradientStop x:Key=\"S\" Color=\"#000000\" Offset=\"0\"/>")),
       part + "<GradientStop>: invalid document: element cannot be a resource definition"},
      {"named definition", Page(Dict("<Path x:Key=\"P\" Name=\"n\"/>")),
       part + "<Path>: invalid document: resource definition cannot carry Name"},
      {"text", Page("<Path>text</Path>"), part + "<Path>: invalid document: text in resource markup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(GraphError(c.page), c.want);
  }
  // A literal Fill passes; so does a UnicodeString that looks like a reference.
  EXPECT_EQ(GraphError(Page("<Path Fill=\"#FF000000\"/><Glyphs UnicodeString=\"{StaticResource x}\"/>")), "");
  auto wrongKind = Graph(Page("<Path Key=\"k\"/>"));
  EXPECT_EQ(wrongKind.graph.error().Text(),
            part + "<Path>: invalid document: unqualified Key or resource reference on an unsupported property");
}

TEST(ResourceGraph, RemoteDictionaries) {
  const std::string remote = "<ResourceDictionary " + kDecl + "><SolidColorBrush x:Key=\"R\" Color=\"#FF0000\"/>"
                             "</ResourceDictionary>";
  const std::string page =
      Page("<FixedPage.Resources><ResourceDictionary Source=\" /Resources/d.dict \"/></FixedPage.Resources>"
           "<Canvas><Canvas.Resources><ResourceDictionary Source=\"/RESOURCES/D.DICT\"/></Canvas.Resources>"
           "<Path Fill=\"{StaticResource R}\"/></Canvas>");
  int loads = 0;
  auto g = Graph(page, {{"/Resources/d.dict", remote}, {"/RESOURCES/D.DICT", remote}}, DefaultLimits(), &loads);
  ASSERT_TRUE(g.graph.ok()) << g.graph.error().Text();
  const resourceGraph& graph = **g.graph;
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(graph.RemoteParts, (std::vector<std::string>{"/Resources/d.dict"}));
  ASSERT_EQ(graph.Definitions.size(), 1u);
  EXPECT_EQ(graph.Definitions[0]->Part, "/Resources/d.dict");
  EXPECT_EQ(graph.partOf(graph.Definitions[0]->Element), "/Resources/d.dict");
  int brushes = 0;
  for (const xmlElement* e : graph.Nodes) brushes += e->Name.Local == "SolidColorBrush";
  EXPECT_EQ(brushes, 1);

  // A remote dictionary sees only its own earlier definitions.
  const std::string blind = "<ResourceDictionary " + kDecl +
                            "><VisualBrush x:Key=\"V\" Visual=\"{StaticResource C}\" ViewboxUnits=\"Absolute\" "
                            "ViewportUnits=\"Absolute\" Viewbox=\"0,0,1,1\" Viewport=\"0,0,1,1\"/></ResourceDictionary>";
  EXPECT_EQ(GraphError(Page(Dict("<Canvas x:Key=\"C\"/>") + "<Canvas><Canvas.Resources><ResourceDictionary "
                            "Source=\"/d.dict\"/></Canvas.Resources></Canvas>"),
                       {{"/d.dict", blind}}),
            "/d.dict <VisualBrush>: invalid document: unresolved or incompatible resource C for Visual");
  const std::string sourced = "<ResourceDictionary " + kDecl + " Source=\"/e.dict\"/>";
  EXPECT_EQ(GraphError(Page("<FixedPage.Resources><ResourceDictionary Source=\"/d.dict\"/></FixedPage.Resources>"),
                       {{"/d.dict", sourced}}),
            "/d.dict <ResourceDictionary>: invalid document: Source forbids local definitions and remote resource "
            "dictionaries cannot specify Source");
  // The loader's failure comes back as it is.
  EXPECT_EQ(GraphError(Page("<FixedPage.Resources><ResourceDictionary Source=\"/x.dict\"/></FixedPage.Resources>")),
            "part not found: no part /x.dict");
}

TEST(ResourceGraph, ComplexityBudget) {
  const std::string page = Page(Dict("<SolidColorBrush x:Key=\"B\" Color=\"#FF0000\"/>") +
                                "<Canvas><Path Fill=\"{StaticResource B}\"/><Path/></Canvas>");
  // FixedPage, container, dictionary, brush, Canvas, two Paths.
  Limits limits = DefaultLimits();
  limits.MaxXMLNodes = 7;
  EXPECT_TRUE(Graph(page, {}, limits).graph.ok());
  limits.MaxXMLNodes = 6;
  auto g = Graph(page, {}, limits);
  ASSERT_FALSE(g.graph.ok());
  EXPECT_EQ(g.graph.error().Text(), "/Documents/1/Pages/1.fpage <Path>: resource limit exceeded: resource graph complexity");
  EXPECT_TRUE(platform::Is(g.graph.error(), ErrResourceLimitExceeded()));
  limits = DefaultLimits();
  limits.MaxXMLDepth = 2;  // the dictionary stands at depth 3
  EXPECT_EQ(Graph(page, {}, limits).graph.error().Text(),
            "/Documents/1/Pages/1.fpage <ResourceDictionary>: resource limit exceeded: resource graph complexity");
  limits = DefaultLimits();
  limits.MaxPartCount = 0;
  EXPECT_EQ(Graph(page, {}, limits).graph.error().Text(), "invalid document: invalid resource parser configuration");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto root = Parse(page);
  auto cancelled = parseResourceGraphMode("/p.fpage", root, Format::kXPS, nullptr, ctx, DefaultLimits());
  EXPECT_TRUE(platform::Is(cancelled.error(), platform::Canceled()));
  auto wrongRoot = parseResourceGraphMode("/p.fpage", Parse("<Canvas " + kDecl + "/>"), Format::kXPS, nullptr,
                                          platform::Context(), DefaultLimits());
  EXPECT_EQ(wrongRoot.error().Text(), "invalid document: resource graph requires a FixedPage");
}

}  // namespace
}  // namespace tolvey
