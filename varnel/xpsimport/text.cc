// Glyph runs to OFD text, and the glyph outline fallback.

#include "varnel/xpsimport/text.h"

#include <algorithm>
#include <cmath>

#include "internal/base/font/match/match.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/fields.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;
using tolvey::FallbackReason;
using XMatrix = tolvey::Matrix;
using tolvey::WalkGlyphsEvent;
using xps::kXPSUnitToMM;

namespace {

// UTF-8 to UTF-16: invalid bytes become U+FFFD.
void toUTF16(std::string_view s, std::u16string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = platform::DecodeRuneAt(s, i);
    i += w;
    if (r > 0x10FFFF) {
      out.push_back(0xFFFD);
      out.push_back(0xFFFD);
    } else if (r > 0xFFFF) {
      r -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r));
    }
  }
}

// Code points of units [start, end): a pair of surrogates forms one, any
// other surrogate is U+FFFD.
void decodeUTF16(std::u16string_view u, std::u32string& out) {
  out.clear();
  for (size_t i = 0; i < u.size(); ++i) {
    const char32_t c = u[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
}

// The code points of a cluster's text range, empty when the range is not
// valid.
void clusterRunes(const std::u16string& units, int64_t start, int64_t end, std::u32string& out) {
  out.clear();
  if (start < 0 || start >= end || end > static_cast<int64_t>(units.size())) return;
  decodeUTF16(std::u16string_view(units).substr(static_cast<size_t>(start), static_cast<size_t>(end - start)), out);
}

void appendTextRune(std::string& out, char32_t r) {
  if (r < 0x20 || r == 0x5C || r == 0xFFFE || r == 0xFFFF) {
    out += platform::Sprintf("\\%04X", static_cast<uint32_t>(r));
  } else {
    platform::AppendRune(out, r);
  }
}

bool allWhiteSpace(const std::u32string& runes) {
  if (runes.empty()) return false;
  return std::all_of(runes.begin(), runes.end(), [](char32_t r) { return platform::text::IsSpaceRune(r); });
}

}  // namespace

xps::RectMM xpsGlyphsBoundsMM(const xpsImportedFont* font, bool bold, double s, const XMatrix& m,
                              const WalkGlyphsEvent& ev) {
  const FontMetrics* metrics = font != nullptr ? font->metrics.get() : nullptr;
  const double u = metrics != nullptr ? metrics->UnitsPerEm() : 0;
  double a = 0.9 * s, d = 0.25 * s;
  if (u > 0) {
    auto [asc, desc] = metrics->VerticalMetrics();
    if (asc != 0 || desc != 0) {
      a = asc * s / u;
      d = desc * s / u;
    }
  }
  if (a < 0.5 * s) a = 0.85 * s;
  if (d < 0.1 * s) d = 0.2 * s;
  const double o = bold ? 0.04 * s : 0;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const tolvey::GlyphPosition& g : ev.Glyphs) {
    const double ox = g.Transform.E * kXPSUnitToMM, oy = g.Transform.F * kXPSUnitToMM;
    double v = 0.5 * s;
    if (u > 0) {
      if (const uint16_t adv = metrics->GlyphAdvance(g.Index); adv != 0) v = adv * s / u;
    }
    const double left = 0 - o, top = -a - o, right = v + o, bottom = d + o;
    const double xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 4; ++i) {
      const double X = m.A * xs[i] + m.C * ys[i] + m.E + ox, Y = m.B * xs[i] + m.D * ys[i] + m.F + oy;
      if (!std::isfinite(X) || !std::isfinite(Y)) continue;
      minX = std::min(minX, X), maxX = std::max(maxX, X);
      minY = std::min(minY, Y), maxY = std::max(maxY, Y);
    }
  }
  if (!std::isfinite(minX)) {
    const double ox = ev.Glyphs.empty() ? 0 : ev.Glyphs[0].Transform.E * kXPSUnitToMM;
    const double oy = ev.Glyphs.empty() ? 0 : ev.Glyphs[0].Transform.F * kXPSUnitToMM;
    minX = ox - 0.5 * s, maxX = ox + 0.5 * s, minY = oy - s, maxY = oy + 0.3 * s;
  }
  const double p = std::max(0.05, 0.03 * s * std::max({1.0, std::hypot(m.A, m.B), std::hypot(m.C, m.D)}));
  xps::RectMM r{minX - p, minY - p, maxX - minX + 2 * p, maxY - minY + 2 * p};
  r.W = std::max(r.W, 1e-6);
  r.H = std::max(r.H, 1e-6);
  return r;
}

