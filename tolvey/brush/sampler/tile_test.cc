#include "tolvey/brush/sampler/tile.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/brush/sampler/services.h"
#include "tolvey/render/renderer.h"

namespace tolvey {
namespace {

Color srgb(double r, double g, double b, double a = 1) {
  Color c;
  c.Space = ColorSpace::kSRGB;
  c.Alpha = a;
  c.Components = {r, g, b};
  return c;
}

// Records what would be rendered and returns a cleared image of that size.
struct recorder {
  int64_t w = -1, h = -1;
  Matrix m;
  std::vector<ElementRef> elements;
  brushTileRenderFunc fn() {
    return [this](const std::vector<ElementRef>& e, int64_t pw, int64_t ph, const Matrix& mm,
                  const sceneRenderOptions&) -> platform::Result<platform::image::NRGBA> {
      w = pw;
      h = ph;
      m = mm;
      elements = e;
      return platform::image::NRGBA(platform::image::Rect(0, 0, static_cast<int>(pw), static_cast<int>(ph)));
    };
  }
};

renderWalkState pageState() {
  renderWalkState s;
  s.PagePart = "/Documents/1/Pages/1.fpage";
  return s;
}

std::shared_ptr<Brush> imageBrush(Rect viewport) {
  auto b = NewBrush(BrushKind::kImage);
  b->ImageSource = "/i.png";
  b->Viewbox = {0, 0, 10, 10};
  b->Viewport = viewport;
  b->TileMode = TileMode::kFlipX;
  return b;
}

TEST(BrushTile, PixelSizesAndTileRectangle) {
  RenderOptions o;
  o.DPI = 192;
  struct Case {
    Rect viewport;
    std::optional<Matrix> transform;
    int64_t w, h;
  } cases[] = {
      {{10, 10, 50, 25}, std::nullopt, 100, 50},
      {{10, 10, 50, 25}, Matrix{3, 0, 0, 1, 0, 0}, 300, 50},
      {{10, 10, 0.3, 25}, std::nullopt, 1, 50},
  };
  for (const auto& c : cases) {
    auto b = imageBrush(c.viewport);
    b->Transform = c.transform;
    recorder rec;
    auto t = renderBrushTile(nullptr, b.get(), "", &o, pageState(), false, rec.fn());
    ASSERT_TRUE(t.ok()) << t.error().Text();
    EXPECT_EQ(rec.w, c.w);
    EXPECT_EQ(rec.h, c.h);
    EXPECT_EQ(t->tile.X, 10);
    EXPECT_EQ(t->tile.Width, c.viewport.Width);
    // The copy paints its Viewbox once into its Viewport, on the tile's part.
    const Path* p = asPath(rec.elements.at(0).get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Fill->TileMode, TileMode::kNone);
    EXPECT_FALSE(p->Fill->Transform);
    EXPECT_EQ(p->Fill->Part, "/Documents/1/Pages/1.fpage");
  }
  auto wide = imageBrush({0, 0, 1048577, 1});
  recorder rec;
  EXPECT_EQ(renderBrushTile(nullptr, wide.get(), "", nullptr, pageState(), false, rec.fn()).error().Text(),
            "resource limit exceeded: brush tile pixel dimensions");
}

TEST(BrushTile, EmptyTilesAndRefusals) {
  recorder rec;
  auto b = imageBrush({0, 0, 5, 5});
  b->Opacity = 0;
  auto empty = renderBrushTile(nullptr, b.get(), "", nullptr, pageState(), false, rec.fn());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->image.Rect.Empty());
  EXPECT_EQ(empty->tile.Width, 5);
  EXPECT_EQ(rec.w, -1);
  b->Opacity = 1;
  renderWalkState flat = pageState();
  flat.Matrix = Matrix{1, 0, 0, 0, 0, 0};
  EXPECT_TRUE(renderBrushTile(nullptr, b.get(), "", nullptr, flat, false, rec.fn())->image.Rect.Empty());
  b->Opacity = 1.5;
  EXPECT_EQ(renderBrushTile(nullptr, b.get(), "", nullptr, pageState(), false, rec.fn()).error().Text(),
            "invalid document: brush tile source");
  b->Opacity = 1;
  renderWalkState edge = pageState();
  edge.EdgeMode = "Unaliased";
  EXPECT_EQ(renderBrushTile(nullptr, b.get(), "", nullptr, edge, false, rec.fn()).error().Text(),
            "invalid document: brush tile edge mode");
  edge.EdgeMode = "Aliased";
  ASSERT_TRUE(renderBrushTile(nullptr, b.get(), "", nullptr, edge, false, rec.fn()).ok());
  const Canvas* aliased = asCanvas(rec.elements.at(0).get());
  ASSERT_NE(aliased, nullptr);
  EXPECT_EQ(aliased->EdgeMode, "Aliased");
  renderWalkState bad = pageState();
  bad.PagePart = "no-slash";
  EXPECT_FALSE(renderBrushTile(nullptr, b.get(), "", nullptr, bad, false, rec.fn()).ok());
  EXPECT_EQ(renderBrushTile(nullptr, b.get(), "", nullptr, pageState(), true, rec.fn()).error().Text(),
            "unsupported feature: print color preview of brush tiles");
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  cancel(platform::Error());
  EXPECT_TRUE(platform::Is(renderBrushTile(&ctx, b.get(), "", nullptr, pageState(), false, rec.fn()).error(),
                           platform::Canceled()));
}

TEST(BrushTile, ViewportsByKind) {
  auto solid = NewBrush(BrushKind::kSolidColor);
  solid->Color = srgb(0, 0.5, 1);
  auto r = brushTileViewport(*solid);
  EXPECT_EQ(r->Width, 1);
  auto lin = NewBrush(BrushKind::kLinearGradient);
  lin->EndPoint = {100, 0};
  lin->Stops = {{0, srgb(1, 0, 0)}, {1, srgb(0, 0, 1)}};
  auto l = brushTileViewport(*lin);
  EXPECT_EQ(*l, (Rect{0, 0, 100, 1}));
  auto rad = NewBrush(BrushKind::kRadialGradient);
  rad->Center = rad->GradientOrigin = {50, 50};
  rad->RadiusX = 10;
  rad->RadiusY = 20;
  rad->Stops = lin->Stops;
  EXPECT_EQ(*brushTileViewport(*rad), (Rect{40, 30, 20, 40}));
  rad->GradientOrigin = {100, 50};
  rad->RadiusY = 10;
  EXPECT_EQ(*brushTileViewport(*rad), (Rect{40, 40, 60, 20}));

  lin->Stops[1].Offset = NAN;
  EXPECT_EQ(brushTileViewport(*lin).error().Text(), "invalid document: gradient stop 1 offset");
  lin->Stops[1] = {1, srgb(1.2, 0, 0)};
  EXPECT_EQ(brushTileViewport(*lin).error().Text(), "gradient stop 1: invalid document: sRGB component outside unit range");
  Color ctx;
  ctx.Space = ColorSpace::kContextColor;
  ctx.Alpha = 1;
  ctx.ProfileURI = " \t";
  ctx.Components = {0.5};
  EXPECT_EQ(validateBrushTileColor(ctx).Text(), "invalid document: invalid ContextColor profile or components");
  ctx.ProfileURI = "/p.icc";
  ctx.Components.assign(16, 0.5);
  EXPECT_EQ(validateBrushTileColor(ctx).Text(), "invalid document: invalid ContextColor profile or components");
  Color sc = srgb(-0.5, 0, 2);
  sc.Space = ColorSpace::kSCRGB;
  EXPECT_FALSE(validateBrushTileColor(sc));

  auto img = NewBrush(BrushKind::kImage);
  EXPECT_EQ(brushTileViewport(*img).error().Text(), "invalid document: image brush tile source");
  auto vis = NewBrush(BrushKind::kVisual);
  EXPECT_EQ(brushTileViewport(*vis).error().Text(), "invalid document: visual brush tile source");
  EXPECT_EQ(brushTileViewport(*NewBrush(BrushKind::kUnknown)).error().Text(),
            "unsupported feature: unsupported brush tile kind 0");
}

// A solid brush with a zero viewport: one pixel of its colour.
TEST(BrushTile, RendersASolidUnitSquare) {
  auto b = NewBrush(BrushKind::kSolidColor);
  b->Color = srgb(1, 0.5, 0);
  const sceneBrushServices services = newSceneBrushServices(nullptr, nullptr);
  brushTileRenderFunc render = [&](const std::vector<ElementRef>& e, int64_t w, int64_t h, const Matrix& m,
                                   const sceneRenderOptions& s) { return renderScene(e, 0, 0, w, h, m, s, services); };
  auto t = renderBrushTile(nullptr, b.get(), "/x.fpage", nullptr, pageState(), false, render);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  ASSERT_EQ(t->image.Rect.Dx(), 1);
  ASSERT_EQ(t->image.Rect.Dy(), 1);
  EXPECT_EQ(t->image.Pix, (std::vector<uint8_t>{255, 128, 0, 255}));
}

}  // namespace
}  // namespace tolvey
