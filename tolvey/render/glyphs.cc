#include "tolvey/render/glyphs.h"

#include <bit>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/render/bitmap.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

namespace {

platform::Error unsupported(std::string_view d) { return platform::WrapDetail(ErrUnsupportedFeature(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

}  // namespace

platform::Result<std::pair<sceneBitmapStrikeChoice, bool>> glyphBitmapStrike(sceneRenderer& r, sceneFontSource& font,
                                                                             const Glyphs& g, const Matrix& element) {
  if (!font.bitmapOnly()) return std::pair<sceneBitmapStrikeChoice, bool>{{}, false};
  const Matrix m = r.options.bitmapDensity ? strokePathCompose(*r.options.bitmapDensity, element) : element;
  const double sx = std::sqrt(m.A * m.A + m.B * m.B), sy = std::sqrt(m.C * m.C + m.D * m.D);
  const double e = g.FontRenderingEmSize;
  const double ppemX = (g.IsSideways ? sy : sx) * e, ppemY = (g.IsSideways ? sx : sy) * e;
  if (!std::isfinite(ppemX) || !std::isfinite(ppemY) || !(ppemX > 0) || !(ppemY > 0)) {
    return unsupported("bitmap glyph requires positive finite device ppem");
  }
  const int64_t tables = font.tableLength("EBLC") + font.tableLength("EBSC") + 1;
  if (auto err = r.charge(static_cast<uint64_t>(tables))) return err;
  VARNEL_ASSIGN_OR_RETURN(auto choice, font.selectBitmapStrikeNearest(g.IsSideways, r.chargeFunc(), ppemX, ppemY));
  if (!choice.second) return unsupported("no matching page bitmap strike");
  return choice;
}

platform::Result<std::vector<scenePaint>> glyphBitmapPaint(sceneRenderer& r, sceneFontSource& font, const Glyphs& g,
                                                           const sceneBitmapStrikeChoice& c, bool aliased,
                                                           int64_t depth, int64_t count, const Matrix& m) {
  std::vector<scenePaint> out;
  auto pixelsFree = [&r] { return std::max<int64_t>(0, r.options.pixels - r.live); };
  const int64_t halfWork = static_cast<int64_t>(std::min<uint64_t>(r.work / 2, INT64_MAX));
  VARNEL_ASSIGN_OR_RETURN(std::unique_ptr<sceneBitmapDecoder> decoder,
                          font.bitmapDecoder(c, std::min<int64_t>(halfWork, 65536),
                                             std::min({halfWork, int64_t{16777216}, pixelsFree()})));
  // Decoded pixels stay counted as live while the paint may be sampled;
  // on every other way out they are given back at once.
  int64_t held = 0;
  bool kept = false;
  struct giveBack {
    sceneRenderer& r;
    int64_t& held;
    bool& kept;
    ~giveBack() {
      if (!kept) r.releaseLive(held);
    }
  } guard{r, held, kept};

  auto decode = [&](uint16_t gid) -> platform::Result<sceneBitmapDecoded> {
    if (auto err = r.charge(0)) return err;
    const int64_t half = static_cast<int64_t>(std::min<uint64_t>(r.work / 2, INT64_MAX));
    decoder->steps = std::min(decoder->steps, half);
    decoder->pixels = std::min({decoder->pixels, half, pixelsFree()});
    const int64_t steps0 = decoder->steps, pixels0 = decoder->pixels;
    auto got = decoder->decode(gid);
    const int64_t usedPixels = pixels0 - decoder->pixels, usedSteps = steps0 - decoder->steps;
    r.live += usedPixels;
    held += usedPixels;
    if (auto err = r.charge(static_cast<uint64_t>(usedSteps + usedPixels))) return err;
    if (!got.ok()) return got.error();
    if (!got->first) {
      return platform::Errorf("%w: selected page bitmap glyph %d is absent", ErrUnsupportedFeature(),
                              static_cast<int>(gid));
    }
    return got->second;
  };
  auto blank = [](const sceneBitmapDecoded& d) {
    return !d.mask || d.mask->Rect.empty() || d.width == 0 || d.height == 0;
  };
  const double upem = font.unitsPerEm();
  auto top = [&](uint16_t gid) -> platform::Result<double> {
    VARNEL_ASSIGN_OR_RETURN(const sceneBitmapDecoded d, decode(gid));
    if (blank(d) || d.hasVertical) return 0.0;
    if (!d.hasHorizontal) return unsupported("bitmap glyph has no positioning metrics");
    return upem * std::round(d.horizontal.bearingY * c.scaleY) / c.ppemY;
  };
  VARNEL_ASSIGN_OR_RETURN(sceneGlyphRun run, font.resolveGlyphRun(g, r.glyphs, [&r] { return r.charge(1); }, top));
  r.glyphs -= count;
  VARNEL_ASSIGN_OR_RETURN(sceneSample brush, r.brushMode(g.Fill.get(), aliased, depth, false, m));
  const sceneSampleCached brushCached = r.brushMeta.sampleCached;
  scenePaint paint;
  paint.aliased = aliased;
  paint.visual = r.brushMeta.visual;
  auto index = std::make_shared<sceneBitmapIndex>();
  for (const auto& glyph : run.glyphs) {
    if (auto err = r.charge(0)) return err;
    VARNEL_ASSIGN_OR_RETURN(const sceneBitmapDecoded d, decode(glyph.gid));
    if (blank(d)) continue;
    Matrix gm = glyph.matrix;
    double bx, by, sign = 1;
    if (run.sideways && d.hasVertical) {
      bx = d.vertical.bearingX;
      by = d.vertical.bearingY;
      gm.E = glyph.origin.X;
      gm.F = glyph.origin.Y;
      sign = -1;
    } else {
      if (!d.hasHorizontal) return unsupported("bitmap glyph has no horizontal bearing");
      bx = d.horizontal.bearingX;
      by = d.horizontal.bearingY;
    }
    const int64_t W = static_cast<int64_t>(std::round(d.width * c.scaleX));
    const int64_t H = static_cast<int64_t>(std::round(d.height * c.scaleY));
    if (W == 0 || H == 0) continue;
    const double ux = upem / c.ppemX, uy = upem / c.ppemY;
    const Matrix bitmap{ux, 0, 0, -uy, std::round(bx * c.scaleX) * ux, sign * std::round(by * c.scaleY) * uy};
    const Matrix full = strokePathCompose(m, strokePathCompose(gm, bitmap));
    if (!full.finite()) return limit("page bitmap transform range");
    VARNEL_ASSIGN_OR_RETURN(const Matrix inverse, Inverse(full));
    sceneBitmapGlyph rec;
    rec.mask = d.mask;
    rec.inverse = inverse;
    rec.width = W;
    rec.height = H;
    if (run.bold) {
      rec.radiusX = c.ppemX / 100.0;
      rec.radiusY = c.ppemY / 100.0;
    }
    Geometry quad;
    quad.FillRule = GeometryFillRule::FillNonZero;
    GeometryFigure f;
    f.IsClosed = f.IsFilled = true;
    const double x0 = -rec.radiusX, y0 = -rec.radiusY;
    const double x1 = static_cast<double>(W) + rec.radiusX, y1 = static_cast<double>(H) + rec.radiusY;
    f.StartPoint = {x0, y0};
    for (Point p : {Point{x1, y0}, Point{x1, y1}, Point{x0, y1}}) {
      GeometrySegment s;
      s.Point = p;
      f.Segments.push_back(s);
    }
    quad.Figures.push_back(f);
    VARNEL_ASSIGN_OR_RETURN(rasterRegion region, r.fill(&quad, aliased, full));
    rec.bounds = r.regionBounds(region.edges, aliased);
    paint.regions.push_back(std::move(region));
    index->glyphs.push_back(std::move(rec));
  }
  const int64_t n = static_cast<int64_t>(index->glyphs.size());
  if (n == 0) return out;
  const uint64_t G = static_cast<uint64_t>(63 - std::countl_zero(static_cast<uint64_t>(n)));
  if (r.work / ((G + 3) * (G + 2)) < static_cast<uint64_t>(n)) return limit("bitmap index build work");
  if (auto err = r.charge(2 * static_cast<uint64_t>(n))) return err;
  index->nodes.reserve(static_cast<size_t>(2 * n - 1));
  if (auto err = errorOf(index->build(r.chargeFunc(), 0, n))) return err;
  std::shared_ptr<const sceneBitmapIndex> shared = index;
  paint.sample = bitmapSample(shared, r.chargeFunc(), aliased, brush);
  if (brushCached) paint.sampleCached = bitmapSampleCached(shared, r.chargeFunc(), aliased, brushCached);
  out.push_back(std::move(paint));
  kept = true;
  sceneRenderer* rp = &r;
  const int64_t total = held;
  r.registerCleanup([rp, total] { rp->releaseLive(total); });
  return out;
}

platform::Result<std::vector<scenePaint>> glyphPaint(sceneRenderer& r, const Glyphs& g, bool aliased, int64_t depth,
                                                     const Matrix& m) {
  std::vector<scenePaint> out;
  if (!g.Fill || g.FontRenderingEmSize == 0) return out;
  if (!r.options.font) return platform::WrapDetail(ErrUnsupportedFeature(), "scene font source is unavailable");
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<sceneFontSource> font, r.options.font(g));
  if (!font) return platform::WrapDetail(ErrInvalidDocument(), "missing scene font");
  VARNEL_ASSIGN_OR_RETURN(const int64_t count, font->glyphRunCount(g, r.glyphs));
  if (auto err = r.charge(static_cast<uint64_t>(count))) return err;
  VARNEL_ASSIGN_OR_RETURN(const auto strike, glyphBitmapStrike(r, *font, g, m));
  if (strike.second) return glyphBitmapPaint(r, *font, g, strike.first, aliased, depth, count, m);
  VARNEL_ASSIGN_OR_RETURN(sceneGlyphRun run, font->resolveGlyphRun(g, r.glyphs, [&r] { return r.charge(1); }));
  r.glyphs -= count;
  VARNEL_ASSIGN_OR_RETURN(sceneSample sample, r.brushMode(g.Fill.get(), aliased, depth, false, m));
  scenePaint paint;
  paint.sample = std::move(sample);
  paint.sampleCached = r.brushMeta.sampleCached;
  paint.solid = r.brushMeta.solid;
  paint.solidColor = r.brushMeta.solidColor;
  paint.gradient = r.brushMeta.gradient;
  paint.image = r.brushMeta.image;
  paint.visual = r.brushMeta.visual;
  paint.aliased = aliased;
  for (const auto& glyph : run.glyphs) {
    if (auto err = r.charge(0)) return err;
    VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<const Geometry> outline, font->glyphOutline(glyph.gid));
    const Matrix M = strokePathCompose(m, glyph.matrix);
    if (!M.finite()) return platform::WrapDetail(ErrResourceLimitExceeded(), "scene glyph transform range");
    if (run.bold) {
      VARNEL_ASSIGN_OR_RETURN(auto edges, r.bold(outline.get(), aliased, run.boldRadius, M));
      if (!edges.empty()) paint.regions.push_back(rasterRegion{std::move(edges), GeometryFillRule::FillNonZero});
    } else {
      VARNEL_ASSIGN_OR_RETURN(rasterRegion region, r.fill(outline.get(), aliased, M));
      if (!region.edges.empty()) paint.regions.push_back(std::move(region));
    }
  }
  if (!paint.regions.empty()) out.push_back(std::move(paint));
  return out;
}

}  // namespace tolvey
