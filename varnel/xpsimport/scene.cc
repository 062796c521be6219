// The scene converter: groups, paths, clips and links.

#include "varnel/xpsimport/scene.h"

#include <algorithm>
#include <cmath>

#include "internal/codec/xps/xps.h"
#include "internal/platform/format.h"
#include "tolvey/scene/element.h"
#include "tolvey/stroke/stroke.h"
#include "tolvey/visitor/source/source.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Result;
using tolvey::FallbackReason;
using xps::kXPSUnitToMM;
using xps::RectMM;

namespace {

const tolvey::Matrix kScale{kXPSUnitToMM, 0, 0, kXPSUnitToMM, 0, 0};

// Reasons the converter handles natively, or that the brush and image
// conversions decide on their own.
constexpr uint32_t kNativePathReasons = uint32_t(FallbackReason::kVisualBrushTile) |
                                        uint32_t(FallbackReason::kImageTile) |
                                        uint32_t(FallbackReason::kImageViewbox) |
                                        uint32_t(FallbackReason::kMissingWatermarkFont);

bool needsFallback(bool flag, FallbackReason reasons, uint32_t native) {
  if (!flag) return false;
  const uint32_t r = uint32_t(reasons);
  return r == 0 || (r & ~native) != 0;
}

double atLeast(double v) { return v < 1e-6 || std::isnan(v) ? 1e-6 : v; }

// A new Path element filling `data` with `fill`, plain in every other way.
std::shared_ptr<tolvey::Path> plainFilledPath(const tolvey::GeometryRef& data, const tolvey::BrushRef& fill) {
  auto p = std::make_shared<tolvey::Path>();
  p->Opacity = 1;
  p->Data = data;
  p->Fill = fill;
  p->StrokeThickness = 1;
  p->StrokeMiterLimit = 10;
  p->StrokeDashCap = p->StrokeStartLineCap = p->StrokeEndLineCap = "Flat";
  p->StrokeLineJoin = "Miter";
  return p;
}

LineCap capOf(const std::string& c) {
  return c == "Round" ? LineCap::Round : c == "Square" ? LineCap::Square : LineCap::Butt;
}
LineJoin joinOf(const std::string& j) {
  return j == "Bevel" ? LineJoin::Bevel : j == "Round" ? LineJoin::Round : LineJoin::Miter;
}

}  // namespace

namespace {

// Canvas nesting deeper than this counts as drawing many times: the group is
// then isolated, which draws it right whatever it holds, and the count
// never recurses without bound on a hostile page.
constexpr int kMaxCountDepth = 1024;

int countDrawOps(const tolvey::Element* e, int limit, int depth) {
  if (!e || limit < 1) return 0;
  switch (e->kind()) {
    case tolvey::ElementKind::kCanvas: {
      if (depth >= kMaxCountDepth) return limit;
      int sum = 0;
      for (const tolvey::ElementRef& c : static_cast<const tolvey::Canvas*>(e)->Elements) {
        sum += countDrawOps(c.get(), limit - sum, depth + 1);
        if (sum >= limit) return limit;
      }
      return sum;
    }
    case tolvey::ElementKind::kPath: {
      const auto* p = static_cast<const tolvey::Path*>(e);
      if (!p->Data) return 0;
      const int n = (p->Fill ? 1 : 0) + (p->Stroke && p->StrokeThickness > 0 ? 1 : 0);
      return std::min(n, limit);
    }
    case tolvey::ElementKind::kGlyphs:
      return static_cast<const tolvey::Glyphs*>(e)->Fill ? 1 : 0;
  }
  return 1;
}

}  // namespace

int xpsCountDrawOps(const tolvey::Element* e, int limit) { return countDrawOps(e, limit, 0); }

xpsSceneConverter::xpsSceneConverter(xpsImporter& importer, const Context& ctx, int64_t pageIndex)
    : importer_(importer), ctx_(ctx), pageIndex_(pageIndex) {
  objects_.reserve(128);
  if (importer_.source) colors_ = sceneColorSource(*importer_.source);
}

