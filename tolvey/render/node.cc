// Scene nodes: elements validated and turned into raster regions and brush
// sample functions, once per render, before any tile is drawn.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/render/bold/bold.h"
#include "tolvey/render/glyphs.h"
#include "tolvey/render/renderer.h"
#include "tolvey/stroke/stroke.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }
platform::Error unsupported(std::string_view d) { return platform::WrapDetail(ErrUnsupportedFeature(), d); }

// min and max that let a NaN through, as the bounds of a region must.
double minNaN(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? NAN : std::min(a, b); }
double maxNaN(double a, double b) { return (std::isnan(a) || std::isnan(b)) ? NAN : std::max(a, b); }

int64_t clampCoord(double v) {
  constexpr double L = 1073741824.0;
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -L, L));
}

// The element's shared properties.
struct elementView {
  const std::string* part = nullptr;
  const char* kind = nullptr;
  const std::optional<Matrix>* transform = nullptr;
  const Geometry* clip = nullptr;
  double opacity = 1;
  const Brush* mask = nullptr;
};

bool view(const ElementRef& e, elementView* v) {
  if (!e) return false;
  const char* kind = e->kind() == ElementKind::kPath ? "Path" : e->kind() == ElementKind::kCanvas ? "Canvas" : "Glyphs";
  *v = {&e->Part, kind, &e->RenderTransform, e->Clip.get(), e->Opacity, e->OpacityMask.get()};
  return true;
}

}  // namespace

const void* elementIdentity(const ElementRef& e) { return e.get(); }

platform::Result<std::vector<sceneNodeRef>> sceneRenderer::prepare(const std::vector<ElementRef>& list, bool aliased,
                                                                   int64_t depth, const Matrix& m) {
  if (auto err = charge(0)) return err;
  if (depth > 1024 || elements < static_cast<int64_t>(list.size())) return limit("scene depth or element count");
  elements -= static_cast<int64_t>(list.size());
  std::vector<sceneNodeRef> nodes;
  nodes.reserve(list.size());
  for (const ElementRef& e : list) {
    if (auto err = charge(0)) return err;
    const void* id = elementIdentity(e);
    if (active.count(id)) return invalid("cyclic visual tree");
    active.insert(id);
    auto n = node(e, aliased, depth, m);
    active.erase(id);
    if (!n.ok()) return n.error();
    nodes.push_back(std::move(*n));
  }
  return nodes;
}

rasterRect sceneRenderer::regionBounds(const std::vector<geometryEdge>& edges, bool aliased) const {
  if (edges.empty()) return rasterRect{};
  double minX = edges[0].start.X, minY = edges[0].start.Y, maxX = minX, maxY = minY;
  for (const auto& e : edges) {
    for (const Point& p : {e.start, e.end}) {
      minX = minNaN(minX, p.X);
      minY = minNaN(minY, p.Y);
      maxX = maxNaN(maxX, p.X);
      maxY = maxNaN(maxY, p.Y);
    }
  }
  const double s = aliased ? 1 : static_cast<double>(options.samples);
  const int64_t x0 = clampCoord(std::floor(minX / s)), y0 = clampCoord(std::floor(minY / s));
  const int64_t x1 = clampCoord(std::ceil(maxX / s)), y1 = clampCoord(std::ceil(maxY / s));
  return rasterRect{{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}};
}

platform::Error sceneRenderer::geometryWork(const Geometry* g) { return sceneGeometryWork(g, chargeFunc()); }

platform::Result<rasterRegion> sceneRenderer::region(std::vector<geometryEdge> edges, GeometryFillRule rule,
                                                     bool aliased) {
  if (auto err = sceneRegionScale(edges, aliased, options.samples)) return err;
  return rasterRegion{std::move(edges), rule};
}

platform::Result<rasterRegion> sceneRenderer::fill(const Geometry* g, bool aliased, const Matrix& m) {
  if (auto err = geometryWork(g)) return err;
  VARNEL_ASSIGN_OR_RETURN(auto e, geometryFillEdges(g, edges, m, options.tolerance));
  edges -= static_cast<int64_t>(e.size());
  return region(std::move(e), g->FillRule, aliased);
}

