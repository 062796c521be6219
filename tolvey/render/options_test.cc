// Render options to settings: defaults, the error table, limits, the
// page-to-pixel matrix and the page rectangle of a pixel rectangle.
#include "tolvey/render/options.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/fill.h"

namespace tolvey {
namespace {

TEST(RenderOptions, Defaults) {
  auto s = settings(nullptr, nullptr);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  const sceneRenderOptions& o = s->first;
  EXPECT_EQ(o.samples, 8);
  EXPECT_EQ(o.tolerance, 0.025);
  EXPECT_EQ(o.pixels, int64_t{1} << 26);
  EXPECT_EQ(o.edges, int64_t{1} << 20);
  EXPECT_EQ(o.work, uint64_t{1} << 30);
  EXPECT_EQ(o.imagePixels, uint64_t{1} << 24);
  EXPECT_EQ(o.fontBytes, int64_t{64} << 20);
  EXPECT_EQ(o.background, (renderColor{1, 1, 1, 1}));  // opaque white
  EXPECT_EQ(s->second, (Matrix{1, 0, 0, 1, 0, 0}));
}

TEST(RenderOptions, ErrorTable) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    RenderOptions o;
    const char* want;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto edit, const char* want) {
    RenderOptions o;
    edit(o);
    cases.push_back({name, o, want});
  };
  add("samples 3", [](RenderOptions& o) { o.Samples = 3; }, "invalid document: render resolution or sampling");
  add("samples -1", [](RenderOptions& o) { o.Samples = -1; }, "invalid document: render resolution or sampling");
  add("workers -1", [](RenderOptions& o) { o.Workers = -1; }, "invalid document: render resolution or sampling");
  add("NaN tolerance", [&](RenderOptions& o) { o.Tolerance = nan; }, "invalid document: render resolution or sampling");
  add("DPI -1", [](RenderOptions& o) { o.DPI = -1; }, "invalid document: render resolution or sampling");
  add("HDR peak inf", [](RenderOptions& o) { o.HDRPeakNits = INFINITY; },
      "invalid document: render resolution or sampling");
  add("ContextColor blending", [](RenderOptions& o) { o.ColorSpace = ColorSpace::kContextColor; },
      "invalid document: render blend color space");
  add("MaxEdges -5", [](RenderOptions& o) { o.Limits.MaxEdges = -5; },
      "invalid document: negative render resource limit");
  add("MaxFontBytes -1", [](RenderOptions& o) { o.Limits.MaxFontBytes = -1; },
      "invalid document: negative render byte limit");
  add("tiny DPI", [](RenderOptions& o) { o.DPI = 5e-324; }, "resource limit exceeded: render resolution precision");
  add("NaN transform", [&](RenderOptions& o) { o.Transform = Matrix{1, 0, 0, nan, 0, 0}; },
      "invalid document: render transform");
  add("huge transform", [](RenderOptions& o) { o.Transform = Matrix{1e308, 0, 0, 1, 0, 0}, o.DPI = 960; },
      "resource limit exceeded: render transform range");
  for (const auto& c : cases) EXPECT_EQ(errorOf(settings(nullptr, &c.o)).Text(), c.want) << c.name;
}

TEST(RenderOptions, MatricesAndPageRects) {
  RenderOptions o;
  o.DPI = 192;
  auto s = settings(nullptr, &o);
  ASSERT_TRUE(s.ok());
  // Without a transform: half a page unit per pixel.
  auto inv = Inverse(s->second);
  ASSERT_TRUE(inv.ok());
  const Matrix pixelToPage = strokePathCompose(*inv, Matrix{1, 0, 0, 1, 10, 6});
  EXPECT_EQ(pixelToPage, (Matrix{0.5, 0, 0, 0.5, 5, 3}));
  auto rect = renderBoundsToPageRect(10, 6, 30, 16, s->second, o);
  ASSERT_TRUE(rect.ok());
  EXPECT_EQ(*rect, (Rect{5, 3, 10, 5}));

  // The transform applies first, then the DPI scale.
  o.Transform = Matrix{2, 0, 0, 2, 10, 0};
  s = settings(nullptr, &o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->second, (Matrix{4, 0, 0, 4, 20, 0}));
  auto p = geometryFillPoint(s->second, 1, 1);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (Point{24, 4}));
  rect = renderBoundsToPageRect(20, 0, 24, 8, s->second, o);
  ASSERT_TRUE(rect.ok());
  EXPECT_EQ(*rect, (Rect{0, 0, 1, 2}));

  // Limits: positive replaces, zero keeps.
  o.Limits.MaxPixels = 100;
  o.Limits.MaxWork = 7;
  s = settings(nullptr, &o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->first.pixels, 100);
  EXPECT_EQ(s->first.work, 7u);
  EXPECT_EQ(s->first.elements, int64_t{1} << 20);

  // A background whose alpha converts to 0 leaves it transparent; linear
  // blending converts the background to linear light.
  o.Background = platform::image::Color::NRGBA(255, 0, 0, 0);
  s = settings(nullptr, &o);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->first.background, renderColor{});
  o.Background = platform::image::Color::NRGBA(128, 0, 0, 255);
  o.ColorSpace = ColorSpace::kSCRGB;
  s = settings(nullptr, &o);
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(s->first.background.r, std::pow((128 / 255.0 + 0.055) / 1.055, 2.4), 1e-12);
}

}  // namespace
}  // namespace tolvey
