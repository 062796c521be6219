#include "tolvey/font/source/source.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tolvey/font/sfnt/bytes.h"
#include "tolvey/geometry/bounds.h"
#include "tolvey/render/bold/bold.h"
#include "tolvey/stroke/closed.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

namespace {

std::mutex boldMu;
fontBoldFunc& boldOverride() {
  static fontBoldFunc f;
  return f;
}

// The element rasteriser's bold simulation, kept in outline units: the
// identity matrix and no sample scaling.
platform::Result<std::vector<geometryEdge>> rasteriserBold(fontBoldRequest& r) {
  boldBudget budget;
  budget.edges = &r.edges;
  budget.exact = &r.exact;
  budget.tolerance = r.tolerance;
  budget.samples = 1;
  budget.charge = [&r](uint64_t n) -> platform::Error {
    if (r.ctx) {
      if (platform::Error e = r.ctx->Err()) return e;
    }
    if (n > r.work) return platform::Errorf("%w: glyph bold work", ErrResourceLimitExceeded());
    r.work -= n;
    return {};
  };
  return boldGeometryEdges(r.outline, true, r.strength, Matrix::Identity(), budget);
}

Point toPoint(fontPoint p) { return Point{p.X, p.Y}; }

}  // namespace

void setFontBoldSimulationForTesting(fontBoldFunc f) {
  std::lock_guard<std::mutex> lock(boldMu);
  boldOverride() = std::move(f);
}

Geometry fontOutlineGeometry(const fontOutline& outline) {
  Geometry g;
  g.FillRule = GeometryFillRule::FillNonZero;
  g.Figures.reserve(outline.Figures.size());
  for (const fontFigure& f : outline.Figures) {
    GeometryFigure out;
    out.StartPoint = toPoint(f.StartPoint);
    out.IsClosed = f.IsClosed;
    out.IsFilled = f.IsFilled;
    out.Segments.reserve(f.Segments.size());
    for (const fontSegment& s : f.Segments) {
      GeometrySegment seg;
      seg.Kind = s.Kind == fontSegmentKind::Line    ? GeometrySegmentKind::SegmentLine
                 : s.Kind == fontSegmentKind::Cubic ? GeometrySegmentKind::SegmentCubic
                                                    : GeometrySegmentKind::SegmentQuadratic;
      seg.Point = toPoint(s.Point);
      seg.Control1 = toPoint(s.Control1);
      seg.Control2 = toPoint(s.Control2);
      seg.IsStroked = s.IsStroked;
      out.Segments.push_back(seg);
    }
    g.Figures.push_back(std::move(out));
  }
  return g;
}

platform::Error fontTransformOutline(Geometry& g, const Matrix& m) {
  auto map = [&](Point& p) {
    Point q{m.A * p.X + m.C * p.Y + m.E, m.B * p.X + m.D * p.Y + m.F};
    p = q;
    return std::isfinite(q.X) && std::isfinite(q.Y);
  };
  for (GeometryFigure& f : g.Figures) {
    if (!map(f.StartPoint)) return limit("transformed font contour overflow");
    for (GeometrySegment& s : f.Segments) {
      bool ok;
      switch (s.Kind) {
        case GeometrySegmentKind::SegmentLine: ok = map(s.Point); break;
        case GeometrySegmentKind::SegmentCubic: {
          bool a = map(s.Point), b = map(s.Control1), c = map(s.Control2);
          ok = a && b && c;
          break;
        }
        case GeometrySegmentKind::SegmentQuadratic: {
          bool a = map(s.Point), b = map(s.Control1);
          ok = a && b;
          break;
        }
        default: return invalid("invalid font outline segment");
      }
      if (!ok) return limit("transformed font curve overflow");
    }
  }
  return {};
}

int64_t fontOutlineCacheSize(const Geometry* g) {
  if (!g) return 64;
  int64_t size = 64 + 48 * int64_t(g->Figures.size());
  for (const auto& f : g->Figures) size += 80 * int64_t(f.Segments.size());
  return size;
}

// ---- caches ----

std::shared_ptr<const Geometry> fontOutlineCache::get(uint16_t gid) const {
  std::shared_lock lock(mu_);
  auto it = items_.find(gid);
  return it == items_.end() ? nullptr : it->second.first;
}

void fontOutlineCache::put(uint16_t gid, std::shared_ptr<const Geometry> g) {
  int64_t size = fontOutlineCacheSize(g.get());
  if (size > kFontOutlineCacheBytes) return;
  std::unique_lock lock(mu_);
  if (items_.count(gid)) return;
  while (!order_.empty() && (items_.size() >= kFontOutlineCacheEntries || bytes_ + size > kFontOutlineCacheBytes)) {
    auto it = items_.find(order_.front());
    bytes_ -= it->second.second;
    items_.erase(it);
    order_.pop_front();
  }
  items_.emplace(gid, std::make_pair(std::move(g), size));
  order_.push_back(gid);
  bytes_ += size;
}

