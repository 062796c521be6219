// Tile brushes to OFD tiling patterns.

#include "varnel/xpsimport/tile.h"

#include <algorithm>
#include <cmath>

#include "internal/codec/xps/xps.h"
#include "internal/platform/io.h"
#include "tolvey/brush/resolve/pattern.h"
#include "tolvey/scene/element.h"
#include "tolvey/visitor/source/source.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/scene.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Result;
using xps::kXPSUnitToMM;
using xps::RectMM;

namespace {

// Millimetres back to XPS units, the inverse of kXPSUnitToMM.
constexpr double kMMToXPSUnit = 3.779527559055118;
const tolvey::Matrix kScale{kXPSUnitToMM, 0, 0, kXPSUnitToMM, 0, 0};

// The pixels a raster tile may hold, images decoded while drawing it
// included.
constexpr uint64_t kTileMaxImagePixels = uint64_t{1} << 27;

double clamp01(double x) { return x > 0 ? std::min(x, 1.0) : 0; }  // NaN counts as 0
double atLeast(double v) { return v < 1e-6 || std::isnan(v) ? 1e-6 : v; }
bool fillsWithTile(const tolvey::Brush* b) {
  return b && (b->Kind == tolvey::BrushKind::kImage || b->Kind == tolvey::BrushKind::kVisual);
}
LineCap capOf(const std::string& c) {
  return c == "Round" ? LineCap::Round : c == "Square" ? LineCap::Square : LineCap::Butt;
}
LineJoin joinOf(const std::string& j) {
  return j == "Bevel" ? LineJoin::Bevel : j == "Round" ? LineJoin::Round : LineJoin::Miter;
}

// One pass over a visual, collecting its path objects in tile millimetres.
class vectorTileWalk {
 public:
  vectorTileWalk(xpsImporter& imp, const xpsColorSource& src, const Context& ctx, const std::string& part,
                 const tolvey::WalkState& base, int page)
      : imp_(imp), src_(src), ctx_(ctx), part_(part), base_(base), page_(page), clipper_(imp, ctx, -1) {}

  // True when the element and everything in it was expressed.
  Result<bool> element(const tolvey::Element* e, int depth, const std::vector<tolvey::WalkClip>& clips,
                       const tolvey::Matrix& m, double opacity) {
    if (Error err = ctx_.Err()) return err;
    if (e == nullptr) return true;
    if (depth > kXPSVectorTileMaxDepth) return false;
    if (const tolvey::Path* p = tolvey::asPath(e)) return path(*p, clips, m, opacity);
    const tolvey::Canvas* c = tolvey::asCanvas(e);
    if (c == nullptr || c->OpacityMask) return false;
    const double v = clamp01(c->Opacity);
    // A translucent group of several paints would let them show through
    // each other; only the group as a whole may be translucent.
    if (v < 0.9999 && xpsCountDrawOps(c, 2) > 1) return false;
    const tolvey::Matrix em = c->RenderTransform ? xps::Multiply(*c->RenderTransform, m) : m;
    std::vector<tolvey::WalkClip> inner = clips;
    if (c->Clip) inner.push_back(tolvey::WalkClip{c->Clip, em, false});
    for (const tolvey::ElementRef& child : c->Elements) {
      auto r = element(child.get(), depth + 1, inner, em, v * opacity);
      if (!r.ok() || !*r) return r;
    }
    return true;
  }

  std::vector<GraphicObject> take() { return std::move(objects_); }

