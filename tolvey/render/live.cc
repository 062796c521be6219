// Live pixels, surfaces, cleanups and coverage masks of a renderer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tolvey/base/vocabulary.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

namespace {

// Floor and ceiling division by a positive divisor.
int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t ceilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

}  // namespace

platform::Error sceneRenderer::reservePixels(int64_t n) {
  std::unique_lock<std::mutex> lock;
  if (concurrent) lock = std::unique_lock<std::mutex>(budgetMu);
  if (n >= 0 && n <= options.pixels - live) {
    live += n;
    return {};
  }
  return platform::WrapDetail(ErrResourceLimitExceeded(), "scene live pixel budget");
}

void sceneRenderer::releaseLive(int64_t n) {
  if (n == 0) return;
  std::unique_lock<std::mutex> lock;
  if (concurrent) lock = std::unique_lock<std::mutex>(budgetMu);
  live -= n;
}

void sceneRenderer::registerCleanup(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock;
  if (concurrent) lock = std::unique_lock<std::mutex>(budgetMu);
  cleanups.push_back(std::move(fn));
}

void sceneRenderer::cleanup() {
  auto fns = std::move(cleanups);
  cleanups.clear();
  for (auto it = fns.rbegin(); it != fns.rend(); ++it) (*it)();
}

platform::Result<std::unique_ptr<renderSurface>> sceneRenderer::acquireSurface(rasterPoint min, rasterPoint max) {
  VARNEL_ASSIGN_OR_RETURN(const int64_t n, validateRenderSurface(min, max, options.space, options.pixels));
  if (auto err = reservePixels(n)) return err;
  auto s = allocRenderSurface(min, max, options.space, n);
  s->reserved = n;
  return s;
}

void sceneRenderer::releaseSurface(std::unique_ptr<renderSurface> s) {
  if (!s) return;
  const int64_t r = s->reserved;
  s->reserved = 0;
  releaseRenderSurface(s.get());
  releaseLive(r);
}

platform::Result<renderSurface*> sceneRenderer::acquireIsolatedSurface(rasterPoint min, rasterPoint max, size_t depth,
                                                                       sceneWorkerState& w) {
  VARNEL_ASSIGN_OR_RETURN(const int64_t n, validateRenderSurface(min, max, options.space, options.pixels));
  if (w.isolated.size() <= depth) w.isolated.resize(depth + 1);
  auto& slot = w.isolated[depth];
  // The reservation covers the storage really held, which for a reused
  // surface may exceed the rectangle.
  const int64_t held = slot && static_cast<int64_t>(slot->pixels.capacity()) >= n
                           ? static_cast<int64_t>(slot->pixels.capacity())
                           : n;
  if (auto err = reservePixels(held)) return err;
  if (slot && static_cast<int64_t>(slot->pixels.capacity()) >= n) {
    slot->bounds = rasterRect{min, max};
    slot->space = options.space;
    slot->pixels.resize(static_cast<size_t>(n));
    std::fill(slot->pixels.begin(), slot->pixels.end(), renderColor{});
    slot->reserved = held;
    return slot.get();
  }
  if (slot) releaseRenderSurface(slot.get());
  slot = allocRenderSurface(min, max, options.space, n);
  // A surface taken from the pool may hold more than asked for.
  const int64_t cap = static_cast<int64_t>(slot->pixels.capacity());
  if (cap > held) {
    if (auto err = reservePixels(cap - held)) {
      releaseLive(held);
      return err;
    }
    slot->reserved = cap;
  } else {
    slot->reserved = held;
  }
  return slot.get();
}

platform::Result<rasterMask*> sceneRenderer::coverageScratch(std::span<const rasterRegion* const> regions,
                                                             bool aliased, rasterRect R, rasterMask& D,
                                                             sceneWorkerState& w) {
  const int64_t s = options.samples;
  rasterRect Q = R;
  if (aliased) {
    Q = rasterRect{{floorDiv(R.Min.X, s), floorDiv(R.Min.Y, s)}, {ceilDiv(R.Max.X, s), ceilDiv(R.Max.Y, s)}};
  }
  rasterMask& first = (aliased && s != 1) ? w.coarse : D;
  const uint64_t pixels = static_cast<uint64_t>(std::max<int64_t>(std::max<int64_t>(options.pixels, 0), 16777216));
  const int64_t edgeBudget = std::max<int64_t>(options.edges, 1048576);
  const uint64_t workBudget = std::max<uint64_t>(options.work, 134217728);
  size_t start = 0;
  do {
    const size_t n = std::min(regions.size() - start, kRasterMaxRegions);
    rasterMask& target = start == 0 ? first : w.part;
    if (auto err = rasterRegionsCoverageBudget(regions.subspan(start, n), Q.Min, Q.Max, pixels, edgeBudget,
                                               workBudget, target, &w.raster)) {
      return err;
    }
    if (start != 0) {
      for (size_t i = 0; i < first.Pix.size(); ++i) first.Pix[i] |= w.part.Pix[i];
    }
    start += n;
  } while (start < regions.size());
  if (!aliased || s == 1) return &D;

  // Spread each pixel's byte to its samples inside R.
  const int64_t W = R.dx(), H = R.dy();
  D.Pix.resize(static_cast<size_t>(W * H));
  D.Stride = W;
  D.Rect = R;
  if (W == 0 || H == 0) return &D;
  for (int64_t py = Q.Min.Y; py < Q.Max.Y; ++py) {
    const int64_t sy0 = std::max(py * s, R.Min.Y), sy1 = std::min((py + 1) * s, R.Max.Y);
    if (sy0 >= sy1) continue;
    uint8_t* row = D.Pix.data() + (sy0 - R.Min.Y) * W;
    const uint8_t* src = first.Pix.data() + (py - Q.Min.Y) * first.Stride;
    for (int64_t px = Q.Min.X; px < Q.Max.X; ++px) {
      const int64_t sx0 = std::max(px * s, R.Min.X), sx1 = std::min((px + 1) * s, R.Max.X);
      if (sx0 < sx1) std::memset(row + (sx0 - R.Min.X), src[px - Q.Min.X], static_cast<size_t>(sx1 - sx0));
    }
    for (int64_t y = sy0 + 1; y < sy1; ++y) std::memcpy(D.Pix.data() + (y - R.Min.Y) * W, row, static_cast<size_t>(W));
  }
  return &D;
}

