#include "tolvey/brush/sampler/visual.h"

#include <gtest/gtest.h>

#include "tolvey/brush/sampler/services.h"
#include "tolvey/geometry/path.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;

Color srgb(double r, double g, double b, double a = 1) {
  Color c;
  c.Space = ColorSpace::kSRGB;
  c.Alpha = a;
  c.Components = {r, g, b};
  return c;
}

BrushRef solid(double r, double g, double b, double a = 1) {
  auto br = NewBrush(BrushKind::kSolidColor);
  br->Color = srgb(r, g, b, a);
  return br;
}

std::shared_ptr<Path> path(const char* data, BrushRef fill) {
  auto p = std::make_shared<Path>();
  p->Part = "/p.fpage";
  p->Data = *parseGeometryLimited(data);
  p->Fill = std::move(fill);
  return p;
}

// A renderer prepared for point sampling (no tiles drawn).
struct prepared {
  sceneRenderer r{sceneRenderOptions{}};
  std::vector<sceneNodeRef> nodes;
  explicit prepared(const std::vector<ElementRef>& elements, int64_t samples = 8) {
    r.options.samples = samples;
    r.brushes = newSceneBrushServices(nullptr, nullptr);
    auto n = r.prepare(elements, false, 0, Matrix::Identity());
    EXPECT_TRUE(n.ok()) << n.error().Text();
    if (n.ok()) nodes = *n;
    for (auto& node : nodes) buildVisualRegionIndices(*node);
  }
};

TEST(SceneWorkLeases, LeaseSizes) {
  struct Case {
    uint64_t left, need, take, kept;
  } cases[] = {
      {1000000, 1, 4096, 4095},
      {10000, 1, 1250, 1249},
      {1000000, 10000, 10000, 0},
  };
  for (const auto& c : cases) {
    sceneRenderer r{sceneRenderOptions{}};
    r.concurrent = r.workAtomicMode = true;
    r.workerCount = 4;
    r.workAtomic = c.left;
    imageSampleCache cache;
    ASSERT_FALSE(chargeSample(r, &cache, c.need));
    EXPECT_EQ(c.left - r.workAtomic.load(), c.take) << c.left << " " << c.need;
    EXPECT_EQ(cache.localWork, c.kept);
  }
  sceneRenderer r{sceneRenderOptions{}};
  r.concurrent = r.workAtomicMode = true;
  r.workerCount = 4;
  r.workAtomic = 100;
  imageSampleCache cache;
  EXPECT_EQ(chargeSample(r, &cache, 101).Text(), "resource limit exceeded: scene work budget");
  EXPECT_EQ(r.workAtomic.load(), 100u);
}

TEST(SceneNodeSampling, RegionTests) {
  // A square with 5 edges (one side split) and 6 edges (two split): the
  // second goes through its index and must agree.
  prepared five({path("M 0,0 L 5,0 10,0 10,10 0,10 Z", solid(1, 0, 0))});
  prepared six({path("M 0,0 L 5,0 10,0 10,5 10,10 0,10 Z", solid(1, 0, 0))});
  ASSERT_TRUE(six.nodes[0]->paints[0].regionIndices.size() == 1 && six.nodes[0]->paints[0].regionIndices[0]);
  EXPECT_TRUE(five.nodes[0]->paints[0].regionIndices.empty());
  for (double y : {-0.5, 0.0, 0.01, 4.99, 5.0, 9.99, 10.0, 10.5}) {
    for (double x : {-0.1, 0.0, 3.0, 9.999, 10.0, 11.0}) {
      const Point p{x, y};
      auto a = sampleNode(five.r, *five.nodes[0], nullptr, p, p);
      auto b = sampleNode(six.r, *six.nodes[0], nullptr, p, p);
      ASSERT_TRUE(a.ok() && b.ok());
      EXPECT_EQ(a->a, b->a) << x << "," << y;
    }
  }
  // On the left edge counts, at the upper end (y = 10) does not.
  EXPECT_EQ(sampleNode(five.r, *five.nodes[0], nullptr, {0, 5}, {0, 5})->a, 1);
  EXPECT_EQ(sampleNode(five.r, *five.nodes[0], nullptr, {5, 10}, {5, 10})->a, 0);

  // The same square twice in one direction: inside under NonZero only.
  for (auto [rule, want] : {std::pair{GeometryFillRule::FillNonZero, 1.0}, {GeometryFillRule::FillEvenOdd, 0.0}}) {
    auto p = path("M 0,0 L 10,0 10,10 0,10 Z M 0,0 L 10,0 10,10 0,10 Z", solid(0, 0, 1));
    std::const_pointer_cast<Geometry>(std::static_pointer_cast<const Geometry>(p->Data))->FillRule = rule;
    prepared twice({p});
    EXPECT_EQ(sampleNode(twice.r, *twice.nodes[0], nullptr, {5, 5}, {5, 5})->a, want);
  }
}

