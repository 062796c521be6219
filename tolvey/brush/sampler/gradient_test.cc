#include "tolvey/brush/sampler/gradient.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "internal/platform/errors.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/image/testing/image_testing.h"

namespace tolvey {
namespace {

Color srgb(double r, double g, double b, double a = 1) {
  Color c;
  c.Space = ColorSpace::kSRGB;
  c.Alpha = a;
  c.Components = {r, g, b};
  return c;
}

// Red at 0, blue at 1: the sRGB channel 0 is 1 − t, channel 2 is t.
std::shared_ptr<Brush> linear(SpreadMethod spread, Point s = {0, 0}, Point e = {100, 0}) {
  auto b = NewBrush(BrushKind::kLinearGradient);
  b->SpreadMethod = spread;
  b->StartPoint = s;
  b->EndPoint = e;
  b->Stops = {{0, srgb(1, 0, 0)}, {1, srgb(0, 0, 1)}};
  return b;
}

std::shared_ptr<Brush> radial(SpreadMethod spread, Point origin, Point center, double rx, double ry) {
  auto b = NewBrush(BrushKind::kRadialGradient);
  b->SpreadMethod = spread;
  b->GradientOrigin = origin;
  b->Center = center;
  b->RadiusX = rx;
  b->RadiusY = ry;
  b->Stops = {{0, srgb(1, 0, 0)}, {1, srgb(0, 0, 1)}};
  return b;
}

// The parameter t of a red-to-blue sample (its blue channel).
double paramAt(const gradientSampler& s, double x, double y) {
  auto v = s.sampleValues(x, y);
  EXPECT_TRUE(v.ok()) << v.error().Text();
  return v.ok() ? (*v)[2] : NAN;
}

TEST(GradientSampler, LinearParameterAndSpreadTable) {
  struct Case {
    SpreadMethod spread;
    double x, want;
  } cases[] = {
      {SpreadMethod::kPad, 25, 0.25},     {SpreadMethod::kPad, -10, 0},       {SpreadMethod::kRepeat, -10, 0.9},
      {SpreadMethod::kReflect, -10, 0.1}, {SpreadMethod::kPad, 250, 1},       {SpreadMethod::kRepeat, 250, 0.5},
      {SpreadMethod::kReflect, 250, 0.5}, {SpreadMethod::kReflect, 300, 1},  {SpreadMethod::kRepeat, 100, 0},
  };
  for (const auto& c : cases) {
    auto s = newGradientSampler(linear(c.spread).get(), Matrix::Identity());
    ASSERT_TRUE(s.ok());
    EXPECT_NEAR(paramAt(**s, c.x, c.x == 25 ? 7 : 0), c.want, 1e-12) << int(c.spread) << " x=" << c.x;
  }
  auto s = newGradientSampler(linear(SpreadMethod::kPad).get(), Matrix::Identity());
  ASSERT_TRUE((*s)->unitStops);
  auto v0 = (*s)->sampleValues(0, 0);
  EXPECT_EQ((*v0)[0], 1.0);
  EXPECT_EQ((*v0)[2], 0.0);
}

TEST(GradientSampler, SpreadFolding) {
  EXPECT_EQ(gradientSpread(SpreadMethod::kReflect, 1.5), 0.5);
  EXPECT_EQ(gradientSpread(SpreadMethod::kReflect, -0.5), 0.5);
  EXPECT_EQ(gradientSpread(SpreadMethod::kReflect, 2), 0);
  EXPECT_EQ(gradientSpread(SpreadMethod::kReflect, 3), 1);
  EXPECT_EQ(gradientSpread(SpreadMethod::kRepeat, 1), 0);
  EXPECT_EQ(gradientSpread(SpreadMethod::kRepeat, -0.25), 0.75);
}

TEST(GradientSampler, RadialParameters) {
  // Concentric: t = |p| / 10.
  auto c = newGradientSampler(radial(SpreadMethod::kPad, {0, 0}, {0, 0}, 10, 10).get(), Matrix::Identity());
  ASSERT_TRUE(c.ok());
  EXPECT_NEAR(paramAt(**c, 5, 0), 0.5, 1e-15);
  EXPECT_EQ(paramAt(**c, 20, 0), 1);  // Pad beyond the ellipse: last stop
  auto cr = newGradientSampler(radial(SpreadMethod::kRepeat, {0, 0}, {0, 0}, 10, 10).get(), Matrix::Identity());
  EXPECT_EQ(paramAt(**cr, 20, 0), 0);  // 2 folds to 0

  // Origin outside the ellipse: t = 1/3 at (10, 0), undefined at (30, 0).
  for (SpreadMethod m : {SpreadMethod::kPad, SpreadMethod::kRepeat, SpreadMethod::kReflect}) {
    auto s = newGradientSampler(radial(m, {20, 0}, {0, 0}, 10, 10).get(), Matrix::Identity());
    ASSERT_TRUE(s.ok());
    auto t = (*s)->radialParameter({10, 0});
    ASSERT_TRUE(t.ok() && t->defined);
    EXPECT_NEAR(t->t, 1.0 / 3, 1e-15);
    auto u = (*s)->radialParameter({30, 0});
    ASSERT_TRUE(u.ok());
    EXPECT_FALSE(u->defined);
    EXPECT_EQ(paramAt(**s, 30, 0), m == SpreadMethod::kReflect ? 0 : 1);
    auto o = (*s)->radialParameter({20, 0});
    EXPECT_TRUE(o->defined && o->t == 0);
  }

  // A collapsed x radius: only the segment x = 0 is reached.
  auto d = newGradientSampler(radial(SpreadMethod::kPad, {0, 0}, {0, 0}, 0, 10).get(), Matrix::Identity());
  ASSERT_TRUE(d.ok());
  auto t = (*d)->radialParameter({0, 5});
  ASSERT_TRUE(t.ok() && t->defined);
  EXPECT_EQ(t->t, 0.5);
  EXPECT_FALSE((*d)->radialParameter({1, 5})->defined);
}

TEST(GradientSampler, SingularDeviceMatrix) {
  const Matrix m{0, 0, 0, 0, 7, 9};
  auto l = newGradientSampler(linear(SpreadMethod::kPad).get(), m);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE((*l)->constant);
  auto avg = (*l)->sampleValues(123, -4);
  EXPECT_NEAR((*avg)[0], 0.5, 1e-15);
  EXPECT_NEAR((*avg)[2], 0.5, 1e-15);
  for (SpreadMethod sm : {SpreadMethod::kPad, SpreadMethod::kReflect}) {
    auto r = newGradientSampler(radial(sm, {0, 0}, {0, 0}, 10, 10).get(), m);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE((*r)->singular);
    auto on = (*r)->radialSingularParameter(7, 9);
    EXPECT_TRUE(on->defined && on->t == 0);
    EXPECT_EQ(paramAt(**r, 7, 9), 0);
    EXPECT_EQ(paramAt(**r, 8, 9), sm == SpreadMethod::kReflect ? 0 : 1);
  }
}

TEST(GradientSampler, StopBuckets) {
  auto b = linear(SpreadMethod::kPad);
  b->Stops.clear();
  for (int i = 0; i <= 4; ++i) b->Stops.push_back({i * 0.25, srgb(i / 4.0, 0, 0)});
  auto s = newGradientSampler(b.get(), Matrix::Identity());
  ASSERT_TRUE(s.ok() && (*s)->useBuckets);
  EXPECT_EQ((*s)->bucketLo[0], 0);
  EXPECT_EQ((*s)->bucketHi[0], 1);
  EXPECT_EQ((*s)->bucketLo[1], 1);
  EXPECT_EQ((*s)->bucketHi[1], 1);
  EXPECT_EQ((*s)->bucketLo[16], 1);
  EXPECT_EQ((*s)->bucketHi[16], 2);
  EXPECT_EQ((*s)->bucketLo[63], 4);
  EXPECT_EQ((*s)->bucketHi[63], 5);
  // Bucket lookups agree with the plain search everywhere.
  for (int i = 0; i <= 1000; ++i) {
    const double t = i / 1000.0;
    EXPECT_NEAR((*s)->at(t)[0], t, 1e-12) << t;
  }
  b->Stops.pop_back();
  b->Stops.back().Offset = 1;  // four stops after normalisation
  auto four = newGradientSampler(b.get(), Matrix::Identity());
  EXPECT_FALSE((*four)->useBuckets);
}

TEST(GradientSampler, ConstructionAndSampleErrors) {
  auto b = linear(SpreadMethod::kPad);
  b->Stops[0].Color.Space = ColorSpace::kContextColor;
  b->Stops[0].Color.ProfileURI = "/p.icc";
  auto r = newGradientSampler(b.get(), Matrix::Identity());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "gradient stop 0: unsupported feature: ICC color transform requires a color backend");