xpsTextPayload buildOFDTextPayload(const xpsImportedFont* font, bool transformed, xpsTextScratch& sc, double boxX,
                                   double boxY, const XMatrix& inv, const WalkGlyphsEvent& ev) {
  xpsTextPayload out;
  const size_t n = ev.Glyphs.size();
  if (n == 0) return out;
  sc.locs.resize(n);
  for (size_t i = 0; i < n; ++i) {
    double tx = ev.Glyphs[i].Transform.E * kXPSUnitToMM - boxX, ty = ev.Glyphs[i].Transform.F * kXPSUnitToMM - boxY;
    if (transformed) {
      const double x = inv.A * tx + inv.C * ty + inv.E, y = inv.B * tx + inv.D * ty + inv.F;
      tx = x, ty = y;
    }
    sc.locs[i] = {tx, ty};
  }
  if (n >= 2) {
    sc.dxVals.resize(n - 1);
    sc.dyVals.resize(n - 1);
    bool anyX = false, anyY = false;
    for (size_t i = 1; i < n; ++i) {
      sc.dxVals[i - 1] = sc.locs[i].X - sc.locs[i - 1].X;
      sc.dyVals[i - 1] = sc.locs[i].Y - sc.locs[i - 1].Y;
      anyX = anyX || std::fabs(sc.dxVals[i - 1]) > 1e-6;
      anyY = anyY || std::fabs(sc.dyVals[i - 1]) > 1e-6;
    }
    if (anyX) out.deltaX = xps::FormatNumbers(sc.dxVals);
    if (anyY) out.deltaY = xps::FormatNumbers(sc.dyVals);
  }
  out.x = sc.locs[0].X;
  out.y = sc.locs[0].Y;

  toUTF16(ev.Text, sc.units);
  const FontMetrics* metrics = font != nullptr ? font->metrics.get() : nullptr;
  const bool rtl = (ev.BidiLevel % 2) != 0;
  sc.textBuilder.clear();
  int64_t written = 0;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && ev.Glyphs[j].Cluster == ev.Glyphs[i].Cluster) ++j;
    int64_t start = ev.Glyphs[i].TextStart, end = ev.Glyphs[i].TextEnd;
    for (size_t k = i + 1; k < j; ++k) {
      start = std::min(start, ev.Glyphs[k].TextStart);
      end = std::max(end, ev.Glyphs[k].TextEnd);
    }
    clusterRunes(sc.units, start, end, sc.runes);
    if (sc.runes.empty()) sc.runes.push_back(U' ');
    const size_t glyphs = j - i;
    bool direct = sc.runes.size() == glyphs && !rtl && metrics != nullptr;
    for (size_t k = 0; direct && k < glyphs; ++k) {
      const tolvey::GlyphPosition& g = ev.Glyphs[i + k];
      const int64_t gid = metrics->GlyphIndex(sc.runes[k]);
      direct = !g.ExplicitIndex && gid != 0 && gid == g.Index;
    }
    if (!direct) {
      sc.gidBuilder.clear();
      for (size_t k = i; k < j; ++k) {
        if (k > i) sc.gidBuilder += ' ';
        sc.gidBuilder += std::to_string(ev.Glyphs[k].Index);
      }
      out.glyphs.push_back(CGTransform{written, static_cast<int64_t>(sc.runes.size()), static_cast<int64_t>(glyphs),
                                       sc.gidBuilder});
    }
    for (char32_t r : sc.runes) appendTextRune(sc.textBuilder, r);
    written += static_cast<int64_t>(sc.runes.size());
    i = j;
  }
  out.text = sc.textBuilder;
  return out;
}

bool glyphOutlinesComplete(const WalkGlyphsEvent& ev) {
  if (ev.Glyphs.empty() || ev.Outlines.size() != ev.Glyphs.size()) return false;
  std::u16string units;
  toUTF16(ev.Text, units);
  std::u32string runes;
  bool any = false;
  for (size_t i = 0; i < ev.Glyphs.size(); ++i) {
    if (ev.Outlines[i] && !ev.Outlines[i]->Figures.empty()) {
      any = true;
      continue;
    }
    clusterRunes(units, ev.Glyphs[i].TextStart, ev.Glyphs[i].TextEnd, runes);
    if (!allWhiteSpace(runes)) return false;
  }
  return any;
}

