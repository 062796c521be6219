// One tile of the scene: nodes drawn depth first on a supersampled surface
// through binary coverage masks, isolated groups merged by compositing, and
// the samples of each pixel averaged into straight-alpha bytes.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

namespace {

rasterRect scaled(rasterRect r, int64_t s) { return rasterRect{{r.Min.X * s, r.Min.Y * s}, {r.Max.X * s, r.Max.Y * s}}; }

int64_t area(rasterRect r) { return r.empty() ? 0 : r.dx() * r.dy(); }

// Edges that cross the band [top, bottom) and are not horizontal.
uint64_t edgeCharge(const std::vector<geometryEdge>& edges, double top, double bottom) {
  uint64_t n = 0;
  for (const auto& e : edges) {
    if (e.start.Y == e.end.Y) continue;
    if (bottom > std::min(e.start.Y, e.end.Y) && std::max(e.start.Y, e.end.Y) > top) ++n;
  }
  return n;
}

// The print luminance output of a straight-alpha pixel: grey for mode 2,
// black or white for mode 3.
platform::Result<nrgbaPixel> renderPrintOutputColor(nrgbaPixel p, uint8_t mode) {
  if (mode < 2) return p;
  if (mode > 3) return platform::Errorf("%w: print output color mode %d", ErrInvalidDocument(), static_cast<int>(mode));
  const double y = 0.2126 * renderSignedSRGBToLinear(p.R / 255.0) + 0.7152 * renderSignedSRGBToLinear(p.G / 255.0) +
                   0.0722 * renderSignedSRGBToLinear(p.B / 255.0);
  uint8_t v;
  if (mode == 3) {
    v = y >= 0.5 ? 255 : 0;
  } else {
    v = static_cast<uint8_t>(std::floor(255 * std::clamp(renderLinearToSRGB(y), 0.0, 1.0) + 0.5));
  }
  return nrgbaPixel{v, v, v, p.A};
}

// Replaces every cell by its negative: each colour channel becomes alpha
// minus itself, so the straight colour is inverted and coverage kept.
void negateSurface(renderSurface& s) {
  for (auto& c : s.pixels) c = renderColor{c.a - c.r, c.a - c.g, c.a - c.b, c.a};
}

}  // namespace

platform::Result<nrgbaPixel> sceneRenderer::resolveOutputColor(const renderColor& c, double peak) const {
  nrgbaPixel p;
  if (options.space == renderColorSpace::kLinear && peak > 0) {
    if (auto err = renderColorToNRGBAToneMapped(c, peak, &p)) return err;
  } else {
    if (auto err = renderColorToNRGBA(options.space, c, &p)) return err;
  }
  if (options.outputColor == 2 || options.outputColor == 3) return renderPrintOutputColor(p, options.outputColor);
  return p;
}