  auto solid = NewBrush(BrushKind::kSolidColor);
  EXPECT_EQ(newGradientSampler(solid.get(), Matrix::Identity()).error().Text(),
            "invalid document: expected gradient brush");
  auto s = newGradientSampler(linear(SpreadMethod::kPad).get(), Matrix::Identity());
  EXPECT_EQ((*s)->sampleValues(NAN, 0).error().Text(), "invalid document: invalid gradient sample");
  EXPECT_EQ(newGradientSampler(linear(SpreadMethod::kPad).get(), Matrix{NAN, 0, 0, 1, 0, 0}).error().Text(),
            "invalid document: non-finite gradient device transform");
}

TEST(GradientSampler, OpacityInSampleAndRenderColor) {
  auto b = linear(SpreadMethod::kPad);
  b->Opacity = 0.5;
  auto s = newGradientSampler(b.get(), Matrix::Identity());
  auto c = (*s)->sample(0, 0);
  EXPECT_EQ(c->Alpha, 0.5);
  EXPECT_EQ(c->Components[0], 1.0);
  auto rc = (*s)->sampleRenderColor(renderColorSpace::kSRGB, 0, 0);
  EXPECT_EQ(rc->r, 0.5);
  EXPECT_EQ(rc->a, 0.5);
}

TEST(GradientSampler, LinearExactFallbackAtHugeCoordinates) {
  // Differences overflow the double range; the exact projection still gives
  // the middle of the gradient.
  auto b = linear(SpreadMethod::kPad, {-1.5e308, 0}, {1.5e308, 0});
  auto t = gradientLinearParameter(0, 0, -1.5e308, 0, 1.5e308, 0);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, 0.5);
}