platform::Result<bool> xpsGlyphConverter::resolveGlyphOutlines(const Context& ctx, WalkGlyphsEvent& ev) {
  if (glyphOutlinesComplete(ev)) return true;
  tolvey::SceneSource* source = importer_.sceneSource();
  if (source == nullptr) return false;
  auto outlines = source->ResolveGlyphsOutlines(&ctx, ev);
  if (!outlines.ok()) {
    if (Error e = ctx.Err()) return e;
    return false;  // the outlines are only unusable
  }
  ev.Outlines = std::move(outlines).value();
  return glyphOutlinesComplete(ev);
}

Error xpsGlyphConverter::emitGlyphOutlines(const Context& ctx, const WalkGlyphsEvent& ev) {
  std::vector<Action> actions = sink_.resolveActions(ctx, ev.State);
  tolvey::WalkState state = ev.State;
  const XMatrix scale{kXPSUnitToMM, 0, 0, kXPSUnitToMM, 0, 0};
  for (size_t i = 0; i < ev.Glyphs.size() && i < ev.Outlines.size(); ++i) {
    const tolvey::GeometryRef& g = ev.Outlines[i];
    if (!g || g->Figures.empty()) continue;
    const XMatrix m = g->Transform ? scale : xps::Multiply(ev.Glyphs[i].Transform, scale);
    bool added = false, rasterized = false;
    if (Error e = sink_.emitFilledGeometry(ctx, *g, ev.Fill, actions, m, ev.State.Opacity, state, ev.Element(),
                                           &added, &rasterized)) {
      return e;
    }
    if (rasterized) return {};
    if (added) {
      // A link belongs to the first glyph object only.
      state.NavigateURI.clear();
      actions.clear();
    }
  }
  return {};
}

platform::Result<bool> xpsGlyphConverter::tryOutlines(const Context& ctx, const WalkGlyphsEvent& ev) {
  WalkGlyphsEvent copy = ev;
  auto complete = resolveGlyphOutlines(ctx, copy);
  if (!complete.ok()) return complete.error();
  if (!*complete) return false;
  if (Error e = emitGlyphOutlines(ctx, copy)) return e;
  return true;
}

Error xpsGlyphConverter::onGlyphs(const Context& ctx, const WalkGlyphsEvent& ev) {
  if (Error e = ctx.Err()) return e;
  if (ev.Glyphs.empty()) return {};
  if (ev.Fill) {
    const int mode = static_cast<int>(ev.State.PrintColor.Mode);
    const bool forced = ev.State.OpacityMask != nullptr || ev.State.Negative || mode == 2 || mode == 3;
    const uint32_t reasons = static_cast<uint32_t>(ev.FallbackReasons);
    const uint32_t r = reasons & ~uint32_t(4 | 8 | 64);
    if (!forced && ev.NeedsRasterFallback && r == 32) {
      auto done = tryOutlines(ctx, ev);
      if (!done.ok()) return done.error();
      if (*done) return {};
    }
    if (forced || (ev.NeedsRasterFallback && (r != 0 || reasons == 0))) {
      if (importer_.strict) return Error::New("XPS glyphs require raster fallback in strict mode");
      return ev.Element() ? sink_.rasterizeElement(ctx, ev.Element(), ev.State, nullptr) : Error();
    }
  }
  auto font = importer_.loadFont(ctx, ev.FontURI, ev.CollectionIndex, ev.HasCollectionIndex);
  if (font.ok()) return emitTextWithExactPositions(ctx, **font, ev);
  if (Error e = ctx.Err()) return e;
  if (platform::Is(font.error(), ErrRenderBackendUnavailable()) || importer_.strict) return font.error();
  auto done = tryOutlines(ctx, ev);
  if (!done.ok()) return done.error();
  if (*done) return {};
  importer_.addWarning(static_cast<int>(importer_.pageDocument(pageIndex_) + 1), static_cast<int>(pageIndex_ + 1), 0,
                       ev.FontPart, "Glyphs", font.error().Text());
  return ev.Element() ? sink_.rasterizeElement(ctx, ev.Element(), ev.State, nullptr) : Error();
}

