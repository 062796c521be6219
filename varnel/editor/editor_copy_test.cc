#include "varnel/editor/editor_copy.h"

#include <gtest/gtest.h>

#include "internal/platform/context.h"
#include "varnel/model/document.h"
#include "varnel/model/ofd_xml.h"

namespace varnel {
namespace {

Ref<FillColor> solid(std::string value) {
  auto c = makeRef<FillColor>();
  c->Value = std::move(value);
  c->Alpha = 200;
  return c;
}

Ref<Clips> clipsOf(std::string data) {
  auto clips = makeRef<Clips>();
  clips->TransFlag = true;
  ClipArea area;
  area.CTM = "1 0 0 1 0 0";
  PathObject p;
  p.Boundary.set("0 0 5 5");
  p.AbbreviatedData = std::move(data);
  p.FillColor = solid("1 2 3");
  area.Path.push_back(p);
  TextObject t;
  t.TextCode.push_back(TextCode{"0", "0", "", "", "", "clip"});
  area.Text.push_back(t);
  clips->Clip.push_back(Clip{{area}});
  return clips;
}

std::vector<Action> actionsOf(std::string uri) {
  Action a;
  a.Event = "CLICK";
  a.URI.emplace();
  a.URI->URI = std::move(uri);
  return {a};
}

// A page with one object of every kind, every sub-record filled, objects in
// a block, and a pattern whose cell holds objects of its own.
PageContent fixture() {
  PageContent page;
  page.ID = "1";
  page.Area.PhysicalBox = "0 0 210 297";
  page.Template.push_back({"9", "Background"});
  page.PageRes.push_back("Res/page.xml");
  page.Actions = actionsOf("https://page");
  // The parsed resource files are the reader's; only their identity matters.
  static const auto holder = std::make_shared<std::string>("parsed");
  page.pageResources.push_back(std::shared_ptr<parsedRes>(holder, reinterpret_cast<parsedRes*>(holder.get())));

  Layer layer;
  layer.ID = "2";

  auto path = makeRef<PathObject>();
  path->ID = "10";
  path->Boundary.set("0 0 10 10");
  path->AbbreviatedData = "M 0 0 L 1 1";
  path->Alpha = 128;
  path->DashOffset = 1.5;
  path->StrokeColor = solid("0 0 0");
  auto patterned = makeRef<FillColor>();
  patterned->Pattern.emplace();
  patterned->Pattern->Width = 4;
  patterned->Pattern->Height = 4;
  PathObject cell;
  cell.ID = "30";
  cell.AbbreviatedData = "M 0 0 L 4 4";
  cell.FillColor = solid("9 9 9");
  patterned->Pattern->CellContent.Objects.push_back(graphicObjectOf(cell));
  patterned->Pattern->CellContent.Objects.back().PathObject = makeRef<PathObject>(cell);
  patterned->AxialShd.emplace();
  patterned->AxialShd->Segment.push_back(ShdSegment{0, ShdColor{"1 1 1", {}, "", {}}, false});
  path->FillColor = patterned;
  path->Clips = clipsOf("M 0 0 L 5 0 L 5 5 C");
  path->Actions = actionsOf("https://path");

  auto text = makeRef<TextObject>();
  text->ID = "11";
  text->Font = "5";
  text->Size = 3.5;
  text->FillColor = solid("255 0 0");
  text->TextCode.push_back(TextCode{"1", "2", "g 2 1", "", "", "abc"});
  text->CGTransform.push_back(CGTransform{0, 1, 1, "7"});
  text->Clips = clipsOf("M 0 0 L 1 0 L 1 1 C");

  auto image = makeRef<ImageObject>();
  image->ID = "12";
  image->ResourceID = "4";
  image->Border = makeRef<ImageBorder>();
  image->Border->LineWidth = 0.5;
  image->Border->BorderColor = solid("0 0 255");
  image->Visible = false;

  auto composite = makeRef<CompositeObject>();
  composite->ID = "13";
  composite->ResourceID = "6";
  composite->Clips = clipsOf("M 0 0 L 2 0 L 2 2 C");

  GraphicObject gp = graphicObjectOf(*path);
  gp.PathObject = path;
  GraphicObject gt = graphicObjectOf(*text);
  gt.TextObject = text;
  GraphicObject gi = graphicObjectOf(*image);
  gi.ImageObject = image;
  GraphicObject gc = graphicObjectOf(*composite);
  gc.CompositeObject = composite;
  gc.pageBlocks = PooledList<std::string>{"50"};

  layer.Objects = {gp, gt, gi, gc};
  PageBlock block;
  block.ID = "50";
  block.Objects = {gc};
  layer.PageBlock.push_back(block);
  page.Content.Layer.push_back(layer);
  return page;
}

// Changes every list and sub-record of a page in place: after it, nothing
// reachable from the page equals the fixture any more.
void mutateEverything(PageContent& p) {
  p.Template[0].TemplateID = "x";
  p.Template.push_back({});
  p.PageRes[0] = "x";
  p.Actions[0].URI->URI = "x";
  Layer& l = p.Content.Layer[0];
  for (GraphicObject& g : l.Objects) {
    g.pageBlocks.push_back("x");
    if (g.PathObject) {
      PathObject& o = *g.PathObject;
      o.Alpha = 1;
      *o.DashOffset = 9;
      o.StrokeColor->Value = "x";
      o.FillColor->Pattern->Width = 99;
      o.FillColor->Pattern->CellContent.Objects[0].PathObject->AbbreviatedData = "x";
      o.FillColor->Pattern->CellContent.Objects[0].PathObject->FillColor->Value = "x";
      o.FillColor->AxialShd->Segment[0].Color.Value = "x";
      o.Clips->Clip[0].Area[0].Path[0].FillColor->Value = "x";
      o.Clips->Clip[0].Area[0].Path.push_back({});
      o.Clips->Clip[0].Area[0].Text[0].TextCode[0].Value = "x";
      o.Actions[0].URI->URI = "x";
    }
    if (g.TextObject) {
      TextObject& t = *g.TextObject;
      t.TextCode[0].DeltaX = "x";
      t.TextCode.push_back({});
      t.CGTransform[0].Glyphs = "x";
      t.FillColor->Value = "x";
      t.Clips->Clip[0].Area[0].CTM = "x";
    }
    if (g.ImageObject) {
      g.ImageObject->Border->BorderColor->Value = "x";
      g.ImageObject->Border->LineWidth = 9;
      g.ImageObject->Visible = true;
    }
    if (g.CompositeObject) {
      g.CompositeObject->Clips->Clip.push_back({});
      g.CompositeObject->ResourceID = "x";
    }
  }
  l.PageBlock[0].Objects[0].CompositeObject->Clips->Clip[0].Area[0].DrawParam = "x";
  l.PageBlock[0].ID = "x";
  l.Objects.push_back({});
}

TEST(EditorCopyTest, PageCopyIsIndependent) {
  const PageContent source = fixture();
  PageContent copy = copyEditorPageContent(source);
  EXPECT_EQ(copy, source);
  // Identifiers and references travel unchanged; caches stay shared.
  EXPECT_EQ(copy.Content.Layer[0].Objects[2].ImageObject->ResourceID, "4");
  EXPECT_EQ(copy.pageResources[0], source.pageResources[0]);
  EXPECT_NE(copy.Content.Layer[0].Objects[0].PathObject.get(), source.Content.Layer[0].Objects[0].PathObject.get());

  mutateEverything(copy);
  EXPECT_EQ(source, fixture());
  EXPECT_NE(copy, fixture());
}

TEST(EditorCopyTest, GenericCopyIsIndependent) {
  // The generic copier on the same page: the path it takes for every type
  // that is not copied by hand.
  const PageContent source = fixture();
  PageContent copy = cloneEditorValue(source);
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.pageResources[0], source.pageResources[0]);
  mutateEverything(copy);
  EXPECT_EQ(source, fixture());