// The painters' memo gives every point the colour a direct sample gives:
// pad regions, parameters repeated along rows, both zeros and the folded
// spreads, with one memo carried across gradients and output spaces as a
// painter does (a new generation per paint).
TEST(GradientSampler, MemoMatchesDirectSamples) {
  auto three = linear(SpreadMethod::kPad, {10, 0}, {90, 0});
  three->Stops = {{0, srgb(1, 0, 0, 0.5)}, {0.5, srgb(0, 1, 0)}, {1, srgb(0, 0, 1, 0.25)}};
  auto sc = linear(SpreadMethod::kRepeat, {0, 0}, {0, 40});
  sc->Stops = {{0, srgb(1, 0, 0)}, {1, srgb(0, 0, 1)}};
  sc->Stops[1].Color.Space = ColorSpace::kSCRGB;
  sc->Stops[0].Color.Space = ColorSpace::kSCRGB;
  const std::shared_ptr<Brush> brushes[] = {
      three,
      linear(SpreadMethod::kReflect, {0, 0}, {30, 20}),
      sc,
      radial(SpreadMethod::kPad, {40, 40}, {50, 45}, 30, 20),
      radial(SpreadMethod::kReflect, {40, 40}, {40, 40}, 10, 10),
  };
  gradientColorMemo memo;
  for (const auto& b : brushes) {
    auto s = newGradientSampler(b.get(), Matrix{1, 0, 0, 1, -0.5, 0});
    ASSERT_TRUE(s.ok()) << s.error().Text();
    for (renderColorSpace space : {renderColorSpace::kSRGB, renderColorSpace::kLinear}) {
      memo.next();
      for (int y = 0; y < 100; y += 3) {
        for (int x = -20; x < 170; ++x) {
          const double px = x * 0.75, py = y * 0.5;
          auto want = (*s)->sampleRenderColor(space, px, py);
          auto got = (*s)->sampleRenderColorMemo(space, px, py, memo);
          ASSERT_TRUE(want.ok() && got.ok());
          ASSERT_EQ(*got, *want) << px << "," << py;
        }
      }
    }
  }
}