Error xpsGlyphConverter::emitTextWithExactPositions(const Context& ctx, const xpsImportedFont& font,
                                                    const WalkGlyphsEvent& ev) {
  const double s = ev.FontSize * kXPSUnitToMM;
  if (!(s > 1e-6)) return {};
  const std::string& sim = ev.StyleSimulations;
  const bool bold = sim == "BoldSimulation" || sim == "BoldItalicSimulation";
  const bool italic = sim == "ItalicSimulation" || sim == "BoldItalicSimulation";

  const XMatrix& wm = ev.State.Matrix;
  XMatrix text{wm.A, wm.B, wm.C, wm.D, 0, 0};
  const double t = std::tan(0.3490658503988659);
  if (ev.IsSideways && italic) text = xps::Multiply(XMatrix{t, -1, 1, 0, 0, 0}, text);
  else if (ev.IsSideways) text = xps::Multiply(XMatrix{0, -1, 1, 0, 0, 0}, text);
  else if (italic) text = xps::Multiply(XMatrix{1, 0, -t, 1, 0, 0}, text);

  const xps::RectMM box = xpsGlyphsBoundsMM(&font, bold, s, text, ev);

  std::optional<FillColor> color;
  if (ev.Fill) {
    auto paint = sink_.buildBrush(ctx, ev.Fill.get(), ev.State.Opacity, box, ev.State);
    if (!paint.ok()) return paint.error();
    if (paint->rasterFallback) {
      if (importer_.strict) return Error::New("XPS glyphs brush requires raster fallback in strict mode");
      return ev.Element() ? sink_.rasterizeElement(ctx, ev.Element(), ev.State, nullptr) : Error();
    }
    color = std::move(paint->color);
  }

  const bool identity = xps::IsIdentity(text);
  XMatrix inverse = XMatrix::Identity();
  if (!identity && !xps::Invert(text, &inverse)) {
    auto done = tryOutlines(ctx, ev);
    if (!done.ok()) return done.error();
    return {};
  }

  if (!scratch_) scratch_ = std::make_unique<xpsTextScratch>();
  xpsTextPayload payload = buildOFDTextPayload(&font, !identity, *scratch_, box.X, box.Y, inverse, ev);
  if (payload.text.empty()) return {};

  auto obj = std::make_shared<TextObject>();
  obj->Boundary.set(xps::FormatNumbers({box.X, box.Y, box.W, box.H}));
  obj->Font = font.id;
  obj->Size = s;
  if (!identity) obj->CTM.set(xps::FormatMatrix(text.A, text.B, text.C, text.D, text.E, text.F));
  obj->Fill = color.has_value();
  obj->Stroke = false;
  if (color) obj->FillColor = std::make_shared<FillColor>(*color);
  if (bold) {
    obj->Weight = 700;
    obj->WeightSet = true;
    // A reader emboldens weight-700 text by itself unless the font's rules
    // forbid it; then the weight is drawn here as a stroke in the fill's
    // colour so the run still looks as bold as the package asked.
    const std::string names[] = {font.fontName, font.familyName};
    if (color && !font.bold && base::font::NoSyntheticBold(names)) {
      obj->Stroke = true;
      obj->StrokeColor = std::make_shared<StrokeColor>(*color);
      obj->LineWidth = 0.02 * s;
      obj->LineWidthSet = true;
    }
  }
  TextCode code;
  code.X = xps::FormatNumbers({payload.x});
  code.Y = xps::FormatNumbers({payload.y});
  code.DeltaX = std::move(payload.deltaX);
  code.DeltaY = std::move(payload.deltaY);
  code.Value = std::move(payload.text);
  obj->TextCode.push_back(std::move(code));
  for (CGTransform& g : payload.glyphs) obj->CGTransform.push_back(std::move(g));

  bool invisible = false;
  auto clips = sink_.buildClips(ctx, ev.State, box, &invisible);
  if (!clips.ok()) return clips.error();
  if (invisible) return {};
  if (*clips) obj->Clips = std::move(*clips);
  obj->Actions = sink_.resolveActions(ctx, ev.State);

  GraphicObject g;
  g.Kind = ObjectKind::Text;
  g.TextObject = std::move(obj);
  sink_.addObject(std::move(g));
  std::lock_guard<std::mutex> lock(importer_.mu);
  ++importer_.report.TextObjects;
  return {};
}

}  // namespace varnel