platform::Error sceneRenderer::tile(const std::vector<sceneNodeRef>& nodes, renderSurface& surface,
                                    platform::image::NRGBA* out, sceneWorkerState& w, rasterPoint min,
                                    rasterPoint max) {
  const int64_t s = options.samples;
  const rasterRect T{min, max};
  const int64_t W = T.dx(), H = T.dy();
  const rasterRect S = scaled(T, s);
  surface.bounds = S;
  surface.pixels.resize(static_cast<size_t>(area(S)));
  const bool luminance = options.outputColor == 2 || options.outputColor == 3;
  const double peak = options.hdrPeakNits != 0 ? options.hdrPeakNits : sceneHDRPeakNits.load();

  bool reached = false;
  if (!S.empty()) {
    for (const auto& n : nodes) {
      if (n->opacity != 0 && !n->bounds.empty() && n->bounds.overlaps(T)) {
        reached = true;
        break;
      }
    }
  }
  auto put = [&](int64_t x, int64_t y, nrgbaPixel p) {
    uint8_t* d = out->Pix.data() + out->PixOffset(static_cast<int>(x), static_cast<int>(y));
    d[0] = p.R;
    d[1] = p.G;
    d[2] = p.B;
    d[3] = p.A;
  };
  if (!reached) {
    if (auto err = chargeWorker(&w, static_cast<uint64_t>(W * H) * (luminance ? 2 : 1))) return err;
    if (out == nullptr || options.background == renderColor{}) return {};
    VARNEL_ASSIGN_OR_RETURN(const nrgbaPixel bg, resolveOutputColor(options.background, peak));
    if (bg.A == 0) return {};
    for (int64_t y = T.Min.Y; y < T.Max.Y; ++y) {
      for (int64_t x = T.Min.X; x < T.Max.X; ++x) put(x, y, bg);
    }
    return {};
  }

  std::fill(surface.pixels.begin(), surface.pixels.end(), options.background);
  for (const auto& n : nodes) {
    if (auto err = draw(*n, surface, T, nullptr, 0, S, 0, w)) return err;
  }
  if (auto err = chargeWorker(&w, static_cast<uint64_t>(area(S)) + (luminance ? static_cast<uint64_t>(W * H) : 0))) {
    return err;
  }
  if (out == nullptr) return {};

  const int64_t sw = S.dx();
  const double inv = 1.0 / static_cast<double>(s * s);
  bool havePrev = false;
  renderColor prev;
  nrgbaPixel prevBytes;
  for (int64_t y = T.Min.Y; y < T.Max.Y; ++y) {
    for (int64_t x = T.Min.X; x < T.Max.X; ++x) {
      const renderColor* base = surface.pixels.data() + ((y - T.Min.Y) * s) * sw + (x - T.Min.X) * s;
      renderColor c;
      if (s == 1) {
        c = base[0];
      } else if (s == 4) {
        bool same = true;
        renderColor sum;
        for (int64_t j = 0; j < 4; ++j) {
          const renderColor* row = base + j * sw;
          for (int64_t i = 0; i < 4; ++i) {
            same = same && row[i] == base[0];
            sum.r += row[i].r;
            sum.g += row[i].g;
            sum.b += row[i].b;
            sum.a += row[i].a;
          }
        }
        c = same ? base[0] : renderColor{sum.r * 0.0625, sum.g * 0.0625, sum.b * 0.0625, sum.a * 0.0625};
      } else {
        for (int64_t j = 0; j < s; ++j) {
          const renderColor* row = base + j * sw;
          for (int64_t i = 0; i < s; ++i) {
            c.r += row[i].r * inv;
            c.g += row[i].g * inv;
            c.b += row[i].b * inv;
            c.a += row[i].a * inv;
          }
        }
      }
      if (c == renderColor{}) continue;
      if (havePrev && c == prev) {
        put(x, y, prevBytes);
        continue;
      }
      VARNEL_ASSIGN_OR_RETURN(const nrgbaPixel p, resolveOutputColor(c, peak));
      if (p.A == 0) continue;
      put(x, y, p);
      havePrev = true;
      prev = c;
      prevBytes = p;
    }
  }
  return {};
}

platform::Error sceneRenderer::drawPaint(const scenePaint& p, renderSurface& target, rasterRect P,
                                         const rasterMask* K, rasterRect S, sceneWorkerState& w) {
  const int64_t s = options.samples;
  const rasterRect L = p.bounds.intersect(P);
  if (L.empty()) return {};
  const rasterRect R = scaled(L, s).intersect(S);
  if (R.empty()) return {};
  w.regions.clear();
  if (!p.regionBounds.empty() && p.regionBounds.size() == p.regions.size()) {
    for (size_t i = 0; i < p.regions.size(); ++i) {
      const rasterRect& b = p.regionBounds[i];
      if (!b.empty() && b.overlaps(L)) w.regions.push_back(&p.regions[i]);
    }
    if (w.regions.empty()) return {};
  } else {
    for (const auto& r : p.regions) w.regions.push_back(&r);
  }
  const double top = p.aliased ? static_cast<double>(L.Min.Y) : static_cast<double>(R.Min.Y);
  const double bottom = p.aliased ? static_cast<double>(L.Max.Y) : static_cast<double>(R.Max.Y);
  uint64_t edgesCrossing = 0;
  for (const rasterRegion* r : w.regions) edgesCrossing += edgeCharge(r->edges, top, bottom);
  if (auto err = chargeWorker(&w, edgesCrossing + static_cast<uint64_t>(area(R)))) return err;
  VARNEL_ASSIGN_OR_RETURN(rasterMask * m, coverageScratch(w.regions, p.aliased, R, w.mask, w));
  if (K) sceneIntersectAlphaMask(m, K);
  std::mutex* mu = (p.visual && concurrent) ? &visualMu : nullptr;
  const double sd = static_cast<double>(s);
  if (p.solid) return paintBinarySolid(target, *m, p.solidColor);
  if (p.gradient) return paintBinaryGradient(target, *m, *p.gradient, sd);
  if (p.image) return paintBinaryImage(target, *m, *p.image, &w.imageCache, concurrent, sd);
  if (p.sampleCached) return paintBinarySampleCached(target, *m, p.sampleCached, &w.imageCache, mu, sd);
  return paintBinarySample(target, *m, p.sample, mu, sd);
}

