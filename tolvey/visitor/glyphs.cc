// Glyphs of the walk: the font reference resolved, the face loaded once per
// walk (charged to the walk's font budgets), every glyph positioned in walk
// space, outlines attached on request, and the fallback decision; and the
// reader's glyph outline service for glyphs events.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/font/part.h"
#include "tolvey/scene/font_uri.h"
#include "tolvey/font/sfnt/bitmap.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/package/partname.h"
#include "tolvey/scene/parser.h"
#include "tolvey/visitor/walker.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

std::string trimXML(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

bool isLimit(const Error& e) { return platform::Is(e, ErrResourceLimitExceeded()); }


// The top of a glyph's box for vertical origins, from its outline, else its
// bitmap when the face has embedded strikes; 0 when neither tells.
glyphTopFunc outlineTops(const fontSource& source, std::map<uint16_t, double>& tops) {
  const bool hasEBLC = source.face().has(fontTag("EBLC"));
  return [&source, &tops, hasEBLC](uint16_t gid) -> Result<double> {
    if (auto it = tops.find(gid); it != tops.end()) return it->second;
    auto y = source.glyphYMax(gid);
    double value = 0;
    if (y.ok()) {
      value = *y;
    } else if (platform::Is(y.error(), ErrUnsupportedFeature())) {
      if (hasEBLC) {
        auto b = source.bitmapGlyphYMax(gid);
        if (b.ok()) value = *b;
        else if (!platform::Is(b.error(), ErrUnsupportedFeature())) return b.error();
      }
    } else {
      return y.error();
    }
    tops[gid] = value;
    return value;
  };
}

}  // namespace

Error sceneWalker::chargeBitmapWork(uint64_t units) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (units > remainingBoldWork_) return Errorf("%w: scene walk bitmap work budget", ErrResourceLimitExceeded());
  remainingBoldWork_ -= units;
  return Error();
}

Result<glyphTopFunc> sceneWalker::bitmapGlyphYMax(const fontSourceRef& font, const Glyphs& g, const Matrix& m) {
  const fontFace& face = font->face();
  uint64_t tables = 1;
  for (uint32_t tag : {fontTag("EBLC"), fontTag("EBSC")})
    if (const fontTable* t = face.find(tag)) tables += t->length;
  VARNEL_RETURN_IF_ERROR(chargeBitmapWork(tables));
  const double sx = std::hypot(m.A, m.B), sy = std::hypot(m.C, m.D);
  const double em = g.FontRenderingEmSize;
  const double X = (g.IsSideways ? sy : sx) * em, Y = (g.IsSideways ? sx : sy) * em;
  const bool usable = std::isfinite(X) && std::isfinite(Y) && X > 0 && Y > 0;
  fontWorkFunc work = [this](uint64_t n) { return chargeBitmapWork(n); };
  VARNEL_ASSIGN_OR_RETURN(std::optional<fontBitmapSelection> sel,
                          font->selectBitmapStrikeNearest(g.IsSideways, work, usable ? X : 0, usable ? Y : 0));
  if (!sel || sel->ppemY == 0) return Errorf("%w: no matching bitmap strike", ErrUnsupportedFeature());
  auto decode = std::make_shared<fontBitmapDecode>();
  decode->bitmaps = font->bitmaps();
  if (!decode->bitmaps || sel->strike < 0 || size_t(sel->strike) >= decode->bitmaps->strikes.size())
    return Errorf("%w: no matching bitmap strike", ErrUnsupportedFeature());
  decode->strike = &decode->bitmaps->strikes[size_t(sel->strike)];
  const fontBitmapSelection selection = *sel;
  return glyphTopFunc([this, font, decode, selection](uint16_t gid) -> Result<double> {
    VARNEL_RETURN_IF_ERROR(ctx_.Err());
    VARNEL_ASSIGN_OR_RETURN(const fontBitmapDecoded* d, decode->decode(gid));
    if (!d) return Errorf("%w: selected bitmap glyph %d is absent", ErrUnsupportedFeature(), int(gid));
    if (d->metrics.width == 0 || d->metrics.height == 0) return 0.0;
    return font->bitmapGlyphTop(selection, d->metrics);
  });
}