size_t fontOutlineCache::sizeForTesting() const {
  std::shared_lock lock(mu_);
  return items_.size();
}

std::optional<cachedBoldResult> fontBoldOutlineCache::get(const boldOutlineCacheKey& key) const {
  std::shared_lock lock(mu_);
  auto it = items_.find(key);
  if (it == items_.end()) return std::nullopt;
  return it->second.first;
}

void fontBoldOutlineCache::put(const boldOutlineCacheKey& key, cachedBoldResult value) {
  int64_t size = fontOutlineCacheSize(value.geom.get());
  if (size > kFontOutlineCacheBytes) return;
  std::unique_lock lock(mu_);
  if (items_.count(key)) return;
  while (!order_.empty() && (items_.size() >= kFontBoldCacheEntries || bytes_ + size > kFontOutlineCacheBytes)) {
    auto it = items_.find(order_.front());
    bytes_ -= it->second.second;
    items_.erase(it);
    order_.pop_front();
  }
  items_.emplace(key, std::make_pair(std::move(value), size));
  order_.push_back(key);
  bytes_ += size;
}

// ---- the source ----

platform::Result<std::shared_ptr<fontSource>> fontSource::newFontSourceWithWarning(fontFace face, std::string part,
                                                                                   WarningFunc warning,
                                                                                   std::shared_ptr<const void> owner) {
  VARNEL_ASSIGN_OR_RETURN(fontMetrics metrics, parseFontMetricsWithOS2(face, std::nullopt));
  std::shared_ptr<fontSource> s(new fontSource());
  s->owner_ = std::move(owner);
  s->face_ = std::move(face);
  s->metrics_ = metrics;
  s->part_ = std::move(part);
  s->lenientCmap_ = bool(warning);
  s->warning_ = std::move(warning);
  return s;
}

void fontSource::loadCmap() const {
  auto table = face_.table(fontTag("cmap"));
  if (!table.ok()) {
    cmapErr_ = table.error();
  } else {
    WarningFunc collect;
    if (lenientCmap_ || warning_) collect = [this](const Diagnostic& d) { cmapDiags_.push_back(d); };
    auto parsed = parseFontCmapWithWarning(*table, metrics_.numGlyphs, part_, collect);
    if (parsed.ok()) cmap_ = *parsed;
    else cmapErr_ = parsed.error();
  }
  cmapReady_.store(true, std::memory_order_release);
}

void fontSource::flushCmapWarnings() const {
  if (!warning_ || !cmapReady_.load(std::memory_order_acquire) || cmapDiags_.empty()) return;
  std::call_once(cmapWarnOnce_, [this] {
    for (const Diagnostic& d : cmapDiags_) emitWarning(warning_, d);
  });
}

platform::Result<const fontCmap*> fontSource::cmap() const {
  std::call_once(cmapOnce_, [this] { loadCmap(); });
  if (cmapErr_) return cmapErr_;
  return &*cmap_;
}

platform::Result<uint16_t> fontSource::glyphIndex(int32_t cp) const {
  std::call_once(cmapOnce_, [this] { loadCmap(); });
  if (cmapErr_) return cmapErr_;
  if (!deferCmapWarn_) flushCmapWarnings();
  return cmap_->unicodeGlyph(cp);
}

void fontSource::loadOutline() const {
  if (face_.cff) {
    if (face_.has(fontTag("CFF ")) || !face_.has(fontTag("CFF2"))) {
      auto table = face_.table(fontTag("CFF "));
      if (!table.ok()) {
        outlineErr_ = table.error();
        return;
      }
      auto set = parseCFFSet(*table);
      if (!set.ok()) {
        outlineErr_ = set.error();
        return;
      }
      if ((*set)->top.size() != 1) {
        outlineErr_ = unsupported("selecting a font from a multi-font CFF table");
        return;
      }
      auto font = parseCFFFontWithOptions(*set, 0, true);
      if (!font.ok()) {
        outlineErr_ = font.error();
        return;
      }
      cff_ = std::move(*font);
      if (cff_->charstrings.size() != metrics_.numGlyphs) outlineErr_ = invalid("CFF CharStrings count does not match maxp");
      return;
    }
    outlineErr_ = unsupported("CFF2 font outline");
    return;
  }
  if (!face_.has(fontTag("glyf")) && !face_.has(fontTag("loca"))) {
    if (face_.has(fontTag("EBLC")) || face_.has(fontTag("EBDT"))) {
      outlineErr_ = unsupported("bitmap-only font has no scalable outline");
      return;
    }
    if (face_.has(fontTag("CBDT")) || face_.has(fontTag("CBLC"))) {
      outlineErr_ = unsupported("CBDT/CBLC bitmap font has no scalable outline");
      return;
    }
    if (face_.has(fontTag("sbix"))) {
      outlineErr_ = unsupported("sbix bitmap font has no scalable outline");
      return;
    }
    if (face_.has(fontTag("CFF2"))) {
      outlineErr_ = unsupported("CFF2 font outline");
      return;
    }
  }
  auto tt = parseTrueType(face_);
  if (tt.ok()) trueType_ = std::move(*tt);
  else outlineErr_ = tt.error();
}