platform::Error sceneRenderer::draw(const sceneNode& n, renderSurface& target, rasterRect P, const rasterMask* K,
                                    size_t i, rasterRect S, size_t j, sceneWorkerState& w) {
  auto wrap = [&](platform::Error err) { return wrapPartError(n.part, n.kind, std::move(err)); };
  const int64_t s = options.samples;
  if (auto err = chargeWorker(&w, 1)) return wrap(err);
  const rasterRect N = n.bounds.intersect(P);
  if (n.opacity == 0 || N.empty() || S.empty()) return {};
  const bool isolated = n.opacity != 1 || static_cast<bool>(n.mask) || n.negative;

  // Clip masks are charged against the pixel budget while they are held
  // (one budget pixel per 32 mask bytes, the size of a surface cell).
  int64_t clipReserved = 0;
  struct releaser {
    sceneRenderer* r;
    int64_t* n;
    ~releaser() { r->releaseLive(*n); }
  } releaseClip{this, &clipReserved};

  if (!isolated && n.clip) {
    const auto [rect, applies] = renderAxisAlignedClipRect(n.clip->edges, n.clip->rule, n.aliased, s, S);
    if (applies) {
      S = rect;
      if (S.empty()) return {};
    } else {
      S = scaled(N, s).intersect(S);
      if (S.empty()) return {};
      const double top = n.aliased ? static_cast<double>(N.Min.Y) : static_cast<double>(S.Min.Y);
      const double bottom = n.aliased ? static_cast<double>(N.Max.Y) : static_cast<double>(S.Max.Y);
      if (auto err = chargeWorker(&w, edgeCharge(n.clip->edges, top, bottom) + static_cast<uint64_t>(area(S)))) {
        return wrap(err);
      }
      const int64_t maskCells = (area(S) + 31) / 32;
      if (auto err = reservePixels(maskCells)) return wrap(err);
      clipReserved = maskCells;
      while (w.clipStack.size() <= j) w.clipStack.emplace_back();
      const rasterRegion* list[] = {n.clip.get()};
      auto m = coverageScratch(list, n.aliased, S, w.clipStack[j], w);
      if (!m.ok()) return wrap(m.error());
      if (K) sceneIntersectAlphaMask(*m, K);
      K = *m;
      ++j;
    }
  }

  renderSurface* content = &target;
  rasterRect contentP = P;
  const rasterMask* contentK = K;
  size_t contentDepth = i;
  renderSurface* iso = nullptr;
  struct isoReleaser {
    sceneRenderer* r;
    renderSurface** s;
    ~isoReleaser() {
      if (*s) {
        r->releaseLive((*s)->reserved);
        (*s)->reserved = 0;
      }
    }
  } releaseIso{this, &iso};
  if (isolated) {
    S = scaled(N, s).intersect(S);
    if (S.empty()) return {};
    auto got = acquireIsolatedSurface(S.Min, S.Max, i, w);
    if (!got.ok()) return wrap(got.error());
    iso = *got;
    content = iso;
    contentP = N;
    contentK = nullptr;
    contentDepth = i + 1;
  }
  for (const auto& p : n.paints) {
    if (auto err = drawPaint(p, *content, contentP, contentK, S, w)) return wrap(err);
  }
  for (const auto& c : n.children) {
    if (auto err = draw(*c, *content, contentP, contentK, contentDepth, S, j, w)) return wrap(err);
  }
  if (isolated) {
    if (n.negative) {
      if (auto err = chargeWorker(&w, iso->pixels.size())) return wrap(err);
      negateSurface(*iso);
    }
    if (auto err = composite(n, *iso, target, N, K, w)) return wrap(err);
  }
  return {};
}