xpsSceneConverter::~xpsSceneConverter() = default;

Error xpsSceneConverter::walk() {
  if (Error e = ctx_.Err()) return e;
  if (!importer_.reader || !importer_.source) return Error::New("XPS page walk: no open package");
  tolvey::SceneVisitor v;
  v.EnterPlacement = [this](const tolvey::WalkPlacementEvent& ev) { return onEnterPlacement(ev); };
  v.EnterGroup = [this](const Context& c, const tolvey::WalkGroupEvent& ev) { return onEnterGroup(c, ev); };
  v.LeaveGroup = [this](const Context& c, const tolvey::WalkGroupEvent& ev) { return onLeaveGroup(c, ev); };
  v.Path = [this](const Context& c, const tolvey::WalkPathEvent& ev) { return onPath(c, ev); };
  v.Glyphs = [this](const Context& c, const tolvey::WalkGlyphsEvent& ev) {
    if (Error e = c.Err()) return e;
    clearImageLink();
    notePageState(ev.State);
    if (importer_.glyphsHook) return importer_.glyphsHook(*this, c, ev);
    // Without the text conversion a glyph run keeps its look as pixels;
    // where the rasteriser cannot draw text either, the run is left out
    // and the report says so.
    if (importer_.strict) return Error::New("XPS glyph run conversion is not available in this build");
    if (!ev.element || !ev.Fill) return Error();
    Error e = rasterizeElement(c, ev.element, ev.State);
    if (!e || !platform::Is(e, tolvey::ErrUnsupportedFeature()) || c.Err()) return e;
    importer_.addWarning(static_cast<int>(importer_.docIndex + 1), static_cast<int>(pageIndex_ + 1), 0,
                         ev.State.PagePart, "Glyphs", platform::Sprintf("XPS glyph run skipped: %v", e));
    return Error();
  };
  if (importer_.imageHook) {
    v.Image = [this](const Context& c, const tolvey::WalkImageEvent& ev) {
      notePageState(ev.State);
      return importer_.imageHook(*this, c, ev);
    };
  }
  v.Diagnostic = [this](const tolvey::Diagnostic& d) { onDiagnostic(d); };
  tolvey::WalkOptions o;
  o.ExpandVisualBrush = true;
  o.IncludeInvisible = true;
  o.RenderFallbackDPI = importer_.rasterDPI;
  return tolvey::Walk(*importer_.reader, &ctx_, importer_.globalPage(pageIndex_), &v, &o);
}

void xpsSceneConverter::notePageState(const tolvey::WalkState& s) {
  if (hasPageState_ || !(s.PageWidth > 0) || !(s.PageHeight > 0)) return;
  pageState_ = s;
  hasPageState_ = true;
}

std::optional<tolvey::PageHeader> xpsSceneConverter::capturedPageHeader() const {
  if (!hasPageState_) return std::nullopt;
  tolvey::PageHeader h;
  h.Width = pageState_.PageWidth;
  h.Height = pageState_.PageHeight;
  const tolvey::Rect whole{0, 0, h.Width, h.Height};
  auto box = [&](const tolvey::Rect& r, tolvey::Rect* out, bool* has) {
    if (r.Width > 0 && r.Height > 0 && !(r == whole)) {
      *out = r;
      *has = true;
    }
  };
  box(pageState_.PageContentBox, &h.ContentBox, &h.HasContentBox);
  box(pageState_.PageBleedBox, &h.BleedBox, &h.HasBleedBox);
  return h;
}

Error xpsSceneConverter::commit() {
  if (objects_.empty()) return {};
  editorValidation v{importer_.editor.get()};
  if (Error e = appendOwnedObjects(v, ctx_, pageIndex_, objects_)) return e;
  objects_.clear();
  return {};
}

