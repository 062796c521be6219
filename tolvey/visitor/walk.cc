// The walk contract's small pieces (reason texts, the skip-group sentinel,
// event bounds) and the driver: option validation, page loading under the
// walk's limits, the traversal with the state of every element, Canvas
// groups, invisible and degenerate elements, diagnostics and warnings.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/geometry/bounds.h"
#include "tolvey/scene/parser.h"
#include "tolvey/visitor/walk.h"
#include "tolvey/visitor/walker.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

// ---- contract ----

std::string String(FallbackReason r) {
  static constexpr const char* kNames[] = {"opacity-mask",       "visual-brush",     "visual-brush-tile",
                                           "image-tile",         "image-viewbox",    "bitmap-font",
                                           "missing-watermark-font", "print-grayscale", "print-negative",
                                           "translucent-fill-stroke", "glyph-outline"};
  const uint32_t v = uint32_t(r);
  if (v == 0) return "none";
  std::string out;
  for (uint32_t bit = 0; bit < 11; ++bit) {
    if (v & (1u << bit)) {
      if (!out.empty()) out += '|';
      out += kNames[bit];
    }
  }
  const uint32_t rest = v & ~((1u << 11) - 1);
  if (rest) {
    if (!out.empty()) out += '|';
    out += platform::Sprintf("0x%x", rest);
  }
  return out;
}

std::string String(WalkGroupKind k) {
  switch (k) {
    case WalkGroupKind::kCanvas: return "canvas";
    case WalkGroupKind::kVisualBrush: return "visual-brush";
    case WalkGroupKind::kVisualBrushTile: return "visual-brush-tile";
  }
  return platform::Sprintf("WalkGroupKind(%d)", int(k));
}

const Error& ErrSkipGroup() {
  static const Error e = Error::New("tolvey: skip group");
  return e;
}

namespace {

Rect unionRect(const Rect& a, bool haveA, const Rect& b) {
  if (!haveA) return b;
  const double x0 = std::min(a.X, b.X), y0 = std::min(a.Y, b.Y);
  const double x1 = std::max(a.X + a.Width, b.X + b.Width), y1 = std::max(a.Y + a.Height, b.Y + b.Height);
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool finiteRect(const Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height);
}

}  // namespace

Rect WalkPathEvent::Bounds() const {
  if (!Data) return Rect{};
  Matrix m = State.Matrix;
  if (Data->Transform) {
    if (!Data->Transform->finite()) return Rect{};
    m = strokePathCompose(m, *Data->Transform);
  }
  auto b = transformedGeometryBounds(Data.get(), m);
  if (!b.ok() || !b->ok) return Rect{};
  Rect r = b->rect;
  if (Stroke && StrokeThickness > 0) {
    // Half the thickness along the longer axis of the matrix bounds the pen.
    const double sx = std::hypot(m.A, m.B), sy = std::hypot(m.C, m.D);
    const double h = StrokeThickness * std::max(sx, sy) / 2;
    r = Rect{r.X - h, r.Y - h, r.Width + 2 * h, r.Height + 2 * h};
  }
  return finiteRect(r) ? r : Rect{};
}

Rect WalkGlyphsEvent::Bounds() const {
  if (Glyphs.empty() || metrics.UnitsPerEm <= 0) return Rect{};
  Rect r;
  bool have = false;
  for (const GlyphPosition& g : Glyphs) {
    const Matrix& t = g.Transform;
    // The em box between descender and ascender along the glyph's advance,
    // in font units (y up) mapped by the glyph's transform.
    const double adv = std::hypot(g.Advance.X, g.Advance.Y);
    const double scale = std::hypot(t.A, t.B);
    const double w = scale > 0 ? adv / scale : 0;
    const Point corners[4] = {{0, metrics.Descender}, {w, metrics.Descender}, {0, metrics.Ascender},
                              {w, metrics.Ascender}};
    for (const Point& c : corners) {
      const Point p{t.A * c.X + t.C * c.Y + t.E, t.B * c.X + t.D * c.Y + t.F};
      r = unionRect(r, have, Rect{p.X, p.Y, 0, 0});
      have = true;
    }
  }
  return finiteRect(r) ? r : Rect{};
}

// ---- configuration ----

