#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/brush.h"
#include "tolvey/brush/sampler/visual.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

constexpr double kPhaseLimit = 4503599627370496.0;  // 2^52

bool finiteRect(const Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height) &&
         std::isfinite(r.X + r.Width) && std::isfinite(r.Y + r.Height) && r.Width >= 0 && r.Height >= 0;
}
bool flipsX(TileMode t) { return t == TileMode::kFlipX || t == TileMode::kFlipXY; }
bool flipsY(TileMode t) { return t == TileMode::kFlipY || t == TileMode::kFlipXY; }
Point apply(const Matrix& m, Point p) { return {p.X * m.A + p.Y * m.C + m.E, p.X * m.B + p.Y * m.D + m.F}; }
bool finitePoint(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }
bool nearInteger(double v) { return std::fabs(v - std::round(v)) <= 1e-9; }

// Restores the renderer's mask flag on every way out.
struct maskOnlyScope {
  sceneRenderer& r;
  bool old;
  maskOnlyScope(sceneRenderer& r_, bool m) : r(r_), old(r_.maskOnly) { r.maskOnly = old || m; }
  ~maskOnlyScope() { r.maskOnly = old; }
};

// The one prepared node of a visual, indexed for point sampling.
platform::Result<sceneNodeRef> prepareVisual(sceneRenderer& r, const Brush& b, bool aliased, int64_t depth,
                                             const Matrix& m) {
  VARNEL_ASSIGN_OR_RETURN(auto nodes, r.prepare({b.Visual}, aliased, depth + 1, m));
  if (nodes.size() != 1) return invalid("visual brush source or attributes");
  buildVisualRegionIndices(*nodes[0]);
  return nodes[0];
}

}  // namespace

platform::Result<visualSampler::mapped> visualSampler::coordinate(Point P, Point C) const {
  const bool same = P == C;
  const Point q = apply(inverse, P);
  const Point qc = same ? q : apply(inverse, C);
  double u = (q.X - viewport.X) / viewport.Width, v = (q.Y - viewport.Y) / viewport.Height;
  double cu = same ? u : (qc.X - viewport.X) / viewport.Width;
  double cv = same ? v : (qc.Y - viewport.Y) / viewport.Height;
  if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(cu) || !std::isfinite(cv)) {
    return limit("visual tile coordinates");
  }
  if (tile != TileMode::kNone) {
    if (std::fabs(u) >= kPhaseLimit || std::fabs(v) >= kPhaseLimit) return limit("visual tile phase precision");
    const double fu = std::floor(u), fv = std::floor(v);
    u -= fu;
    cu -= fu;
    v -= fv;
    cv -= fv;
    if (flipsX(tile) && std::fmod(std::fabs(fu), 2.0) == 1) {
      u = 1 - u;
      cu = 1 - cu;
    }
    if (flipsY(tile) && std::fmod(std::fabs(fv), 2.0) == 1) {
      v = 1 - v;
      cv = 1 - cv;
    }
  } else if (u < 0 || u >= 1 || v < 0 || v >= 1) {
    return mapped{};
  }
  mapped out;
  out.covered = true;
  out.point = apply(transform, {viewport.X + u * viewport.Width, viewport.Y + v * viewport.Height});
  out.centre = same ? out.point : apply(transform, {viewport.X + cu * viewport.Width, viewport.Y + cv * viewport.Height});
  if (!finitePoint(out.point) || !finitePoint(out.centre)) return limit("visual tile mapped coordinates");
  return out;
}

platform::Result<renderColor> visualSampler::sampleCached(Point P, Point C, imageSampleCache* cache) const {
  VARNEL_ASSIGN_OR_RETURN(auto m, coordinate(P, C));
  if (!m.covered) return renderColor{};
  VARNEL_ASSIGN_OR_RETURN(renderColor c, sampleNode(*renderer, *node, cache, m.point, m.centre));
  renderColor out;
  if (auto err = renderColorModulate(c, opacity, 1, &out)) return err;
  return out;
}