Error xpsSceneConverter::onEnterPlacement(const tolvey::WalkPlacementEvent& ev) {
  clearImageLink();
  if (!tolvey::Has(ev.FallbackReasons, FallbackReason::kMissingWatermarkFont)) return {};
  if (importer_.strict) return Error::New("XPS print watermark requires watermark font in strict mode");
  importer_.addWarning(static_cast<int>(importer_.docIndex + 1), static_cast<int>(pageIndex_ + 1), 0,
                       ev.State.PagePart, "Watermark", "XPS print watermark skipped: watermark font unavailable");
  return {};
}

Error xpsSceneConverter::onLeaveGroup(const Context& ctx, const tolvey::WalkGroupEvent&) {
  clearImageLink();
  return ctx.Err();
}

void xpsSceneConverter::onDiagnostic(const tolvey::Diagnostic& d) {
  importer_.addWarning(static_cast<int>(importer_.docIndex + 1), static_cast<int>(pageIndex_ + 1), 0, d.Part,
                       d.Element, d.Message);
}

Error xpsSceneConverter::onEnterGroup(const Context& ctx, const tolvey::WalkGroupEvent& ev) {
  if (Error e = ctx.Err()) return e;
  notePageState(ev.State);
  clearImageLink();
  bool isolate = ev.State.OpacityMask != nullptr ||
                 needsFallback(ev.NeedsRasterFallback, ev.FallbackReasons,
                               uint32_t(FallbackReason::kMissingWatermarkFont));
  if (!isolate && ev.LocalOpacity < 0.9999) {
    if (ev.Kind == tolvey::WalkGroupKind::kCanvas && ev.element) {
      isolate = xpsCountDrawOps(ev.element.get(), 2) > 1;
    } else if (ev.Kind == tolvey::WalkGroupKind::kVisualBrush && ev.Brush && ev.Brush->Visual) {
      isolate = xpsCountDrawOps(ev.Brush->Visual.get(), 2) > 1;
    }
  }
  if (!isolate) return {};
  if (importer_.strict) return Error::New("XPS isolated group requires raster fallback in strict mode");
  if (ev.Kind == tolvey::WalkGroupKind::kCanvas && ev.element) {
    if (Error e = rasterizeElement(ctx, ev.element, ev.State)) return e;
    return tolvey::ErrSkipGroup();
  }
  if (ev.Kind == tolvey::WalkGroupKind::kVisualBrush && ev.HostData && ev.Brush) {
    auto brush = std::make_shared<tolvey::Brush>(*ev.Brush);
    brush->Opacity = 1;
    tolvey::WalkState st = ev.State;
    st.Matrix = ev.HostMatrix;
    if (Error e = rasterizeElement(ctx, plainFilledPath(ev.HostData, brush), st)) return e;
    return tolvey::ErrSkipGroup();
  }
  return {};
}

std::vector<Action> xpsSceneConverter::resolveActions(const Context& ctx, const tolvey::WalkState& state) {
  if (state.NavigateURI.empty()) return {};
  std::vector<Action> a =
      importer_.resolveLinkAction(ctx, state.PagePart, state.NavigateURI, static_cast<int>(pageIndex_ + 1));
  if (!a.empty()) {
    std::lock_guard<std::mutex> l(importer_.mu);
    importer_.report.Links += static_cast<int>(a.size());
  }
  return a;
}

void xpsSceneConverter::appendPath(Ref<PathObject> p) {
  GraphicObject g;
  g.Kind = ObjectKind::Path;
  g.PathObject = std::move(p);
  objects_.push_back(std::move(g));
  std::lock_guard<std::mutex> l(importer_.mu);
  ++importer_.report.PathObjects;
}

void xpsSceneConverter::appendInvisible(double x, double y, double w, double h, std::string data,
                                        const std::vector<Action>& actions, Ref<Clips> clips) {
  Ref<PathObject> p = newPath();
  p->Boundary.set(xps::FormatNumbers({x, y, w, h}));
  p->Fill = false;
  p->Stroke = false;
  p->AbbreviatedData = std::move(data);
  p->Actions = actions;
  p->Clips = std::move(clips);
  appendPath(std::move(p));
}