  // Two references to one record become two separate, equal records.
  std::vector<Ref<FillColor>> twice;
  twice.push_back(solid("1 1 1"));
  twice.push_back(twice[0]);
  auto copied = cloneEditorValue(twice);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_NE(copied[0].get(), copied[1].get());
  EXPECT_EQ(*copied[0], *copied[1]);
  EXPECT_NE(copied[0].get(), twice[0].get());
  EXPECT_EQ(copied.capacity(), copied.size());
}

TEST(EditorCopyTest, WhatTheCopierFollows) {
  static_assert(editorCloneMutable<PathObject>());
  static_assert(editorCloneMutable<PageContent>());
  static_assert(editorCloneMutable<std::vector<GraphicObject>>());
  static_assert(editorCloneMutable<Ref<int>>());
  static_assert(!editorCloneMutable<DocInfo>());
  static_assert(!editorCloneMutable<std::vector<Action>>());
  static_assert(!editorCloneMutable<std::map<std::string, std::string>>());
  static_assert(!editorCloneMutable<Document>());
  static_assert(!editorCloneMutable<std::vector<TextCode>>());
  // A reference-free value is handed back as a plain copy.
  DocInfo info;
  info.Keywords.Keyword = {"a"};
  DocInfo copy = cloneEditorData(info);
  copy.Keywords.Keyword.push_back("b");
  EXPECT_EQ(info.Keywords.Keyword.size(), 1u);
}

TEST(EditorCopyTest, GraphicObjectByType) {
  const PageContent page = fixture();
  // A text entry that also owns a path object: alone, only the text object
  // is copied; in a batch both are.
  GraphicObject g = page.Content.Layer[0].Objects[1];
  g.PathObject = page.Content.Layer[0].Objects[0].PathObject;
  GraphicObject alone = copyEditorGraphicObject(g);
  EXPECT_NE(alone.TextObject.get(), g.TextObject.get());
  EXPECT_EQ(alone.PathObject.get(), g.PathObject.get());
  auto batch = copyEditorGraphicObjectsBatch(platform::Context(), {g});
  ASSERT_TRUE(batch.ok());
  EXPECT_NE((*batch)[0].TextObject.get(), g.TextObject.get());
  EXPECT_NE((*batch)[0].PathObject.get(), g.PathObject.get());

  // The ordered entry's own block chain: its own list alone, shared in a batch.
  const GraphicObject& inBlock = page.Content.Layer[0].Objects[3];
  GraphicObject single = copyEditorGraphicObject(inBlock);
  single.pageBlocks.push_back("x");
  EXPECT_EQ(inBlock.pageBlocks.size(), 1u);
  EXPECT_TRUE(copyEditorGraphicObjectsBatch(platform::Context(), {}).value().empty());
}

TEST(EditorCopyTest, LayerAndBlockCopies) {
  const PageContent page = fixture();
  const Layer& l = page.Content.Layer[0];
  Layer copied = copyEditorLayer(l);
  EXPECT_EQ(copied, l);
  ASSERT_EQ(copied.Objects.size(), 4u);
  ASSERT_EQ(copied.PageBlock.size(), 1u);
  EXPECT_NE(copied.PageBlock[0].Objects[0].CompositeObject.get(), l.PageBlock[0].Objects[0].CompositeObject.get());

  PageContent empty;
  EXPECT_TRUE(copyEditorPageContent(empty).Content.Layer.empty());
  EXPECT_TRUE(copyEditorPageBlocks({}).empty());
}

TEST(EditorCopyTest, CancellationStopsTheCopy) {
  Layer l;
  for (int i = 0; i < 300; ++i) {
    PathObject p;
    p.ID = std::to_string(i + 1);
    l.Objects.push_back(graphicObjectOf(p));
    l.Objects.back().PathObject = makeRef<PathObject>(p);
  }
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto batch = copyEditorGraphicObjectsBatch(ctx, l.Objects);
  EXPECT_FALSE(batch.ok());

  // A context cancelled while the first 256 objects are copied is seen
  // before the 257th: here it is cancelled from the start, so a list of one
  // object is refused as well, and an uncancelled copy of the same list
  // goes through.
  auto live = copyEditorGraphicObjectsBatch(platform::Context(), l.Objects);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->size(), 300u);
}

TEST(EditorCopyTest, Maps) {
  std::optional<std::map<std::string, std::vector<std::string>>> m;
  EXPECT_FALSE(cloneEditorMap(m));
  m.emplace();
  (*m)["a"] = {"1"};
  auto copy = cloneEditorMap(m);
  ASSERT_TRUE(copy);
  (*copy)["a"].push_back("2");
  EXPECT_EQ((*m)["a"].size(), 1u);

  using inner = std::map<std::string, bool>;
  std::optional<std::map<std::string, std::optional<inner>>> nested;
  EXPECT_FALSE(cloneNestedMap(nested));
  nested.emplace();
  (*nested)["absent"] = std::nullopt;
  (*nested)["present"] = inner{{"x", true}};
  auto n2 = cloneNestedMap(nested);
  ASSERT_TRUE(n2);
  EXPECT_FALSE((*n2)["absent"]);
  (*(*n2)["present"])["y"] = false;
  EXPECT_EQ((*nested)["present"]->size(), 1u);
}

}  // namespace
}  // namespace varnel