platform::Result<renderColor> visualTileSampler::sampleCached(Point P, Point C, imageSampleCache*) const {
  if (!renderer->concurrent) {
    if (auto err = renderer->options.context.Err()) return err;
  } else if (renderer->cancelled.load(std::memory_order_relaxed)) {
    return platform::Canceled();
  }
  if (!finitePoint(P) || !finitePoint(C)) return limit("visual tile coordinates");
  const Point q = apply(inverse, P);
  double u = (q.X - viewport.X) / viewport.Width, v = (q.Y - viewport.Y) / viewport.Height;
  if (!std::isfinite(u) || !std::isfinite(v)) return limit("visual tile coordinates");
  if (std::fabs(u) >= kPhaseLimit || std::fabs(v) >= kPhaseLimit) return limit("visual tile phase precision");
  const double fu = std::floor(u), fv = std::floor(v);
  u -= fu;
  v -= fv;
  if (flipsX(tile) && std::fmod(std::fabs(fu), 2.0) == 1) u = 1 - u;
  if (flipsY(tile) && std::fmod(std::fabs(fv), 2.0) == 1) v = 1 - v;
  const int64_t col = std::clamp<int64_t>(static_cast<int64_t>(std::floor(u * static_cast<double>(tileW))), 0, tileW - 1);
  const int64_t row = std::clamp<int64_t>(static_cast<int64_t>(std::floor(v * static_cast<double>(tileH))), 0, tileH - 1);
  return cells[static_cast<size_t>(row * tileW + col)];
}

void visualTileSampler::release() {
  cells.clear();
  cells.shrink_to_fit();
  if (reserved != 0) {
    const int64_t n = reserved;
    reserved = 0;
    renderer->releaseLive(n);
  }
}

bool visualNodeUsesCenter(const sceneNode* n) {
  if (n == nullptr) return false;
  if (n->aliased || n->maskImage || n->maskVisual) return true;
  for (const auto& p : n->paints) {
    if (p.aliased || p.image || p.visual || (!p.solid && !p.gradient)) return true;
  }
  for (const auto& c : n->children) {
    if (visualNodeUsesCenter(c.get())) return true;
  }
  return false;
}

platform::Result<std::shared_ptr<visualTileSampler>> tryPreRasterVisualTile(sceneRenderer& r, const visualSampler& S) {
  const Matrix& M = S.transform;
  const Rect& vp = S.viewport;
  if (M.B != 0 || M.C != 0 || !(vp.Width > 0) || !(vp.Height > 0)) return std::shared_ptr<visualTileSampler>();
  const double s = static_cast<double>(std::max<int64_t>(r.options.samples, 1));
  const double w = vp.Width * std::fabs(M.A) * s, h = vp.Height * std::fabs(M.D) * s;
  if (!std::isfinite(w) || !std::isfinite(h) || w < 1 || w > 1024 || h < 1 || h > 1024) return std::shared_ptr<visualTileSampler>();
  const int64_t W = static_cast<int64_t>(std::round(w)), H = static_cast<int64_t>(std::round(h));
  if (W <= 0 || H <= 0 || W * H > 262144 || std::fabs(w - static_cast<double>(W)) > 1e-9 ||
      std::fabs(h - static_cast<double>(H)) > 1e-9) {
    return std::shared_ptr<visualTileSampler>();
  }
  const double ox = (vp.X * M.A + M.E) * s, oy = (vp.Y * M.D + M.F) * s;
  if (!std::isfinite(ox) || !std::isfinite(oy) || !nearInteger(ox) || !nearInteger(oy)) return std::shared_ptr<visualTileSampler>();
  if (visualNodeUsesCenter(S.node.get()) &&
      (!nearInteger(std::fabs(M.A) * vp.Width) || !nearInteger(std::fabs(M.D) * vp.Height) ||
       !nearInteger(M.A * vp.X + M.E) || !nearInteger(M.D * vp.Y + M.F))) {
    return std::shared_ptr<visualTileSampler>();
  }
  const int64_t cells = W * H;
  if (r.work <= static_cast<uint64_t>(16 * cells + 4096) || r.options.pixels - r.live < 2 * cells) return std::shared_ptr<visualTileSampler>();
  if (r.reservePixels(cells)) return std::shared_ptr<visualTileSampler>();
  auto t = std::make_shared<visualTileSampler>();
  t->cells.resize(static_cast<size_t>(cells));
  for (int64_t i = 0; i < H; ++i) {
    for (int64_t j = 0; j < W; ++j) {
      const Point q = apply(M, {vp.X + (static_cast<double>(j) + 0.5) / static_cast<double>(W) * vp.Width,
                                vp.Y + (static_cast<double>(i) + 0.5) / static_cast<double>(H) * vp.Height});
      const Point c{std::floor(q.X) + 0.5, std::floor(q.Y) + 0.5};
      auto v = sampleNode(r, *S.node, nullptr, q, c);
      if (!v.ok()) {
        r.releaseLive(cells);
        if (platform::Is(v.error(), platform::Canceled()) || platform::Is(v.error(), platform::DeadlineExceeded())) {
          return v.error();
        }
        return std::shared_ptr<visualTileSampler>();
      }
      renderColor out;
      if (auto err = renderColorModulate(*v, S.opacity, 1, &out)) {
        r.releaseLive(cells);
        return err;
      }
      t->cells[static_cast<size_t>(i * W + j)] = out;
    }
  }
  t->renderer = &r;
  t->inverse = S.inverse;
  t->viewport = vp;
  t->tile = S.tile;
  t->tileW = W;
  t->tileH = H;
  t->reserved = cells;
  r.registerCleanup([t] { t->release(); });
  return t;
}