 private:
  Result<bool> path(const tolvey::Path& p, const std::vector<tolvey::WalkClip>& clips, const tolvey::Matrix& m,
                    double opacity) {
    const bool stroked = p.Stroke && p.StrokeThickness > 0;
    if (!p.Data || (!p.Fill && !p.Stroke)) return true;
    if (p.OpacityMask) return false;
    const double w = clamp01(p.Opacity) * opacity;
    if (p.Fill && stroked && w < 0.9999) return false;  // the stroke would show the fill through it
    if (fillsWithTile(p.Fill.get()) || (stroked && fillsWithTile(p.Stroke.get()))) return false;

    const tolvey::Matrix em = p.RenderTransform ? xps::Multiply(*p.RenderTransform, m) : m;
    tolvey::WalkState st = base_;
    st.PagePart = part_;
    st.Matrix = em;
    st.Opacity = w;
    st.Clip = clips;
    if (p.Clip) st.Clip.push_back(tolvey::WalkClip{p.Clip, em, false});
    st.NavigateURI.clear();
    const tolvey::Matrix t = xps::Multiply(em, kScale);
    const tolvey::Matrix g = xps::EffectiveMatrix(p.Data.get(), t);

    if (p.Fill) {
      RectMM box;
      std::string data;
      if (xps::GeometryBounds(p.Data.get(), t, &box)) {
        box.W = atLeast(box.W);
        box.H = atLeast(box.H);
        if (xps::GeometryToAbbreviatedData(p.Data.get(), true, t, box.X, box.Y, &data)) {
          auto o = paintedPath(p.Fill.get(), w, st, box, &data);
          if (!o.ok()) return o.error();
          if (o->fallback) return false;
          if (o->path) {
            o->path->Fill = true;
            o->path->Stroke = false;
            o->path->FillColor = std::make_shared<FillColor>(std::move(*o->color));
            if (p.Data->FillRule == tolvey::GeometryFillRule::FillEvenOdd) o->path->Rule = "Even-Odd";
            append(std::move(o->path));
          }
        }
      }
    }
    if (!stroked) return true;

    tolvey::WalkPathEvent ev;
    ev.Data = p.Data;
    ev.Stroke = p.Stroke;
    ev.StrokeThickness = p.StrokeThickness;
    ev.StrokeDashArray = p.StrokeDashArray;
    ev.StrokeDashCap = p.StrokeDashCap;
    ev.StrokeStartLineCap = p.StrokeStartLineCap;
    ev.StrokeEndLineCap = p.StrokeEndLineCap;
    ev.StrokeLineJoin = p.StrokeLineJoin;
    if (xps::NeedsStrokeOutline(g, ev)) return false;
    double scale = 0;
    const double lw = p.StrokeThickness * (xps::IsUniformScale(g, &scale) && scale > 0 ? scale : kXPSUnitToMM);
    const double pad = lw * std::max(1.0, p.StrokeMiterLimit);
    RectMM box;
    if (!xps::GeometryBounds(p.Data.get(), t, &box)) return true;
    box.X -= pad;
    box.Y -= pad;
    box.W = atLeast(box.W + 2 * pad);
    box.H = atLeast(box.H + 2 * pad);
    std::string data;
    if (!xps::GeometryToAbbreviatedData(p.Data.get(), false, t, box.X, box.Y, &data)) return true;
    auto o = paintedPath(p.Stroke.get(), w, st, box, &data);
    if (!o.ok()) return o.error();
    if (o->fallback) return false;
    if (!o->path) return true;
    PathObject& s = *o->path;
    s.Fill = false;
    s.Stroke = true;
    s.StrokeColor = std::make_shared<StrokeColor>(std::move(*o->color));
    s.LineWidth = lw;
    s.LineWidthSet = true;
    s.Cap = capOf(p.StrokeStartLineCap);
    s.Join = joinOf(p.StrokeLineJoin);
    if (p.StrokeMiterLimit > 0) {
      s.MiterLimit = p.StrokeMiterLimit;
      s.MiterLimitSet = true;
    }
    if (!p.StrokeDashArray.empty()) {
      std::vector<double> d;
      d.reserve(p.StrokeDashArray.size() + 1);
      for (double v : p.StrokeDashArray) d.push_back(v * lw);
      if (d.size() == 1) d.push_back(d[0]);
      s.DashPattern = xps::FormatNumbers(d);
      s.DashPatternSet = true;
    }
    if (p.StrokeDashOffset != 0) s.DashOffset = p.StrokeDashOffset * lw;
    append(std::move(o->path));
    return true;
  }

  struct painted {
    Ref<PathObject> path;  // absent when nothing is drawn
    std::optional<FillColor> color;
    bool fallback = false;
  };

  // The brush over `box`: a path object with its box, data and clips but no
  // paint settings yet, nothing (invisible paint or clipped away), or the
  // brush's request to rasterise.
  Result<painted> paintedPath(const tolvey::Brush* brush, double opacity, const tolvey::WalkState& st,
                              const RectMM& box, std::string* data) {
    const xpsBrushPlace place{box.X, box.Y, &st};
    auto p = buildBrush(imp_, src_, ctx_, brush, opacity, part_, page_, &place);
    if (!p.ok()) return p.error();
    painted out;
    if (p->rasterFallback) {
      out.fallback = true;
      return out;
    }
    if (!p->color) return out;
    bool culled = false;
    Ref<Clips> clips = clipper_.buildClips(st.Clip, box.X, box.Y, box.W, box.H, &culled);
    if (culled) return out;
    out.path = makeRef<PathObject>();
    out.path->Boundary.set(xps::FormatNumbers({box.X, box.Y, box.W, box.H}));
    out.path->AbbreviatedData = std::move(*data);
    out.path->Clips = std::move(clips);
    out.color = std::move(p->color);
    return out;
  }

  void append(Ref<PathObject> p) {
    GraphicObject g;
    g.Kind = ObjectKind::Path;
    g.PathObject = std::move(p);
    objects_.push_back(std::move(g));
  }