std::pair<rasterRect, bool> renderAxisAlignedClipRect(const std::vector<geometryEdge>& edges, GeometryFillRule,
                                                      bool aliased, int64_t s, rasterRect R) {
  const geometryEdge* v[2] = {nullptr, nullptr};
  int nv = 0;
  for (const auto& e : edges) {
    if (!std::isfinite(e.start.X) || !std::isfinite(e.start.Y) || !std::isfinite(e.end.X) || !std::isfinite(e.end.Y)) {
      return {{}, false};
    }
    if (e.start.Y == e.end.Y) continue;
    if (e.start.X != e.end.X || nv == 2) return {{}, false};
    v[nv++] = &e;
  }
  if (nv == 0) return {{}, true};
  if (nv == 1) return {{}, false};
  const bool down0 = v[0]->end.Y > v[0]->start.Y, down1 = v[1]->end.Y > v[1]->start.Y;
  if (down0 == down1) return {{}, false};
  const double lo0 = std::min(v[0]->start.Y, v[0]->end.Y), hi0 = std::max(v[0]->start.Y, v[0]->end.Y);
  const double lo1 = std::min(v[1]->start.Y, v[1]->end.Y), hi1 = std::max(v[1]->start.Y, v[1]->end.Y);
  if (lo0 != lo1 || hi0 != hi1) return {{}, false};
  const double x0 = std::min(v[0]->start.X, v[1]->start.X), x1 = std::max(v[0]->start.X, v[1]->start.X);
  if (x0 >= x1) return {{}, true};
  rasterRect base = R;
  if (aliased && s > 1) {
    base = rasterRect{{floorDiv(R.Min.X, s), floorDiv(R.Min.Y, s)}, {ceilDiv(R.Max.X, s), ceilDiv(R.Max.Y, s)}};
  }
  const auto [cx0, cx1] = renderSubClipInterval(base.Min.X, base.Max.X, x0, x1);
  const auto [cy0, cy1] = renderSubClipInterval(base.Min.Y, base.Max.Y, lo0, hi0);
  rasterRect out{{cx0, cy0}, {cx1, cy1}};
  if (aliased && s > 1) {
    out = rasterRect{{cx0 * s, cy0 * s}, {cx1 * s, cy1 * s}}.intersect(R);
  }
  if (out.empty()) out = rasterRect{};
  return {out, true};
}

void sceneIntersectAlphaMask(rasterMask* D, const rasterMask* A) {
  if (D == nullptr || A == nullptr || D->Rect.empty()) return;
  const rasterRect I = D->Rect.intersect(A->Rect);
  if (I.empty()) {
    std::fill(D->Pix.begin(), D->Pix.end(), 0);
    return;
  }
  const int64_t W = D->Rect.dx();
  for (int64_t y = D->Rect.Min.Y; y < D->Rect.Max.Y; ++y) {
    uint8_t* row = D->Pix.data() + (y - D->Rect.Min.Y) * D->Stride;
    if (y < I.Min.Y || y >= I.Max.Y) {
      std::memset(row, 0, static_cast<size_t>(W));
      continue;
    }
    const int64_t left = I.Min.X - D->Rect.Min.X, right = I.Max.X - D->Rect.Min.X;
    std::memset(row, 0, static_cast<size_t>(left));
    std::memset(row + right, 0, static_cast<size_t>(W - right));
    const uint8_t* a = A->Pix.data() + (y - A->Rect.Min.Y) * A->Stride + (I.Min.X - A->Rect.Min.X);
    for (int64_t x = left; x < right; ++x) row[x] &= a[x - left];
  }
}

}  // namespace tolvey
