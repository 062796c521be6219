#include <gtest/gtest.h>

#include <limits>

#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/xmltree/editor_xml.h"
#include "varnel/model/resource_id.h"

namespace varnel {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ResourceReferencesTest, AttributesAndTexts) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"canonical forms merge",
       "<ofd:ImageObject xmlns:ofd=\"http://www.ofdspec.org/2016\" ResourceID=\"07\" ImageMask=\"7\" DrawParam=\"x\"/>",
       {"7", "x"}},
      {"empty value sorts first", "<PathObject DrawParam=\"\" Font=\"10\"><X RefId=\"9\"/></PathObject>",
       {"", "10", "9"}},
      {"foreign element and prefixed attribute",
       "<r xmlns:f=\"urn:foreign\" xmlns:o=\"http://www.ofdspec.org\"><f:X DrawParam=\"1\"><o:Y ColorSpace=\"2\"/></f:X>"
       "<o:Z o:Font=\"3\" f:Font=\"4\"/></r>",
       {"2"}},
      {"thumbnail text", "<U><Thumbnail> 12 </Thumbnail><Substitution>x</Substitution><V Thumbnail=\"x\"/></U>",
       {"12", "x"}},
  };
  for (const Case& c : cases) {
    auto got = editorResourceReferencesContext(platform::Context(), c.xml);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  EXPECT_FALSE(editorResourceReferencesContext(platform::Context(), "<a>").ok());
}

// A resource file of units (see the unit validation cases below).
constexpr std::string_view kUnits =
    "<ofd:Res xmlns:ofd=\"http://www.ofdspec.org/2016\" BaseLoc=\".\"><ofd:CompositeGraphicUnits>"
    "<ofd:CompositeGraphicUnit ID=\"30\" Width=\"0\" Height=\"0\"><ofd:Content/></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"31\" Width=\"-1\" Height=\"1\"><ofd:Content/></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"32\" Width=\"1\"><ofd:Content/></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"33\" Width=\"1\" Height=\"\"><ofd:Content/></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"34\" Width=\"1\" Height=\"1\"></ofd:CompositeGraphicUnit>"
    // 35 places 36, which places 35.
    "<ofd:CompositeGraphicUnit ID=\"35\" Width=\"1\" Height=\"1\"><ofd:Content>"
    "<ofd:CompositeObject ID=\"37\" Boundary=\"0 0 1 1\" ResourceID=\"36\"/></ofd:Content></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"36\" Width=\"1\" Height=\"1\"><ofd:Content>"
    "<ofd:CompositeObject ID=\"38\" Boundary=\"0 0 1 1\" ResourceID=\"035\"/></ofd:Content></ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"39\" Width=\"1\" Height=\"1\"><ofd:Thumbnail>88</ofd:Thumbnail><ofd:Content/>"
    "</ofd:CompositeGraphicUnit>"
    "<ofd:CompositeGraphicUnit ID=\"40\" Width=\"2\" Height=\"2\"><ofd:Content>"
    "<ofd:PathObject ID=\"41\" Boundary=\"0 0 1 1\"><ofd:AbbreviatedData>M 0 0 L 1 1</ofd:AbbreviatedData>"
    "</ofd:PathObject></ofd:Content></ofd:CompositeGraphicUnit>"
    "</ofd:CompositeGraphicUnits></ofd:Res>";

std::unique_ptr<Editor> unitEditor() {
  auto e = NewEditor();
  for (const char* id : {"30", "31", "32", "33", "34", "35", "36", "39", "40"}) {
    editorResource r;
    r.name = "Doc_0/Res/Composites/Units.xml";
    r.data = std::string(kUnits);
    r.composite = id;
    editorInternal::state(*e).resources.push_back(r);
  }
  editorInternal::state(*e).maxID = 100;
  return e;
}

TEST(ValidateVectorTest, EveryRefusal) {
  auto e = unitEditor();
  struct Case {
    const char* id;
    std::string err;
  };
  const Case cases[] = {
      {"30", ""},
      {"31", "invalid vector dimensions"},
      {"32", "invalid vector dimensions"},
      {"33", "invalid vector dimensions"},
      {"34", "vector content is missing"},
      {"35", "cyclic composite resource \"35\""},
      {"39", "image resource \"88\" not found"},
      {"90", "composite resource \"90\" not found"},
      {"040", ""},
  };
  for (const Case& c : cases) {
    editorValidation v(e.get());
    EXPECT_EQ(v.validateVector(c.id).Text(), c.err) << c.id;
    EXPECT_TRUE(v.composites.empty()) << c.id;
    EXPECT_EQ(v.vectors.count(editorResourceID(c.id)), c.err.empty() ? 1u : 0u) << c.id;
  }
}