platform::Result<std::vector<geometryEdge>> sceneRenderer::bold(const Geometry* g, bool aliased, double r,
                                                                const Matrix& m) {
  // Each call has an exact budget of its own, so that one glyph with
  // overlapping contours cannot starve the rest of a bold run.
  int64_t exactOwn = kBoldExactWork;
  boldBudget b;
  b.charge = chargeFunc();
  b.edges = &edges;
  b.exact = &exactOwn;
  b.tolerance = options.tolerance;
  b.samples = options.samples;
  return boldGeometryEdges(g, aliased, r, m, b);
}

platform::Result<sceneSample> sceneRenderer::brushMode(const Brush* b, bool aliased, int64_t depth, bool maskFlag,
                                                       const Matrix& m) {
  brushMeta = sceneBrushMeta{};
  const bool onlyMask = maskFlag || maskOnly;
  if (b == nullptr || !std::isfinite(b->Opacity) || b->Opacity < 0 || b->Opacity > 1) return invalid("scene brush");
  if (auto err = charge(1)) return err;
  switch (b->Kind) {
    case BrushKind::kSolidColor: {
      if (!brushes.solidColor) return unsupported("scene brush color source is unavailable");
      VARNEL_ASSIGN_OR_RETURN(Color c, brushes.solidColor(*b));
      if (c.Space == ColorSpace::kContextColor) {
        if (!options.color) return unsupported("scene color source is unavailable");
        VARNEL_ASSIGN_OR_RETURN(c, options.color(b->Part, c));
      }
      renderColor rc, mod;
      if (auto err = renderColorFromColor(c, options.space, &rc)) return err;
      if (auto err = renderColorModulate(rc, b->Opacity, 1, &mod)) return err;
      brushMeta.solid = true;
      brushMeta.solidColor = mod;
      return sceneSample([mod](Point, Point) -> platform::Result<renderColor> { return mod; });
    }
    case BrushKind::kLinearGradient:
    case BrushKind::kRadialGradient: {
      if (!brushes.gradient) return unsupported("scene gradient sampler is unavailable");
      VARNEL_ASSIGN_OR_RETURN(auto g, brushes.gradient(*b, m));
      brushMeta.gradient = g;
      const renderColorSpace space = options.space;
      return sceneSample([g, space](Point p, Point) { return g->sampleRenderColor(space, p.X, p.Y); });
    }
    case BrushKind::kImage: {
      if (!brushes.image) return unsupported("scene image source is unavailable");
      VARNEL_ASSIGN_OR_RETURN(auto img, brushes.image(*this, *b, onlyMask, m));
      const double peak = img->hdrNominalPeak();
      if (!onlyMask && std::isfinite(peak) && peak > 0) {
        double cur = sceneHDRPeakNits.load();
        while (peak > cur && !sceneHDRPeakNits.compare_exchange_weak(cur, peak)) {
        }
      }
      if (img->filters()) hasFiltered = true;
      registerCleanup([img] { img->releaseFilter(); });
      brushMeta.image = img;
      brushMeta.sampleCached = [img, this](Point p, Point c, imageSampleCache* cache) {
        return img->sampleAtCached(cache, concurrent, p, c);
      };
      return sceneSample([img, this](Point p, Point c) { return img->sampleAtCached(nullptr, concurrent, p, c); });
    }
    case BrushKind::kVisual: {
      if (!brushes.visual) return unsupported("scene visual brush sampler is unavailable");
      VARNEL_ASSIGN_OR_RETURN(auto fn, brushes.visual(*this, *b, aliased, depth, onlyMask, m));
      const bool visual = brushMeta.visual;
      auto cached = brushMeta.sampleCached;
      brushMeta = sceneBrushMeta{};
      brushMeta.visual = visual;
      brushMeta.sampleCached = std::move(cached);
      hasFiltered = true;
      return fn;
    }
    default:
      return platform::Errorf("%w: scene brush kind %d", ErrUnsupportedFeature(), static_cast<int>(b->Kind));
  }
}

