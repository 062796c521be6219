// Bitmap glyph coverage and its index: nearest sampling at cell edges, the
// bold ellipse, the tree's shape, early exits and the sample wrapper.
#include "tolvey/render/bitmap.h"

#include <gtest/gtest.h>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

std::shared_ptr<const rasterMask> Bitmap(int64_t w, int64_t h, std::vector<uint8_t> pix) {
  auto m = std::make_shared<rasterMask>();
  m->Rect = {{0, 0}, {w, h}};
  m->Stride = w;
  m->Pix = std::move(pix);
  return m;
}

// A glyph whose scaled bitmap sits at device (x0, y0), one device pixel per
// scaled bitmap pixel.
sceneBitmapGlyph Glyph(std::shared_ptr<const rasterMask> mask, int64_t w, int64_t h, double x0, double y0) {
  sceneBitmapGlyph g;
  g.mask = std::move(mask);
  g.width = w;
  g.height = h;
  g.inverse = Matrix{1, 0, 0, 1, -x0, -y0};
  g.bounds = {{static_cast<int64_t>(x0), static_cast<int64_t>(y0)},
              {static_cast<int64_t>(x0) + w, static_cast<int64_t>(y0) + h}};
  return g;
}

struct Counter {
  uint64_t calls = 0;
  sceneCharge fn() {
    return [this](uint64_t n) {
      calls += n;
      return platform::Error();
    };
  }
};

TEST(BitmapGlyph, NearestSampling) {
  // An 8-wide bitmap drawn 4 wide: scaled column i reads mask column
  // floor((2i + 1)·8 / 8).
  std::vector<uint8_t> pix(8);
  for (int i = 0; i < 8; ++i) pix[static_cast<size_t>(i)] = static_cast<uint8_t>(10 * (i + 1));
  const auto g = Glyph(Bitmap(8, 1, pix), 4, 1, 0, 0);
  Counter c;
  auto v = g.coverage(c.fn(), 3.99, 0.5);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 80);  // mask column 7
  v = g.coverage(c.fn(), 4.0, 0.5);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 0);
  v = g.coverage(c.fn(), 0.2, 0.5);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 20);  // mask column 1
  auto bad = g;
  bad.inverse = Matrix{1e308, 0, 0, 1, 0, 0};
  EXPECT_EQ(errorOf(bad.coverage(c.fn(), 1e10, 0.5)).Text(), "resource limit exceeded: bitmap sample coordinates");
}

TEST(BitmapGlyph, BoldEllipse) {
  // Radii 1 (ppem 100): half a pixel right of the right edge is still
  // covered by the last column's cells inside the ellipse.
  auto g = Glyph(Bitmap(4, 3, {0, 0, 0, 50, 0, 0, 0, 200, 0, 0, 0, 90}), 4, 3, 0, 0);
  g.radiusX = g.radiusY = 1;
  Counter c;
  auto v = g.coverage(c.fn(), 4.5, 1.5);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 200);
  // Near the top right corner: only the corner cell reaches the point.
  v = g.coverage(c.fn(), 4.5, -0.5);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 50);
  v = g.coverage(c.fn(), 4.9, -0.9);  // (0.9² + 0.9²) > 1: outside the ellipse
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 0);
  v = g.coverage(c.fn(), 5.0, 1.5);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 0);
}

TEST(BitmapIndex, ShapeAndEarlyExit) {
  const auto full = Bitmap(1, 1, {255});
  const auto faint = Bitmap(1, 1, {40});
  Counter c;
  sceneBitmapIndex one;
  one.glyphs.push_back(Glyph(full, 2, 2, 0, 0));
  ASSERT_TRUE(one.build(c.fn(), 0, 1).ok());
  EXPECT_EQ(one.nodes.size(), 1u);
  sceneBitmapIndex three;
  for (int i = 0; i < 3; ++i) three.glyphs.push_back(Glyph(faint, 2, 2, 4.0 * i, 0));
  ASSERT_TRUE(three.build(c.fn(), 0, 3).ok());
  EXPECT_EQ(three.nodes.size(), 5u);

  // Two overlapping glyphs: the larger coverage; a first 255 stops the walk.
  sceneBitmapIndex two;
  two.glyphs.push_back(Glyph(full, 4, 4, 0, 0));
  two.glyphs.push_back(Glyph(faint, 4, 4, 2, 0));
  ASSERT_TRUE(two.build(c.fn(), 0, 2).ok());
  Counter visits;
  auto v = two.coverage(visits.fn(), 0, 3, 1);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 255);
  EXPECT_EQ(visits.calls, 3u);  // root, left node, left glyph
  v = two.coverage(visits.fn(), 0, 5, 1);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 40);

  // The sample wrapper scales the brush; coverage 0 never calls it.
  auto idx = std::make_shared<const sceneBitmapIndex>(two);
  int brushCalls = 0;
  const sceneSample brush = [&](Point, Point) -> platform::Result<renderColor> {
    ++brushCalls;
    return renderColor{1, 0, 0, 1};
  };
  const sceneSample s = bitmapSample(idx, c.fn(), false, brush);
  auto col = s({5.5, 1.5}, {5.5, 1.5});
  ASSERT_TRUE(col.ok());
  EXPECT_DOUBLE_EQ(col->a, 40 / 255.0);
  col = s({9.5, 1.5}, {9.5, 1.5});
  ASSERT_TRUE(col.ok());
  EXPECT_EQ(*col, renderColor{});
  EXPECT_EQ(brushCalls, 1);
  // An aliased paint samples at the pixel centre.
  const sceneSample a = bitmapSample(idx, c.fn(), true, brush);
  col = a({5.9, 1.9}, {1.5, 1.5});
  ASSERT_TRUE(col.ok());
  EXPECT_EQ(col->a, 1);
}

}  // namespace
}  // namespace tolvey
