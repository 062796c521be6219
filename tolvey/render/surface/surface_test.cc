// Surfaces: validation limits, the pool and its byte cap, and the painters'
// coverage, blending and failure rules.
#include "tolvey/render/surface/surface.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

rasterMask Mask(rasterRect r, std::vector<uint8_t> pix) {
  rasterMask m;
  m.Rect = r;
  m.Stride = r.dx();
  m.Pix = std::move(pix);
  return m;
}

TEST(RenderSurface, Validation) {
  const int64_t L = int64_t{1} << 30, big = int64_t{1} << 40;
  struct Case {
    rasterPoint min, max;
    uint8_t space;
    int64_t budget;
    const char* want;
    int64_t count;
  } cases[] = {
      {{0, 0}, {1 << 20, 1}, 0, big, "", 1 << 20},
      {{0, 0}, {(1 << 20) + 1, 1}, 0, big, "resource limit exceeded: surface dimensions", 0},
      {{-L, -L}, {-L + 10, -L + 10}, 0, big, "", 100},
      {{-L - 1, -L}, {-L + 9, -L + 10}, 0, big, "resource limit exceeded: surface coordinate range", 0},
      {{5, 5}, {5, 5}, 1, big, "", 0},
      {{0, 0}, {10, 10}, 2, big, "unsupported feature: surface color space", 0},
      {{0, 0}, {10, 10}, 0, -1, "invalid document: surface bounds or pixel budget", 0},
      {{3, 0}, {2, 10}, 0, big, "invalid document: surface bounds or pixel budget", 0},
      {{0, 0}, {10, 10}, 0, 99, "resource limit exceeded: surface pixel budget", 0},
  };
  for (const auto& c : cases) {
    auto n = validateRenderSurface(c.min, c.max, static_cast<renderColorSpace>(c.space), c.budget);
    if (*c.want) {
      EXPECT_EQ(errorOf(n).Text(), c.want);
    } else {
      ASSERT_TRUE(n.ok()) << n.error().Text();
      EXPECT_EQ(*n, c.count);
    }
  }
  auto empty = allocRenderSurface({5, 5}, {5, 5}, renderColorSpace::kSRGB, 0);
  EXPECT_TRUE(empty->pixels.empty());
}

TEST(RenderSurface, PoolKeepsSmallListsUnderItsCap) {
  renderSurfacePoolClearForTesting();
  auto s = allocRenderSurface({0, 0}, {256, 256}, renderColorSpace::kSRGB, 65536);
  s->pixels[7] = {1, 1, 1, 1};
  releaseRenderSurface(s.get());
  EXPECT_EQ(renderSurfacePoolBytesForTesting(), 65536 * 32);
  // A pooled list comes back cleared over the length asked for.
  auto again = allocRenderSurface({0, 0}, {16, 16}, renderColorSpace::kSRGB, 256);
  EXPECT_EQ(renderSurfacePoolBytesForTesting(), 0);
  EXPECT_EQ(again->pixels.size(), 256u);
  EXPECT_EQ(again->pixels[7], renderColor{});
  auto large = allocRenderSurface({0, 0}, {65537, 1}, renderColorSpace::kSRGB, 65537);
  releaseRenderSurface(large.get());
  EXPECT_EQ(renderSurfacePoolBytesForTesting(), 0);
  EXPECT_TRUE(large->pixels.empty());
  // Many releases at once never leave more than the cap pooled.
  std::vector<std::unique_ptr<renderSurface>> many;
  for (int i = 0; i < 100; ++i) many.push_back(allocRenderSurface({0, 0}, {256, 256}, renderColorSpace::kSRGB, 65536));
  for (auto& m : many) releaseRenderSurface(m.get());
  EXPECT_LE(renderSurfacePoolBytesForTesting(), kRenderSurfacePoolBytes);
  EXPECT_GT(renderSurfacePoolBytesForTesting(), kRenderSurfacePoolBytes / 2);
  renderSurfacePoolClearForTesting();
}

