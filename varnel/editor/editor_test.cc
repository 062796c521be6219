#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "internal/platform/context.h"
#include "internal/platform/format.h"

namespace varnel {
namespace {

TEST(NewEditorTest, DocumentIdentityAndDefaults) {
  auto e = NewEditor();
  ASSERT_TRUE(e);
  const std::string& id = e->Info().DocID;
  ASSERT_EQ(id.size(), 32u);
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
  EXPECT_EQ(id[12], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
  EXPECT_TRUE(std::regex_match(e->Info().CreationDate, std::regex("\\d{4}-\\d{2}-\\d{2}"))) << e->Info().CreationDate;
  EXPECT_FALSE(e->Info().Creator.empty());
  EXPECT_TRUE(editorInternal::state(*e).runtime);
  EXPECT_TRUE(editorInternal::state(*e).identityCounter);
  EXPECT_TRUE(sameBackends(editorInternal::state(*e).backends, defaultRenderBackends()));
  EXPECT_EQ(editorInternal::state(*e).maxID, 0u);
  EXPECT_TRUE(editorInternal::state(*e).pages.empty());

  // Random identities: a handful of editors never repeat one.
  std::set<std::string> ids;
  for (int i = 0; i < 16; ++i) ids.insert(NewEditor()->Info().DocID);
  EXPECT_EQ(ids.size(), 16u);
}

TEST(EditorIDsTest, AllocationUpToTheLastIdentifier) {
  auto e = NewEditor();
  for (const char* want : {"1", "2", "3"}) {
    auto id = e->nextID();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, want);
  }
  editorInternal::state(*e).maxID = 4294967294u;
  auto last = e->nextID();
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, "4294967295");
  for (int i = 0; i < 2; ++i) {
    auto over = e->nextID();
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().Text(), "varnel: MaxUnitID exceeds uint32 range");
    EXPECT_EQ(editorInternal::state(*e).maxID, 4294967295u);
  }
}

TEST(EditorPagesTest, IndexChecks) {
  auto e = NewEditor();
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  ASSERT_TRUE(e->AddPage(210, 297).ok());
  struct Case {
    std::vector<int64_t> indexes;
    std::string err;
  };
  const Case cases[] = {
      {{}, ""},
      {{1, 0}, ""},
      {{0, 0}, "duplicate page index 0"},
      {{2}, "page index 2 out of range"},
      {{-1}, "page index -1 out of range"},
      {{1, 5, 1}, "page index 5 out of range"},
  };
  for (const Case& c : cases) EXPECT_EQ(e->validatePageIndexes(c.indexes).Text(), c.err);

  auto p = e->pageContext(platform::Context(), 1);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)->ID, "3");
  auto bad = e->pageContext(platform::Context(), -1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "page index -1 out of range");

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel({});
  auto cancelled = e->pageContext(ctx, 0);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(platform::Is(cancelled.error(), platform::Canceled()));
}

TEST(EditorGeometryTest, EmptySlotIsUnavailable) {
  auto e = NewEditor();
  auto g = e->Geometry();
  ASSERT_TRUE(g.ok());
  EXPECT_EQ((*g)->Name(), "default");

  editorInternal::state(*e).backends.Geometry.reset();
  for (const platform::Result<std::shared_ptr<const GeometryBackend>>& r : {e->Geometry(), editorGeometry(nullptr)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "geometry: render backend unavailable");
    EXPECT_TRUE(platform::Is(r.error(), ErrRenderBackendUnavailable()));
  }
}

class countingFonts final : public FontBackend {
 public:
  std::string_view Name() const override { return "counting"; }
  platform::Result<std::shared_ptr<const FontMetrics>> OpenFont(std::string_view) const override {
    return platform::Error::New("unused");
  }
};