  xpsImporter& imp_;
  const xpsColorSource& src_;
  const Context& ctx_;
  const std::string& part_;
  const tolvey::WalkState& base_;
  int page_;
  // Builds clips the way page objects get them; it never reaches a page.
  xpsSceneConverter clipper_;
  std::vector<GraphicObject> objects_;
};

FillColor patternColor(const tolvey::BrushTilePattern& tp, std::string reflect, std::vector<GraphicObject> cell) {
  const tolvey::Matrix toMM{kMMToXPSUnit, 0, 0, kMMToXPSUnit, 0, 0};
  const tolvey::Matrix m = xps::Multiply(xps::Multiply(toMM, tp.PatternToPage), kScale);
  FillColor fc;
  Pattern& p = fc.Pattern.emplace();
  p.Width = p.XStep = tp.TileWidth * kXPSUnitToMM;
  p.Height = p.YStep = tp.TileHeight * kXPSUnitToMM;
  p.ReflectMethod = std::move(reflect);
  p.RelativeTo = "Page";
  p.CTM = xps::FormatMatrix(m.A, m.B, m.C, m.D, m.E, m.F);
  p.CellContent.Objects = std::move(cell);
  return fc;
}

}  // namespace

std::string xpsTileReflectMethod(tolvey::TileMode mode) {
  switch (mode) {
    case tolvey::TileMode::kFlipX: return "Column";
    case tolvey::TileMode::kFlipY: return "Row";
    case tolvey::TileMode::kFlipXY: return "RowAndColumn";
    default: return "Normal";
  }
}

Result<xpsVectorTile> buildVectorTileObjects(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                                             const tolvey::ElementRef& visual, const std::string& part,
                                             const tolvey::Matrix& viewboxToTile, double opacity,
                                             const tolvey::WalkState& state, int page) {
  vectorTileWalk walk(imp, src, ctx, part, state, page);
  auto r = walk.element(visual.get(), 0, {}, viewboxToTile, opacity);
  if (!r.ok()) return r.error();
  xpsVectorTile out;
  out.converted = *r;
  if (out.converted) out.objects = walk.take();
  return out;
}

Result<xpsPaint> buildTilePattern(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                                  const tolvey::Brush& brush, const std::string& part, double opacity,
                                  const tolvey::WalkState& state, int page) {
  xpsPaint fallback;
  fallback.rasterFallback = true;
  auto tp = tolvey::ResolveBrushTilePattern(&brush, state.Matrix);
  if (!tp.ok() || !(tp->TileWidth > 1e-6) || !(tp->TileHeight > 1e-6)) return fallback;
  const double w = tp->TileWidth * kXPSUnitToMM, h = tp->TileHeight * kXPSUnitToMM;

  if (brush.Kind == tolvey::BrushKind::kVisual && brush.TileMode == tolvey::TileMode::kTile && brush.Visual &&
      (opacity >= 0.9999 || xpsCountDrawOps(brush.Visual.get(), 2) <= 1)) {
    auto v = buildVectorTileObjects(imp, src, ctx, brush.Visual, part, tp->ViewboxToTile, opacity, state, page);
    if (!v.ok()) return v.error();
    if (v->converted && !v->objects.empty()) {
      xpsPaint out;
      out.color = patternColor(*tp, "Normal", std::move(v->objects));
      return out;
    }
  }

  if (Error e = ctx.Err()) return e;
  if (!imp.source) return fallback;
  // The opacity goes on the placed image instead, once.
  tolvey::Brush opaque = brush;
  opaque.Opacity = 1;
  tolvey::RenderOptions ro;
  ro.DPI = imp.rasterDPI;
  ro.Limits.MaxImagePixels = kTileMaxImagePixels;
  auto tile = imp.source->RenderBrushTileWithState(&ctx, opaque, part, state, &ro);
  if (!tile.ok()) {
    if (xpsContextError(ctx, tile.error())) return ctx.Err() ? ctx.Err() : tile.error();
    return fallback;
  }
  const platform::image::NRGBA& img = tile->Image;
  if (img.Rect.Dx() <= 0 || img.Rect.Dy() <= 0) return fallback;

  // Through the importer, so a worker page stages the cell image and the
  // commit registers it.
  auto id = imp.registerRenderedImage(ctx, img);
  if (!id.ok()) return id.error();

  auto io = makeRef<ImageObject>();
  io->Boundary.set(xps::FormatNumbers({0, 0, w, h}));
  io->CTM.set(xps::FormatNumbers({w, 0, 0, h, 0, 0}));
  io->ResourceID = *id;
  if (const uint8_t a = xpsClampByte(opacity); a < 255) io->Alpha = a;
  GraphicObject g;
  g.Kind = ObjectKind::Image;
  g.ImageObject = std::move(io);
  std::vector<GraphicObject> cell;
  cell.push_back(std::move(g));
  xpsPaint out;
  out.color = patternColor(*tp, xpsTileReflectMethod(brush.TileMode), std::move(cell));
  return out;
}

}  // namespace varnel