TEST(SceneNodeSampling, PaintsChildrenOpacityAndCharges) {
  auto canvas = std::make_shared<Canvas>();
  canvas->Part = "/p.fpage";
  canvas->Elements = {path("M 0,0 L 10,0 10,10 0,10 Z", solid(1, 0, 0)),
                      path("M 0,0 L 10,0 10,10 0,10 Z", solid(0, 0, 1, 0.5))};
  prepared p({canvas});
  auto c = sampleNode(p.r, *p.nodes[0], nullptr, {5, 5}, {5, 5});
  ASSERT_TRUE(c.ok());
  EXPECT_DOUBLE_EQ(c->r, 0.5);  // the later child lies on top
  EXPECT_DOUBLE_EQ(c->b, 0.5);
  EXPECT_EQ(c->a, 1);
  // Outside the node's bounds nothing is tested; a point outside with its
  // pixel centre inside is still evaluated.
  EXPECT_EQ(sampleNode(p.r, *p.nodes[0], nullptr, {-0.2, 5}, {0.5, 5})->a, 0);
  // Opacity 0: transparent after charging one unit.
  auto hidden = std::make_shared<Canvas>(*canvas);
  hidden->Opacity = 0;
  prepared h({hidden});
  const uint64_t before = h.r.work;
  EXPECT_EQ(*sampleNode(h.r, *h.nodes[0], nullptr, {5, 5}, {5, 5}), renderColor{});
  EXPECT_EQ(before - h.r.work, 1u);
  // An opacity mask of alpha 0 hides everything.
  auto masked = std::make_shared<Canvas>(*canvas);
  masked->OpacityMask = solid(0, 0, 0, 0);
  prepared m({masked});
  EXPECT_EQ(*sampleNode(m.r, *m.nodes[0], nullptr, {5, 5}, {5, 5}), renderColor{});
}

// A tiled visual brush: left half red, right half blue, 10 units wide.
BrushRef visual(TileMode tile, Rect viewport) {
  auto canvas = std::make_shared<Canvas>();
  canvas->Part = "/p.fpage";
  canvas->Elements = {path("M 0,0 L 5,0 5,10 0,10 Z", solid(1, 0, 0)), path("M 5,0 L 10,0 10,10 5,10 Z", solid(0, 0, 1))};
  auto b = NewBrush(BrushKind::kVisual);
  b->Visual = canvas;
  b->Viewbox = {0, 0, 10, 10};
  b->Viewport = viewport;
  b->TileMode = tile;
  return b;
}

