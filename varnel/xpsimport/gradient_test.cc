// Gradient brushes to shadings, over gradients resolved by hand.
#include "varnel/xpsimport/gradient.h"

#include <gtest/gtest.h>

#include <cmath>

#include "varnel/xpsimport/import.h"

namespace varnel {
namespace {

using platform::Context;
using tolvey::ResolvedGradient;

tolvey::ResolvedGradientStop stop(double offset, uint8_t r, double alpha = 1) {
  tolvey::ResolvedGradientStop s;
  s.Offset = offset;
  s.Color.Space = tolvey::ColorSpace::kSRGB;
  s.Color.SRGB = {r, 0, 0, 255};
  s.Color.Alpha = alpha;
  return s;
}

struct fixture {
  xpsImporter imp;
  xpsColorSource src;
  tolvey::WalkState state;
  fixture() {
    imp.editor = NewEditor();
    state.Matrix = tolvey::Matrix::Identity();
  }
};

tolvey::Brush linear(double x0, double y0, double x1, double y1) {
  tolvey::Brush b;
  b.Kind = tolvey::BrushKind::kLinearGradient;
  b.StartPoint = {x0, y0};
  b.EndPoint = {x1, y1};
  return b;
}

TEST(XPSGradient, Linear) {
  fixture f;
  const Context ctx;
  ResolvedGradient g;
  g.Stops = {stop(0, 10), stop(1, 200, 0.5)};
  g.SpreadMethod = tolvey::SpreadMethod::kRepeat;
  const tolvey::Brush b = linear(96, 0, 192, 0);

  xpsPaint p = linearShading(f.imp, f.src, ctx, b, g, 1, 10, 5, f.state);
  ASSERT_TRUE(p.color && p.color->AxialShd);
  const AxialShd& a = *p.color->AxialShd;
  EXPECT_EQ(a.MapType, "Repeat");
  EXPECT_NEAR(a.MapUnit, 25.4, 1e-9) << "one repetition is the start-end distance";
  EXPECT_EQ(a.Extend, "3");
  EXPECT_EQ(a.StartPoint, "15.4 -5");
  EXPECT_EQ(a.EndPoint, "40.8 -5");
  ASSERT_EQ(a.Segment.size(), 2u);
  EXPECT_EQ(a.Segment[0].Color.Value, "10 0 0");
  EXPECT_FALSE(a.Segment[0].Color.Alpha.has_value());
  EXPECT_EQ(a.Segment[1].Color.Alpha, std::optional<int64_t>(128));

  // Under a brush transform scaling x by 2 the repetition doubles.
  tolvey::Brush scaled = b;
  scaled.Transform = tolvey::Matrix{2, 0, 0, 1, 0, 0};
  p = linearShading(f.imp, f.src, ctx, scaled, g, 1, 0, 0, f.state);
  ASSERT_TRUE(p.color && p.color->AxialShd);
  EXPECT_NEAR(p.color->AxialShd->MapUnit, 50.8, 1e-9);

  g.SpreadMethod = tolvey::SpreadMethod::kPad;
  p = linearShading(f.imp, f.src, ctx, b, g, 0.5, 0, 0, f.state);
  ASSERT_TRUE(p.color && p.color->AxialShd);
  EXPECT_EQ(p.color->AxialShd->MapType, "Direct");
  EXPECT_EQ(p.color->AxialShd->MapUnit, 0);
  EXPECT_EQ(p.color->AxialShd->Segment[0].Color.Alpha, std::optional<int64_t>(128)) << "opacity scales stop alpha";
  EXPECT_EQ(p.color->AxialShd->Segment[1].Color.Alpha, std::optional<int64_t>(64));

  // Coinciding ends and a single stop paint the last stop; no stops paint
  // nothing.
  p = linearShading(f.imp, f.src, ctx, linear(5, 5, 5, 5), g, 1, 0, 0, f.state);
  ASSERT_TRUE(p.color);
  EXPECT_FALSE(p.color->AxialShd);
  EXPECT_EQ(p.color->Value, "200 0 0");
  ResolvedGradient one;
  one.Stops = {stop(0.3, 7)};
  p = linearShading(f.imp, f.src, ctx, b, one, 1, 0, 0, f.state);
  ASSERT_TRUE(p.color);
  EXPECT_EQ(p.color->Value, "7 0 0");
  p = linearShading(f.imp, f.src, ctx, b, ResolvedGradient{}, 1, 0, 0, f.state);
  EXPECT_FALSE(p.color);
  EXPECT_FALSE(p.rasterFallback);

  // A matrix that flattens the page cannot be inverted.
  f.state.Matrix = tolvey::Matrix{1, 0, 0, 0, 0, 0};
  p = linearShading(f.imp, f.src, ctx, b, g, 1, 0, 0, f.state);
  EXPECT_TRUE(p.rasterFallback);
}

TEST(XPSGradient, Radial) {
  fixture f;
  const Context ctx;
  ResolvedGradient g;
  g.Kind = tolvey::BrushKind::kRadialGradient;
  g.Stops = {stop(0, 0), stop(1, 255)};
  g.Radius = 1;
  g.ShadingToPage = tolvey::Matrix{96, 0, 0, 96, 96, 96};

  xpsPaint p = radialShading(f.imp, f.src, ctx, g, 1, 0, 0);
  ASSERT_TRUE(p.color && p.color->RadialShd);
  const RadialShd& r = *p.color->RadialShd;
  EXPECT_EQ(r.Eccentricity, 0);
  EXPECT_EQ(r.Angle, 0);
  EXPECT_NEAR(r.EndRadius, 25.4, 1e-9);
  EXPECT_EQ(r.StartRadius, 0);
  EXPECT_EQ(r.StartPoint, "25.4 25.4");
  EXPECT_EQ(r.EndPoint, "25.4 25.4");
  EXPECT_EQ(r.MapType, "Direct");

  // An ellipse twice as wide as tall.
  g.ShadingToPage = tolvey::Matrix{192, 0, 0, 96, 0, 0};
  p = radialShading(f.imp, f.src, ctx, g, 1, 0, 0);
  ASSERT_TRUE(p.color && p.color->RadialShd);
  EXPECT_NEAR(p.color->RadialShd->Eccentricity, std::sqrt(0.75), 1e-9);
  EXPECT_NEAR(p.color->RadialShd->EndRadius, 50.8, 1e-9);

  // A focus outside the circle is pulled to 0.999 of the radius; a
  // repeating gradient repeats over the focus-centre distance.
  g.ShadingToPage = tolvey::Matrix{96, 0, 0, 96, 0, 0};
  g.Focus = {2, 0};
  g.SpreadMethod = tolvey::SpreadMethod::kReflect;
  p = radialShading(f.imp, f.src, ctx, g, 1, 0, 0);
  ASSERT_TRUE(p.color && p.color->RadialShd);
  EXPECT_EQ(p.color->RadialShd->StartPoint, "25.3746 0");
  EXPECT_EQ(p.color->RadialShd->MapType, "Reflect");
  EXPECT_NEAR(p.color->RadialShd->MapUnit, 25.4 * 0.999, 1e-9);

  // Squeezed to a line: raster.
  g.ShadingToPage = tolvey::Matrix{96, 0, 0, 1e-9, 0, 0};
  EXPECT_TRUE(radialShading(f.imp, f.src, ctx, g, 1, 0, 0).rasterFallback);
  g.ShadingToPage = tolvey::Matrix{96, 0, 0, 0.01, 0, 0};
  EXPECT_TRUE(radialShading(f.imp, f.src, ctx, g, 1, 0, 0).rasterFallback) << "eccentricity near 1";
  // Zero radius: the last stop.
  g.Radius = 0;
  p = radialShading(f.imp, f.src, ctx, g, 1, 0, 0);
  ASSERT_TRUE(p.color);
  EXPECT_EQ(p.color->Value, "255 0 0");
}

}  // namespace
}  // namespace varnel