platform::Result<sceneSample> visualBrush(sceneRenderer& r, const Brush& b, bool aliased, int64_t depth, bool maskOnly,
                                          const Matrix& m) {
  maskOnlyScope scope(r, maskOnly);
  if (!b.Visual || static_cast<int>(b.TileMode) > 4) return invalid("visual brush source or attributes");
  if (!finiteRect(b.Viewbox) || !finiteRect(b.Viewport)) return invalid("visual brush rectangle");
  Matrix M = m;
  if (b.Transform) {
    if (!b.Transform->finite()) return invalid("visual brush transform");
    M = strokePathCompose(m, *b.Transform);
  }
  if (!M.finite()) return limit("visual brush transform range");
  if (geometryMatrixOrientation(M) == 0) {
    if (b.TileMode == TileMode::kNone) {
      return sceneSample([](Point, Point) -> platform::Result<renderColor> { return renderColor{}; });
    }
    return filteredVisualBrush(r, b, aliased, depth, true, true, M);
  }
  VARNEL_ASSIGN_OR_RETURN(auto f, brushTileFilter(b.Viewport, M));
  const bool fx = f.first || b.Viewbox.Width == 0, fy = f.second || b.Viewbox.Height == 0;
  if (fx || fy) return filteredVisualBrush(r, b, aliased, depth, fx, fy, M);
  VARNEL_ASSIGN_OR_RETURN(Matrix inv, Inverse(M));
  const double L = static_cast<double>((int64_t{1} << 30) / std::max<int64_t>(r.options.samples, 1));
  const Rect& vp = b.Viewport;
  for (Point c : {Point{vp.X, vp.Y}, Point{vp.X + vp.Width, vp.Y}, Point{vp.X, vp.Y + vp.Height},
                  Point{vp.X + vp.Width, vp.Y + vp.Height}}) {
    const Point d = apply(M, c);
    if (!finitePoint(d) || std::fabs(d.X) > L || std::fabs(d.Y) > L) return limit("visual base tile coordinates");
  }
  const double sx = vp.Width / b.Viewbox.Width, sy = vp.Height / b.Viewbox.Height;
  if (sx == 0 || sy == 0) return limit("visual tile scale underflow");
  const Matrix Mv = strokePathCompose(M, Matrix{sx, 0, 0, sy, vp.X - b.Viewbox.X * sx, vp.Y - b.Viewbox.Y * sy});
  if (!Mv.finite()) return limit("visual tile mapping range");
  if (geometryMatrixOrientation(Mv) == 0) return limit("visual tile mapping precision");
  VARNEL_ASSIGN_OR_RETURN(auto node, prepareVisual(r, b, aliased, depth, Mv));
  auto S = std::make_shared<visualSampler>();
  S->renderer = &r;
  S->node = std::move(node);
  S->transform = M;
  S->inverse = inv;
  S->viewport = vp;
  S->tile = b.TileMode;
  S->opacity = b.Opacity;
  r.brushMeta.visual = false;
  if (b.TileMode != TileMode::kNone) {
    VARNEL_ASSIGN_OR_RETURN(auto t, tryPreRasterVisualTile(r, *S));
    if (t) {
      r.brushMeta.sampleCached = [t](Point p, Point c, imageSampleCache* cache) { return t->sampleCached(p, c, cache); };
      return sceneSample([t](Point p, Point c) { return t->sampleCached(p, c, nullptr); });
    }
  }
  r.brushMeta.sampleCached = [S](Point p, Point c, imageSampleCache* cache) { return S->sampleCached(p, c, cache); };
  return sceneSample([S](Point p, Point c) { return S->sampleCached(p, c, nullptr); });
}