Result<fontSourceRef> sceneWalker::loadFont(const std::string& part, uint32_t index) {
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  VARNEL_ASSIGN_OR_RETURN(std::string name, opcPartName(part));
  const std::string key = asciiLower(name);
  if (auto it = fontFaces_.find({key, index}); it != fontFaces_.end()) return it->second;
  if (int64_t(fontFaces_.size()) >= kWalkMaxFonts) return Errorf("%w: font face budget", ErrResourceLimitExceeded());
  const bool charged = fontData_.count(key) != 0;
  const int64_t allowance = charged ? -1 : std::min(config_.limits.MaxPartBytes, remainingFontBytes_);
  readerFontCache::Loaded loaded;
  {
    VARNEL_ASSIGN_OR_RETURN(auto lock, reader_->readLock());
    VARNEL_ASSIGN_OR_RETURN(loaded, reader_->fontCache()->load(ctx_, *view_->pkg(), name, index, allowance,
                                                              bool(reader_->warning())));
  }
  if (!charged) {
    remainingFontBytes_ -= int64_t(loaded.source->face().data.size());
    fontData_.insert(key);
  }
  fontFaces_[{key, index}] = loaded.source;
  return loaded.source;
}

Error sceneWalker::walkGlyphs(const std::shared_ptr<const Glyphs>& gp, const WalkState& state) {
  if (!visitor_.Glyphs) return Error();
  const Glyphs& g = *gp;
  if (!config_.includeInvisible && (g.FontRenderingEmSize == 0 || !g.Fill)) return Error();
  const std::string& page = state.PagePart;
  std::string fontPart = g.FontPart;
  uint32_t index = g.CollectionIndex;
  bool hasIndex = g.HasCollectionIndex;
  bool fontProblem = false;
  if (fontPart.empty()) {
    if (!g.FontURI.empty()) {
      // The parsed part views the trimmed text, which must outlive it.
      const std::string trimmed = trimXML(g.FontURI);
      auto parsed = ParseFontURI(trimmed);
      Result<std::string> resolved = parsed.ok() ? resolvePart(!g.Part.empty() ? g.Part : !page.empty() ? page : "/",
                                                               parsed->Part)
                                                 : Result<std::string>(parsed.error());
      if (resolved.ok()) {
        fontPart = *resolved;
        if (parsed->HasIndex) {
          index = parsed->Index;
          hasIndex = true;
        }
      } else {
        reportDiagnostic(page, "Glyphs", "FontUri", resolved.error().Text());
        fontProblem = true;
      }
    } else {
      reportDiagnostic(page, "Glyphs", "FontUri", "missing font URI");
      fontProblem = true;
    }
  }
  WalkGlyphsEvent ev;
  ev.FontURI = fontPart.empty() ? g.FontURI : hasIndex ? platform::Sprintf("%s#%d", fontPart, index) : fontPart;
  FallbackReason reasons = inheritedReasons_;
  if (state.OpacityMask) reasons |= FallbackReason::kOpacityMask;
  if (const Brush* f = g.Fill.get()) {
    if (f->Kind == BrushKind::kImage && f->TileMode != TileMode::kNone) reasons |= FallbackReason::kImageTile;
    if (f->Kind == BrushKind::kVisual)
      reasons |= f->TileMode != TileMode::kNone ? FallbackReason::kVisualBrushTile : FallbackReason::kVisualBrush;
    VARNEL_ASSIGN_OR_RETURN(FallbackReason v, imageBrushViewboxFallback(f, state));
    reasons |= v;
  }
  // A walk owns its page model, so the clusters are handed out in place;
  // the event keeps the element (and with it their storage) alive.
  ev.Indices = std::span<const GlyphCluster>(g.Indices.Clusters);
  const bool rasterFill = g.Fill && (g.Fill->Kind == BrushKind::kImage || g.Fill->Kind == BrushKind::kVisual);
  ev.NeedsRasterFallback = forceRasterFallback_ || fontProblem || state.OpacityMask != nullptr || rasterFill;
  ev.State = state;
  ev.LocalOpacity = g.Opacity;
  ev.FontPart = fontPart;
  ev.CollectionIndex = index;
  ev.HasCollectionIndex = hasIndex;
  ev.FontSize = g.FontRenderingEmSize;
  ev.Origin = g.Origin;
  ev.Text = g.Text;
  ev.BidiLevel = g.BidiLevel;
  ev.IsSideways = g.IsSideways;
  ev.StyleSimulations = g.StyleSimulations;
  ev.CaretStops = g.CaretStops;
  ev.DeviceFontName = g.DeviceFontName;
  ev.Fill = g.Fill;
  ev.FallbackReasons = reasons;
  ev.FallbackDPI = config_.fallbackDPI;
  ev.element = gp;
  if (!fontPart.empty()) VARNEL_RETURN_IF_ERROR(populateGlyphPositions(g, fontPart, index, ev, state));
  flush();
  return visitor_.Glyphs(ctx_, ev);
}