TEST(VisualBrush, PointSamplerPhasesAndCoverage) {
  prepared p({});
  auto none = visualBrush(p.r, *visual(TileMode::kNone, {0, 0, 10, 10}), false, 0, false, Matrix{1, 0.1, 0, 1, 0, 0});
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_EQ((*none)({12, 5}, {9.5, 5})->a, 0);  // outside the Viewport, centre inside: transparent
  EXPECT_EQ((*none)({2, 5.5}, {2, 5.5})->r, 1);
  auto flip = visualBrush(p.r, *visual(TileMode::kFlipX, {0, 0, 10, 10}), false, 0, false, Matrix{1, 0.1, 0, 1, 0, 0});
  ASSERT_TRUE(flip.ok());
  EXPECT_EQ((*flip)({12.5, 7}, {12.5, 7.25})->r, 0);   // phase 1.25 reads 0.75: blue
  EXPECT_EQ((*flip)({-2.5, 4}, {-2.5, 3.75})->r, 1);   // phase −0.25 reads 0.25: red
  auto tile = visualBrush(p.r, *visual(TileMode::kTile, {0, 0, 10, 10}), false, 0, false, Matrix{1, 0.1, 0, 1, 0, 0});
  EXPECT_EQ((*tile)({-2.5, 4}, {-2.5, 3.75})->b, 1);   // phase −0.25 reads 0.75: blue
  EXPECT_FALSE(p.r.maskOnly);
  EXPECT_EQ(visualBrush(p.r, *visual(TileMode::kTile, {0, 0, -1, 10}), false, 0, true, Matrix::Identity())
                .error()
                .Text(),
            "invalid document: visual brush rectangle");
  EXPECT_FALSE(p.r.maskOnly);
}

TEST(VisualBrush, PreRasterisedTiles) {
  struct Case {
    double size;
    int64_t samples;
    Matrix m;
    bool tiled;
  } cases[] = {
      {16, 4, Matrix::Identity(), true},               // 64 × 64 cells
      {300, 8, Matrix::Identity(), false},             // 2,400 per side
      {15.875, 4, Matrix::Identity(), false},          // 63.5 cells per side
      {16, 4, Matrix{1, 0.01, 0, 1, 0, 0}, false},     // rotated
  };
  for (const auto& c : cases) {
    prepared p({}, c.samples);
    visualSampler s;
    s.renderer = &p.r;
    auto b = visual(TileMode::kTile, {0, 0, c.size, c.size});
    auto node = p.r.prepare({b->Visual}, false, 1, Matrix{c.size / 10, 0, 0, c.size / 10, 0, 0});
    ASSERT_TRUE(node.ok());
    s.node = (*node)[0];
    s.transform = c.m;
    s.inverse = *Inverse(c.m);
    s.viewport = b->Viewport;
    s.tile = TileMode::kTile;
    auto t = tryPreRasterVisualTile(p.r, s);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*t != nullptr, c.tiled) << c.size;
    if (*t) {
      EXPECT_EQ((*t)->tileW, 64);
      EXPECT_EQ((*t)->cells.front().r, 1);
      EXPECT_EQ((*t)->cells[63].b, 1);
    }
  }
}

