// Tile patterns and gradient stop resolution on brushes built in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tolvey/brush/resolve/gradient.h"
#include "tolvey/brush/resolve/pattern.h"

namespace tolvey {
namespace {

std::shared_ptr<Brush> tileBrush(TileMode mode, BrushKind kind = BrushKind::kImage) {
  auto b = NewBrush(kind);
  b->Viewbox = Rect{0, 0, 200, 100};
  b->Viewport = Rect{10, 20, 50, 25};
  b->TileMode = mode;
  return b;
}

TEST(BrushTilePattern, Layouts) {
  auto p = ResolveBrushTilePattern(tileBrush(TileMode::kTile).get(), Matrix::Identity());
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(p->TileWidth, 50);
  EXPECT_EQ(p->TileHeight, 25);
  EXPECT_EQ(p->StepX, 50);
  EXPECT_EQ(p->StepY, 25);
  EXPECT_EQ(p->Cells, (std::vector<Matrix>{Matrix::Identity()}));
  EXPECT_EQ(p->PatternToPage, (Matrix{1, 0, 0, 1, 10, 20}));
  EXPECT_EQ(p->ViewboxToTile, (Matrix{0.25, 0, 0, 0.25, 0, 0}));
  EXPECT_EQ(p->TileMode, TileMode::kTile);

  auto xy = ResolveBrushTilePattern(tileBrush(TileMode::kFlipXY, BrushKind::kVisual).get(), Matrix::Identity());
  ASSERT_TRUE(xy.ok());
  EXPECT_EQ(xy->StepX, 100);
  EXPECT_EQ(xy->StepY, 50);
  EXPECT_EQ(xy->Cells, (std::vector<Matrix>{Matrix::Identity(), Matrix{-1, 0, 0, 1, 100, 0},
                                            Matrix{1, 0, 0, -1, 0, 50}, Matrix{-1, 0, 0, -1, 100, 50}}));
  auto y = ResolveBrushTilePattern(tileBrush(TileMode::kFlipY).get(), Matrix::Identity());
  ASSERT_TRUE(y.ok());
  EXPECT_EQ(y->StepX, 50);
  EXPECT_EQ(y->StepY, 50);
  EXPECT_EQ(y->Cells.size(), 2u);
  // None is laid out like Tile; six zeros are the identity.
  auto none = ResolveBrushTilePattern(tileBrush(TileMode::kNone).get(), Matrix{});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Cells, p->Cells);
  EXPECT_EQ(none->PatternToPage, p->PatternToPage);

  // The brush transform comes first, then the state.
  auto scaled = tileBrush(TileMode::kTile);
  scaled->Transform = Matrix{2, 0, 0, 2, 0, 0};
  auto t = ResolveBrushTilePattern(scaled.get(), Matrix{1, 0, 0, 1, 5, 0});
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->PatternToPage.E, 25);
  EXPECT_EQ(t->PatternToPage.F, 40);
}