TEST(GradientStops, NormalisationClipsAndKeepsHardEdges) {
  using S = gradientSampleStop;
  auto off = [](const S& s) { return s.offset; };
  auto with = [](const S& s, double o) { return S{o, s.values}; };
  auto lerp = [](double o, double t, const S& l, const S& r) { return S{o, gradientBlend(t, l.values, r.values)}; };
  auto norm = [&](std::vector<S> in) { return normalizeGradientStops<S>(std::move(in), off, with, lerp); };
  auto a = norm({{0.7, {0, 0, 1, 1}}, {0.3, {1, 0, 0, 1}}});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].offset, 0);
  EXPECT_EQ(a[0].values[0], 1);
  EXPECT_EQ(a[3].offset, 1);
  EXPECT_EQ(a[3].values[2], 1);
  auto b = norm({{0.5, {1, 0, 0, 1}}, {0.5, {0, 1, 0, 1}}, {0.5, {0, 0, 1, 1}}});
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[1].values[0], 1);
  EXPECT_EQ(b[2].values[2], 1);
  auto c = norm({{-1, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].values[0], 0.5);
  EXPECT_EQ(c[0].values[2], 0.5);
  auto d = norm({{1.5, {1, 0, 0, 1}}, {2, {0, 0, 1, 1}}});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].values[0], 1);
  EXPECT_EQ(d[1].values[0], 1);
  auto avg = gradientAverage({0, 1}, {{1, 0, 0, 1}, {0, 0, 1, 0}});
  EXPECT_EQ(avg[0], 2.0 / 3);
  EXPECT_EQ(avg[2], 1.0 / 3);
  EXPECT_EQ(avg[3], 0.5);
}

// cairo paints the same gradients (its radial gradient with a zero start
// radius is the same family of circles when the origin lies inside);
// pixel centres must agree within 8-bit rounding.
constexpr char kCairo[] = R"SH(
/usr/bin/python3 - <<'EOF'
import cairo
def paint(name, pat):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, 64, 48)
    c = cairo.Context(s)
    pat.set_extend(cairo.EXTEND_PAD)
    c.set_source(pat); c.paint()
    s.write_to_png(name)
    out = open(name + '.txt', 'w')
    data = s.get_data(); st = s.get_stride()
    for y in range(48):
        for x in range(64):
            o = y * st + x * 4
            out.write('%d %d %d %d\n' % (data[o + 2], data[o + 1], data[o], data[o + 3]))
lin = cairo.LinearGradient(5, 3, 57, 41)
lin.add_color_stop_rgba(0, 1, 0, 0, 1); lin.add_color_stop_rgba(0.4, 0, 1, 0.5, 1); lin.add_color_stop_rgba(1, 0, 0, 1, 1)
paint('lin.png', lin)
rad = cairo.RadialGradient(30, 20, 0, 26, 22, 20)
rad.add_color_stop_rgba(0, 1, 1, 0, 1); rad.add_color_stop_rgba(0.6, 0.2, 0.4, 0.8, 1); rad.add_color_stop_rgba(1, 0, 0, 0, 1)
paint('rad.png', rad)
EOF
)SH";

TEST(GradientSampler, MatchesCairo) {
  if (!testing::CommandSucceeds("/usr/bin/python3 -c 'import cairo'")) GTEST_SKIP() << "needs python3-cairo";
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), kCairo, &out), 0) << out;
  auto lin = NewBrush(BrushKind::kLinearGradient);
  lin->StartPoint = {5, 3};
  lin->EndPoint = {57, 41};
  lin->Stops = {{0, srgb(1, 0, 0)}, {0.4, srgb(0, 1, 0.5)}, {1, srgb(0, 0, 1)}};
  auto rad = NewBrush(BrushKind::kRadialGradient);
  rad->GradientOrigin = {30, 20};
  rad->Center = {26, 22};
  rad->RadiusX = rad->RadiusY = 20;
  rad->Stops = {{0, srgb(1, 1, 0)}, {0.6, srgb(0.2, 0.4, 0.8)}, {1, srgb(0, 0, 0)}};
  for (auto [name, brush] : {std::pair{"lin.png.txt", lin}, std::pair{"rad.png.txt", rad}}) {
    auto s = newGradientSampler(brush.get(), Matrix::Identity());
    ASSERT_TRUE(s.ok());
    std::ifstream in(dir.file(name));
    int worst = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        int want[4];
        in >> want[0] >> want[1] >> want[2] >> want[3];
        auto c = (*s)->sampleRenderColor(renderColorSpace::kSRGB, x + 0.5, y + 0.5);
        ASSERT_TRUE(c.ok());
        const double got[3] = {c->r, c->g, c->b};
        for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(int(std::lround(got[i] * 255)) - want[i]));
      }
    }
    EXPECT_LE(worst, 2) << name;
  }
}

}  // namespace
}  // namespace tolvey
