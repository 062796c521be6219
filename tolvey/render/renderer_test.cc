// The driver: output validation, work charges and leases, live pixels and
// cleanups, coverage masks, clip rectangles and mask intersection, the
// worker-count rule, error precedence between tiles, and the pools' caps.
#include "tolvey/render/renderer.h"

#include <gtest/gtest.h>

#include <thread>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

rasterRegion Box(double x0, double y0, double x1, double y1) {
  rasterRegion r;
  r.rule = GeometryFillRule::FillNonZero;
  const Point p[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  for (int i = 0; i < 4; ++i) r.edges.push_back({p[i], p[(i + 1) % 4]});
  return r;
}

TEST(SceneDriver, OutputValidation) {
  sceneRenderOptions s;
  const Matrix id = Matrix::Identity();
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 1048577, 1, id, s)).Text(), "resource limit exceeded: scene dimensions");
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 134217729, 1, id, s)).Text(),
            "resource limit exceeded: scene dimensions");
  EXPECT_EQ(errorOf(validateSceneOutput(5, 0, 4, 1, id, s)).Text(), "invalid document: scene bounds");
  s.pixels = 99;
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 10, 10, id, s)).Text(), "resource limit exceeded: scene output pixels");
  s.pixels = 100;
  auto n = validateSceneOutput(0, 0, 10, 10, id, s);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 100);
  s.outputColor = 4;
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 1, 1, id, s)).Text(), "invalid document: print output color mode");
  s.outputColor = 0;
  s.tolerance = 0;
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 1, 1, id, s)).Text(), "invalid document: scene render options");
  s.tolerance = 0.025;
  s.edges = int64_t{1} << 62;
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 1, 1, id, s)).Text(), "resource limit exceeded: scene max edges");
  s.edges = 1;
  s.space = static_cast<renderColorSpace>(2);
  EXPECT_EQ(errorOf(validateSceneOutput(0, 0, 1, 1, id, s)).Text(), "unsupported feature: scene color space");
}

TEST(SceneDriver, NumericHelpers) {
  EXPECT_EQ(defaultScaledSceneWork(0, 0, 0, 10, 8, 100), 100u);
  EXPECT_EQ(defaultScaledSceneWork(0, 0, 2000, 2000, 8, uint64_t{1} << 30), 4096000000u);
  EXPECT_EQ(defaultScaledSceneWork(0, 0, 1000, 1000, 8, uint64_t{1} << 30), uint64_t{1} << 30);
  EXPECT_EQ(defaultScaledSceneWork(0, 0, 1 << 20, 1 << 20, 8, 1), uint64_t{1} << 38);
  using P = std::pair<int64_t, int64_t>;
  EXPECT_EQ(renderSubClipInterval(0, 10, 2.4, 7.6), (P{2, 8}));
  EXPECT_EQ(renderSubClipInterval(0, 10, 2.5, 7.5), (P{2, 7}));
  EXPECT_EQ(renderSubClipInterval(0, 10, 9.6, 12), (P{10, 10}));
  EXPECT_EQ(renderSubClipInterval(0, 10, 10.5, 12), (P{0, 0}));
  EXPECT_EQ(renderSubClipInterval(0, 10, -3, 20), (P{0, 10}));
}

TEST(SceneDriver, WorkCharges) {
  sceneRenderer r(sceneRenderOptions{});
  r.work = 10;
  EXPECT_FALSE(r.charge(10));
  EXPECT_EQ(r.charge(1).Text(), "resource limit exceeded: scene work budget");
  EXPECT_FALSE(r.charge(0));

  // Leases of a worker with two workers and an empty local reserve.
  struct Case {
    uint64_t pool, n, took, kept;
  } cases[] = {{100000, 10, 4096, 4086}, {6000, 10, 1500, 1490}, {100000, 5000, 5000, 0}};
  for (const auto& c : cases) {
    r.concurrent = r.workAtomicMode = true;
    r.workerCount = 2;
    r.workAtomic = c.pool;
    sceneWorkerState w;
    ASSERT_FALSE(r.chargeWorker(&w, c.n));
    EXPECT_EQ(c.pool - r.workAtomic.load(), c.took) << c.pool << " " << c.n;
    EXPECT_EQ(w.workLocal, c.kept);
  }
  sceneWorkerState w;
  r.workAtomic = 9;
  EXPECT_EQ(r.chargeWorker(&w, 10).Text(), "resource limit exceeded: scene work budget");
  // A failed worker cancels every later charge.
  r.cancelled = true;
  EXPECT_TRUE(platform::Is(r.charge(0), platform::Canceled()));
  r.concurrent = r.workAtomicMode = false;

  // A cancelled context comes back unchanged.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  sceneRenderOptions o;
  o.context = ctx;
  sceneRenderer c(o);
  cancel(platform::Error());
  EXPECT_TRUE(platform::Is(c.charge(0), platform::Canceled()));
}