TEST(BrushTilePattern, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto solid = NewBrush(BrushKind::kSolidColor);
  auto gradient = NewBrush(BrushKind::kLinearGradient);
  auto badMode = tileBrush(TileMode(5));
  auto emptyViewbox = tileBrush(TileMode::kTile);
  emptyViewbox->Viewbox.Width = 0;
  auto overflowingViewport = tileBrush(TileMode::kTile);
  overflowingViewport->Viewport = Rect{1e308, 0, 1e308, 1};
  auto nanTransform = tileBrush(TileMode::kTile);
  nanTransform->Transform = Matrix{1, 0, 0, nan, 0, 0};
  auto wide = tileBrush(TileMode::kFlipX);
  wide->Viewbox = Rect{0, 0, 1, 1};
  wide->Viewport = Rect{0, 0, 1e308, 1};
  auto huge = tileBrush(TileMode::kTile);
  huge->Transform = Matrix{1e300, 0, 0, 1e300, 0, 0};
  auto plain = tileBrush(TileMode::kTile);
  auto atOrigin = tileBrush(TileMode::kFlipXY);
  atOrigin->Viewport = Rect{0, 0, 50, 25};
  auto tinyViewbox = tileBrush(TileMode::kTile);
  tinyViewbox->Viewbox = Rect{0, 0, 1e-320, 1};
  struct Case {
    const Brush* brush;
    Matrix state;
    std::string want;
  } cases[] = {
      {nullptr, Matrix::Identity(), "invalid document: tile pattern requires image or visual brush"},
      {solid.get(), Matrix::Identity(), "invalid document: tile pattern requires image or visual brush"},
      {gradient.get(), Matrix::Identity(), "invalid document: tile pattern requires image or visual brush"},
      {badMode.get(), Matrix::Identity(), "invalid document: tile pattern requires image or visual brush"},
      {plain.get(), Matrix{nan, 0, 0, 1, 0, 0},
       "invalid document: non-finite tile pattern state matrix"},
      {emptyViewbox.get(), Matrix::Identity(), "invalid document: invalid brush viewbox or viewport"},
      {overflowingViewport.get(), Matrix::Identity(), "invalid document: invalid brush viewbox or viewport"},
      {nanTransform.get(), Matrix::Identity(), "invalid document: non-finite brush transform"},
      {wide.get(), Matrix::Identity(), "resource limit exceeded: brush super tile period overflow"},
      {huge.get(), Matrix{1e300, 0, 0, 1e300, 0, 0}, "resource limit exceeded: brush pattern transform overflow"},
      {tinyViewbox.get(), Matrix::Identity(), "resource limit exceeded: brush viewbox mapping overflow"},
      {atOrigin.get(), Matrix{1e307, 0, 0, 1, 0, 0},
       "resource limit exceeded: brush pattern tile corner overflow"},
  };
  for (const Case& c : cases) {
    auto r = ResolveBrushTilePattern(c.brush, c.state);
    EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), c.want);
  }
}

// ---- gradients ----

std::shared_ptr<Brush> gradient(std::vector<std::pair<double, std::string>> stops, bool scRGB = false) {
  auto b = NewBrush(BrushKind::kLinearGradient);
  b->ColorInterpolationMode =
      scRGB ? ColorInterpolationMode::kScRgbLinearInterpolation : ColorInterpolationMode::kSRgbLinearInterpolation;
  b->StartPoint = Point{0, 0};
  b->EndPoint = Point{100, 0};
  for (auto& [offset, color] : stops) {
    auto c = ParseColor(color);
    EXPECT_TRUE(c.ok()) << color;
    b->Stops.push_back(GradientStop{offset, *c});
  }
  return b;
}

platform::Result<ResolvedGradient> resolve(const Brush* b, const GradientResolveOptions* o = nullptr,
                                           WalkState s = WalkState{}) {
  s.Matrix = Matrix::Identity();
  return ResolveGradientStops(nullptr, nullptr, b, "/page.fpage", s, o);
}

// "offset:R,G,B" of each stop, from its 8-bit sRGB colour.
std::string stops(const ResolvedGradient& g) {
  std::string out;
  for (const auto& s : g.Stops)
    out += (out.empty() ? "" : " ") + std::to_string(s.Offset).substr(0, 5) + ":" + std::to_string(s.Color.SRGB.R) +
           "," + std::to_string(s.Color.SRGB.G) + "," + std::to_string(s.Color.SRGB.B);
  return out;
}

TEST(GradientStops, Normalisation) {
  struct Case {
    std::vector<std::pair<double, std::string>> stops;
    std::string want;
  } cases[] = {
      {{{0.3, "#FF0000"}, {0.7, "#0000FF"}}, "0.000:255,0,0 0.300:255,0,0 0.700:0,0,255 1.000:0,0,255"},
      // Halfway between red and blue in encoded values at the clipped end.
      {{{-1, "#FF0000"}, {1, "#0000FF"}}, "0.000:128,0,128 1.000:0,0,255"},
      // Three stops on one offset keep the first and the last.
      {{{0.5, "#FF0000"}, {0.5, "#00FF00"}, {0.5, "#0000FF"}},
       "0.000:255,0,0 0.500:255,0,0 0.500:0,0,255 1.000:0,0,255"},
      {{{1.5, "#FF0000"}, {2, "#0000FF"}}, "0.000:255,0,0 1.000:255,0,0"},
      {{{-2, "#FF0000"}, {-1, "#0000FF"}}, "0.000:0,0,255 1.000:0,0,255"},
      // Unsorted input, stops beyond 1 cut at the exact boundary.
      {{{1, "#0000FF"}, {0, "#FF0000"}, {1, "#00FF00"}, {3, "#FFFFFF"}},
       "0.000:255,0,0 1.000:0,0,255 1.000:0,255,0"},
  };
  for (const Case& c : cases) {
    auto g = resolve(gradient(c.stops).get());
    ASSERT_TRUE(g.ok()) << g.error().Text();
    EXPECT_EQ(stops(*g), c.want);
  }
}