// ---- the filtered brush ----

platform::Result<visualFilterPhase> visualFilterAxis(bool filter, bool tiled, bool flip, double p, double c,
                                                     double origin, double size) {
  if (filter && tiled) return visualFilterPhase{true, 0.5, 0.5};
  if (!std::isfinite(p) || !std::isfinite(c)) return limit("visual filter coordinates");
  if (!tiled) {
    if (size == 0 || p < origin || p >= origin + size) return visualFilterPhase{};
    if (filter) return visualFilterPhase{true, 0.5, 0.5};
  }
  double pp = (p - origin) / size, cc = (c - origin) / size;
  if (!std::isfinite(pp) || !std::isfinite(cc)) return limit("visual filter phase");
  if (!tiled) return visualFilterPhase{true, pp, cc};
  if (std::fabs(pp) >= kPhaseLimit) return limit("visual filter phase precision");
  const double fl = std::floor(pp);
  pp -= fl;
  cc -= fl;
  if (flip && std::fmod(std::fabs(fl), 2.0) == 1) {
    pp = 1 - pp;
    cc = 1 - cc;
  }
  return visualFilterPhase{true, pp, cc};
}

namespace {

int reverse6(int k) {
  int r = 0;
  for (int i = 0; i < 6; ++i) r |= ((k >> i) & 1) << (5 - i);
  return r;
}

}  // namespace

platform::Result<renderColor> visualBrushFilter::integrate(imageSampleCache* c, Point point, Point centre) {
  const int nx = filterX && !pointX ? 64 : 1, ny = filterY && !pointY ? 64 : 1;
  if (auto err = chargeSample(*renderer, c, static_cast<uint64_t>(nx * ny))) return err;
  const bool sx = filterX && !pointX, sy = filterY && !pointY;
  double sum[4] = {0, 0, 0, 0};
  const double w = 1.0 / (nx * ny);
  for (int i = 0; i < ny; ++i) {
    for (int j = 0; j < nx; ++j) {
      Point p = point, q = centre;
      if (sx) p.X = q.X = width / 64 * (j + (reverse6(j) + 0.5) / 64);
      if (sy) p.Y = q.Y = height / 64 * (i + (reverse6(i) + 0.5) / 64);
      VARNEL_ASSIGN_OR_RETURN(renderColor v, sampleNode(*renderer, *node, c, p, q));
      sum[0] += v.r * w;
      sum[1] += v.g * w;
      sum[2] += v.b * w;
      sum[3] += v.a * w;
    }
  }
  if (auto err = chargeSample(*renderer, c, 0)) return err;
  renderColor out;
  if (auto err = renderColorModulate(renderColor{sum[0], sum[1], sum[2], sum[3]}, opacity, 1, &out)) return err;
  return out;
}

