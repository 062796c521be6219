#include <gtest/gtest.h>

#include <limits>

#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

namespace varnel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(StrokeTest, EveryRefusal) {
  struct Case {
    const char* name;
    editorStroke s;
    std::string err;
  };
  const Case cases[] = {
      {"plain", {"Miter", "Butt", 1, 10, 0.5, "1 2"}, ""},
      {"join case", {"miter", "", 1, 0, {}, ""}, "invalid line join \"miter\""},
      {"negative width", {"", "", -1, 0, {}, ""}, "invalid path stroke dimensions"},
      {"infinite miter", {"", "", 1, kInf, {}, ""}, "invalid path stroke dimensions"},
      {"cap", {"", "Flat", 1, 0, {}, ""}, "invalid line cap \"Flat\""},
      {"dash offset", {"", "", 1, 0, kInf, ""}, "invalid dash offset"},
      {"dash text", {"", "", 1, 0, {}, "1 x"}, "invalid number \"x\""},
      {"one length", {"", "", 1, 0, {}, "3"}, "dash pattern requires at least two lengths"},
      {"negative length", {"", "", 1, 0, {}, "1 -1"}, "dash lengths must not be negative"},
      {"zero period", {"", "", 1, 0, {}, "0 0"}, "dash pattern must have a positive length"},
      {"period overflow", {"", "", 1, 0, {}, "1e308 1e308 0"}, "dash period overflow"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateEditorStroke(c.s).Text(), c.err) << c.name;
  }
}

TEST(ImageBorderTest, CornersBeforeStrokeAndColour) {
  auto e = NewEditor();
  editorValidation v(e.get());
  ImageBorder b;
  b.HorizonalCornerRadius = -1;
  b.DashPattern = "3";  // would fail too, later
  EXPECT_EQ(v.validateImageBorder(&b).Text(), "image corner radius must be finite and nonnegative");
  b.HorizonalCornerRadius = 0;
  EXPECT_EQ(v.validateImageBorder(&b).Text(), "dash pattern requires at least two lengths");
  b.DashPattern = "";
  b.BorderColor = makeRef<FillColor>();
  b.BorderColor->Value = "1 2";
  EXPECT_EQ(v.validateImageBorder(&b).Text(), "expected 3 color components");
  EXPECT_TRUE(v.validateImageBorder(nullptr).ok());
}

DrawParam drawParam(std::string relative = "") {
  DrawParam d;
  d.Relative = std::move(relative);
  return d;
}

void addRaw(Editor& e, std::string id, DrawParam d) {
  d.ID = std::move(id);
  editorResource r;
  r.draw = std::make_shared<DrawParam>(std::move(d));
  editorInternal::state(e).resources.push_back(std::move(r));
}

TEST(DrawParamLookupTest, InheritanceAndReferenceErrors) {
  auto e = NewEditor();
  DrawParam parent = drawParam();
  parent.LineWidth = 2;
  parent.Join = LineJoin::Round;
  parent.FillColor = makeRef<FillColor>();
  parent.FillColor->Value = "1 2 3";
  addRaw(*e, "3", parent);
  DrawParam child = drawParam("03");
  child.LineWidthSet = true;  // an explicit zero width overrides the parent's
  child.Cap = LineCap::Square;
  addRaw(*e, "4", child);
  addRaw(*e, "5", drawParam("5"));
  addRaw(*e, "6", drawParam("7"));
  addRaw(*e, "7", drawParam("6"));

  std::unordered_set<std::string> visited;
  auto got = editorDrawParam(*e, "004", visited);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->LineWidth, 0);
  EXPECT_TRUE(got->LineWidthSet);
  EXPECT_EQ(got->Join, LineJoin::Round);
  EXPECT_EQ(got->Cap, LineCap::Square);
  ASSERT_TRUE(got->FillColor);
  EXPECT_EQ(got->FillColor->Value, "1 2 3");
  EXPECT_TRUE(got->ID.empty());
  EXPECT_TRUE(got->Relative.empty());

  struct Case {
    const char* id;
    std::string err;
  };
  const Case cases[] = {
      {"5", "invalid draw parameter reference \"5\""},   // names itself, no outer scope
      {"6", "invalid draw parameter reference \"6\""},   // 6 -> 7 -> 6
      {"08", "invalid draw parameter reference \"8\""},  // unknown, canonical form
      {"x", "invalid draw parameter reference \"x\""},
  };
  for (const Case& c : cases) {
    std::unordered_set<std::string> fresh;
    auto r = editorDrawParam(*e, c.id, fresh);
    ASSERT_FALSE(r.ok()) << c.id;
    EXPECT_EQ(r.error().Text(), c.err) << c.id;
    EXPECT_EQ(editReason(r.error()), kReasonUnsupportedStyle) << c.id;
  }
  std::unordered_set<std::string> none;
  auto empty = editorDrawParam(*e, "", none);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(none.empty());
}

