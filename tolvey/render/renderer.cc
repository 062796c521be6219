#include "tolvey/render/renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tolvey/base/vocabulary.h"
#include "tolvey/base/workers.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

const platform::Error& errWork() {
  static const platform::Error e = limit("scene work budget");
  return e;
}

constexpr int64_t kMax61 = (int64_t{1} << 61) - 1;
constexpr int64_t kTile = 32;

// The process-wide pool of worker states. Each state's retained scratch is
// counted so that the pool as a whole stays under its byte cap.
struct workerPool {
  std::mutex mu;
  std::vector<std::pair<std::unique_ptr<sceneWorkerState>, int64_t>> states;
  int64_t bytes = 0;
};

workerPool& wpool() {
  static workerPool* p = new workerPool;  // never destroyed: threads may release during exit
  return *p;
}

int64_t maskBytes(const rasterMask& m) { return static_cast<int64_t>(m.Pix.capacity()); }

void trimMask(rasterMask& m) {
  if (m.Pix.capacity() > 65536) m = rasterMask{};
}

int64_t retainedBytes(const sceneWorkerState& w) {
  int64_t b = static_cast<int64_t>(sizeof(sceneWorkerState));
  b += static_cast<int64_t>(w.raster.prepared.capacity() + w.raster.active.capacity()) *
       static_cast<int64_t>(sizeof(rasterEdge));
  b += static_cast<int64_t>(w.raster.aliased.capacity()) * static_cast<int64_t>(sizeof(rasterAliasedCrossing));
  b += static_cast<int64_t>(w.raster.winding.capacity()) * 8;
  b += static_cast<int64_t>(w.regions.capacity()) * 8;
  b += maskBytes(w.mask) + maskBytes(w.coarse) + maskBytes(w.part) + maskBytes(w.clip);
  for (const auto& m : w.clipStack) b += maskBytes(m) + static_cast<int64_t>(sizeof(rasterMask));
  b += static_cast<int64_t>(w.imageCache.pixelMemo.capacity() * sizeof(imageSampleCache::pixelEntry));
  return b;
}

}  // namespace

std::unique_ptr<sceneWorkerState> acquireSceneWorker() {
  workerPool& p = wpool();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.states.empty()) return std::make_unique<sceneWorkerState>();
  auto w = std::move(p.states.back().first);
  p.bytes -= p.states.back().second;
  p.states.pop_back();
  return w;
}

void releaseSceneWorker(std::unique_ptr<sceneWorkerState> w) {
  if (!w) return;
  w->workLocal = 0;
  w->ctxTick = 0;
  for (auto& s : w->isolated) {
    if (s) releaseRenderSurface(s.get());
  }
  w->isolated.clear();
  trimMask(w->mask);
  trimMask(w->coarse);
  trimMask(w->part);
  trimMask(w->clip);
  for (auto& m : w->clipStack) trimMask(m);
  if (w->clipStack.size() > 8) w->clipStack.resize(8);
  if (w->raster.prepared.capacity() > 4096) {
    w->raster = rasterScratch{};
  }
  if (w->regions.capacity() >= 4097) {
    w->regions = std::vector<const rasterRegion*>();
  } else {
    w->regions.clear();
  }
  w->imageCache.forget();
  w->imageCache.localWork = 0;
  const int64_t bytes = retainedBytes(*w);
  workerPool& p = wpool();
  std::lock_guard<std::mutex> lock(p.mu);
  if (p.bytes + bytes > kSceneWorkerPoolBytes) return;  // dropped: the pool is full
  p.bytes += bytes;
  p.states.emplace_back(std::move(w), bytes);
}

int64_t sceneWorkerPoolBytesForTesting() {
  workerPool& p = wpool();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.bytes;
}

size_t sceneWorkerPoolSizeForTesting() {
  workerPool& p = wpool();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.states.size();
}

sceneRenderer::sceneRenderer(sceneRenderOptions o) : options(std::move(o)) {
  elements = options.elements;
  edges = options.edges;
  work = options.work;
  glyphs = options.glyphs;
}