Error sceneWalker::populateGlyphPositions(const Glyphs& g, const std::string& fontPart, uint32_t index,
                                          WalkGlyphsEvent& ev, const WalkState& state) {
  const std::string& page = state.PagePart;
  auto asPart = [&](const Error& e) { return wrapPartError(page, "Glyphs", e); };
  auto soft = [&](const std::string& attribute, const Error& e) {
    reportDiagnostic(page, "Glyphs", attribute, e.Text());
    ev.Glyphs.clear();
    ev.Outlines.clear();
    ev.NeedsRasterFallback = true;
    return Error();
  };
  const glyphRunElement run = glyphRunElementOf(g);
  auto count = glyphRunCount(&run, remainingGlyphs_);
  if (!count.ok()) return isLimit(count.error()) ? asPart(count.error()) : soft("", count.error());
  auto font = loadFont(fontPart, index);
  if (!font.ok()) {
    const Error& e = font.error();
    if (Error c = walkContextError(ctx_, e)) return c;
    if (platform::Is(e, ErrReaderClosed()) || isLimit(e)) return e;
    return soft("FontUri", e);
  }
  const fontSourceRef& src = *font;
  const fontMetrics& m = src->metrics();
  ev.metrics.UnitsPerEm = m.unitsPerEm;
  ev.metrics.Ascender = m.hhea.ascender;
  ev.metrics.Descender = m.hhea.descender;
  if (m.hhea.ascender == 0 && m.hhea.descender == 0 && m.os2) {
    ev.metrics.Ascender = m.os2->typoAscender;
    ev.metrics.Descender = m.os2->typoDescender;
  }
  const bool bitmapOnly = fontIsBitmapOnly(&src->face());
  std::map<uint16_t, double> tops;
  glyphTopFunc top = outlineTops(*src, tops);
  if (bitmapOnly) {
    ev.NeedsRasterFallback = true;
    ev.FallbackReasons |= FallbackReason::kBitmapFont;
    if (g.IsSideways) {
      auto t = bitmapGlyphYMax(src, g, state.Matrix);
      if (!t.ok()) {
        const Error& e = t.error();
        if (Error c = walkContextError(ctx_, e)) return c;
        if (isLimit(e)) return asPart(e);
        return soft("", e);
      }
      top = *t;
    }
  }
  bool usedCmap = false;
  glyphLookupFunc lookup = [&](int32_t cp) {
    usedCmap = true;
    return src->glyphIndex(cp);
  };
  const glyphStepFunc step = [this] { return ctx_.Err(); };
  Error err = resolveGlyphRunInto(glyphRun_, run, &m, lookup, top, *count, step);
  if (err) {
    if (Error c = walkContextError(ctx_, err)) return c;
    if (isLimit(err)) return err;
    return soft("", err);
  }
  if (usedCmap && warnCollect_ && src->cmap().ok()) src->flushCmapWarnings();
  remainingGlyphs_ -= int64_t(glyphRun_.glyphs.size());
  const bool outlines = config_.resolveGlyphOutlines;
  if (outlines) {
    ev.Outlines.assign(glyphRun_.glyphs.size(), nullptr);
    if (bitmapOnly) reportDiagnostic(page, "Glyphs", "", "bitmap-only font has no scalable outline");
  }
  const double radius = glyphRun_.boldRadius;
  const double tolerance = std::max(0.25, m.unitsPerEm / 256.0);
  ev.Glyphs.reserve(glyphRun_.glyphs.size());
  for (size_t i = 0; i < glyphRun_.glyphs.size(); ++i) {
    VARNEL_RETURN_IF_ERROR(ctx_.Err());
    const positionedGlyph& pg = glyphRun_.glyphs[i];
    contentGlyphInput in;
    in.glyph = pg.gid;
    in.cluster = pg.cluster;
    in.textStart = pg.clusterStart;
    in.textEnd = pg.clusterEnd;
    in.explicitIndex = pg.explicitIndex;
    in.explicitAdvance = pg.explicitAdvance;
    in.rightToLeft = glyphRun_.rtl;
    in.sideways = glyphRun_.sideways;
    in.nominal = pg.nominal;
    in.origin = pg.origin;
    in.advance = pg.advance;
    in.glyphMatrix = pg.matrix;
    auto pos = contentGlyphPosition(in, state.Matrix);
    if (!pos.ok()) return asPart(pos.error());
    ev.Glyphs.push_back(*pos);
    if (!outlines || bitmapOnly) continue;
    auto outline = src->glyphOutlineCached(pg.gid);
    if (!outline.ok()) {
      reportDiagnostic(page, "Glyphs", "", outline.error().Text());
      ev.NeedsRasterFallback = true;
      ev.FallbackReasons |= FallbackReason::kGlyphOutline;
      continue;
    }
    std::shared_ptr<const Geometry> geom = *outline;
    if (glyphRun_.bold && geom && !geom->Figures.empty()) {
      fontBoldBudgets budgets{&remainingBoldEdges_, &remainingBoldWork_, &remainingBoldExact_};
      auto bold = src->glyphBoldOutlineCached(&ctx_, pg.gid, budgets, false, radius, tolerance);
      if (!bold.ok()) {
        const Error& e = bold.error();
        if (Error c = walkContextError(ctx_, e)) return c;
        if (isLimit(e)) return asPart(e);
        reportDiagnostic(page, "Glyphs", "", e.Text());
        ev.NeedsRasterFallback = true;
        ev.FallbackReasons |= FallbackReason::kGlyphOutline;
        continue;
      }
      geom = *bold;
    }
    auto placed = std::make_shared<Geometry>(geom ? *geom : Geometry{});
    placed->Transform = pos->Transform;
    ev.Outlines[i] = std::move(placed);
  }
  return Error();
}