TEST(EditorSettingsTest, BackendsDropOnlyWhatTheyInvalidate) {
  auto e = NewEditor();
  auto seed = [&] {
    editorInternal::state(*e).fonts["1"] = nullptr;
    editorInternal::state(*e).fontRegistration.id = "1";
    editorInternal::state(*e).fontMetrics["1"] = nullptr;
    editorInternal::state(*e).fontRenderer = std::shared_ptr<Renderer>(reinterpret_cast<Renderer*>(new char[1]), [](Renderer* r) {
      delete[] reinterpret_cast<char*>(r);
    });
  };

  seed();
  e->SetRenderBackends(defaultRenderBackends());  // equal set: nothing changes
  EXPECT_EQ(editorInternal::state(*e).fonts.size(), 1u);
  EXPECT_EQ(editorInternal::state(*e).fontMetrics.size(), 1u);
  EXPECT_TRUE(editorInternal::state(*e).fontRenderer);

  RenderBackends geometryOnly = defaultRenderBackends();
  geometryOnly.Geometry = std::make_shared<const DefaultBackend>(RasterColorSpace::Linear());
  e->SetRenderBackends(geometryOnly);
  EXPECT_EQ(editorInternal::state(*e).fonts.size(), 1u);
  EXPECT_EQ(editorInternal::state(*e).fontMetrics.size(), 1u);
  EXPECT_FALSE(editorInternal::state(*e).fontRenderer);

  seed();
  RenderBackends fontsOnly = geometryOnly;
  fontsOnly.Fonts = std::make_shared<const countingFonts>();
  e->SetRenderBackends(fontsOnly);
  EXPECT_EQ(editorInternal::state(*e).fonts.size(), 1u);
  EXPECT_TRUE(editorInternal::state(*e).fontMetrics.empty());
  EXPECT_EQ(editorInternal::state(*e).fontRegistration.id, "1");

  seed();
  RenderBackends resources = fontsOnly;
  resources.FontResources.reset();
  e->SetRenderBackends(resources);
  EXPECT_TRUE(editorInternal::state(*e).fonts.empty());
  EXPECT_EQ(editorInternal::state(*e).fontRegistration, editorFontRegistration{});
  EXPECT_EQ(editorInternal::state(*e).fontMetrics.size(), 1u);  // the font slot itself stayed
}

TEST(EditorSettingsTest, RuntimeAndFontFileSystems) {
  auto e = NewEditor();
  const std::shared_ptr<Runtime> first = editorInternal::state(*e).runtime;
  auto cache = e->pathValidationCache();
  e->SetRuntime(first);
  EXPECT_EQ(editorInternal::state(*e).runtime, first);
  EXPECT_EQ(editorInternal::state(*e).validatedPaths, cache);

  e->SetRuntime(nullptr);
  EXPECT_TRUE(editorInternal::state(*e).runtime);
  EXPECT_NE(editorInternal::state(*e).runtime, first);
  EXPECT_FALSE(editorInternal::state(*e).validatedPaths);

  auto shared = NewRuntime({}).value();
  e->SetRuntime(shared);
  EXPECT_EQ(editorInternal::state(*e).runtime, shared);

  // Font file systems: an absent list equals an absent list; a set of
  // unknown identity always counts as a change, a compiled-in one does not.
  editorInternal::state(*e).fontMetrics["1"] = nullptr;
  e->SetFontFS(std::nullopt);
  EXPECT_EQ(editorInternal::state(*e).fontMetrics.size(), 1u);
  auto unknownFS = std::shared_ptr<const FontFS>(reinterpret_cast<const FontFS*>(new char[1]),
                                                 [](const FontFS* p) { delete[] reinterpret_cast<const char*>(p); });
  e->SetFontFS(std::vector<std::shared_ptr<const FontFS>>{unknownFS});
  EXPECT_TRUE(editorInternal::state(*e).fontMetrics.empty());
  editorInternal::state(*e).fontMetrics["1"] = nullptr;
  e->SetFontFS(std::vector<std::shared_ptr<const FontFS>>{unknownFS});
  EXPECT_TRUE(editorInternal::state(*e).fontMetrics.empty());
  registerEmbeddedFontFS(unknownFS.get());
  editorInternal::state(*e).fontMetrics["1"] = nullptr;
  e->SetFontFS(std::vector<std::shared_ptr<const FontFS>>{unknownFS});
  EXPECT_EQ(editorInternal::state(*e).fontMetrics.size(), 1u);
  e->SetFontFS(std::vector<std::shared_ptr<const FontFS>>{nullptr});
  EXPECT_TRUE(editorInternal::state(*e).fontMetrics.empty());
}