TEST(ValidateVectorTest, ValidatedOncePerRecord) {
  auto e = unitEditor();
  editorValidation v(e.get());
  ASSERT_TRUE(v.validateVector("40").ok());
  // The definition is gone; the record remembers the unit was valid.
  for (editorResource& r : editorInternal::state(*e).resources) r.composite.clear();
  EXPECT_TRUE(v.validateVector("40").ok());
  editorValidation fresh(e.get());
  EXPECT_EQ(fresh.validateVector("40").Text(), "composite resource \"40\" not found");
}

TEST(CompositeDefinitionTest, StandaloneFragmentsAndMembers) {
  auto e = unitEditor();
  auto def = compositeDefinition(*e, "40");
  ASSERT_TRUE(def.ok()) << def.error().Text();
  ASSERT_TRUE(def->unit);
  EXPECT_EQ(def->element, "CompositeGraphicUnit");
  EXPECT_EQ(def->unit->Width, 2);
  EXPECT_EQ(def->unit->Objects.size(), 1u);
  // The cut element carries the declarations it inherited.
  EXPECT_EQ(def->data.rfind("<ofd:CompositeGraphicUnit ID=\"40\" Width=\"2\" Height=\"2\" xmlns=\"\" "
                            "xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content>",
                            0),
            0u)
      << def->data;

  auto page = newEditorCompositeNode("<Page/>");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->element, "Page");
  EXPECT_FALSE(page->unit);
  auto appearance = newEditorCompositeNode(
      "<Appearance Boundary=\"0 0 5 5\"><PathObject ID=\"1\" Boundary=\"0 0 1 1\"/></Appearance>");
  ASSERT_TRUE(appearance.ok());
  EXPECT_EQ(appearance->element, "CompositeObject");
  EXPECT_EQ(appearance->object.Kind, ObjectKind::Composite);
  EXPECT_EQ(appearance->object.CompositeObject->Boundary.text(), "0 0 5 5");
  ASSERT_TRUE(appearance->unit);
  EXPECT_EQ(appearance->unit->Objects.size(), 1u);
  EXPECT_EQ(newEditorCompositeNode("<Layer/>").error().Text(), "unsupported composite member \"Layer\"");
}

TEST(CollectCompositeIDsTest, DocumentOrderAndDuplicates) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 50;
  auto tree = parseEditorXMLContext(platform::Context(), "<U ID=\"9\"><A ID=\"0\"/><B ID=\"abc\"/><C/><D ID=\" 07 \"><E ID=\"3\"/></D></U>");
  ASSERT_TRUE(tree.ok());
  std::map<std::string, std::string> ids;
  ASSERT_TRUE(collectCompositeIDs(*e, **tree, ids).ok());
  EXPECT_EQ(ids, (std::map<std::string, std::string>{{"9", "51"}, {"7", "52"}, {"3", "53"}}));

  auto dup = parseEditorXMLContext(platform::Context(), "<U><A ID=\"5\"/><B ID=\"05\"/></U>");
  ASSERT_TRUE(dup.ok());
  ids.clear();
  EXPECT_EQ(collectCompositeIDs(*e, **dup, ids).Text(), "duplicate object ID \"5\"");
}

GraphicObject path(std::string data = "M 0 0 L 1 1") {
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = makeRef<PathObject>();
  g.PathObject->Boundary.set("0 0 10 10");
  g.PathObject->AbbreviatedData = std::move(data);
  g.PathObject->ID = "999";  // ignored: new objects get fresh identifiers
  return g;
}