sceneRenderer::~sceneRenderer() { cleanup(); }

platform::Error sceneRenderer::charge(uint64_t n) {
  if (auto err = options.context.Err()) return err;
  if (concurrent) {
    if (cancelled.load(std::memory_order_relaxed)) return platform::Canceled();
    if (n == 0) return {};
    if (workAtomicMode) return consumeWorkAtomic(n);
    std::lock_guard<std::mutex> lock(budgetMu);
    if (work < n) return errWork();
    work -= n;
    return {};
  }
  if (work < n) return errWork();
  work -= n;
  return {};
}

platform::Error sceneRenderer::consumeWorkAtomic(uint64_t n) {
  uint64_t c = workAtomic.load(std::memory_order_relaxed);
  while (true) {
    if (c < n) return errWork();
    if (workAtomic.compare_exchange_weak(c, c - n, std::memory_order_relaxed)) return {};
  }
}

platform::Error sceneRenderer::chargeWorker(sceneWorkerState* w, uint64_t n) {
  if (w == nullptr || !concurrent || !workAtomicMode) return charge(n);
  if (cancelled.load(std::memory_order_relaxed)) return platform::Canceled();
  ++w->ctxTick;
  if (w->ctxTick % 64 == 0) {
    if (auto err = options.context.Err()) {
      cancelled.store(true);
      return err;
    }
  }
  if (n == 0) return {};
  if (n <= w->workLocal) {
    w->workLocal -= n;
    return {};
  }
  const uint64_t need = n - w->workLocal;
  uint64_t c = workAtomic.load(std::memory_order_relaxed);
  while (true) {
    if (c < need) return errWork();
    const uint64_t share = c / (2 * workerCount);
    uint64_t take = share <= need ? need : std::min(share, std::max<uint64_t>(need, 4096));
    take = std::min(take, c);
    if (workAtomic.compare_exchange_weak(c, c - take, std::memory_order_relaxed)) {
      w->workLocal = take - need;
      return {};
    }
  }
}

std::function<platform::Error(uint64_t)> sceneRenderer::chargeFunc() {
  return [this](uint64_t n) { return charge(n); };
}

uint64_t defaultScaledSceneWork(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t s, uint64_t w) {
  if (x0 >= x1 || y0 >= y1 || s <= 0) return w;
  constexpr uint64_t cap = uint64_t{1} << 38;
  const uint64_t width = static_cast<uint64_t>(x1 - x0), height = static_cast<uint64_t>(y1 - y0);
  const uint64_t factors[] = {width, height, static_cast<uint64_t>(s), static_cast<uint64_t>(s), 16};
  uint64_t v = 1;
  for (uint64_t f : factors) {
    if (f != 0 && v > cap / f) {
      v = cap;
      break;
    }
    v *= f;
  }
  return std::max(w, std::min(v, cap));
}

int64_t sceneMaxIsolatedDepthMode(const std::vector<sceneNodeRef>& nodes, bool c) {
  int64_t best = 0;
  for (const auto& n : nodes) {
    if (n->opacity == 0) continue;
    const bool isolated = n->opacity != 1 || n->mask || n->negative || (c && n->clip);
    const int64_t d = sceneMaxIsolatedDepthMode(n->children, c) + (isolated ? 1 : 0);
    best = std::max(best, d);
  }
  return best;
}

std::pair<int64_t, int64_t> renderSubClipInterval(int64_t lo, int64_t hi, double start, double stop) {
  auto centre = [](int64_t i) { return static_cast<double>(i) + 0.5; };
  if (static_cast<double>(lo) - 0.5 >= stop || start >= static_cast<double>(hi) + 0.5) return {lo, lo};
  // The least integer i with i + 0.5 >= v.
  auto least = [&](double v) {
    double g = std::ceil(v - 0.5);
    g = std::clamp(g, -9.2e18, 9.2e18);
    int64_t i = static_cast<int64_t>(g);
    while (centre(i - 1) >= v) --i;
    while (centre(i) < v) ++i;
    return i;
  };
  int64_t nlo = lo, nhi = hi;
  if (start > static_cast<double>(lo) - 0.5) nlo = least(start);
  if (stop < static_cast<double>(hi) + 0.5) nhi = least(stop);
  nlo = std::max(nlo, lo);
  nhi = std::min(nhi, hi);
  if (nhi < nlo) return {nlo, nlo};
  return {nlo, nhi};
}

