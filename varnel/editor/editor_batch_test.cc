#include <gtest/gtest.h>

#include <functional>

#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

namespace varnel {
namespace {

GraphicObject path(std::string data = "M 0 0 L 1 1", std::function<void(PathObject&)> edit = nullptr) {
  auto p = makeRef<PathObject>();
  p->Boundary.set("0 0 10 10");
  p->AbbreviatedData = std::move(data);
  if (edit) edit(*p);
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = p;
  return g;
}

const std::string& idOf(const GraphicObject& g) { return g.PathObject->ID; }

// A new editor with one page that has no layer.
std::unique_ptr<Editor> bareEditor(uint64_t maxID = 10) {
  auto e = NewEditor();
  auto page = e->AddPage(210, 297);
  EXPECT_TRUE(page.ok());
  editorInternal::state(*e).pages[0].Content.Layer.clear();
  editorInternal::state(*e).maxID = maxID;
  return e;
}

// What a failed call must leave exactly as it was.
struct snapshot {
  std::vector<PageContent> pages;
  uint64_t maxID;
  uint64_t revision;
  size_t resources;

  explicit snapshot(const Editor& e)
      : pages(editorInternal::state(e).pages),
        maxID(editorInternal::state(e).maxID),
        revision(e.Revision()),
        resources(editorInternal::state(e).resources.size()) {}
  void expectSame(const Editor& e) const {
    // PageContent compares objects by content, not by storage.
    EXPECT_EQ(editorInternal::state(e).pages, pages);
    EXPECT_EQ(editorInternal::state(e).maxID, maxID);
    EXPECT_EQ(e.Revision(), revision);
    EXPECT_EQ(editorInternal::state(e).resources.size(), resources);
  }
};

TEST(AppendOwnedObjectsTest, NumbersObjectsAndReusesTheBodyLayer) {
  auto e = bareEditor(10);
  editorValidation v(e.get());
  std::vector<GraphicObject> objs = {path(), path("M 1 1 L 2 2"), path()};
  ASSERT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, objs).ok());
  EXPECT_EQ(idOf(objs[0]), "11");
  EXPECT_EQ(idOf(objs[1]), "12");
  EXPECT_EQ(idOf(objs[2]), "13");
  const std::vector<Layer>& layers = editorInternal::state(*e).pages[0].Content.Layer;
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].ID, "14");
  EXPECT_EQ(layers[0].Type, "Body");
  EXPECT_EQ(editorInternal::state(*e).maxID, 14u);
  ASSERT_EQ(layers[0].Objects.size(), 3u);
  EXPECT_EQ(layers[0].Objects[1].PathObject->ID, "12");

  const std::vector<Layer>* before = &editorInternal::state(*e).pages[0].Content.Layer;
  const Layer* firstLayer = &layers[0];
  std::vector<GraphicObject> more = {path()};
  ASSERT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, more).ok());
  ASSERT_EQ(before->size(), 1u);
  EXPECT_NE(&(*before)[0], firstLayer) << "the layer list must be a new one";
  EXPECT_EQ((*before)[0].Objects.size(), 4u);
  EXPECT_EQ(idOf(more[0]), "15");
  EXPECT_EQ(editorInternal::state(*e).maxID, 15u);
}

TEST(AppendOwnedObjectsTest, LayerWithDrawParamGetsABodyLayerAfterIt) {
  auto e = bareEditor(10);
  Layer styled;
  styled.ID = "5";
  styled.DrawParam = "3";
  editorInternal::state(*e).pages[0].Content.Layer.push_back(styled);
  editorValidation v(e.get());
  std::vector<GraphicObject> objs = {path()};
  ASSERT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, objs).ok());
  const std::vector<Layer>& layers = editorInternal::state(*e).pages[0].Content.Layer;
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_TRUE(layers[0].Objects.empty());
  EXPECT_EQ(layers[1].Type, "Body");
  EXPECT_EQ(layers[1].ID, "12");
  ASSERT_EQ(layers[1].Objects.size(), 1u);
}