Result<xpsPaint> xpsSceneConverter::paint(const Context& ctx, const tolvey::Brush* brush, double opacity,
                                          const tolvey::WalkState& state, const xpsBrushPlace* place) {
  return buildBrush(importer_, colors_, ctx, brush, opacity, state.PagePart, static_cast<int>(pageIndex_ + 1),
                    place);
}

Error xpsSceneConverter::onPath(const Context& ctx, const tolvey::WalkPathEvent& ev) {
  if (Error e = ctx.Err()) return e;
  notePageState(ev.State);
  bool linked = !ev.State.NavigateURI.empty();
  if (ev.Fill || !linked) {
    clearImageLink();
  } else {
    // The stroke half of an image-filled path: its link went with the image.
    if (lastImageLinkGeo_ && lastImageLinkGeo_ == ev.Data.get() && lastImageLinkURI_ == ev.State.NavigateURI &&
        lastImageLinkMat_ == ev.State.Matrix) {
      linked = false;
    }
    clearImageLink();
  }
  if (!ev.Data || (!ev.Fill && !ev.Stroke)) return {};

  const tolvey::WalkState& st = ev.State;
  const bool raster =
      st.OpacityMask != nullptr || st.Negative || st.PrintColor.Mode == tolvey::PrintColorMode::kGrayscale ||
      st.PrintColor.Mode == tolvey::PrintColorMode::kMonochrome ||
      needsFallback(ev.NeedsRasterFallback, ev.FallbackReasons, kNativePathReasons) ||
      (ev.Fill && ev.Stroke && ev.StrokeThickness > 0 && (ev.LocalOpacity < 0.9999 || st.Opacity < 0.9999));
  if (raster) {
    if (importer_.strict) return Error::New("XPS path requires raster fallback in strict mode");
    if (ev.element) return rasterizeElement(ctx, ev.element, st);
  }

  const tolvey::Matrix b = xps::Multiply(st.Matrix, kScale);
  const tolvey::Matrix g = xps::EffectiveMatrix(ev.Data.get(), b);
  std::vector<Action> actions;
  if (linked) actions = resolveActions(ctx, st);

  if (ev.Fill) {
    auto r = emitFilledGeometry(ctx, *ev.Data, ev.Fill.get(), actions, b, st.Opacity, st, nullptr);
    if (!r.ok()) return r.error();
    actions.clear();  // the link lives on the fill alone
  }
  if (!ev.Stroke || !(ev.StrokeThickness > 0)) return {};

  if (xps::NeedsStrokeOutline(g, ev) && ev.element && ev.element->kind() == tolvey::ElementKind::kPath) {
    const auto* path = static_cast<const tolvey::Path*>(ev.element.get());
    auto outline = tolvey::StrokeOutline(&ctx, path, nullptr, st.Matrix);
    if (!outline.ok()) {
      if (Error e = ctx.Err()) return e;
      // Drawn with OFD's own stroke instead: close, but not the same shape
      // (caps or dashes differ), so say so.
      importer_.addWarning(static_cast<int>(importer_.docIndex + 1), static_cast<int>(pageIndex_ + 1), 0,
                           st.PagePart, "Path",
                           platform::Sprintf("XPS stroke outline failed, stroke drawn natively: %s",
                                             outline.error().Text()));
    } else if (*outline && !(*outline)->Figures.empty()) {
      auto host = std::make_shared<tolvey::Path>(*path);
      host->Fill = nullptr;
      auto r = emitFilledGeometry(ctx, **outline, ev.Stroke.get(), actions, kScale, st.Opacity, st, host);
      return r.ok() ? Error() : r.error();
    } else {
      if (actions.empty()) return {};
      RectMM box;
      if (!xps::GeometryBounds(ev.Data.get(), b, &box)) return {};
      box.W = atLeast(box.W);
      box.H = atLeast(box.H);
      bool culled = false;
      Ref<Clips> clips = buildClips(st.Clip, box.X, box.Y, box.W, box.H, &culled);
      if (culled) return {};
      std::string data;
      if (!xps::GeometryToAbbreviatedData(ev.Data.get(), false, b, box.X, box.Y, &data)) return {};
      appendInvisible(box.X, box.Y, box.W, box.H, std::move(data), actions, std::move(clips));
      return {};
    }
  }
  return emitStrokedPath(ctx, actions, b, g, ev);
}