platform::Result<int64_t> validateSceneOutput(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Matrix& m,
                                              const sceneRenderOptions& s) {
  if (s.outputColor > 3) return invalid("print output color mode");
  const bool samplesOK = s.samples == 1 || s.samples == 2 || s.samples == 4 || s.samples == 8;
  if (s.workers < 0 || !std::isfinite(s.hdrPeakNits) || s.hdrPeakNits < 0 || !samplesOK ||
      !std::isfinite(s.tolerance) || s.tolerance <= 0 || s.pixels < 0 || s.elements < 0 || s.edges < 0 ||
      s.glyphs < 0 || s.fonts < 0 || s.fontBytes < 0 || s.images < 0 || s.imageBytes < 0 || s.profiles < 0 ||
      s.profileBytes < 0 || !m.finite()) {
    return invalid("scene render options");
  }
  if (s.edges > kMax61) return limit("scene max edges");
  if (static_cast<uint8_t>(s.space) >= 2) return platform::WrapDetail(ErrUnsupportedFeature(), "scene color space");
  if (auto err = s.background.validate()) return err;
  if (x1 < x0 || y1 < y0) return invalid("scene bounds");
  const int64_t L = (int64_t{1} << 30) / s.samples;
  if (x0 < -L || y0 < -L || x1 > L || y1 > L || x1 - x0 > (int64_t{1} << 20) || y1 - y0 > (int64_t{1} << 20)) {
    return limit("scene dimensions");
  }
  const int64_t n = (x1 - x0) * (y1 - y0);
  if (n > s.pixels || n > kMax61) return limit("scene output pixels");
  return n;
}