const trueTypeFont* fontSource::trueTypeForTesting() const {
  std::call_once(outlineOnce_, [this] { loadOutline(); });
  return trueType_ ? &*trueType_ : nullptr;
}

const cffFont* fontSource::cffForTesting() const {
  std::call_once(outlineOnce_, [this] { loadOutline(); });
  return cff_ ? &*cff_ : nullptr;
}

platform::Result<double> fontSource::trueTypeOriginShift(const trueTypeGlyph& g) const {
  VARNEL_ASSIGN_OR_RETURN(fontMetrics::Advance h, metrics_.horizontal(g.metricsGlyph));
  double x = g.metricsBounds.X - h.bearing;
  if (!g.metricsPositionKnown) x = x * g.metricsTransform.A + 0 * g.metricsTransform.C + g.metricsTransform.E;
  if (!std::isfinite(x)) return limit("non-finite composite metrics origin");
  return -x;
}

platform::Result<std::shared_ptr<const Geometry>> fontSource::computeOutline(uint16_t gid) const {
  Geometry g;
  if (trueType_) {
    VARNEL_ASSIGN_OR_RETURN(trueTypeGlyph glyph, trueType_->glyphOutline(gid));
    VARNEL_ASSIGN_OR_RETURN(double shift, trueTypeOriginShift(glyph));
    g = fontOutlineGeometry(glyph.geometry);
    if (shift != 0) VARNEL_RETURN_IF_ERROR(fontTransformOutline(g, Matrix{1, 0, 0, 1, shift, 0}));
  } else {
    if (cff_->paintType != 0)
      return platform::Errorf("%w: CFF PaintType %g outline painting", ErrUnsupportedFeature(), cff_->paintType);
    VARNEL_ASSIGN_OR_RETURN(type2Glyph glyph, cff_->glyph(gid));
    VARNEL_ASSIGN_OR_RETURN(fontMatrix m, cff_->designMatrix(gid, metrics_.unitsPerEm));
    g = fontOutlineGeometry(glyph.geometry);
    VARNEL_RETURN_IF_ERROR(fontTransformOutline(g, Matrix{m.A, m.B, m.C, m.D, m.E, m.F}));
  }
  return std::make_shared<const Geometry>(std::move(g));
}

platform::Result<std::shared_ptr<const Geometry>> fontSource::glyphOutlineCached(uint16_t gid) const {
  if (gid >= metrics_.numGlyphs) return platform::Errorf("%w: font glyph index %d", ErrInvalidDocument(), gid);
  std::call_once(outlineOnce_, [this] { loadOutline(); });
  if (outlineErr_) return outlineErr_;
  if (auto hit = outlineCache_.get(gid)) return hit;
  // No lock is held while the outline is computed: two threads may compute
  // one glyph, and the first stored result stays.
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<const Geometry> g, computeOutline(gid));
  outlineCache_.put(gid, g);
  return g;
}

platform::Result<Geometry> fontSource::glyphOutline(uint16_t gid) const {
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<const Geometry> g, glyphOutlineCached(gid));
  return Geometry(*g);
}