TEST(SceneDriver, LivePixelsAndCleanups) {
  sceneRenderOptions o;
  o.pixels = 100;
  sceneRenderer r(o);
  r.live = 40;
  EXPECT_FALSE(r.reservePixels(60));
  EXPECT_EQ(r.reservePixels(1).Text(), "resource limit exceeded: scene live pixel budget");
  EXPECT_EQ(r.reservePixels(-1).Text(), "resource limit exceeded: scene live pixel budget");
  r.releaseLive(60);
  EXPECT_EQ(r.live, 40);
  std::string order;
  r.registerCleanup([&] { order += "f"; });
  r.registerCleanup([&] { order += "g"; });
  r.cleanup();
  r.cleanup();
  EXPECT_EQ(order, "gf");
}

TEST(SceneDriver, CoverageMasksAndClips) {
  sceneRenderOptions o;
  o.samples = 4;
  sceneRenderer r(o);
  sceneWorkerState w;
  // An aliased region covering pixel (2, 3) fills its 16 samples.
  const rasterRegion px = Box(2, 3, 3, 4);
  const rasterRegion* list[] = {&px};
  rasterMask d;
  auto m = r.coverageScratch(list, true, {{6, 10}, {14, 18}}, d, w);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  int set = 0;
  for (int64_t y = 10; y < 18; ++y) {
    for (int64_t x = 6; x < 14; ++x) {
      const bool in = x >= 8 && x < 12 && y >= 12 && y < 16;
      EXPECT_EQ((*m)->at(x, y), in ? 255 : 0) << x << "," << y;
      set += (*m)->at(x, y) != 0;
    }
  }
  EXPECT_EQ(set, 16);
  // An empty list still reaches the rasteriser, which refuses it.
  EXPECT_EQ(errorOf(r.coverageScratch({}, false, {{0, 0}, {4, 4}}, d, w)).Text(),
            "invalid document: raster regions or bounds");
  // More than 1,024 regions are rasterised in chunks and united.
  std::vector<rasterRegion> many;
  for (int i = 0; i < 1030; ++i) many.push_back(Box(i % 40, 0, i % 40 + 1, 1));
  many.push_back(Box(50, 0, 51, 1));
  std::vector<const rasterRegion*> ptrs;
  for (auto& b : many) ptrs.push_back(&b);
  m = r.coverageScratch(ptrs, false, {{0, 0}, {64, 1}}, d, w);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)->at(50, 0), 255);
  EXPECT_EQ((*m)->at(39, 0), 255);
  EXPECT_EQ((*m)->at(45, 0), 0);

  // Axis-aligned clips.
  const rasterRegion rect = Box(2.5, 0, 4.5, 10);
  auto [cr, applies] = renderAxisAlignedClipRect(rect.edges, rect.rule, false, 1, {{0, 0}, {10, 10}});
  EXPECT_TRUE(applies);
  EXPECT_EQ(cr, (rasterRect{{2, 0}, {4, 10}}));  // columns 2 and 3
  rasterRegion two = Box(0, 0, 2, 2);
  const rasterRegion other = Box(4, 0, 6, 2);
  two.edges.insert(two.edges.end(), other.edges.begin(), other.edges.end());
  EXPECT_FALSE(renderAxisAlignedClipRect(two.edges, two.rule, false, 1, {{0, 0}, {10, 10}}).second);
  rasterRegion rotated;
  const double c = std::cos(0.0174533), s = std::sin(0.0174533);
  const Point p[4] = {{0, 0}, {4 * c, 4 * s}, {4 * c - 4 * s, 4 * s + 4 * c}, {-4 * s, 4 * c}};
  for (int i = 0; i < 4; ++i) rotated.edges.push_back({p[i], p[(i + 1) % 4]});
  EXPECT_FALSE(renderAxisAlignedClipRect(rotated.edges, rotated.rule, false, 1, {{0, 0}, {10, 10}}).second);
  // Aliased at 4 samples: whole pixels [1, 2) chosen by their centres.
  const rasterRegion pix = Box(0.6, 0, 2.4, 8);
  auto [ar, aapplies] = renderAxisAlignedClipRect(pix.edges, pix.rule, true, 4, {{0, 0}, {16, 8}});
  EXPECT_TRUE(aapplies);
  EXPECT_EQ(ar, (rasterRect{{4, 0}, {8, 8}}));

  // Mask intersection.
  rasterMask a{std::vector<uint8_t>(4, 255), 2, {{0, 0}, {2, 2}}};
  rasterMask b{std::vector<uint8_t>(4, 255), 2, {{5, 5}, {7, 7}}};
  sceneIntersectAlphaMask(&a, &b);
  EXPECT_EQ(a.Pix, std::vector<uint8_t>(4, 0));
  rasterMask e{std::vector<uint8_t>(9, 255), 3, {{0, 0}, {3, 3}}};
  rasterMask f{{255, 0, 255, 255}, 2, {{1, 1}, {3, 3}}};
  sceneIntersectAlphaMask(&e, &f);
  EXPECT_EQ(e.Pix, (std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(SceneDriver, WorkerCountAndTileOrder) {
  // 100 × 30 with automatic workers: 4 × 1 tiles, 3,000 pixels: one
  // worker, tiles left to right.
  sceneRenderer r(sceneRenderOptions{});
  std::vector<int64_t> seen;
  std::set<std::thread::id> threads;
  auto err = runPreparedTiles(
      r, {}, {{0, 0}, {100, 30}}, 1, [&](rasterPoint a, rasterPoint b) { return r.acquireSurface(a, b); },
      [&](std::unique_ptr<renderSurface> s) { r.releaseSurface(std::move(s)); },
      [&](renderSurface&, rasterPoint a, rasterPoint, sceneWorkerState&) {
        seen.push_back(a.X);
        threads.insert(std::this_thread::get_id());
        return platform::Error();
      });
  EXPECT_FALSE(err);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 32, 64, 96}));
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(r.live, 0);
}