platform::Error runPreparedTiles(sceneRenderer& r, const std::vector<sceneNodeRef>& nodes, rasterRect rect,
                                 int64_t f, const sceneAcquire& acquire, const sceneRelease& release,
                                 const sceneTile& tile) {
  const int64_t s = r.options.samples;
  const int64_t x0 = rect.Min.X, y0 = rect.Min.Y, x1 = rect.Max.X, y1 = rect.Max.Y;
  const int64_t width = x1 - x0, height = y1 - y0;
  const int64_t across = (width + kTile - 1) / kTile, down = (height + kTile - 1) / kTile;
  const int64_t T = across * down;
  int64_t g = resolveXPSWorkers(static_cast<int>(std::min<int64_t>(r.options.workers, 1 << 20)), T);
  if (r.options.workers == 0 && (T < 4 || width * height < 4096)) g = 1;
  if (g > 1) {
    const int64_t depth = sceneMaxIsolatedDepthMode(nodes, f > 1);
    const int64_t need = (std::min(width, kTile) * s) * (std::min(height, kTile) * s) * f * (depth + 1);
    const int64_t avail = std::max<int64_t>(0, r.options.pixels - r.live);
    if (need != 0) {
      int64_t q;
      if (r.hasFiltered) {
        q = avail <= 2 * need ? 1 : (avail / 2) / need;
      } else {
        q = avail / need;
      }
      if (q <= 1) {
        g = 1;
      } else if (q < g) {
        g = q;
      }
    }
  }
  const rasterPoint smin{x0 * s, y0 * s};
  const rasterPoint smax{(x0 + std::min(width, kTile)) * s, (y0 + std::min(height, kTile)) * s};
  auto tileAt = [&](int64_t k) {
    const int64_t ty = y0 + (k / across) * kTile, tx = x0 + (k % across) * kTile;
    return std::make_pair(rasterPoint{tx, ty}, rasterPoint{std::min(tx + kTile, x1), std::min(ty + kTile, y1)});
  };

  if (g <= 1) {
    auto surface = acquire(smin, smax);
    if (!surface.ok()) return surface.error();
    auto w = acquireSceneWorker();
    platform::Error err;
    for (int64_t k = 0; k < T && !err; ++k) {
      const auto [a, b] = tileAt(k);
      err = tile(**surface, a, b, *w);
    }
    releaseSceneWorker(std::move(w));
    release(std::move(*surface));
    return err;
  }

  std::vector<std::unique_ptr<renderSurface>> surfaces;
  std::vector<std::unique_ptr<sceneWorkerState>> states;
  auto releaseAll = [&]() {
    for (auto& w : states) releaseSceneWorker(std::move(w));
    states.clear();
    for (auto& sf : surfaces) release(std::move(sf));
    surfaces.clear();
  };
  for (int64_t i = 0; i < g; ++i) {
    auto surface = acquire(smin, smax);
    if (!surface.ok()) {
      releaseAll();
      return surface.error();
    }
    surfaces.push_back(std::move(*surface));
    states.push_back(acquireSceneWorker());
  }
  r.concurrent = true;
  r.workAtomic.store(r.work);
  r.exactAtomic.store(r.exact);
  r.exactAtomicMode = true;
  r.workerCount = static_cast<uint64_t>(g);
  r.workAtomicMode = true;
  const platform::Error err = runXPSWorkerSlots(
      r.options.context, static_cast<int>(g), T,
      [&](const platform::Context& ctx, int slot, int64_t k) -> platform::Error {
        if (auto e = ctx.Err()) {
          r.cancelled.store(true);
          return e;
        }
        sceneWorkerState& w = *states[static_cast<size_t>(slot)];
        const auto [a, b] = tileAt(k);
        if (auto e = tile(*surfaces[static_cast<size_t>(slot)], a, b, w)) {
          r.cancelled.store(true);
          return e;
        }
        if (w.workLocal > 0 && r.workAtomic.load(std::memory_order_relaxed) < 65536) {
          r.workAtomic.fetch_add(w.workLocal);
          w.workLocal = 0;
        }
        return {};
      });
  uint64_t total = r.workAtomic.load();
  for (auto& w : states) {
    total += w->workLocal + w->imageCache.localWork;
    w->workLocal = 0;
    w->imageCache.localWork = 0;
  }
  r.work = total;
  r.exact = std::max<int64_t>(0, r.exactAtomic.load());
  r.exactAtomicMode = false;
  r.workAtomicMode = false;
  r.concurrent = false;
  releaseAll();
  return err;
}

platform::Result<platform::image::NRGBA> sceneRenderer::renderPrepared(const std::vector<sceneNodeRef>& nodes,
                                                                       rasterPoint min, rasterPoint max) {
  platform::image::NRGBA img(platform::image::Rectangle{{static_cast<int>(min.X), static_cast<int>(min.Y)},
                                                        {static_cast<int>(max.X), static_cast<int>(max.Y)}});
  const rasterRect rect{min, max};
  if (!rect.empty()) {
    auto err = runPreparedTiles(
        *this, nodes, rect, 1, [this](rasterPoint a, rasterPoint b) { return acquireSurface(a, b); },
        [this](std::unique_ptr<renderSurface> s) { releaseSurface(std::move(s)); },
        [&](renderSurface& s, rasterPoint a, rasterPoint b, sceneWorkerState& w) {
          return tile(nodes, s, &img, w, a, b);
        });
    if (err) return err;
  }
  return img;
}

platform::Result<platform::image::NRGBA> renderScene(const std::vector<ElementRef>& elements, int64_t x0, int64_t y0,
                                                     int64_t x1, int64_t y1, const Matrix& m,
                                                     const sceneRenderOptions& s, const sceneBrushServices& brushes) {
  VARNEL_ASSIGN_OR_RETURN(const int64_t n, validateSceneOutput(x0, y0, x1, y1, m, s));
  sceneRenderer r(s);  // its destructor runs the cleanups on every way out
  r.brushes = brushes;
  r.live = n;
  VARNEL_ASSIGN_OR_RETURN(auto nodes, r.prepare(elements, false, 0, m));
  return r.renderPrepared(nodes, {x0, y0}, {x1, y1});
}

}  // namespace tolvey