TEST(AddDrawParamTest, DeduplicatesAndWritesTheResourceFile) {
  auto e = NewEditor();
  editorInternal::state(*e).maxID = 20;
  DrawParam d = drawParam("3");
  d.LineWidthSet = true;
  d.Join = LineJoin::Bevel;
  d.DashPatternSet = true;
  d.DashOffset = 0;
  d.StrokeColor = makeRef<FillColor>();
  d.StrokeColor->Value = "0 0 255";
  d.StrokeColor->ColorSpace = "07";
  auto first = e->addEditorDrawParam(d);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(*first, "21");
  const editorResource& r = editorInternal::state(*e).resources.back();
  EXPECT_EQ(r.name, "Doc_0/Res/DrawParams/DrawParam_21.xml");
  EXPECT_EQ(r.data,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ofd:Res BaseLoc=\".\" xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DrawParams>"
            "<ofd:DrawParam ID=\"21\" Relative=\"3\" Join=\"Bevel\" LineWidth=\"0\" DashPattern=\"\" DashOffset=\"0\">"
            "<ofd:StrokeColor Value=\"0 0 255\" ColorSpace=\"07\"></ofd:StrokeColor>"
            "</ofd:DrawParam></ofd:DrawParams></ofd:Res>");
  EXPECT_EQ(r.references, (std::vector<std::string>{"3", "7"}));
  ASSERT_TRUE(r.draw);
  EXPECT_EQ(r.draw->ID, "21");

  DrawParam again = d;
  again.ID = "999";  // the identifier does not count
  EXPECT_EQ(e->addEditorDrawParam(again).value(), "21");
  DrawParam flag = d;
  flag.DashPatternSet = false;
  EXPECT_EQ(e->addEditorDrawParam(flag).value(), "22");
  DrawParam colour = d;
  colour.StrokeColor = makeRef<FillColor>(*d.StrokeColor);
  colour.StrokeColor->Value = "0 0 254";
  EXPECT_EQ(e->addEditorDrawParam(colour).value(), "23");
  EXPECT_EQ(e->addEditorDrawParam(flag).value(), "22");
  EXPECT_EQ(editorInternal::state(*e).resources.size(), 3u);

  // Without a parent an explicit empty dash pattern means nothing.
  DrawParam plain;
  plain.DashPatternSet = true;
  plain.LineWidth = 0.25;
  ASSERT_TRUE(e->addEditorDrawParam(plain).ok());
  EXPECT_NE(editorInternal::state(*e).resources.back().data.find(
                "<ofd:DrawParam ID=\"24\" LineWidth=\"0.25\"></ofd:DrawParam>"),
            std::string::npos)
      << editorInternal::state(*e).resources.back().data;

  // Registered draw parameters resolve for new objects.
  std::unordered_set<std::string> visited;
  auto resolved = editorDrawParam(*e, "24", visited);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(resolved->LineWidth, 0.25);
}

TEST(ResolveStyleTest, FlattensOrRefusesPaintColours) {
  auto e = NewEditor();
  DrawParam layer;
  layer.LineWidth = 3;
  layer.FillColor = makeRef<FillColor>();
  layer.FillColor->Value = "10 20 30";
  addRaw(*e, "1", layer);
  DrawParam own;
  own.Join = LineJoin::Round;
  addRaw(*e, "2", own);
  DrawParam gradient;
  gradient.FillColor = makeRef<FillColor>();
  gradient.FillColor->AxialShd.emplace();
  addRaw(*e, "3", gradient);

  auto p = makeRef<PathObject>();
  p->DrawParam = "2";
  p->MiterLimit = 4;
  const GraphicObject obj = graphicObjectOf(*p);
  auto flat = e->resolveEditorStyle("1", obj);
  ASSERT_TRUE(flat.ok()) << flat.error().Text();
  const PathObject& f = *flat->PathObject;
  EXPECT_TRUE(f.DrawParam.empty());
  EXPECT_EQ(f.LineWidth, 3);
  EXPECT_EQ(f.Join, LineJoin::Round);
  EXPECT_EQ(f.MiterLimit, 4);
  ASSERT_TRUE(f.FillColor);
  EXPECT_EQ(f.FillColor->Value, "10 20 30");
  EXPECT_NE(f.FillColor.get(), layer.FillColor.get()) << "the flattened object shares nothing";
  EXPECT_EQ(obj.PathObject->DrawParam, "2") << "the object as read stays";

  const PathObject empty;
  auto refused = e->resolveEditorStyle("3", graphicObjectOf(empty));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "unsupported draw parameter color: color is not a supported solid color");
  EXPECT_EQ(editReason(refused.error()), kReasonUnsupportedColor);

  // Nothing to flatten: the object comes back as it is; images are only checked.
  const GraphicObject bare = graphicObjectOf(empty);
  auto untouched = e->resolveEditorStyle("", bare);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(untouched->PathObject.get(), bare.PathObject.get());
  ImageObject im;
  im.DrawParam = "9";
  auto image = e->resolveEditorStyle("1", graphicObjectOf(im));
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error().Text(), "invalid draw parameter reference \"9\"");
}

}  // namespace
}  // namespace varnel
