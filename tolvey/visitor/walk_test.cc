// The page walk on pages built in the test: options, states, groups,
// skipping, invisible elements, paths, images, visual brushes and glyphs;
// and every MinBar page of the corpus.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/visitor/testing/walk_testing.h"
#include "tolvey/visitor/walk.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
using walk_testing::OpenPage;
using walk_testing::PagePackage;
using walk_testing::Recorder;

const fs::path kCorpus = fs::path(VARNEL_SOURCE_DIR) / ".." / "shared" / "corpus" / "xps";

std::string walkError(const Reader& r, const WalkOptions* o, int64_t index = 0, const SceneVisitor* v = nullptr) {
  platform::Error e = Walk(r, nullptr, index, v, o);
  return e ? e.Text() : "ok";
}

TEST(FallbackReason, Text) {
  struct Case {
    uint32_t bits;
    std::string want;
  } cases[] = {
      {0, "none"},
      {2 | 4, "visual-brush|visual-brush-tile"},
      {1 | 512, "opacity-mask|translucent-fill-stroke"},
      {1 | 4096, "opacity-mask|0x1000"},
      {4096, "0x1000"},
      {2047, "opacity-mask|visual-brush|visual-brush-tile|image-tile|image-viewbox|bitmap-font|missing-watermark-font|"
             "print-grayscale|print-negative|translucent-fill-stroke|glyph-outline"},
      {1024 | 0xf0000000u, "glyph-outline|0xf0000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(FallbackReason(c.bits)), c.want) << c.bits;
}

TEST(Walk, OptionsFailBeforeThePageIsRead) {
  // The page is not well-formed markup: only option errors can come first.
  PagePackage p;
  p.body = "<Path";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::function<void(WalkOptions&)> set;
    std::string want;
  } cases[] = {
      {[](WalkOptions& o) { o.MaxBrushDepth = -1; }, "invalid document: invalid max brush depth"},
      {[&](WalkOptions& o) { o.RenderFallbackDPI = nan; }, "invalid document: invalid render fallback DPI"},
      {[](WalkOptions& o) { o.RenderFallbackDPI = -1; }, "invalid document: invalid render fallback DPI"},
      {[&](WalkOptions& o) { o.RenderFallbackDPI = inf; }, "invalid document: invalid render fallback DPI"},
      {[&](WalkOptions& o) { o.Transform = Matrix{1, 0, 0, nan, 0, 0}; }, "invalid document: invalid walk transform"},
      {[](WalkOptions& o) { o.Limits.MaxXMLDepth = -3; }, "invalid document: limits must be positive"},
      // The first failure in the order of the fields wins.
      {[&](WalkOptions& o) {
         o.MaxBrushDepth = -1;
         o.RenderFallbackDPI = nan;
       },
       "invalid document: invalid max brush depth"},
  };
  for (const Case& c : cases) {
    WalkOptions o;
    c.set(o);
    EXPECT_EQ(walkError(**r, &o), c.want);
  }
  EXPECT_EQ(walkError(**r, nullptr, 1), "invalid document: page index out of range: 1");
  EXPECT_EQ(walkError(**r, nullptr, -1), "invalid document: page index out of range: -1");
}

TEST(Walk, StateThroughCanvasesAndClips) {
  PagePackage p;
  p.body =
      "<Canvas RenderTransform=\"2,0,0,2,10,0\" Opacity=\"0.5\" Clip=\"M 0,0 L 10,0 10,10 Z\" Name=\"outer\""
      " xml:lang=\"de-DE\" FixedPage.NavigateUri=\"http://example.com/\">"
      "<Path Data=\"M 1,1 L 5,1 5,5 Z\" Fill=\"#FF0000\" Opacity=\"0.5\" RenderTransform=\"1,0,0,1,0,3\"/>"
      "</Canvas>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  Recorder rec;
  SceneVisitor v = rec.Visitor();
  WalkOptions o;
  o.RenderFallbackDPI = 150;
  ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
  ASSERT_EQ(rec.lines, (std::vector<std::string>{"enter canvas raster=0 reasons=none",
                                                 "path fill=SolidColor stroke=- raster=0 reasons=none",
                                                 "leave canvas"}));
  const WalkState& g = rec.groups[0].State;
  EXPECT_EQ(g.Matrix, (Matrix{2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(g.Clip.size(), 2u);  // the page, then the Canvas's own clip under its transform
  EXPECT_EQ(g.Clip[1].Matrix, (Matrix{2, 0, 0, 2, 10, 0}));
  EXPECT_EQ(g.Name, "outer");
  EXPECT_EQ(g.Opacity, 0.5);
  EXPECT_EQ(g.Index, 0);
  EXPECT_EQ(g.DocumentIndex, 0);
  EXPECT_EQ(g.PageIndex, 0);
  EXPECT_EQ(g.PlacementIndex, -1);
  EXPECT_EQ(rec.groups[0].LocalOpacity, 0.5);
  EXPECT_EQ(rec.groups[0].FallbackDPI, 150);
  const WalkState& s = rec.paths[0].State;
  EXPECT_EQ(s.Matrix, (Matrix{2, 0, 0, 2, 10, 6}));  // the Path's transform first
  EXPECT_EQ(s.Opacity, 0.25);
  EXPECT_EQ(s.Name, "");  // names are not inherited
  EXPECT_EQ(s.Language, "de-DE");
  EXPECT_EQ(s.NavigateURI, "http://example.com/");
  EXPECT_EQ(s.Clip.size(), 2u);
  EXPECT_EQ(s.PageWidth, 100);
  EXPECT_EQ(rec.paths[0].LocalOpacity, 0.5);
  EXPECT_EQ(rec.paths[0].FallbackDPI, 150);
}

TEST(Walk, SkippedAndInvisibleElements) {
  PagePackage p;
  p.body =
      "<Canvas Name=\"first\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>"
      "<Canvas Name=\"second\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>"
      "<Canvas RenderTransform=\"0,0,0,0,0,0\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>"
      "<Canvas Opacity=\"0\" Name=\"hidden\"><Path Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/>"
      "<Path Name=\"tagged\" Data=\"M 0,0 L 1,1\" Stroke=\"#000000\"/></Canvas>";
  auto r = OpenPage(p);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  {
    // Skipping the first group (the error wrapped) leaves the second alone.
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    auto enter = v.EnterGroup;
    v.EnterGroup = [&](const platform::Context& ctx, const WalkGroupEvent& e) {
      VARNEL_RETURN_IF_ERROR(enter(ctx, e));
      if (e.State.Name == "first") return platform::Errorf("consumer: %w", ErrSkipGroup());
      return platform::Error();
    };
    ASSERT_EQ(Walk(**r, nullptr, 0, &v, nullptr).Text(), "");
    EXPECT_EQ(rec.lines, (std::vector<std::string>{"enter canvas raster=0 reasons=none",
                                                   "enter canvas raster=0 reasons=none",
                                                   "path fill=- stroke=SolidColor raster=0 reasons=none",
                                                   "leave canvas"}));
  }
  {
    // Invisible content with metadata is reported only when asked for; the
    // untagged Path under the zero-opacity Canvas stays out.
    Recorder rec;
    SceneVisitor v = rec.Visitor();
    WalkOptions o;
    o.IncludeInvisible = true;
    ASSERT_EQ(Walk(**r, nullptr, 0, &v, &o).Text(), "");
    ASSERT_EQ(rec.groups.size(), 3u);
    EXPECT_EQ(rec.groups[2].State.Name, "hidden");
    EXPECT_EQ(rec.groups[2].State.Opacity, 0);
    ASSERT_EQ(rec.paths.size(), 3u);
    EXPECT_EQ(rec.paths[2].State.Name, "tagged");
  }
  {
    // ErrSkipGroup from any other callback ends the walk.
    SceneVisitor v;
    v.Path = [](const platform::Context&, const WalkPathEvent&) { return ErrSkipGroup(); };
    platform::Error e = Walk(**r, nullptr, 0, &v, nullptr);
    EXPECT_TRUE(e.SameAs(ErrSkipGroup()));
  }
  {
    // Without a visitor, or with only diagnostics, the walk succeeds quietly.
    EXPECT_EQ(walkError(**r, nullptr), "ok");
    SceneVisitor v;
    int diagnostics = 0;
    v.Diagnostic = [&](const Diagnostic&) { ++diagnostics; };
    EXPECT_EQ(walkError(**r, nullptr, 0, &v), "ok");
    EXPECT_EQ(diagnostics, 0);
  }
}

TEST(Walk, EveryMinBarPage) {
  int walked = 0;
  for (const char* dir : {"SampleXPS/QualityLogicMinBar", "SampleOpenXPS/QualityLogicMinBar_oxps"}) {
    const fs::path folder = kCorpus / dir;
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      auto r = walk_testing::OpenFile(entry.path().string());
      ASSERT_TRUE(r.ok()) << entry.path() << ": " << r.error().Text();
      WalkOptions o;
      o.ExpandVisualBrush = true;
      o.IncludeInvisible = true;
      for (int64_t i = 0; i < (*r)->PageCount(); ++i) {
        Recorder rec;
        SceneVisitor v = rec.Visitor();
        platform::Error e = Walk(**r, nullptr, i, &v, &o);
        EXPECT_FALSE(e) << entry.path() << " page " << i << ": " << e.Text();
        EXPECT_FALSE(rec.lines.empty()) << entry.path() << " page " << i;
        ++walked;
      }
    }
  }
  if (walked == 0) GTEST_SKIP() << "MinBar corpus not present";
}

}  // namespace
}  // namespace tolvey