TEST(EditorSettingsTest, InfoIsCopiedAndRecorded) {
  auto e = NewEditor();
  DocInfo info = e->Info();
  e->SetInfo(info);
  EXPECT_EQ(editorInternal::state(*e).revision, 0u);

  info.Title = "title";
  info.Keywords.Keyword = {"a", "b"};
  info.CustomDatas.emplace();
  info.CustomDatas->CustomData.push_back({"k", "v", 0});
  e->SetInfo(info);
  EXPECT_EQ(editorInternal::state(*e).revision, 1u);
  EXPECT_EQ(e->Info(), info);
  info.Keywords.Keyword.push_back("c");
  info.CustomDatas->CustomData[0].Value = "changed";
  EXPECT_EQ(e->Info().Keywords.Keyword.size(), 2u);
  EXPECT_EQ(e->Info().CustomDatas->CustomData[0].Value, "v");

  DocInfo same = e->Info();
  e->SetInfo(same);
  EXPECT_EQ(editorInternal::state(*e).revision, 1u);
}

TEST(EditorCloseTest, ReleasesCachesKeepsDocument) {
  EXPECT_FALSE(closeEditor(nullptr));
  auto e = NewEditor();
  ASSERT_TRUE(e->AddPage(100, 100).ok());
  e->pathValidationCache();
  editorInternal::state(*e).previewPages = std::make_shared<const std::unordered_map<std::string, std::string>>();
  editorInternal::state(*e).docTokens["Doc_0"] = 1;
  EXPECT_FALSE(e->Close());
  EXPECT_FALSE(editorInternal::state(*e).validatedPaths);
  EXPECT_FALSE(editorInternal::state(*e).previewPages);
  EXPECT_TRUE(editorInternal::state(*e).docTokens.empty());
  EXPECT_EQ(editorInternal::state(*e).pages.size(), 1u);
  EXPECT_FALSE(closeEditor(e.get()));
}

TEST(EditErrorTest, TextsAndReasons) {
  const platform::Error cause = platform::Error::New("invalid draw parameter reference \"7\"");
  const platform::Error withCause = newEditError(kReasonUnsupportedStyle, cause);
  EXPECT_EQ(withCause.Text(), cause.Text());
  EXPECT_TRUE(withCause.Unwrap().SameAs(cause));
  const platform::Error bare = newEditError(kReasonUnsupportedStyle, {});
  EXPECT_EQ(bare.Text(), "unsupportedStyle");

  EXPECT_EQ(editReason(withCause), "unsupportedStyle");
  EXPECT_EQ(editReason(platform::Errorf("outer: %w", withCause)), "unsupportedStyle");
  EXPECT_EQ(editReason(platform::Error::New("plain")), "invalidObject");

  const platform::Error missing = missingGlyphError("12", U"a\u4e2da\U0001F600");
  EXPECT_EQ(missing.Text(), "font \"12\" does not contain U+0061, U+4E2D, U+1F600");
  ASSERT_NE(missing.As<MissingGlyphError>(), nullptr);
  EXPECT_EQ(missing.As<MissingGlyphError>()->Characters, U"a\u4e2d\U0001F600");
  EXPECT_EQ(editReason(newEditError(kReasonFontUnavailable, missing)), "missingGlyphs");
  EXPECT_FALSE(missingGlyphError("1", U""));
}