Result<walkConfig> makeWalkConfig(const Limits& readerLimits, const WalkOptions* o) {
  walkConfig c;
  c.limits = readerLimits;
  if (o) {
    if (o->MaxBrushDepth < 0) return Errorf("%w: invalid max brush depth", ErrInvalidDocument());
    if (o->MaxBrushDepth > 0) c.maxBrushDepth = o->MaxBrushDepth;
    c.expandVisualBrush = o->ExpandVisualBrush;
    c.expandTiledVisualBrush = o->ExpandTiledVisualBrush;
    c.resolveGlyphOutlines = o->ResolveGlyphOutlines;
    c.includeInvisible = o->IncludeInvisible;
    if (o->RenderFallbackDPI < 0 || !std::isfinite(o->RenderFallbackDPI))
      return Errorf("%w: invalid render fallback DPI", ErrInvalidDocument());
    if (o->RenderFallbackDPI > 0) c.fallbackDPI = o->RenderFallbackDPI;
    if (o->Transform) {
      if (!o->Transform->finite()) return Errorf("%w: invalid walk transform", ErrInvalidDocument());
      c.rootTransform = *o->Transform;
    }
    c.watermark = o->Watermark;
    c.signatures = o->Signatures;
    if (o->Limits != Limits{}) c.limits = mergeLimits(readerLimits, o->Limits);
  }
  VARNEL_RETURN_IF_ERROR(validateLimits(c.limits));
  return c;
}

Error walkContextError(const platform::Context& ctx, const Error& err) {
  if (Error e = ctx.Err()) return e;
  if (platform::Is(err, platform::Canceled())) return platform::Canceled();
  if (platform::Is(err, platform::DeadlineExceeded())) return platform::DeadlineExceeded();
  return Error();
}

GeometryRef walkRectGeometry(const Rect& r) {
  auto g = std::make_shared<Geometry>();
  g->FillRule = GeometryFillRule::FillNonZero;
  GeometryFigure f;
  f.StartPoint = Point{r.X, r.Y};
  f.IsClosed = true;
  f.IsFilled = true;
  for (Point p : {Point{r.X + r.Width, r.Y}, Point{r.X + r.Width, r.Y + r.Height}, Point{r.X, r.Y + r.Height}}) {
    GeometrySegment s;
    s.Kind = GeometrySegmentKind::SegmentLine;
    s.Point = p;
    s.IsStroked = false;
    f.Segments.push_back(s);
  }
  g->Figures.push_back(std::move(f));
  return g;
}

// ---- the walker ----

sceneWalker::sceneWalker(const Reader* reader, const Reader* view, const platform::Context& ctx,
                         const SceneVisitor& visitor, const walkConfig& config, bool ownedPage)
    : reader_(reader),
      view_(view),
      ctx_(ctx),
      visitor_(visitor),
      config_(config),
      ownedPage_(ownedPage),
      remainingElements_(std::min<int64_t>(config.limits.MaxXMLNodes, kWalkMaxElements)),
      remainingFontBytes_(std::min<int64_t>(config.limits.MaxPackageBytes, kWalkMaxFontBytes)),
      maxDepth_(std::min(config.limits.MaxXMLDepth, kWalkMaxDepth)) {}

void sceneWalker::reportDiagnostic(const std::string& part, const std::string& element, const std::string& attribute,
                                   const std::string& message) {
  if (!visitor_.Diagnostic) return;
  flush();
  visitor_.Diagnostic(tolvey::Diagnostic{part, element, attribute, message});
}

Error sceneWalker::walkPage(const Page& page, int64_t index, int64_t documentIndex, int64_t pageIndex) {
  WalkState s;
  s.PagePart = page.Part;
  s.PageWidth = page.Width;
  s.PageHeight = page.Height;
  s.PageContentBox = page.ContentBox;
  s.PageBleedBox = page.BleedBox;
  s.Language = page.Language;
  s.Index = index;
  s.DocumentIndex = documentIndex;
  s.PageIndex = pageIndex;
  s.Matrix = config_.rootTransform;
  if (std::isfinite(page.Width) && std::isfinite(page.Height) && page.Width > 0 && page.Height > 0)
    s.Clip.push_back(WalkClip{walkRectGeometry(Rect{0, 0, page.Width, page.Height}), config_.rootTransform, false});
  for (const Diagnostic& d : page.Diagnostics) reportDiagnostic(d.Part, d.Element, d.Attribute, d.Message);
  VARNEL_RETURN_IF_ERROR(walkElements(page.Elements, 0, 0, s));
  flush();
  return Error();
}