TEST(AppendOwnedObjectsTest, EmptyListAndPageRange) {
  auto e = bareEditor(10);
  editorValidation v(e.get());
  std::vector<GraphicObject> none;
  EXPECT_EQ(appendOwnedObjects(v, platform::Context::Background(), 1, none).Text(), "page index 1 out of range");
  EXPECT_EQ(appendOwnedObjects(v, platform::Context::Background(), -1, none).Text(), "page index -1 out of range");
  const snapshot s(*e);
  EXPECT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, none).ok());
  s.expectSame(*e);
}

TEST(AppendOwnedObjectsTest, IdentifierLimit) {
  constexpr uint64_t kLimit = 4294967295u;
  {
    auto e = bareEditor(kLimit - 3);
    editorValidation v(e.get());
    std::vector<GraphicObject> two = {path(), path()};
    ASSERT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, two).ok());
    EXPECT_EQ(idOf(two[0]), "4294967293");
    EXPECT_EQ(idOf(two[1]), "4294967294");
    EXPECT_EQ(editorInternal::state(*e).pages[0].Content.Layer[0].ID, "4294967295");
  }
  {
    auto e = bareEditor(kLimit - 3);
    editorValidation v(e.get());
    const snapshot s(*e);
    std::vector<GraphicObject> three = {path(), path(), path()};
    EXPECT_EQ(appendOwnedObjects(v, platform::Context::Background(), 0, three).Text(),
              "MaxUnitID 4294967295 exceeds uint32 range");
    s.expectSame(*e);
  }
}

TEST(AppendOwnedObjectsTest, FailuresLeaveTheEditorAsItWas) {
  auto e = bareEditor(10);
  editorValidation v(e.get());
  std::vector<GraphicObject> first = {path()};
  ASSERT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, first).ok());

  auto [cancelled, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  struct Case {
    const char* name;
    std::vector<GraphicObject> objs;
    platform::Context ctx;
    std::string err;
  };
  const platform::Context background = platform::Context::Background();
  const Case cases[] = {
      {"identifier on the last object", {path(), path("M 0 0 L 2 2", [](PathObject& p) { p.ID = "7"; })},
       background, "owned objects must not have identifiers or original content"},
      {"invalid object", {path(), path("")}, background, "empty path"},
      {"cancelled", {path()}, cancelled, "context canceled"},
  };
  for (const Case& c : cases) {
    const snapshot s(*e);
    std::vector<GraphicObject> objs = c.objs;
    EXPECT_EQ(appendOwnedObjects(v, c.ctx, 0, objs).Text(), c.err) << c.name;
    s.expectSame(*e);
  }
}

TEST(ObjectPositionsTest, FirstOfADuplicateWinsAndChangesRebuild) {
  auto e = bareEditor(10);
  EXPECT_EQ(objectPositions(*e, editorInternal::state(*e).pages[0]), nullptr);
  Layer a, b;
  a.ID = "1";
  a.Objects = {path(), path()};
  a.Objects[0].PathObject->ID = "7";
  b.ID = "2";
  b.Objects = {path(), path()};
  b.Objects[1].PathObject->ID = "7";
  b.Objects[0].PathObject->ID = "8";
  editorInternal::state(*e).pages[0].Content.Layer = {a, b};
  const editorObjectPositions* pos = objectPositions(*e, editorInternal::state(*e).pages[0]);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->size(), 2u);
  EXPECT_EQ(pos->at("7"), (editorObjectPosition{0, 0}));
  EXPECT_EQ(pos->at("8"), (editorObjectPosition{1, 0}));
  EXPECT_EQ(objectPositions(*e, editorInternal::state(*e).pages[0]), pos)
      << "an unchanged page is served from the cache";

  editorValidation v(e.get());
  std::vector<GraphicObject> objs = {path()};
  ASSERT_TRUE(appendOwnedObjects(v, platform::Context::Background(), 0, objs).ok());
  pos = objectPositions(*e, editorInternal::state(*e).pages[0]);
  ASSERT_NE(pos, nullptr);
  EXPECT_EQ(pos->at(idOf(objs[0])), (editorObjectPosition{1, 2}));
}

}  // namespace
}  // namespace varnel