TEST(ChangeRecordingTest, PreviewsCountersAndIndexes) {
  auto e = NewEditor();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(e->AddPage(10, 10).ok());
  EXPECT_EQ(editorInternal::state(*e).serial, 4u);
  EXPECT_EQ(editorInternal::state(*e).revision, 4u);

  // All pages: the table goes, the counters advance.
  e->recordChange();
  EXPECT_FALSE(editorInternal::state(*e).previewPages);
  EXPECT_EQ(editorInternal::state(*e).revision, 5u);

  using table = std::unordered_map<std::string, std::string>;
  auto previews = std::make_shared<const table>(table{{editorInternal::state(*e).pages[0].ID, "p0"},
                                                      {editorInternal::state(*e).pages[1].ID, "p1"},
                                                      {editorInternal::state(*e).pages[3].ID, "p3"}});
  editorInternal::state(*e).previewPages = previews;
  editorInternal::state(*e).objectIndices = std::make_shared<int>(1);
  const int64_t changed[] = {3, 1};
  e->recordChange(changed);
  ASSERT_TRUE(editorInternal::state(*e).previewPages);
  EXPECT_NE(editorInternal::state(*e).previewPages, previews);
  EXPECT_EQ(*editorInternal::state(*e).previewPages, (table{{editorInternal::state(*e).pages[0].ID, "p0"}}));
  EXPECT_EQ(previews->size(), 3u);  // an earlier copy of the record keeps its table
  EXPECT_FALSE(editorInternal::state(*e).objectIndices);
  EXPECT_EQ(editorInternal::state(*e).serial, 6u);
  EXPECT_EQ(editorInternal::state(*e).revision, editorInternal::state(*e).serial);

  // Pages without previews: a new table with the same entries.
  auto before = editorInternal::state(*e).previewPages;
  const int64_t none[] = {2};
  e->recordChange(none);
  EXPECT_NE(editorInternal::state(*e).previewPages, before);
  EXPECT_EQ(*editorInternal::state(*e).previewPages, *before);

  // An empty table stays the very same table.
  auto empty = std::make_shared<const table>();
  editorInternal::state(*e).previewPages = empty;
  e->recordChange(none);
  EXPECT_EQ(editorInternal::state(*e).previewPages, empty);

  e->recordTransaction();
  EXPECT_FALSE(editorInternal::state(*e).previewPages);
  editorInternal::state(*e).previewPages = previews;
  EditorChanges scope;
  scope.Pages = {0};
  e->recordTransaction(&scope);
  EXPECT_EQ(editorInternal::state(*e).previewPages->count(editorInternal::state(*e).pages[0].ID), 0u);
  EXPECT_EQ(editorInternal::state(*e).previewPages->size(), 2u);

  // A page addition discards every preview.
  editorInternal::state(*e).previewPages = previews;
  const uint64_t serial = editorInternal::state(*e).serial;
  ASSERT_TRUE(e->AddPage(10, 10).ok());
  EXPECT_FALSE(editorInternal::state(*e).previewPages);
  EXPECT_EQ(editorInternal::state(*e).serial, serial + 1);
  EXPECT_EQ(editorInternal::state(*e).revision, editorInternal::state(*e).serial);
}

TEST(PackageNameTest, UniqueNamesInTheDocumentFolder) {
  auto e = NewEditor();
  EXPECT_EQ(e->packageName("Res/Images/Image_7.png"), "Doc_0/Res/Images/Image_7.png");
  editorResource r;
  r.name = "Doc_0/Res/Images/Image_7.png";
  editorInternal::state(*e).resources.push_back(r);
  EXPECT_EQ(e->packageName("Res/Images/Image_7.png"), "Doc_0/Res/Images/Image_7_1.png");
  r.name = "Doc_0/Res/Images/Image_7_1.png";
  editorInternal::state(*e).resources.push_back(r);
  EXPECT_EQ(e->packageName("Res/Images/Image_7.png"), "Doc_0/Res/Images/Image_7_2.png");
  EXPECT_EQ(e->packageName("Res/a.b/noext"), "Doc_0/Res/a.b/noext");
  r.name = "Doc_0/Res/a.b/noext";
  editorInternal::state(*e).resources.push_back(r);
  EXPECT_EQ(e->packageName("Res/a.b/noext"), "Doc_0/Res/a.b/noext_1");
  // A shrunken resource list frees its names again.
  editorInternal::state(*e).resources.clear();
  EXPECT_EQ(e->packageName("Res/Images/Image_7.png"), "Doc_0/Res/Images/Image_7.png");
}

}  // namespace
}  // namespace varnel