TEST(GradientStops, ScRGBResampling) {
  auto b = gradient({{0, "sc#1,0,0,0"}, {1, "sc#1,1,1,1"}}, true);
  auto offsets = [&](GradientResolveOptions o) {
    auto g = resolve(b.get(), &o);
    EXPECT_TRUE(g.ok());
    std::vector<double> out;
    for (const auto& s : g->Stops) out.push_back(s.Offset);
    return out;
  };
  EXPECT_EQ(offsets({.ResampleScRGB = true}),
            (std::vector<double>{0, 1. / 256, 2. / 256, 3. / 256, 1. / 64, 3. / 128, 1. / 32, 3. / 64, 1. / 16,
                                 3. / 32, 1. / 8, 5. / 32, 3. / 16, 1. / 4, 5. / 16, 3. / 8, 1. / 2, 5. / 8, 3. / 4,
                                 7. / 8, 1}));
  EXPECT_EQ(offsets({.ResampleScRGB = true, .MaxStops = 3}), (std::vector<double>{0, 0.5, 1}));
  EXPECT_EQ(offsets({.ResampleScRGB = true, .MaxStops = 4}), (std::vector<double>{0, 0.25, 0.5, 1}));
  EXPECT_EQ(offsets({.ResampleScRGB = true, .MaxStops = 5}), (std::vector<double>{0, 0.125, 0.25, 0.5, 1}));
  EXPECT_EQ(offsets({.ResampleScRGB = true, .MaxStops = 2}), (std::vector<double>{0, 1}));
  // A bound above zero switches resampling on by itself.
  EXPECT_EQ(offsets({.MaxColorError = 0.002}).size(), 21u);
  // The inserted midpoint is the linear midpoint, as an scRGB colour.
  GradientResolveOptions three{.ResampleScRGB = true, .MaxStops = 3};
  auto g = resolve(b.get(), &three);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->Stops[1].Color.Linear[0], 0.5);
  EXPECT_EQ(g->Stops[1].Color.ColorSpace, "scRGB");
  // sRGB gradients are never resampled.
  auto srgb = gradient({{0, "#000000"}, {1, "#FFFFFF"}});
  GradientResolveOptions on{.ResampleScRGB = true, .MaxColorError = 0.0001};
  auto s = resolve(srgb.get(), &on);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Stops.size(), 2u);
}