Result<bool> xpsSceneConverter::emitFilledGeometry(const Context& ctx, const tolvey::Geometry& geo,
                                                   const tolvey::Brush* brush, const std::vector<Action>& actions,
                                                   const tolvey::Matrix& m, double opacity,
                                                   const tolvey::WalkState& state, const tolvey::ElementRef& host) {
  RectMM box;
  if (!xps::GeometryBounds(&geo, m, &box)) return false;
  box.W = atLeast(box.W);
  box.H = atLeast(box.H);
  std::string data;
  if (!xps::GeometryToAbbreviatedData(&geo, true, m, box.X, box.Y, &data)) return false;
  const xpsBrushPlace place{box.X, box.Y, &state};
  auto p = paint(ctx, brush, opacity, state, &place);
  if (!p.ok()) return p.error();
  if (p->rasterFallback) {
    if (importer_.strict) return Error::New("XPS brush requires raster fallback in strict mode");
    Error e;
    if (host) {
      e = rasterizeElement(ctx, host, state);
    } else {
      auto copy = std::make_shared<tolvey::Geometry>(geo);
      e = rasterizePathGeometry(ctx, copy, brush ? std::make_shared<tolvey::Brush>(*brush) : nullptr, state);
    }
    if (e) return e;
    return true;
  }
  bool culled = false;
  Ref<Clips> clips = buildClips(state.Clip, box.X, box.Y, box.W, box.H, &culled);
  if (culled) return false;
  if (!p->color) {
    if (!actions.empty()) appendInvisible(box.X, box.Y, box.W, box.H, std::move(data), actions, std::move(clips));
    return false;
  }
  Ref<PathObject> o = newPath();
  o->Boundary.set(xps::FormatNumbers({box.X, box.Y, box.W, box.H}));
  o->Fill = true;
  o->Stroke = false;
  o->FillColor = std::make_shared<FillColor>(std::move(*p->color));
  o->AbbreviatedData = std::move(data);
  o->Actions = actions;
  if (geo.FillRule == tolvey::GeometryFillRule::FillEvenOdd) o->Rule = "Even-Odd";
  o->Clips = std::move(clips);
  appendPath(std::move(o));
  return false;
}