TEST(VisualBrush, FilteredAxesAndRingCache) {
  EXPECT_EQ(visualFilterAxis(false, true, true, 2.3, 2.3, 0, 1)->point, 2.3 - 2);
  EXPECT_NEAR(visualFilterAxis(false, true, true, 3.3, 3.3, 0, 1)->point, 0.7, 1e-12);
  prepared p({});
  // A tile of 0.5 device pixels in both axes: one average everywhere.
  auto both = visualBrush(p.r, *visual(TileMode::kTile, {0, 0, 0.5, 0.5}), false, 0, false, Matrix::Identity());
  ASSERT_TRUE(both.ok());
  auto a = (*both)({3.1, 7.7}, {3.5, 7.5});
  auto b = (*both)({100, -40}, {100.5, -39.5});
  EXPECT_EQ(*a, *b);
  EXPECT_NEAR(a->r, 0.5, 1e-12);
  EXPECT_NEAR(a->b, 0.5, 1e-12);
  // Untiled: transparent outside the Viewport.
  auto once = visualBrush(p.r, *visual(TileMode::kNone, {0, 0, 0.5, 0.5}), false, 0, false, Matrix::Identity());
  EXPECT_EQ((*once)({3, 3}, {3.5, 3.5})->a, 0);
  EXPECT_NEAR((*once)({0.2, 0.2}, {0.5, 0.5})->r, 0.5, 1e-12);
  // 0.5 × 20 pixels: filtered in x only, keyed by the y pair; a ninth key
  // overwrites the first.
  const uint64_t before = p.r.live;
  auto xonly = visualBrush(p.r, *visual(TileMode::kTile, {0, 0, 0.5, 20}), false, 0, false, Matrix::Identity());
  ASSERT_TRUE(xonly.ok());
  for (int i = 0; i < 9; ++i) ASSERT_TRUE((*xonly)({0.1, i + 0.5}, {0.5, i + 0.5}).ok());
  EXPECT_EQ(p.r.live - before, 16);
  // A singular matrix: transparent without tiling, the average with it.
  auto flat = visualBrush(p.r, *visual(TileMode::kNone, {0, 0, 10, 10}), false, 0, false, Matrix{0, 0, 0, 0, 1, 1});
  EXPECT_EQ((*flat)({1, 1}, {1.5, 1.5})->a, 0);
  auto flatTiled = visualBrush(p.r, *visual(TileMode::kTile, {0, 0, 10, 10}), false, 0, false, Matrix{0, 0, 0, 0, 1, 1});
  EXPECT_NEAR((*flatTiled)({5, 5}, {5.5, 5.5})->r, 0.5, 1e-12);
}

TEST(VisualBrush, CyclicVisualFails) {
  auto p = std::make_shared<Path>();
  p->Part = "/p.fpage";
  p->Data = *parseGeometryLimited("M 0,0 L 10,0 10,10 Z");
  auto b = NewBrush(BrushKind::kVisual);
  b->Viewbox = b->Viewport = {0, 0, 10, 10};
  b->Visual = p;
  p->Fill = b;
  sceneRenderer r{sceneRenderOptions{}};
  r.brushes = newSceneBrushServices(nullptr, nullptr);
  auto n = r.prepare({p}, false, 0, Matrix::Identity());
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.error().Text().find("cyclic visual tree"), std::string::npos) << n.error().Text();
  p->Fill.reset();  // break the cycle so the test does not leak
}

// The whole road: a page of gradient, visual and filtered visual fills
// rendered by 1, 2 and 4 workers gives the same bytes.
TEST(VisualBrush, WorkersGiveTheSameBytes) {
  auto grad = NewBrush(BrushKind::kRadialGradient);
  grad->Center = {60, 60};
  grad->GradientOrigin = {50, 70};
  grad->RadiusX = 50;
  grad->RadiusY = 30;
  grad->SpreadMethod = SpreadMethod::kReflect;
  grad->Stops = {{0, srgb(1, 1, 0)}, {0.5, srgb(0, 0.5, 1, 0.5)}, {1, srgb(0.2, 0, 0.1)}};
  std::vector<ElementRef> page = {
      path("M 0,0 L 120,0 120,120 0,120 Z", grad),
      path("M 10,10 L 110,20 100,110 20,100 Z", visual(TileMode::kFlipXY, {3, 4, 13.3, 9.1})),
      path("M 40,0 L 120,60 40,120 Z", visual(TileMode::kTile, {0, 0, 0.6, 7})),
  };
  std::vector<uint8_t> first;
  for (int64_t workers : {1, 2, 4}) {
    sceneRenderOptions o;
    o.workers = workers;
    o.samples = 4;
    auto img = renderScene(page, 0, 0, 120, 120, Matrix::Identity(), o, newSceneBrushServices(nullptr, nullptr));
    ASSERT_TRUE(img.ok()) << img.error().Text();
    if (first.empty()) {
      first = img->Pix;
    } else {
      EXPECT_EQ(img->Pix, first) << workers << " workers";
    }
  }
}

}  // namespace
}  // namespace tolvey