TEST(GradientStops, ConstantAverages) {
  auto average = [](std::vector<std::pair<double, std::string>> st, bool scRGB) {
    auto b = gradient(st, scRGB);
    b->EndPoint = b->StartPoint;
    auto g = resolve(b.get());
    EXPECT_TRUE(g.ok());
    EXPECT_TRUE(g->Constant);
    return g->ConstantColor;
  };
  ResolvedColor c = average({{0, "sc#1,1,0,0"}, {1, "sc#1,0,0,1"}}, true);
  EXPECT_EQ(c.Components, (std::vector<double>{0.5, 0, 0.5}));
  EXPECT_EQ(c.Alpha, 1);
  c = average({{0, "sc#1,1,0,0"}, {1, "sc#0,0,0,1"}}, true);
  EXPECT_EQ(c.Components, (std::vector<double>{2.0 / 3, 0, 1.0 / 3}));
  EXPECT_EQ(c.Alpha, 0.5);
  c = average({{0, "sc#0,1,0,0"}, {1, "sc#0,0,0,1"}}, true);
  EXPECT_EQ(c.Components, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(c.Alpha, 0);
  c = average({{0, "#FF0000"}, {1, "#0000FF"}}, false);
  EXPECT_EQ(c.SRGB, (SRGB8{128, 0, 128, 255}));
  // Opaque to transparent: the opaque end weighs twice, rounded once.
  auto avg = gradientAverage({0, 1}, {{1, 0, 0, 1}, {0, 0, 0, 0}});
  EXPECT_EQ(avg[0], 2.0 / 3);
  EXPECT_EQ(avg[3], 0.5);
}

TEST(GradientStops, GeometryAndState) {
  // A zero state matrix is the identity; the brush transform comes first.
  auto b = gradient({{0, "#FF0000"}, {1, "#0000FF"}});
  b->Transform = Matrix{2, 0, 0, 2, 0, 0};
  WalkState s;
  s.Matrix = Matrix{};
  auto g = ResolveGradientStops(nullptr, nullptr, b.get(), "", s, nullptr);
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->EndPoint, (Point{200, 0}));
  EXPECT_EQ(g->ShadingToPage, Matrix::Identity());

  auto radial = NewBrush(BrushKind::kRadialGradient);
  radial->Stops = b->Stops;
  radial->Center = Point{10, 10};
  radial->RadiusX = 2;
  radial->RadiusY = 1;
  radial->GradientOrigin = Point{14, 10};
  auto r = resolve(radial.get());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Focus, (Point{2, 0}));
  EXPECT_TRUE(r->FocusOutsideEllipse);
  EXPECT_EQ(r->ShadingToPage, (Matrix{2, 0, 0, 1, 10, 10}));
  EXPECT_EQ(r->Radius, 1);
  radial->GradientOrigin = Point{12, 10};
  r = resolve(radial.get());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Focus, (Point{1, 0}));
  EXPECT_FALSE(r->FocusOutsideEllipse);  // on the ellipse counts as inside

  radial->RadiusX = 0;
  radial->GradientOrigin = Point{11, 10};
  r = resolve(radial.get());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->Degenerate);
  EXPECT_EQ(r->Radius, 0);
  EXPECT_EQ(r->Center, (Point{10, 10}));
  EXPECT_EQ(r->ShadingToPage, Matrix::Identity());
  EXPECT_TRUE(r->FocusOutsideEllipse);
  EXPECT_FALSE(r->Constant);
}

TEST(GradientStops, Refusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto good = gradient({{0, "#FF0000"}, {1, "#0000FF"}});
  auto one = gradient({{0, "#FF0000"}});
  auto spread = gradient({{0, "#FF0000"}, {1, "#0000FF"}});
  spread->SpreadMethod = SpreadMethod(3);
  auto context = gradient({{0, "#FF0000"}, {1, "ContextColor /profile.icc 1,0.5,0.5,0.5"}});
  auto nanOffset = gradient({{0, "#FF0000"}, {nan, "#0000FF"}});
  auto solid = NewBrush(BrushKind::kSolidColor);
  WalkState printBits;
  printBits.PrintColor.DeviceBitsPerPixel = 8;
  struct Case {
    const Brush* brush;
    GradientResolveOptions options;
    WalkState state;
    std::string want;
  } cases[] = {
      {nullptr, {}, {}, "invalid document: expected gradient brush"},
      {solid.get(), {}, {}, "invalid document: expected gradient brush"},
      {one.get(), {}, {}, "invalid document: invalid gradient attributes or stops"},
      {spread.get(), {}, {}, "invalid document: invalid gradient attributes or stops"},
      {good.get(), {.Intent = RenderingIntent(5)}, {}, "invalid document: invalid gradient resolve options"},
      {good.get(), {.MaxColorError = -0.1}, {}, "invalid document: invalid gradient resolve options"},
      {good.get(), {.MaxColorError = nan}, {}, "invalid document: invalid gradient resolve options"},
      {good.get(), {.MaxStops = -1}, {}, "invalid document: invalid gradient resolve options"},
      // The print colour is checked before the options.
      {good.get(), {.MaxStops = -1}, printBits, "invalid document: unspecified print output color has bit depth"},
      {nanOffset.get(), {}, {}, "invalid document: non-finite gradient stop offset"},
      {context.get(), {}, {}, "gradient stop 1: invalid document: context color requires Reader or ColorResolver"},
  };
  for (const Case& c : cases) {
    auto r = resolve(c.brush, &c.options, c.state);
    EXPECT_EQ(r.ok() ? "ok" : r.error().Text(), c.want);
  }
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel(platform::Error());
  auto r = ResolveGradientStops(&ctx, nullptr, good.get(), "", WalkState{}, nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::Is(r.error(), platform::Canceled()));
}

}  // namespace
}  // namespace tolvey