Error xpsSceneConverter::emitStrokedPath(const Context& ctx, const std::vector<Action>& actions,
                                         const tolvey::Matrix& b, const tolvey::Matrix& g,
                                         const tolvey::WalkPathEvent& ev) {
  RectMM box;
  if (!xps::GeometryBounds(ev.Data.get(), b, &box)) return {};
  double scale = 0;
  const double lw =
      (xps::IsUniformScale(g, &scale) && scale > 0 ? scale : kXPSUnitToMM) * ev.StrokeThickness;
  const double pad = lw * std::max(ev.StrokeMiterLimit, 1.0);
  const double x = box.X - pad, y = box.Y - pad;
  const double w = atLeast(box.W + 2 * pad), h = atLeast(box.H + 2 * pad);
  std::string data;
  if (!xps::GeometryToAbbreviatedData(ev.Data.get(), false, b, x, y, &data)) return {};
  const xpsBrushPlace place{x, y, &ev.State};
  auto p = paint(ctx, ev.Stroke.get(), ev.State.Opacity, ev.State, &place);
  if (!p.ok()) return p.error();
  if (p->rasterFallback) {
    if (importer_.strict) return Error::New("XPS stroke brush requires raster fallback in strict mode");
    if (!ev.element || ev.element->kind() != tolvey::ElementKind::kPath) return {};
    auto copy = std::make_shared<tolvey::Path>(*static_cast<const tolvey::Path*>(ev.element.get()));
    copy->Fill = nullptr;
    return rasterizeElement(ctx, copy, ev.State);
  }
  bool culled = false;
  Ref<Clips> clips = buildClips(ev.State.Clip, x, y, w, h, &culled);
  if (culled) return {};
  if (!p->color) {
    if (!actions.empty()) appendInvisible(x, y, w, h, std::move(data), actions, std::move(clips));
    return {};
  }
  Ref<PathObject> o = newPath();
  o->Boundary.set(xps::FormatNumbers({x, y, w, h}));
  o->Stroke = true;
  o->Fill = false;
  o->StrokeColor = std::make_shared<StrokeColor>(std::move(*p->color));
  o->LineWidth = lw;
  o->LineWidthSet = true;
  o->Cap = capOf(ev.StrokeStartLineCap);
  o->Join = joinOf(ev.StrokeLineJoin);
  o->AbbreviatedData = std::move(data);
  o->Actions = actions;
  if (ev.StrokeMiterLimit > 0) {
    o->MiterLimit = ev.StrokeMiterLimit;
    o->MiterLimitSet = true;
  }
  if (!ev.StrokeDashArray.empty()) {
    std::vector<double> d;
    d.reserve(ev.StrokeDashArray.size() * 2);
    for (double v : ev.StrokeDashArray) d.push_back(v * lw);
    if (d.size() == 1) d.push_back(d[0]);
    o->DashPattern = xps::FormatNumbers(d);
    o->DashPatternSet = true;
  }
  if (ev.StrokeDashOffset != 0 || std::isnan(ev.StrokeDashOffset)) o->DashOffset = ev.StrokeDashOffset * lw;
  o->Clips = std::move(clips);
  appendPath(std::move(o));
  return {};
}

Ref<Clips> xpsSceneConverter::buildClips(const std::vector<tolvey::WalkClip>& list, double x, double y, double w,
                                         double h, bool* culled) {
  *culled = false;
  std::vector<Clip> written;
  for (const tolvey::WalkClip& c : list) {
    if (!c.Geometry) continue;
    if (c.Geometry->Figures.empty()) {
      *culled = true;
      return nullptr;
    }
    const tolvey::Matrix cm = xps::Multiply(c.Matrix, kScale);
    RectMM r;
    if (xps::AxisAlignedRect(c.Geometry.get(), cm, &r)) {
      if (x - 1e-4 >= r.X + r.W || y - 1e-4 >= r.Y + r.H || x + w + 1e-4 <= r.X || y + h + 1e-4 <= r.Y) {
        *culled = true;
        return nullptr;
      }
      if (r.X <= x + 1e-4 && r.Y <= y + 1e-4 && x + w - 1e-4 <= r.X + r.W && y + h - 1e-4 <= r.Y + r.H) continue;
    }
    RectMM cb;
    std::string data;
    if (!xps::GeometryBounds(c.Geometry.get(), cm, &cb) || !(cb.W > 0) || !(cb.H > 0) ||
        !xps::GeometryToAbbreviatedData(c.Geometry.get(), true, cm, cb.X, cb.Y, &data)) {
      *culled = true;
      return nullptr;
    }
    PathObject area;
    area.Boundary.set(xps::FormatNumbers({cb.X - x, cb.Y - y, atLeast(cb.W), atLeast(cb.H)}));
    area.AbbreviatedData = std::move(data);
    if (c.Geometry->FillRule == tolvey::GeometryFillRule::FillEvenOdd) area.Rule = "Even-Odd";
    ClipArea a;
    a.Path.push_back(std::move(area));
    Clip clip;
    clip.Area.push_back(std::move(a));
    written.push_back(std::move(clip));
  }
  if (written.empty()) return nullptr;
  auto out = std::make_shared<Clips>();
  out->Clip = std::move(written);
  return out;
}

}  // namespace varnel