platform::Error sceneRenderer::composite(const sceneNode& n, renderSurface& I, renderSurface& D, rasterRect P,
                                         const rasterMask* K, sceneWorkerState& w) {
  const int64_t s = options.samples;
  const rasterRect N = n.bounds.intersect(P);
  if (N.empty()) return {};
  rasterRect R = scaled(N, s).intersect(I.bounds).intersect(D.bounds);
  if (K) R = R.intersect(K->Rect);
  if (R.empty()) return {};
  uint64_t cost = static_cast<uint64_t>(area(R));
  if (n.clip) {
    const double top = n.aliased ? static_cast<double>(N.Min.Y) : static_cast<double>(R.Min.Y);
    const double bottom = n.aliased ? static_cast<double>(N.Max.Y) : static_cast<double>(R.Max.Y);
    cost += edgeCharge(n.clip->edges, top, bottom);
  }
  if (auto err = chargeWorker(&w, cost)) return err;
  if (n.clip) {
    const rasterRegion* list[] = {n.clip.get()};
    VARNEL_ASSIGN_OR_RETURN(rasterMask * m, coverageScratch(list, n.aliased, R, w.clip, w));
    if (K) sceneIntersectAlphaMask(m, K);
    K = m;
  }
  const bool plain = !n.mask && n.opacity == 1 && options.space == renderColorSpace::kSRGB;
  std::unique_lock<std::mutex> lock;
  bool cacheReset = false;
  for (int64_t y = R.Min.Y; y < R.Max.Y; ++y) {
    for (int64_t x = R.Min.X; x < R.Max.X; ++x) {
      if (K && K->at(x, y) == 0) continue;
      const renderColor c = I.at(x, y);
      if (c.a == 0) continue;
      renderColor& d = D.at(x, y);
      if (plain) {
        if (c.a == 1) {
          d = c;
        } else {
          const double k = 1 - c.a;
          d = renderColor{d.r * k + c.r, d.g * k + c.g, d.b * k + c.b, d.a * k + c.a};
        }
        continue;
      }
      double m = 1;
      if (n.mask) {
        const Point p{(static_cast<double>(x) + 0.5) / static_cast<double>(s),
                      (static_cast<double>(y) + 0.5) / static_cast<double>(s)};
        const Point q{std::floor(p.X) + 0.5, std::floor(p.Y) + 0.5};
        platform::Result<renderColor> mv = renderColor{};
        if (n.maskGradient) {
          mv = n.maskGradient->sampleRenderColor(options.space, p.X, p.Y);
        } else if (n.maskImage) {
          if (!cacheReset) {
            w.imageCache.valid = false;
            cacheReset = true;
          }
          mv = n.maskImage->sampleAtCached(&w.imageCache, concurrent, p, q);
        } else {
          if (n.maskVisual && concurrent && !lock.owns_lock()) lock = std::unique_lock<std::mutex>(visualMu);
          mv = n.maskCached ? n.maskCached(p, q, &w.imageCache) : n.mask(p, q);
        }
        if (!mv.ok()) return mv.error();
        m = mv->a;
      }
      renderColor faded, merged;
      if (auto err = renderColorModulate(c, n.opacity, m, &faded)) return err;
      if (auto err = renderSourceOver(faded, d, &merged)) return err;
      d = merged;
    }
  }
  return {};
}

}  // namespace tolvey
