#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/sampler/visual.h"
#include "tolvey/scene/parser.h"

namespace tolvey {

namespace {

platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

renderColor over(const renderColor& src, const renderColor& dst, platform::Error* err) {
  renderColor out;
  *err = renderSourceOver(src, dst, &out);
  return out;
}

// Whether a point (device pixels) lies outside the pixel box of a region.
bool outsideBox(const rasterRect& b, Point p) {
  return p.X < static_cast<double>(b.Min.X) || p.X > static_cast<double>(b.Max.X) ||
         p.Y < static_cast<double>(b.Min.Y) || p.Y > static_cast<double>(b.Max.Y);
}

}  // namespace

platform::Error chargeSample(sceneRenderer& r, imageSampleCache* cache, uint64_t units) {
  if (cache == nullptr || !r.concurrent || !r.workAtomicMode) return r.charge(units);
  if (r.cancelled.load(std::memory_order_relaxed)) return platform::Canceled();
  ++cache->ctxTick;
  if (cache->ctxTick % 64 == 0) {
    if (auto err = r.options.context.Err()) {
      r.cancelled.store(true);
      return err;
    }
  }
  if (units == 0) return {};
  if (cache->localWork >= units) {
    cache->localWork -= units;
    return {};
  }
  const uint64_t need = units - cache->localWork;
  uint64_t avail = r.workAtomic.load(std::memory_order_relaxed);
  while (true) {
    if (avail < need) return limit("scene work budget");
    const uint64_t share = avail / (2 * std::max<uint64_t>(r.workerCount, 1));
    const uint64_t cap = std::min(avail, std::max<uint64_t>(need, 4096));
    const uint64_t take = std::clamp(share, need, std::max(need, cap));
    if (r.workAtomic.compare_exchange_weak(avail, avail - take, std::memory_order_relaxed)) {
      cache->localWork = take - need;
      return {};
    }
  }
}

platform::Result<bool> regionContainsIndexed(sceneRenderer& r, const rasterRegion& region,
                                             const rasterRegionYIndex* index, bool aliased, imageSampleCache* cache,
                                             Point P, Point C) {
  if (auto err = chargeSample(r, cache, region.edges.size() + 1)) return err;
  const double s = static_cast<double>(r.options.samples);
  const Point t = aliased ? C : Point{P.X * s, P.Y * s};
  if (!std::isfinite(t.X) || !std::isfinite(t.Y)) return limit("visual sample coordinates");
  const bool atomic = r.concurrent && r.exactAtomicMode;
  if (index != nullptr) {
    return atomic ? rasterRegionYIndexContainsAtomic(index, region.rule, t, r.exactAtomic)
                  : rasterRegionYIndexContains(index, region.rule, t, r.exact);
  }
  int64_t w = 0;
  for (const auto& e : region.edges) {
    if (e.start.Y == e.end.Y) continue;
    const bool up = e.start.Y < e.end.Y;
    const Point lo = up ? e.start : e.end, hi = up ? e.end : e.start;
    if (!(lo.Y <= t.Y && t.Y < hi.Y)) continue;
    auto right = atomic ? rasterAtOrRightAtomic(r.exactAtomic, lo, hi, t) : rasterAtOrRight(r.exact, lo, hi, t);
    if (!right.ok()) return right.error();
    if (!*right) continue;
    if (region.rule == GeometryFillRule::FillNonZero) {
      w += up ? 1 : -1;
    } else {
      w ^= 1;
    }
  }
  return w != 0;
}

platform::Result<renderColor> sampleNodeCore(sceneRenderer& r, const sceneNode& n, imageSampleCache* cache, Point P,
                                             Point C) {
  if (auto err = chargeSample(r, cache, 1)) return err;
  if (n.opacity == 0) return renderColor{};
  const double minX = static_cast<double>(n.bounds.Min.X), minY = static_cast<double>(n.bounds.Min.Y);
  const double maxX = static_cast<double>(n.bounds.Max.X), maxY = static_cast<double>(n.bounds.Max.Y);
  if ((minX > P.X && minX > C.X) || (minY > P.Y && minY > C.Y) || (P.X >= maxX && C.X >= maxX) ||
      (P.Y >= maxY && C.Y >= maxY)) {
    return renderColor{};
  }
  if (n.clip) {
    VARNEL_ASSIGN_OR_RETURN(bool in, regionContainsIndexed(r, *n.clip, n.clipIndex.get(), n.aliased, cache, P, C));
    if (!in) return renderColor{};
  }
  renderColor acc;
  platform::Error err;
  for (const scenePaint& p : n.paints) {
    // A closed region holds no point outside its bounding box, so those
    // tests are skipped: a glyph run's many regions would otherwise each
    // be charged at every sample of a visual.
    const Point at = p.aliased ? C : P;
    if (outsideBox(p.bounds, at)) continue;
    bool covered = false;
    for (size_t i = 0; i < p.regions.size() && !covered; ++i) {
      if (i < p.regionBounds.size() && outsideBox(p.regionBounds[i], at)) continue;
      const rasterRegionYIndex* idx = i < p.regionIndices.size() ? p.regionIndices[i].get() : nullptr;
      VARNEL_ASSIGN_OR_RETURN(covered, regionContainsIndexed(r, p.regions[i], idx, p.aliased, cache, P, C));
    }
    if (!covered) continue;
    renderColor c;
    if (p.solid) {
      c = p.solidColor;
    } else if (p.gradient) {
      VARNEL_ASSIGN_OR_RETURN(c, p.gradient->sampleRenderColor(r.options.space, P.X, P.Y));
    } else if (p.image && cache != nullptr) {
      VARNEL_ASSIGN_OR_RETURN(c, p.image->sampleAtCached(cache, r.concurrent, P, C));
    } else if (p.sampleCached && cache != nullptr) {
      VARNEL_ASSIGN_OR_RETURN(c, p.sampleCached(P, C, cache));
    } else if (p.sample) {
      VARNEL_ASSIGN_OR_RETURN(c, p.sample(P, C));
    }
    acc = over(c, acc, &err);
    if (err) return err;
  }
  for (const auto& child : n.children) {
    VARNEL_ASSIGN_OR_RETURN(renderColor c, sampleNode(r, *child, cache, P, C));
    acc = over(c, acc, &err);
    if (err) return err;
  }
  double coverage = 1;
  if (n.mask) {
    renderColor m;
    if (n.maskGradient) {
      VARNEL_ASSIGN_OR_RETURN(m, n.maskGradient->sampleRenderColor(r.options.space, P.X, P.Y));
    } else if (n.maskImage && cache != nullptr) {
      VARNEL_ASSIGN_OR_RETURN(m, n.maskImage->sampleAtCached(cache, r.concurrent, P, C));
    } else if (n.maskCached && cache != nullptr) {
      VARNEL_ASSIGN_OR_RETURN(m, n.maskCached(P, C, cache));
    } else {
      VARNEL_ASSIGN_OR_RETURN(m, n.mask(P, C));
    }
    coverage = m.a;
  }
  renderColor out;
  if (auto e = renderColorModulate(acc, n.opacity, coverage, &out)) return e;
  return out;
}

platform::Result<renderColor> sampleNode(sceneRenderer& r, const sceneNode& n, imageSampleCache* cache, Point P,
                                         Point C) {
  auto c = sampleNodeCore(r, n, cache, P, C);
  if (!c.ok()) return wrapPartError(n.part, n.kind, c.error());
  return c;
}

void buildVisualRegionIndices(sceneNode& n) {
  if (n.clip && !n.clipIndex && n.clip->edges.size() > 5) n.clipIndex = buildRasterRegionYIndex(n.clip->edges);
  for (scenePaint& p : n.paints) {
    if (p.regions.empty() || !p.regionIndices.empty()) continue;
    bool any = false;
    for (const auto& reg : p.regions) any = any || reg.edges.size() > 5;
    if (!any) continue;
    p.regionIndices.resize(p.regions.size());
    for (size_t i = 0; i < p.regions.size(); ++i) {
      if (p.regions[i].edges.size() > 5) p.regionIndices[i] = buildRasterRegionYIndex(p.regions[i].edges);
    }
  }
  for (auto& c : n.children) buildVisualRegionIndices(*c);
}

}  // namespace tolvey