platform::Result<renderColor> visualBrushFilter::sampleCached(Point P, Point C, imageSampleCache* c) {
  if (auto err = chargeSample(*renderer, c, 0)) return err;
  if (!finitePoint(P) || !finitePoint(C)) return limit("visual filter device coordinates");
  const bool tiled = tile != TileMode::kNone;
  if (filterX && filterY && tiled && constReady.load(std::memory_order_acquire)) return constColor;
  const Point p = apply(inverse, P), q = apply(inverse, C);
  VARNEL_ASSIGN_OR_RETURN(auto ax, visualFilterAxis(filterX, tiled, flipsX(tile), p.X, q.X, viewport.X, viewport.Width));
  if (!ax.inside) return renderColor{};
  VARNEL_ASSIGN_OR_RETURN(auto ay,
                          visualFilterAxis(filterY, tiled, flipsY(tile), p.Y, q.Y, viewport.Y, viewport.Height));
  if (!ay.inside) return renderColor{};
  Point rp{pointX ? 0 : ax.point * width, pointY ? 0 : ay.point * height};
  Point rc{pointX ? 0 : ax.centre * width, pointY ? 0 : ay.centre * height};
  if (!finitePoint(rp) || !finitePoint(rc)) return limit("visual filter mapped coordinates");
  if (filterX && filterY) {
    if (constReady.load(std::memory_order_acquire)) return constColor;
    std::lock_guard<std::mutex> lock(constMu);
    if (constReady.load(std::memory_order_acquire)) return constColor;
    VARNEL_ASSIGN_OR_RETURN(renderColor v, integrate(c, rp, rc));
    constColor = v;
    constReady.store(true, std::memory_order_release);
    return v;
  }
  if (auto err = chargeSample(*renderer, c, 1)) return err;
  const double kp = filterX ? rp.Y : rp.X, kc = filterX ? rc.Y : rc.X;
  const bool conc = renderer->concurrent;
  {
    std::shared_lock<std::shared_mutex> lock(mu, std::defer_lock);
    if (conc) lock.lock();
    for (const auto& e : cache) {
      if (e.valid && e.point == kp && e.center == kc) return e.color;
    }
  }
  VARNEL_ASSIGN_OR_RETURN(renderColor v, integrate(c, rp, rc));
  std::unique_lock<std::shared_mutex> lock(mu, std::defer_lock);
  if (conc) lock.lock();
  if (cache.empty()) {
    if (auto err = renderer->reservePixels(16)) return err;
    reserved += 16;
    renderer->registerCleanup([self = shared_from_this()] { self->releaseFilter(); });
    cache.assign(8, visualBrushFilterValue{});
  }
  cache[static_cast<size_t>(next)] = visualBrushFilterValue{kp, kc, v, true};
  next = (next + 1) % 8;
  return v;
}

void visualBrushFilter::releaseFilter() {
  cache.clear();
  if (reserved != 0) {
    const int64_t n = reserved;
    reserved = 0;
    renderer->releaseLive(n);
  }
}

platform::Result<sceneSample> filteredVisualBrush(sceneRenderer& r, const Brush& b, bool aliased, int64_t depth,
                                                  bool filterX, bool filterY, const Matrix& M) {
  const bool singular = geometryMatrixOrientation(M) == 0;
  Matrix inverse = Matrix::Identity();
  if (!singular) {
    VARNEL_ASSIGN_OR_RETURN(inverse, Inverse(M));
  }
  double width = 64, height = 64;
  if (!singular) {
    width = std::max(64.0, std::hypot(M.A, M.B) * b.Viewport.Width);
    height = std::max(64.0, std::hypot(M.C, M.D) * b.Viewport.Height);
  }
  const double bw = b.Viewbox.Width == 0 ? 1 : b.Viewbox.Width, bh = b.Viewbox.Height == 0 ? 1 : b.Viewbox.Height;
  const Matrix R{width / bw, 0, 0, height / bh, -b.Viewbox.X * width / bw, -b.Viewbox.Y * height / bh};
  if (!R.finite() || geometryMatrixOrientation(R) == 0) return limit("visual filter reference transform");
  Matrix S{b.Viewport.Width / width, 0, 0, b.Viewport.Height / height, b.Viewport.X, b.Viewport.Y};
  if (b.Viewbox.Width == 0) S.A = 1 / width;
  if (b.Viewbox.Height == 0) S.D = 1 / height;
  Matrix density;
  if (singular) {
    VARNEL_ASSIGN_OR_RETURN(density, Inverse(R));
  } else {
    density = strokePathCompose(M, S);
  }
  if (r.options.bitmapDensity) density = strokePathCompose(*r.options.bitmapDensity, density);
  const auto oldDensity = r.options.bitmapDensity;
  r.options.bitmapDensity = density;
  auto node = prepareVisual(r, b, aliased, depth, R);
  r.options.bitmapDensity = oldDensity;
  if (!node.ok()) return node.error();
  auto f = std::make_shared<visualBrushFilter>();
  f->renderer = &r;
  f->node = *node;
  f->inverse = inverse;
  f->viewport = b.Viewport;
  f->width = width;
  f->height = height;
  f->filterX = filterX;
  f->filterY = filterY;
  f->pointX = b.Viewbox.Width == 0;
  f->pointY = b.Viewbox.Height == 0;
  f->tile = b.TileMode;
  f->opacity = b.Opacity;
  r.brushMeta.visual = false;
  r.brushMeta.sampleCached = [f](Point p, Point c, imageSampleCache* cache) { return f->sampleCached(p, c, cache); };
  return sceneSample([f](Point p, Point c) { return f->sampleCached(p, c, nullptr); });
}

}  // namespace tolvey