Error sceneWalker::walkElements(const std::vector<ElementRef>& elements, int64_t depth, int64_t brushDepth,
                                const WalkState& state) {
  for (const ElementRef& e : elements) VARNEL_RETURN_IF_ERROR(walkElement(e, depth, brushDepth, state));
  return Error();
}

Result<WalkState> sceneWalker::applyElementState(const Element& e, const WalkState& parent) const {
  if (!std::isfinite(e.Opacity) || e.Opacity < 0 || e.Opacity > 1)
    return Errorf("%w: element opacity", ErrInvalidDocument());
  WalkState s = parent;
  s.Name = e.Name;
  s.OpacityMask = e.OpacityMask;
  s.Opacity = std::clamp(parent.Opacity * e.Opacity, 0.0, 1.0);
  if (e.Language) s.Language = *e.Language;
  if (e.NavigateURI) s.NavigateURI = *e.NavigateURI;
  if (e.RenderTransform) {
    if (!e.RenderTransform->finite()) return Errorf("%w: element transform", ErrInvalidDocument());
    s.Matrix = strokePathCompose(parent.Matrix, *e.RenderTransform);
    if (!s.Matrix.finite()) return Errorf("%w: element transform range", ErrResourceLimitExceeded());
  }
  if (e.Clip) s.Clip.push_back(WalkClip{e.Clip, s.Matrix, s.EdgeMode == "Aliased"});
  return s;
}

bool sceneWalker::metadataSearch(const Element& e, int64_t depth, std::set<const Element*>& seen) const {
  if (depth >= maxDepth_ || !seen.insert(&e).second) return false;
  if (!e.Name.empty() || (e.NavigateURI && !e.NavigateURI->empty())) return true;
  if (const Glyphs* g = asGlyphs(&e)) return !g->Text.empty() || !g->Indices.Clusters.empty();
  if (const Path* p = asPath(&e)) return !p->AutomationName.empty() || !p->AutomationHelpText.empty();
  if (const Canvas* c = asCanvas(&e)) {
    if (!c->AutomationName.empty() || !c->AutomationHelpText.empty()) return true;
    for (const ElementRef& child : c->Elements)
      if (child && metadataSearch(*child, depth + 1, seen)) return true;
  }
  return false;
}

bool sceneWalker::elementHasInvisibleMetadata(const Element& e, const std::string& navigate, int64_t depth) const {
  if (!navigate.empty()) return true;
  std::set<const Element*> seen;
  return metadataSearch(e, depth, seen);
}

Error sceneWalker::walkElement(const ElementRef& element, int64_t depth, int64_t brushDepth, const WalkState& parent) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (depth >= maxDepth_) return Errorf("%w: scene walk depth exceeded", ErrResourceLimitExceeded());
  if (remainingElements_ <= 0) return Errorf("%w: scene walk element budget exceeded", ErrResourceLimitExceeded());
  --remainingElements_;
  if (!element) return Errorf("%w: nil or unknown scene element", ErrInvalidDocument());
  const Element& e = *element;
  const Canvas* canvas = asCanvas(&e);
  const Path* path = asPath(&e);
  const Glyphs* glyphs = asGlyphs(&e);
  if (!canvas && !path && !glyphs) return Errorf("%w: nil or unknown scene element", ErrInvalidDocument());

  WalkState base = parent;
  if (canvas && !canvas->EdgeMode.empty()) {
    if (canvas->EdgeMode != "Aliased")
      return wrapPartError(parent.PagePart, "Canvas", Errorf("%w: canvas edge mode", ErrInvalidDocument()));
    base.EdgeMode = "Aliased";
  }
  const bool guarded = canvas || (path && path->Fill && path->Fill->Kind == BrushKind::kVisual);
  if (guarded) {
    if (!activeElements_.insert(&e).second) return Errorf("%w: cyclic visual tree", ErrInvalidDocument());
  }
  struct release {
    std::set<const Element*>* set;
    const Element* e;
    ~release() {
      if (set) set->erase(e);
    }
  } guard{guarded ? &activeElements_ : nullptr, &e};

  auto applied = applyElementState(e, base);
  if (!applied.ok()) return wrapPartError(parent.PagePart, "", applied.error());
  WalkState& s = *applied;
  if (geometryMatrixOrientation(s.Matrix) == 0) return Error();
  if (e.Opacity == 0 || s.Opacity == 0) {
    if (!config_.includeInvisible || !elementHasInvisibleMetadata(e, s.NavigateURI, depth)) return Error();
  }
  if (canvas) return walkCanvas(std::static_pointer_cast<const Canvas>(element), depth, brushDepth, s);
  if (path) return walkPath(std::static_pointer_cast<const Path>(element), depth, brushDepth, s);
  return walkGlyphs(std::static_pointer_cast<const Glyphs>(element), s);
}