platform::Result<sceneNodeRef> sceneRenderer::node(const ElementRef& e, bool a, int64_t d, const Matrix& M) {
  elementView v;
  if (!view(e, &v)) return invalid("missing scene element");
  const std::string& part = *v.part;
  const std::string kind = v.kind;
  auto wrap = [&](platform::Error err) { return wrapPartError(part, kind, std::move(err)); };

  if (!std::isfinite(v.opacity) || v.opacity < 0 || v.opacity > 1) return wrap(invalid("element opacity"));
  Matrix m = M;
  if (*v.transform) {
    if (!(*v.transform)->finite()) return wrap(invalid("element transform"));
    m = strokePathCompose(M, **v.transform);
    if (!m.finite()) return wrap(limit("element transform range"));
  }
  const Canvas* canvas = nullptr;
  canvas = asCanvas(e.get());
  if (canvas) {
    if (!canvas->EdgeMode.empty() && canvas->EdgeMode != "Aliased") return wrap(invalid("canvas edge mode"));
    if (canvas->EdgeMode == "Aliased") a = true;
  }
  bool clipAliased = a;
  if (canvas) {
    auto it = options.clipAliased.find(canvas);
    if (it != options.clipAliased.end()) clipAliased = it->second;
  }
  auto n = std::make_shared<sceneNode>();
  n->part = part;
  n->kind = kind;
  n->opacity = v.opacity;
  n->aliased = clipAliased;
  if (canvas) n->negative = options.negative.count(canvas) != 0;
  if (geometryMatrixOrientation(m) == 0 || v.opacity == 0) {
    n->opacity = 0;
    return n;
  }
  if (v.clip) {
    auto clip = fill(v.clip, clipAliased, m);
    if (!clip.ok()) return wrap(clip.error());
    n->clip = std::make_shared<rasterRegion>(std::move(*clip));
  }
  if (v.mask) {
    auto mask = brushMode(v.mask, a, d, true, m);
    if (!mask.ok()) return wrap(mask.error());
    n->mask = std::move(*mask);
    n->maskCached = brushMeta.sampleCached;
    n->maskVisual = brushMeta.visual;
    n->maskGradient = brushMeta.gradient;
    n->maskImage = brushMeta.image;
  }
  auto paintFrom = [&](rasterRegion r, sceneSample sample) {
    scenePaint p;
    p.regions.push_back(std::move(r));
    p.sample = std::move(sample);
    p.aliased = a;
    p.sampleCached = brushMeta.sampleCached;
    p.solid = brushMeta.solid;
    p.solidColor = brushMeta.solidColor;
    p.gradient = brushMeta.gradient;
    p.image = brushMeta.image;
    p.visual = brushMeta.visual;
    return p;
  };
  if (const Path* pp = asPath(e.get())) {
    const Path& path = *pp;
    if (path.Fill) {
      auto region = fill(path.Data.get(), a, m);
      if (!region.ok()) return wrap(region.error());
      auto sample = brushMode(path.Fill.get(), a, d, false, m);
      if (!sample.ok()) return wrap(sample.error());
      n->paints.push_back(paintFrom(std::move(*region), std::move(*sample)));
    }
    if (path.Stroke) {
      if (auto err = geometryWork(path.Data.get())) return wrap(err);
      auto stroke = pathStrokeEdgesContext(&options.context, &path, edges, m, options.tolerance, 0);
      if (!stroke.ok()) return wrap(stroke.error());
      edges -= static_cast<int64_t>(stroke->size());
      auto region = this->region(std::move(*stroke), GeometryFillRule::FillNonZero, a);
      if (!region.ok()) return wrap(region.error());
      auto sample = brushMode(path.Stroke.get(), a, d, false, m);
      if (!sample.ok()) return wrap(sample.error());
      n->paints.push_back(paintFrom(std::move(*region), std::move(*sample)));
    }
  } else if (const Glyphs* gp = asGlyphs(e.get())) {
    auto paints = glyphPaint(*this, *gp, a, d, m);
    if (!paints.ok()) return wrap(paints.error());
    n->paints = std::move(*paints);
  } else {
    auto children = prepare(canvas->Elements, a, d + 1, m);
    if (!children.ok()) return wrap(children.error());
    n->children = std::move(*children);
  }

  rasterRect bounds;
  for (auto& p : n->paints) {
    p.bounds = rasterRect{};
    if (p.regions.size() >= 2) p.regionBounds.clear();
    for (const auto& r : p.regions) {
      const rasterRect rb = regionBounds(r.edges, p.aliased);
      if (p.regions.size() >= 2) p.regionBounds.push_back(rb);
      p.bounds = p.bounds.unite(rb);
    }
    bounds = bounds.unite(p.bounds);
  }
  for (const auto& c : n->children) bounds = bounds.unite(c->bounds);
  if (n->clip) bounds = bounds.intersect(regionBounds(n->clip->edges, n->aliased));
  n->bounds = bounds;
  return n;
}

}  // namespace tolvey