// ---- the reader's outline service ----

Result<std::vector<GeometryRef>> ResolveGlyphsOutlines(const Reader& reader, const platform::Context* ctxIn,
                                                       const WalkGlyphsEvent& ev) {
  const platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  int64_t maxPartBytes = 0;
  {
    VARNEL_ASSIGN_OR_RETURN(auto lock, reader.readLock());
    maxPartBytes = reader.limits().MaxPartBytes;
  }
  if (ev.Glyphs.empty()) return std::vector<GeometryRef>{};
  const std::string page = ev.State.PagePart;
  std::string part = ev.FontPart;
  uint32_t index = ev.CollectionIndex;
  if (part.empty()) {
    if (ev.FontURI.empty())
      return NewPartError(page, "Glyphs", Errorf("%w: missing font URI", ErrInvalidDocument()));
    const std::string trimmed = trimXML(ev.FontURI);
    auto parsed = ParseFontURI(trimmed);
    if (!parsed.ok()) return NewPartError(page, "Glyphs", parsed.error());
    auto resolved = resolvePart(page.empty() ? "/" : page, parsed->Part);
    if (!resolved.ok()) return NewPartError(page, "Glyphs", resolved.error());
    part = *resolved;
    if (parsed->HasIndex) index = parsed->Index;
  }
  readerFontCache::Loaded loaded;
  {
    auto lock = reader.readLock();
    if (!lock.ok()) return lock.error();
    auto l = reader.fontCache()->load(ctx, *reader.pkg(), part, index, maxPartBytes, bool(reader.warning()));
    if (!l.ok()) {
      if (Error c = walkContextError(ctx, l.error())) return c;
      return l.error();
    }
    loaded = *l;
  }
  const fontSource& src = *loaded.source;
  if (fontIsBitmapOnly(&src.face()))
    return NewPartError(part, "Glyphs",
                        Errorf("%w: bitmap-only font has no scalable outline", ErrUnsupportedFeature()));
  const bool bold = ev.StyleSimulations == "BoldSimulation" || ev.StyleSimulations == "BoldItalicSimulation";
  const double upem = src.metrics().unitsPerEm;
  const double radius = upem / 100, tolerance = std::max(0.25, upem / 256);
  int64_t edges = kWalkBoldEdges, exact = kWalkBoldExact;
  uint64_t work = kWalkBoldWork;
  std::vector<GeometryRef> out;
  out.reserve(ev.Glyphs.size());
  for (const GlyphPosition& pos : ev.Glyphs) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    auto outline = src.glyphOutlineCached(pos.Index);
    if (!outline.ok()) return NewPartError(part, "Glyphs", outline.error());
    std::shared_ptr<const Geometry> geom = *outline;
    if (bold && geom && !geom->Figures.empty()) {
      auto b = src.glyphBoldOutlineCached(&ctx, pos.Index, fontBoldBudgets{&edges, &work, &exact}, false, radius,
                                          tolerance);
      if (!b.ok()) {
        if (Error c = walkContextError(ctx, b.error())) return c;
        return NewPartError(part, "Glyphs", b.error());
      }
      geom = *b;
    }
    auto placed = std::make_shared<Geometry>(geom ? *geom : Geometry{});
    placed->Transform = pos.Transform;
    out.push_back(std::move(placed));
  }
  return out;
}

}  // namespace tolvey