TEST(RenderSurface, SolidPainter) {
  for (uint8_t space : {0, 1}) {
    for (double a : {1.0, 0.5}) {
      // Twelve samples: runs of eight and a tail, bytes 0, 1 and 255.
      auto s = allocRenderSurface({0, 0}, {12, 1}, static_cast<renderColorSpace>(space), 12);
      for (auto& p : s->pixels) p = {0, 0, 1, 1};
      const rasterMask m = Mask({{0, 0}, {12, 1}}, {0, 1, 255, 0, 0, 0, 0, 0, 255, 0, 1, 0});
      ASSERT_FALSE(paintBinarySolid(*s, m, {a, 0, 0, a}));
      for (int x = 0; x < 12; ++x) {
        const bool in = m.Pix[static_cast<size_t>(x)] != 0;
        const renderColor want = in ? renderColor{a, 0, 1 - a, 1} : renderColor{0, 0, 1, 1};
        EXPECT_EQ(s->pixels[static_cast<size_t>(x)], want) << "space " << int(space) << " a " << a << " x " << x;
      }
    }
  }
  // Alpha 0 leaves the surface as it was, even under full coverage.
  auto s = allocRenderSurface({0, 0}, {2, 1}, renderColorSpace::kSRGB, 2);
  ASSERT_FALSE(paintBinarySolid(*s, Mask({{0, 0}, {2, 1}}, {255, 255}), {0, 0, 0, 0}));
  EXPECT_EQ(s->pixels[0], renderColor{});
  // A mask offset from the surface paints only the overlap.
  auto o = allocRenderSurface({0, 0}, {4, 1}, renderColorSpace::kSRGB, 4);
  ASSERT_FALSE(paintBinarySolid(*o, Mask({{2, 0}, {6, 1}}, {255, 255, 255, 255}), {1, 1, 1, 1}));
  EXPECT_EQ(o->pixels[1], renderColor{});
  EXPECT_EQ(o->pixels[2], (renderColor{1, 1, 1, 1}));
}

TEST(RenderSurface, OverflowAndValidationFailures) {
  // In linear space a huge colour overflows on the second paint.
  auto s = allocRenderSurface({0, 0}, {1, 1}, renderColorSpace::kLinear, 1);
  const rasterMask m = Mask({{0, 0}, {1, 1}}, {255});
  const renderColor huge{1.5e308, 0, 0, 0.5};
  ASSERT_FALSE(paintBinarySolid(*s, m, huge));
  EXPECT_EQ(paintBinarySolid(*s, m, huge).Text(), "resource limit exceeded: compositor arithmetic overflow");

  // Function painters validate every sample.
  auto t = allocRenderSurface({0, 0}, {1, 1}, renderColorSpace::kSRGB, 1);
  const sceneSample bad = [](Point, Point) -> platform::Result<renderColor> { return renderColor{0.5, 0, 0, 0}; };
  EXPECT_EQ(paintBinarySample(*t, m, bad, nullptr, 8).Text(),
            "unsupported feature: nonzero premultiplied color with zero alpha");
  const sceneSample failing = [](Point, Point) -> platform::Result<renderColor> {
    return platform::Error::New("sampler broke");
  };
  EXPECT_EQ(paintBinarySample(*t, m, failing, nullptr, 8).Text(), "sampler broke");
}

TEST(RenderSurface, SamplePositions) {
  // Sample (9, 3) at 4 samples a pixel: centre (2.375, 0.875), pixel centre (2.5, 0.5).
  auto s = allocRenderSurface({8, 2}, {12, 4}, renderColorSpace::kSRGB, 8);
  rasterMask m = Mask({{8, 2}, {12, 4}}, std::vector<uint8_t>(8, 0));
  m.Pix[1 * 4 + 1] = 255;
  std::vector<std::pair<Point, Point>> seen;
  const sceneSample fn = [&](Point p, Point c) -> platform::Result<renderColor> {
    seen.push_back({p, c});
    return renderColor{0.25, 0.25, 0.25, 0.5};
  };
  std::mutex mu;
  ASSERT_FALSE(paintBinarySample(*s, m, fn, &mu, 4));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, (Point{2.375, 0.875}));
  EXPECT_EQ(seen[0].second, (Point{2.5, 0.5}));
  EXPECT_EQ(s->at(9, 3), (renderColor{0.25, 0.25, 0.25, 0.5}));
  // The lock was released when the painter returned.
  EXPECT_TRUE(mu.try_lock());
  mu.unlock();

  struct Grad : sceneGradientSampler {
    platform::Result<renderColor> sampleRenderColor(renderColorSpace, double x, double) const override {
      return x < 2.4 ? renderColor{} : renderColor{0, 1, 0, 1};
    }
  } grad;
  rasterMask all = Mask({{8, 2}, {12, 4}}, std::vector<uint8_t>(8, 255));
  ASSERT_FALSE(paintBinaryGradient(*s, all, grad, 4));
  EXPECT_EQ(s->at(9, 3), (renderColor{0.25, 0.25, 0.25, 0.5}));  // alpha 0 left it
  EXPECT_EQ(s->at(10, 3), (renderColor{0, 1, 0, 1}));
}

}  // namespace
}  // namespace tolvey