Error sceneWalker::walkCanvas(const std::shared_ptr<const Canvas>& c, int64_t depth, int64_t brushDepth,
                              const WalkState& state) {
  const bool masked = c->OpacityMask != nullptr;
  WalkGroupEvent ev;
  ev.State = state;
  ev.Kind = WalkGroupKind::kCanvas;
  ev.LocalOpacity = c->Opacity;
  ev.EdgeMode = state.EdgeMode;
  ev.AutomationName = c->AutomationName;
  ev.AutomationHelpText = c->AutomationHelpText;
  ev.NeedsRasterFallback = forceRasterFallback_ || masked;
  ev.FallbackReasons = inheritedReasons_ | (masked ? FallbackReason::kOpacityMask : FallbackReason::kNone);
  ev.FallbackDPI = config_.fallbackDPI;
  ev.element = c;
  if (visitor_.EnterGroup) {
    flush();
    Error err = visitor_.EnterGroup(ctx_, ev);
    if (platform::Is(err, ErrSkipGroup())) return Error();
    VARNEL_RETURN_IF_ERROR(err);
  }
  const bool savedForce = forceRasterFallback_;
  const FallbackReason savedReasons = inheritedReasons_;
  if (masked) {
    inheritedReasons_ |= FallbackReason::kOpacityMask;
    forceRasterFallback_ = true;
  }
  WalkState inner = state;
  inner.OpacityMask = nullptr;
  inner.Name.clear();
  Error err = walkElements(c->Elements, depth + 1, brushDepth, inner);
  forceRasterFallback_ = savedForce;
  inheritedReasons_ = savedReasons;
  VARNEL_RETURN_IF_ERROR(err);
  if (visitor_.LeaveGroup) {
    flush();
    return visitor_.LeaveGroup(ctx_, ev);
  }
  return Error();
}

// ---- Walk ----

Error Walk(const Reader& reader, const platform::Context* ctxIn, int64_t index, const SceneVisitor* visitorIn,
           const WalkOptions* options) {
  const platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  Limits readerLimits;
  {
    VARNEL_ASSIGN_OR_RETURN(auto lock, reader.readLock());
    readerLimits = reader.limits();
  }
  VARNEL_ASSIGN_OR_RETURN(walkConfig config, makeWalkConfig(readerLimits, options));
  static const SceneVisitor kNone;
  const SceneVisitor& visitor = visitorIn ? *visitorIn : kNone;

  WarningBuffer buffer = newWarningBuffer(reader.warning());
  std::unique_ptr<Reader> view;
  Page page;
  int64_t documentIndex = -1, pageIndex = -1;
  {
    VARNEL_ASSIGN_OR_RETURN(auto lock, reader.readLock());
    const auto& pages = reader.pages();
    if (index < 0 || index >= static_cast<int64_t>(pages.size()))
      return Errorf("%w: page index out of range: %d", ErrInvalidDocument(), index);
    view = reader.limitedView(config.limits, buffer.add);
    VARNEL_ASSIGN_OR_RETURN(page, view->readPagePartHeader(pages[static_cast<size_t>(index)].Part, ctx));
    VARNEL_RETURN_IF_ERROR(view->readPageSceneContentMode(page, true, ctx));
    int64_t first = 0;
    const auto& docs = reader.documents();
    for (size_t d = 0; index >= 0 && d < docs.size(); ++d) {
      const int64_t n = static_cast<int64_t>(docs[d].Pages.size());
      if (index < first + n) {
        documentIndex = static_cast<int64_t>(d);
        pageIndex = index - first;
        break;
      }
      first += n;
    }
  }
  sceneWalker walker(&reader, view.get(), ctx, visitor, config, true);
  walker.setWarnings(buffer.add, buffer.flush);
  return walker.walkPage(page, index, documentIndex, pageIndex);
}

}  // namespace tolvey