platform::Result<std::shared_ptr<const Geometry>> fontSource::glyphBoldOutlineCached(
    const platform::Context* ctx, uint16_t gid, fontBoldBudgets budgets, bool sorted, double strength,
    double tolerance) const {
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<const Geometry> outline, glyphOutlineCached(gid));
  if (outline->Figures.empty()) return outline;
  boldOutlineCacheKey key{gid, std::bit_cast<uint64_t>(strength), std::bit_cast<uint64_t>(tolerance), sorted};
  if (auto hit = boldCache_.get(key)) {
    if (hit->err) return hit->err;
    return hit->geom;
  }
  fontBoldFunc bold;
  {
    std::lock_guard<std::mutex> lock(boldMu);
    bold = boldOverride();
  }
  if (!bold) bold = rasteriserBold;
  fontBoldRequest req;
  req.ctx = ctx;
  req.outline = outline.get();
  req.strength = strength;
  req.tolerance = tolerance;
  req.edges = budgets.edges ? *budgets.edges : 1048576;
  req.work = budgets.work ? *budgets.work : 1073741824;
  req.exact = budgets.exact ? *budgets.exact : 65536;
  auto edges = bold(req);
  if (budgets.edges) *budgets.edges = std::max<int64_t>(req.edges, 0);
  if (budgets.work) *budgets.work = req.work;
  if (budgets.exact) *budgets.exact = std::max<int64_t>(req.exact, 0);
  auto cacheable = [&](const platform::Error& e) {
    return !fontBitmapRetry(e) && !(ctx && ctx->Err());
  };
  if (!edges.ok()) {
    if (cacheable(edges.error())) boldCache_.put(key, {nullptr, edges.error()});
    return edges.error();
  }
  std::vector<geometryEdge> list = std::move(*edges);
  if (sorted) {
    auto num = [](double a, double b) {  // a NaN before every number
      if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && !std::isnan(b) ? -1 : (std::isnan(b) && !std::isnan(a) ? 1 : 0);
      return a < b ? -1 : a > b ? 1 : 0;
    };
    std::stable_sort(list.begin(), list.end(), [&](const geometryEdge& a, const geometryEdge& b) {
      for (auto [x, y] : {std::pair{a.start.X, b.start.X}, {a.start.Y, b.start.Y}, {a.end.X, b.end.X}, {a.end.Y, b.end.Y}}) {
        int c = num(x, y);
        if (c) return c < 0;
      }
      return false;
    });
  }
  auto joined = edgesToClosedGeometryContext(ctx, list, false);
  if (!joined.ok()) {
    if (cacheable(joined.error())) boldCache_.put(key, {nullptr, joined.error()});
    return joined.error();
  }
  std::shared_ptr<const Geometry> result = *joined;
  boldCache_.put(key, {result, {}});
  return result;
}

platform::Result<fontSource::DesignBox> fontSource::glyphDesignBox(uint16_t gid) const {
  if (gid >= metrics_.numGlyphs) return platform::Errorf("%w: font glyph index %d", ErrInvalidDocument(), gid);
  std::call_once(outlineOnce_, [this] { loadOutline(); });
  if (outlineErr_) return outlineErr_;
  DesignBox out;
  if (trueType_) {
    uint32_t start = trueType_->locations[gid], end = trueType_->locations[size_t(gid) + 1];
    if (start == end) return out;
    if (end - start < 10) return invalid("truncated TrueType glyph header");
    const uint8_t* p = trueType_->glyf.data() + start;
    int contours = fontS16(p);
    int xMin = fontS16(p + 2), yMin = fontS16(p + 4), xMax = fontS16(p + 6), yMax = fontS16(p + 8);
    if (xMin > xMax || yMin > yMax) return invalid("invalid TrueType glyph bounds");
    if (contours < 0) {
      trueTypeBudget budget;
      VARNEL_ASSIGN_OR_RETURN(trueTypeGlyph g, trueType_->load(gid, budget));
      if (g.endPoints.empty()) return out;
      VARNEL_ASSIGN_OR_RETURN(double shift, trueTypeOriginShift(g));
      double x = shift + g.bounds.X;
      if (!std::isfinite(x)) return limit("non-finite composite glyph bounds");
      out.has = true;
      out.box = Rect{x, g.bounds.Y, g.bounds.Width, g.bounds.Height};
      return out;
    }
    if (contours == 0) return out;
    VARNEL_ASSIGN_OR_RETURN(fontMetrics::Advance h, metrics_.horizontal(gid));
    out.has = true;
    out.box = Rect{double(h.bearing), double(yMin), double(xMax - xMin), double(yMax - yMin)};
    return out;
  }
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<const Geometry> g, glyphOutlineCached(gid));
  Geometry drawn;
  drawn.FillRule = g->FillRule;
  for (const auto& f : g->Figures)
    if (!f.Segments.empty()) drawn.Figures.push_back(f);
  if (drawn.Figures.empty()) return out;
  VARNEL_ASSIGN_OR_RETURN(Rect box, Bounds(&drawn));
  out.has = true;
  out.box = box;
  return out;
}

platform::Result<double> fontSource::glyphYMax(uint16_t gid) const {
  VARNEL_ASSIGN_OR_RETURN(DesignBox b, glyphDesignBox(gid));
  return b.has ? b.box.Y + b.box.Height : 0.0;
}

}  // namespace tolvey