TEST(AddOwnedVectorTest, WritesANewUnitAboveItsObjects) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 100;
  editorValidation v(e.get());
  std::vector<GraphicObject> objs = {path(), path("M 0 0 L 2 2")};
  objs[1].PathObject->DrawParam = "";
  auto u = addOwnedVector(v, platform::Context::Background(), objs, 12.5, 100);
  ASSERT_TRUE(u.ok()) << u.error().Text();
  EXPECT_EQ(*u, "103");
  EXPECT_EQ(objs[0].PathObject->ID, "101");
  EXPECT_EQ(objs[1].PathObject->ID, "102");
  ASSERT_EQ(editorInternal::state(*e).resources.size(), 1u);
  const editorResource& r = editorInternal::state(*e).resources[0];
  EXPECT_EQ(r.name, "Doc_0/Res/Composites/Composite_103.xml");
  EXPECT_EQ(r.composite, "103");
  EXPECT_NE(r.data.find("<ofd:Res BaseLoc=\".\" xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:CompositeGraphicUnits>"
                        "<ofd:CompositeGraphicUnit ID=\"103\" Width=\"12.5\" Height=\"100\"><ofd:Content>"
                        "<ofd:PathObject ID=\"101\""),
            std::string::npos)
      << r.data;
  // The references recorded while writing agree with a fresh scan of the bytes.
  EXPECT_EQ(r.references, editorResourceReferencesContext(platform::Context(), r.data).value());
  EXPECT_EQ(v.vectors.count("103"), 1u);

  // The unit is a placeable resource; a second identical call makes another.
  CompositeObject c;
  c.Boundary.set("0 0 12.5 100");
  c.ResourceID = *u;
  auto placed = v.prepareObject("", graphicObjectOf(c));
  EXPECT_TRUE(placed.ok()) << placed.error().Text();
  std::vector<GraphicObject> same = {path(), path("M 0 0 L 2 2")};
  auto u2 = addOwnedVector(v, platform::Context::Background(), same, 12.5, 100);
  ASSERT_TRUE(u2.ok());
  EXPECT_EQ(*u2, "106");
  EXPECT_EQ(editorInternal::state(*e).resources[1].name, "Doc_0/Res/Composites/Composite_106.xml");

  std::vector<GraphicObject> none;
  auto empty = addOwnedVector(v, platform::Context::Background(), none, 0, 0.0000001);
  ASSERT_TRUE(empty.ok());
  EXPECT_NE(editorInternal::state(*e).resources.back().data.find(
                "Width=\"0\" Height=\"0.0000001\"><ofd:Content></ofd:Content>"),
            std::string::npos)
      << editorInternal::state(*e).resources.back().data;
}

TEST(AddOwnedVectorTest, FailuresRollBack) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 100;
  editorValidation v(e.get());
  auto [cancelled, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  struct Case {
    const char* name;
    double w, h;
    platform::Context ctx;
    std::string err;
  };
  const platform::Context background = platform::Context::Background();
  const Case cases[] = {
      {"negative width", -1, 1, background, "invalid vector dimensions"},
      {"NaN height", 1, kNaN, background, "invalid vector dimensions"},
      {"infinite height", 1, kInf, background, "invalid vector dimensions"},
      {"second object invalid", 1, 1, background, "empty path"},
      {"cancelled", 1, 1, cancelled, "context canceled"},
  };
  for (const Case& c : cases) {
    std::vector<GraphicObject> objs = {path(), path(""), path()};
    if (std::string_view(c.name) == "cancelled") objs[1] = path();
    EXPECT_EQ(addOwnedVector(v, c.ctx, objs, c.w, c.h).error().Text(), c.err) << c.name;
    EXPECT_EQ(editorInternal::state(*e).maxID, 100u) << c.name;
    EXPECT_TRUE(editorInternal::state(*e).resources.empty()) << c.name;
    if (std::string_view(c.name) == "second object invalid") {
      EXPECT_EQ(objs[0].PathObject->ID, "101") << "the first object holds its validated copy";
    }
  }
  // Near the end of the identifier space the unit's own identifier fails.
  editorInternal::state(*e).maxID = 4294967294u;
  std::vector<GraphicObject> one = {path()};
  EXPECT_EQ(addOwnedVector(v, background, one, 1, 1).error().Text(), "varnel: MaxUnitID exceeds uint32 range");
  EXPECT_EQ(editorInternal::state(*e).maxID, 4294967294u);
  EXPECT_TRUE(editorInternal::state(*e).resources.empty());
}

}  // namespace
}  // namespace varnel
