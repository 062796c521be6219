// Scenes end to end through prepare, tiles and compositing: the examples
// of faded groups, half-covered pixels, averaging rules, masks, negatives
// and clips; worker counts giving identical bytes; node errors; hostile
// scenes that must end quickly within bounded memory.
#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/render/renderer.h"

namespace tolvey {
namespace {

// Test brushes carry their colour text in Part.
sceneBrushServices TestBrushes() {
  sceneBrushServices b;
  b.solidColor = [](const Brush& br) { return ParseColor(br.Part); };
  return b;
}

BrushRef Solid(const std::string& text, double opacity = 1) {
  auto b = std::make_shared<Brush>();
  b->Kind = BrushKind::kSolidColor;
  b->Opacity = opacity;
  b->Part = text;
  return b;
}

GeometryRef Rect(double x0, double y0, double x1, double y1) {
  auto g = std::make_shared<Geometry>();
  g->FillRule = GeometryFillRule::FillNonZero;
  GeometryFigure f;
  f.StartPoint = {x0, y0};
  f.IsClosed = f.IsFilled = true;
  for (Point p : {Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}) {
    GeometrySegment s;
    s.Point = p;
    s.IsStroked = true;
    f.Segments.push_back(s);
  }
  g->Figures.push_back(f);
  return g;
}

std::shared_ptr<Path> FillPath(GeometryRef g, BrushRef fill) {
  auto p = std::make_shared<Path>();
  p->Part = "/p.fpage";
  p->Data = std::move(g);
  p->Fill = std::move(fill);
  return p;
}

std::shared_ptr<Canvas> Group(std::vector<ElementRef> children, double opacity = 1) {
  auto c = std::make_shared<Canvas>();
  c->Part = "/p.fpage";
  c->Opacity = opacity;
  c->Elements = std::move(children);
  return c;
}

sceneRenderOptions Transparent(int64_t samples = 8, int64_t workers = 1) {
  sceneRenderOptions o;
  o.samples = samples;
  o.workers = workers;
  o.background = {};
  return o;
}

std::array<uint8_t, 4> At(const platform::image::NRGBA& img, int x, int y) {
  const uint8_t* p = img.Pix.data() + img.PixOffset(x, y);
  return {p[0], p[1], p[2], p[3]};
}

using RGBA = std::array<uint8_t, 4>;

TEST(SceneTile, FadedGroupAndHalfCoveredPixel) {
  // A canvas at opacity 0.5 holding an opaque red path: (255, 0, 0, 128).
  auto scene = Group({FillPath(Rect(0, 0, 4, 4), Solid("#FF0000"))}, 0.5);
  auto img = renderScene({scene}, 0, 0, 4, 4, Matrix::Identity(), Transparent(), TestBrushes());
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ(At(*img, 1, 1), (RGBA{255, 0, 0, 128}));
  // At opacity exactly 1 the group is not isolated: an opaque pixel.
  auto plain = Group({FillPath(Rect(0, 0, 4, 4), Solid("#FF0000"))}, 1);
  img = renderScene({plain}, 0, 0, 4, 4, Matrix::Identity(), Transparent(), TestBrushes());
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(At(*img, 1, 1), (RGBA{255, 0, 0, 255}));

  // Samples 2: white over the left half of a pixel.
  img = renderScene({FillPath(Rect(0, 0, 0.5, 1), Solid("#FFFFFF"))}, 0, 0, 1, 1, Matrix::Identity(), Transparent(2),
                    TestBrushes());
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(At(*img, 0, 0), (RGBA{255, 255, 255, 128}));

  // Samples 1: the single sample; uncovered pixels stay zero.
  img = renderScene({FillPath(Rect(0, 0, 1, 1), Solid("#80FF0000"))}, 0, 0, 2, 1, Matrix::Identity(), Transparent(1),
                    TestBrushes());
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(At(*img, 0, 0), (RGBA{255, 0, 0, 128}));
  EXPECT_EQ(At(*img, 1, 0), (RGBA{0, 0, 0, 0}));
}

TEST(SceneTile, Averaging) {
  sceneRenderer r(Transparent(4));
  sceneWorkerState w;
  // 15 black samples and one red: r = 0.0625 exactly, a = 1.
  auto s = allocRenderSurface({0, 0}, {4, 4}, renderColorSpace::kSRGB, 16);
  platform::image::NRGBA img(platform::image::Rectangle{{0, 0}, {1, 1}});
  auto node = std::make_shared<sceneNode>();
  node->part = "/p";
  node->kind = "Path";
  node->bounds = {{0, 0}, {1, 1}};
  scenePaint p;
  p.regions.push_back(rasterRegion{});
  p.regions[0].rule = GeometryFillRule::FillNonZero;
  for (auto e : std::vector<geometryEdge>{{{0, 0}, {4, 0}}, {{4, 0}, {4, 4}}, {{4, 4}, {0, 4}}, {{0, 4}, {0, 0}}}) {
    p.regions[0].edges.push_back(e);
  }
  p.bounds = {{0, 0}, {1, 1}};
  p.solid = true;
  p.solidColor = {0, 0, 0, 1};
  node->paints.push_back(p);
  scenePaint red = p;
  red.regions[0].edges = {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}};
  red.solidColor = {1, 0, 0, 1};
  node->paints.push_back(red);
  ASSERT_FALSE(r.tile({node}, *s, &img, w, {0, 0}, {1, 1}));
  EXPECT_EQ(At(img, 0, 0), (RGBA{16, 0, 0, 255}));  // 0.0625 · 255 = 15.9
  // Samples 2 with alphas 1, 1, 1 and 0: alpha 0.75.
  sceneRenderer r2(Transparent(2));
  auto s2 = allocRenderSurface({0, 0}, {2, 2}, renderColorSpace::kSRGB, 4);
  scenePaint three = p;
  three.regions[0].edges = {{{0, 0}, {2, 0}}, {{2, 0}, {2, 1}}, {{2, 1}, {1, 1}}, {{1, 1}, {1, 2}},
                            {{1, 2}, {0, 2}}, {{0, 2}, {0, 0}}};
  three.solidColor = {1, 1, 1, 1};
  node->paints = {three};
  ASSERT_FALSE(r2.tile({node}, *s2, &img, w, {0, 0}, {1, 1}));
  EXPECT_EQ(At(img, 0, 0), (RGBA{255, 255, 255, 191}));
  // Below 1/510 of alpha nothing is written.
  node->paints[0].solidColor = {0.001, 0, 0, 0.001};
  node->paints[0].regions[0].edges = {{{0, 0}, {2, 0}}, {{2, 0}, {2, 2}}, {{2, 2}, {0, 2}}, {{0, 2}, {0, 0}}};
  platform::image::NRGBA blank(platform::image::Rectangle{{0, 0}, {1, 1}});
  ASSERT_FALSE(r2.tile({node}, *s2, &blank, w, {0, 0}, {1, 1}));
  EXPECT_EQ(At(blank, 0, 0), (RGBA{0, 0, 0, 0}));
}

TEST(SceneTile, UnreachedTilesTakeTheBackground) {
  sceneRenderOptions o = Transparent();
  o.background = {1, 1, 1, 1};
  auto img = renderScene({FillPath(Rect(100, 100, 101, 101), Solid("#000000"))}, 0, 0, 2, 2, Matrix::Identity(), o,
                         TestBrushes());
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(At(*img, 1, 1), (RGBA{255, 255, 255, 255}));
  img = renderScene({}, 0, 0, 2, 2, Matrix::Identity(), Transparent(), TestBrushes());
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(At(*img, 1, 1), (RGBA{0, 0, 0, 0}));
}

// A node with an opacity mask whose sample function answers `alpha`.
struct MaskedScene {
  sceneRenderer r{Transparent(1)};
  sceneWorkerState w;
  sceneNodeRef node = std::make_shared<sceneNode>();
  explicit MaskedScene(double alpha) {
    node->part = "/m.fpage";
    node->kind = "Canvas";
    node->bounds = {{0, 0}, {1, 1}};
    node->mask = [alpha](Point, Point) -> platform::Result<renderColor> { return renderColor{0, 0, 0, alpha}; };
    auto child = std::make_shared<sceneNode>();
    child->part = "/m.fpage";
    child->kind = "Path";
    child->bounds = node->bounds;
    scenePaint p;
    p.regions.push_back(rasterRegion{{{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{1, 1}, {0, 1}}, {{0, 1}, {0, 0}}},
                                     GeometryFillRule::FillNonZero});
    p.bounds = node->bounds;
    p.solid = true;
    p.solidColor = {1, 0, 0, 1};
    child->paints.push_back(p);
    node->children.push_back(child);
  }
};

TEST(SceneTile, MasksAndNegatives) {
  MaskedScene half(0.25);
  auto s = allocRenderSurface({0, 0}, {1, 1}, renderColorSpace::kSRGB, 1);
  platform::image::NRGBA img(platform::image::Rectangle{{0, 0}, {1, 1}});
  ASSERT_FALSE(half.r.tile({half.node}, *s, &img, half.w, {0, 0}, {1, 1}));
  EXPECT_EQ(At(img, 0, 0), (RGBA{255, 0, 0, 64}));

  MaskedScene bad(1.5);
  const platform::Error err = bad.r.tile({bad.node}, *s, &img, bad.w, {0, 0}, {1, 1});
  EXPECT_TRUE(platform::Is(err, ErrInvalidDocument()));
  EXPECT_NE(err.Text().find("invalid document: opacity or coverage outside unit range"), std::string::npos);
  ASSERT_NE(err.As<PartError>(), nullptr);
  EXPECT_EQ(err.As<PartError>()->Element, "Canvas");

  // A negative canvas merges plainly: (0.25, 0, 0, 0.5) over (0, 0, 1, 1).
  sceneRenderer r(Transparent(1));
  sceneNode n;
  n.bounds = {{0, 0}, {1, 1}};
  n.negative = true;
  auto iso = allocRenderSurface({0, 0}, {1, 1}, renderColorSpace::kSRGB, 1);
  auto parent = allocRenderSurface({0, 0}, {1, 1}, renderColorSpace::kSRGB, 1);
  iso->pixels[0] = {0.25, 0, 0, 0.5};
  parent->pixels[0] = {0, 0, 1, 1};
  sceneWorkerState w;
  ASSERT_FALSE(r.composite(n, *iso, *parent, {{0, 0}, {1, 1}}, nullptr, w));
  EXPECT_EQ(parent->pixels[0], (renderColor{0.25, 0, 0.5, 1}));
}

TEST(SceneTile, ClipsNestAsIntersections) {
  // A canvas clipped to the left half holds a canvas clipped to the top
  // half (a rotated clip, so a mask) over a full white rectangle.
  auto inner = Group({FillPath(Rect(0, 0, 8, 8), Solid("#FFFFFF"))});
  auto tri = std::make_shared<Geometry>();
  tri->FillRule = GeometryFillRule::FillNonZero;
  GeometryFigure f;
  f.StartPoint = {0, 0};
  f.IsClosed = f.IsFilled = true;
  for (Point p : {Point{8, 0}, Point{0, 8}}) {
    GeometrySegment s;
    s.Point = p;
    s.IsStroked = true;
    f.Segments.push_back(s);
  }
  tri->Figures.push_back(f);
  inner->Clip = tri;
  auto outer = Group({inner});
  outer->Clip = Rect(0, 0, 4, 8);
  auto img = renderScene({outer}, 0, 0, 8, 8, Matrix::Identity(), Transparent(1), TestBrushes());
  ASSERT_TRUE(img.ok()) << img.error().Text();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool in = x < 4 && x + y + 1 < 8;  // centre (x + 0.5, y + 0.5) under the diagonal
      EXPECT_EQ(At(*img, x, y)[3], in ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(SceneTile, ClipMasksCountAgainstThePixelBudget) {
  // 32 × 32 pixels at 8 samples: the output (1,024), one tile surface
  // (65,536 cells) and, for a triangle clip, a 65,536-byte mask held as
  // 2,048 cells of 32 bytes.
  auto tri = std::make_shared<Geometry>();
  tri->FillRule = GeometryFillRule::FillNonZero;
  GeometryFigure f;
  f.StartPoint = {0, 0};
  f.IsClosed = f.IsFilled = true;
  for (Point p : {Point{32, 0}, Point{0, 32}}) {
    GeometrySegment s;
    s.Point = p;
    f.Segments.push_back(s);
  }
  tri->Figures.push_back(f);
  auto c = Group({FillPath(Rect(0, 0, 32, 32), Solid("#000000"))});
  c->Clip = tri;
  sceneRenderOptions o = Transparent();
  o.pixels = 1024 + 65536 + 2047;
  EXPECT_NE(errorOf(renderScene({c}, 0, 0, 32, 32, Matrix::Identity(), o, TestBrushes())).Text().find(
                "resource limit exceeded: scene live pixel budget"),
            std::string::npos);
  o.pixels += 1;
  EXPECT_TRUE(renderScene({c}, 0, 0, 32, 32, Matrix::Identity(), o, TestBrushes()).ok());
}

// A busy scene: overlapping translucent paths, clips and faded groups.
std::vector<ElementRef> BusyScene() {
  std::vector<ElementRef> top;
  for (int i = 0; i < 40; ++i) {
    const double x = (i * 37) % 190, y = (i * 53) % 130;
    auto p = FillPath(Rect(x, y, x + 23.3, y + 17.7), Solid(i % 2 ? "#8033CC99" : "#FF3366"));
    if (i % 5 == 0) {
      auto g = Group({p}, 0.6);
      g->Clip = Rect(x + 3, y + 2, x + 15, y + 30);
      top.push_back(g);
    } else {
      top.push_back(p);
    }
  }
  return top;
}

TEST(SceneTile, WorkersGiveIdenticalBytes) {
  const auto scene = BusyScene();
  std::vector<uint8_t> first;
  for (int64_t workers : {1, 2, 4, 8}) {
    auto img = renderScene(scene, 0, 0, 200, 150, Matrix::Identity(), Transparent(8, workers), TestBrushes());
    ASSERT_TRUE(img.ok()) << img.error().Text();
    if (first.empty()) {
      first = img->Pix;
      size_t painted = 0;
      for (size_t i = 3; i < first.size(); i += 4) painted += first[i] != 0;
      EXPECT_GT(painted, 1000u);
    } else {
      EXPECT_EQ(img->Pix, first) << "workers " << workers;
    }
  }
}

TEST(SceneTile, NodeErrors) {
  auto o = Transparent();
  auto bad = FillPath(Rect(0, 0, 1, 1), Solid("#000000"));
  bad->Opacity = 1.0000001;
  auto err = errorOf(renderScene({bad}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes()));
  EXPECT_EQ(err.Text(), "/p.fpage <Path>: invalid document: element opacity");
  // An error inside a Path of the same part keeps naming the Path.
  err = errorOf(renderScene({Group({bad})}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes()));
  EXPECT_EQ(err.As<PartError>()->Element, "Path");
  auto noData = FillPath(nullptr, Solid("#000000"));
  err = errorOf(renderScene({noData}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes()));
  EXPECT_TRUE(platform::Is(err, ErrInvalidDocument()));
  EXPECT_NE(err.Text().find("missing scene geometry"), std::string::npos);
  auto kind0 = FillPath(Rect(0, 0, 1, 1), Solid("#000000"));
  auto b0 = std::make_shared<Brush>();
  kind0->Fill = b0;
  EXPECT_NE(errorOf(renderScene({kind0}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes())).Text().find(
                "unsupported feature: scene brush kind 0"),
            std::string::npos);
  auto lower = Group({});
  lower->EdgeMode = "aliased";
  EXPECT_NE(errorOf(renderScene({lower}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes())).Text().find(
                "canvas edge mode"),
            std::string::npos);
  // Invisible elements are not examined: opacity 0 or a singular matrix.
  auto hidden = FillPath(nullptr, b0);
  hidden->Opacity = 0;
  EXPECT_TRUE(renderScene({hidden}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes()).ok());
  auto flat = FillPath(nullptr, b0);
  flat->RenderTransform = Matrix{1, 0, 0, 0, 0, 0};
  EXPECT_TRUE(renderScene({flat}, 0, 0, 1, 1, Matrix::Identity(), o, TestBrushes()).ok());
  // A stroke becomes a second paint over the nonzero outline.
  auto stroked = FillPath(Rect(1, 1, 7, 7), Solid("#FF0000"));
  stroked->Stroke = Solid("#0000FF");
  stroked->StrokeThickness = 2;
  stroked->StrokeStartLineCap = stroked->StrokeEndLineCap = stroked->StrokeDashCap = "Flat";
  stroked->StrokeLineJoin = "Miter";
  stroked->StrokeMiterLimit = 10;
  auto img = renderScene({stroked}, 0, 0, 8, 8, Matrix::Identity(), Transparent(1), TestBrushes());
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ(At(*img, 4, 4), (RGBA{255, 0, 0, 255}));
  EXPECT_EQ(At(*img, 0, 4), (RGBA{0, 0, 255, 255}));
  EXPECT_EQ(At(*img, 1, 4), (RGBA{0, 0, 255, 255}));
}

// An image sampler of one colour with a nominal HDR peak.
struct PeakImage : sceneImageSampler {
  double peak;
  bool filtering;
  int* released;
  PeakImage(double p, bool f, int* r) : peak(p), filtering(f), released(r) {}
  platform::Result<renderColor> sampleAtCached(imageSampleCache*, bool, Point, Point) override {
    return renderColor{0, 0, 0.5, 0.5};
  }
  double hdrNominalPeak() const override { return peak; }
  bool filters() const override { return filtering; }
  void releaseFilter() override { ++*released; }
};

TEST(SceneTile, ImageBrushesRaiseThePeakAndRegisterCleanups) {
  int released = 0;
  std::vector<double> peaks = {400, 1000, 0};
  size_t next = 0;
  sceneBrushServices b = TestBrushes();
  b.image = [&](sceneRenderer&, const Brush&, bool, const Matrix&) -> platform::Result<std::shared_ptr<sceneImageSampler>> {
    const double p = peaks[next++ % peaks.size()];
    return std::shared_ptr<sceneImageSampler>(std::make_shared<PeakImage>(p, p == 0, &released));
  };
  auto image = std::make_shared<Brush>();
  image->Kind = BrushKind::kImage;
  for (const auto& order : {std::vector<double>{400, 1000}, std::vector<double>{1000, 400}}) {
    peaks = order;
    next = 0;
    sceneRenderer r(Transparent());
    r.brushes = b;
    auto first = FillPath(Rect(0, 0, 2, 2), image);
    auto masked = FillPath(Rect(0, 0, 2, 2), Solid("#000000"));
    masked->OpacityMask = image;  // masks leave the peak alone: this one would say 400 or 1000 again
    auto second = FillPath(Rect(0, 0, 2, 2), image);
    auto nodes = r.prepare({first, second}, false, 0, Matrix::Identity());
    ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
    EXPECT_EQ(r.sceneHDRPeakNits.load(), 1000);
    EXPECT_FALSE(r.hasFiltered);
    peaks = {5000, 5000};
    ASSERT_TRUE(r.prepare({masked}, false, 0, Matrix::Identity()).ok());
    EXPECT_EQ(r.sceneHDRPeakNits.load(), 1000);
  }
  EXPECT_EQ(released, 6);  // every sampler's filter freed when its render ended
  peaks = {0};
  next = 0;
  sceneRenderer r(Transparent());
  r.brushes = b;
  ASSERT_TRUE(r.prepare({FillPath(Rect(0, 0, 2, 2), image)}, false, 0, Matrix::Identity()).ok());
  EXPECT_TRUE(r.hasFiltered);
  // Without an image source the brush fails naming it.
  sceneRenderer none(Transparent());
  none.brushes = TestBrushes();
  EXPECT_NE(errorOf(none.prepare({FillPath(Rect(0, 0, 2, 2), image)}, false, 0, Matrix::Identity())).Text().find(
                "unsupported feature: scene image source is unavailable"),
            std::string::npos);
}

TEST(SceneTile, HostileScenesEndQuickly) {
  // 1,025 nested canvases.
  ElementRef deep = FillPath(Rect(0, 0, 1, 1), Solid("#000000"));
  for (int i = 0; i < 1026; ++i) deep = Group({deep});
  EXPECT_EQ(errorOf(renderScene({deep}, 0, 0, 4, 4, Matrix::Identity(), Transparent(), TestBrushes())).Text().find(
                "resource limit exceeded: scene depth or element count") != std::string::npos,
            true);
  // A canvas that contains itself.
  auto self = std::make_shared<Canvas>();
  self->Part = "/p.fpage";
  self->Elements.push_back(self);
  EXPECT_NE(errorOf(renderScene({self}, 0, 0, 4, 4, Matrix::Identity(), Transparent(), TestBrushes())).Text().find(
                "invalid document: cyclic visual tree"),
            std::string::npos);
  self->Elements.clear();  // break the cycle
  // 1,024 nested canvases at opacity 0.5.
  ElementRef faded = FillPath(Rect(0, 0, 4, 4), Solid("#000000"));
  for (int i = 0; i < 1024; ++i) faded = Group({faded}, 0.5);
  for (int round = 0; round < 100; ++round) {
    auto img = renderScene({faded}, 1, 1, 2, 2, Matrix::Identity(), Transparent(8, 2), TestBrushes());
    ASSERT_TRUE(img.ok()) << img.error().Text();
    EXPECT_EQ(At(*img, 1, 1)[3], 0);  // 0.5^1024 of alpha is nothing
  }
  EXPECT_LE(renderSurfacePoolBytesForTesting(), kRenderSurfacePoolBytes);
  EXPECT_LE(sceneWorkerPoolBytesForTesting(), kSceneWorkerPoolBytes);
  // A path of a million edges.
  auto zig = std::make_shared<Geometry>();
  zig->FillRule = GeometryFillRule::FillEvenOdd;
  GeometryFigure f;
  f.StartPoint = {0, 0};
  f.IsClosed = f.IsFilled = true;
  for (int i = 1; i < 1000000; ++i) {
    GeometrySegment s;
    s.Point = {(i % 2) ? 60.0 : 0.0, i * 60.0 / 1000000};
    f.Segments.push_back(s);
  }
  zig->Figures.push_back(f);
  auto img = renderScene({FillPath(zig, Solid("#000000"))}, 0, 0, 64, 64, Matrix::Identity(), Transparent(8, 0),
                         TestBrushes());
  EXPECT_TRUE(img.ok() || platform::Is(img.error(), ErrResourceLimitExceeded())) << img.error().Text();
}

}  // namespace
}  // namespace tolvey