TEST(SceneDriver, OrdinaryErrorsOutrankCancellations) {
  sceneRenderOptions o;
  o.workers = 4;
  sceneRenderer r(o);
  // 8 × 1 tiles; tile 3 reports a cancellation, tile 7 an ordinary error
  // that arrives later.
  std::atomic<bool> sevenDone{false};
  const platform::Error seven = platform::Error::New("tile 7 failed");
  auto err = runPreparedTiles(
      r, {}, {{0, 0}, {256, 32}}, 1, [&](rasterPoint a, rasterPoint b) { return r.acquireSurface(a, b); },
      [&](std::unique_ptr<renderSurface> s) { r.releaseSurface(std::move(s)); },
      [&](renderSurface&, rasterPoint a, rasterPoint, sceneWorkerState&) -> platform::Error {
        const int64_t k = a.X / 32;
        if (k == 7) {
          sevenDone = true;
          return seven;
        }
        if (k == 3) {
          for (int i = 0; i < 2000 && !sevenDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return platform::Canceled();
        }
        return {};
      });
  EXPECT_TRUE(err.SameAs(seven)) << err.Text();
  EXPECT_FALSE(r.concurrent);
  EXPECT_EQ(r.live, 0);
}

TEST(SceneDriver, WorkerPoolStaysUnderItsCap) {
  // Many states with large scratch returned at once.
  std::vector<std::unique_ptr<sceneWorkerState>> states;
  for (int i = 0; i < 200; ++i) {
    auto w = acquireSceneWorker();
    w->mask.Pix.resize(60000);
    w->clipStack.resize(20);
    for (auto& m : w->clipStack) m.Pix.resize(60000);
    w->raster.prepared.reserve(5000);
    states.push_back(std::move(w));
  }
  for (auto& w : states) releaseSceneWorker(std::move(w));
  EXPECT_LE(sceneWorkerPoolBytesForTesting(), kSceneWorkerPoolBytes);
  auto w = acquireSceneWorker();
  EXPECT_LE(w->clipStack.size(), 8u);
  EXPECT_LE(w->raster.prepared.capacity(), 4096u);  // larger lists were dropped
  releaseSceneWorker(std::move(w));
}

}  // namespace
}  // namespace tolvey
