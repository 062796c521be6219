#include "tolvey/font/run.h"

#include <cmath>
#include <map>

#include "internal/platform/strings.h"
#include "tolvey/font/sfnt/bytes.h"

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

glyphRunElement glyphRunElementOf(const Glyphs& g) {
  glyphRunElement r;
  r.FontRenderingEmSize = g.FontRenderingEmSize;
  r.Origin = g.Origin;
  r.BidiLevel = g.BidiLevel;
  r.Text = g.Text;
  r.Indices = g.Indices.Clusters;
  r.StyleSimulations = g.StyleSimulations;
  r.IsSideways = g.IsSideways;
  return r;
}

namespace {

constexpr int64_t kRunLimit = 1048576;
// tan(20°), the shear of the italic simulation.
const double kItalicShear = std::tan(0.3490658503988659);

// One UTF-8 character at i: (code point, byte width); width 0 for invalid bytes.
std::pair<int32_t, size_t> decode(const std::string& s, size_t i) {
  auto [r, w] = platform::DecodeRuneAt(s, i);
  if (r == 0xFFFD && w == 1) return {0, 0};
  return {int32_t(r), w};
}

bool validUTF8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    auto [cp, w] = decode(s, i);
    if (w == 0) return false;
    i += w;
  }
  return true;
}

}  // namespace

platform::Result<int64_t> glyphRunCount(const glyphRunElement* g, int64_t L) {
  if (L < 1) return limit("glyph run limit must be positive");
  if (!g || !std::isfinite(g->FontRenderingEmSize) || !std::isfinite(g->Origin.X) || !std::isfinite(g->Origin.Y) ||
      g->FontRenderingEmSize < 0 || g->BidiLevel < 0 || g->BidiLevel > 61 || (g->IsSideways && (g->BidiLevel & 1)))
    return invalid("invalid glyph run parameters");
  if (!validUTF8(g->Text)) return invalid("glyph text is not UTF-8");
  bool hasText = !g->Text.empty();
  int64_t n = 0;
  size_t pos = 0;
  for (const GlyphCluster& c : g->Indices) {
    size_t glyphs = c.Glyphs.size();
    bool ok = c.CodeUnitCount >= 1 && glyphs >= 1;
    if (ok && c.HasMapping) ok = c.HasGlyphCount || glyphs == 1;
    if (ok && !c.HasMapping) ok = c.CodeUnitCount == 1 && glyphs == 1 && !c.HasGlyphCount;
    if (!ok) return invalid("invalid glyph cluster structure");
    if (int64_t(glyphs) > L - n) return platform::Errorf("%w: glyph run exceeds %d glyphs", ErrResourceLimitExceeded(), L);
    n += int64_t(glyphs);
    for (const GlyphIndex& e : c.Glyphs) {
      bool entryOk = (e.HasIndex || (hasText && glyphs == 1)) &&
                     (!e.HasAdvanceWidth || (std::isfinite(e.AdvanceWidth) && e.AdvanceWidth >= 0)) &&
                     (!e.HasUOffset || std::isfinite(e.UOffset)) && (!e.HasVOffset || std::isfinite(e.VOffset));
      if (!entryOk) return invalid("invalid glyph entry");
    }
    if (hasText) {
      int64_t units = c.CodeUnitCount, characters = 0;
      while (units > 0) {
        if (pos >= g->Text.size()) return invalid("glyph cluster exceeds UTF16 text");
        auto [cp, w] = decode(g->Text, pos);
        if (cp > 0xFFFF) {
          if (!c.HasMapping || units < 2) return invalid("supplementary character requires an unsplit explicit cluster");
          units -= 2;
        } else {
          units -= 1;
        }
        pos += w;
        ++characters;
      }
      if (glyphs == 1 && !c.Glyphs[0].HasIndex && characters != 1)
        return invalid("cluster glyph index requires a single Unicode scalar");
    }
  }
  while (pos < g->Text.size()) {
    auto [cp, w] = decode(g->Text, pos);
    if (cp > 0xFFFF) return invalid("supplementary character lacks an explicit cluster");
    if (++n > L) return platform::Errorf("%w: glyph run exceeds %d glyphs", ErrResourceLimitExceeded(), L);
    pos += w;
  }
  if (n == 0) return invalid("glyph run has neither text nor glyph indices");
  return n;
}

platform::Error walkGlyphRun(const glyphRunElement& g, const glyphVisitFunc& visit) {
  bool hasText = !g.Text.empty();
  size_t pos = 0;
  int64_t p = 0, ordinal = 0;
  for (const GlyphCluster& c : g.Indices) {
    glyphVisit v;
    v.cluster = ordinal++;
    if (hasText) {
      v.codePoint = pos < g.Text.size() ? decode(g.Text, pos).first : 0;
      v.clusterStart = p;
      int64_t units = c.CodeUnitCount;
      while (units > 0 && pos < g.Text.size()) {
        auto [cp, w] = decode(g.Text, pos);
        int64_t u = cp > 0xFFFF ? 2 : 1;
        units -= u;
        p += u;
        pos += w ? w : 1;
      }
      v.clusterEnd = p;
    }
    for (const GlyphIndex& e : c.Glyphs) {
      v.index = e.Index;
      v.hasIndex = e.HasIndex;
      v.hasAdvanceWidth = e.HasAdvanceWidth;
      v.hasUOffset = e.HasUOffset;
      v.hasVOffset = e.HasVOffset;
      v.advanceWidth = e.AdvanceWidth;
      v.uOffset = e.UOffset;
      v.vOffset = e.VOffset;
      VARNEL_RETURN_IF_ERROR(visit(v));
    }
  }
  while (pos < g.Text.size()) {
    auto [cp, w] = decode(g.Text, pos);
    glyphVisit v;
    v.codePoint = cp;
    v.clusterStart = p;
    v.clusterEnd = p + 1;
    v.cluster = ordinal++;
    VARNEL_RETURN_IF_ERROR(visit(v));
    p += 1;
    pos += w ? w : 1;
  }
  return {};
}

platform::Result<uint16_t> glyphRunIndex(const glyphVisit& e, uint32_t numGlyphs, const glyphLookupFunc& lookup) {
  uint16_t gid;
  if (e.hasIndex) {
    gid = e.index;
  } else {
    if (!lookup) return unsupported("Unicode glyph lookup is unavailable");
    auto r = lookup(e.codePoint);
    if (!r.ok()) return platform::Errorf("glyph lookup: %w", r.error());
    gid = *r;
  }
  if (gid >= numGlyphs) return platform::Errorf("%w: glyph index %d exceeds font glyph count", ErrInvalidDocument(), gid);
  return gid;
}

namespace {

platform::Error placeGlyph(const glyphRun& run, positionedGlyph& pg, const glyphVisit& e, const fontMetrics& m,
                           const glyphTopFunc& top, double t, double s) {
  double ax = 0, ay = 0;
  if (run.sideways) {
    double glyphTop = 0;
    if (m.vhea && m.vorg.empty()) {
      if (!top) return unsupported("sideways glyph bounds are unavailable");
      auto r = top(pg.gid);
      if (!r.ok()) return platform::Errorf("glyph bounds: %w", r.error());
      glyphTop = *r;
    }
    VARNEL_ASSIGN_OR_RETURN(auto vo, m.verticalOrigin(pg.gid, glyphTop));
    pg.verticalOrigin = Point{vo.first * t, vo.second * t};
    ax = vo.first;
    ay = vo.second;
  } else if (run.rtl) {
    VARNEL_ASSIGN_OR_RETURN(fontMetrics::Advance h, m.horizontal(pg.gid));
    ax = h.advance;
  }
  if (e.hasAdvanceWidth) {
    pg.advance = e.advanceWidth * s;
  } else {
    double units;
    if (run.sideways) {
      VARNEL_ASSIGN_OR_RETURN(uint16_t v, m.verticalAdvance(pg.gid));
      units = v;
    } else {
      VARNEL_ASSIGN_OR_RETURN(fontMetrics::Advance h, m.horizontal(pg.gid));
      units = h.advance;
    }
    pg.advance = units * t;
    if (run.bold) pg.advance += 2 * s;
  }
  double k = run.italic ? kItalicShear : 0;
  Matrix& M = pg.matrix;
  if (!run.sideways) {
    M = Matrix{t, 0, k * t, -t, 0, 0};
  } else {
    M = Matrix{k * t, -t, -t, 0, 0, 0};
  }
  M.E = pg.origin.X - (ay * M.C + ax * M.A);
  M.F = pg.origin.Y - (ay * M.D + ax * M.B);
  if (!std::isfinite(pg.advance) || !std::isfinite(pg.verticalOrigin.X) || !std::isfinite(pg.verticalOrigin.Y) ||
      !M.finite())
    return invalid("glyph transform or advance overflow");
  return {};
}

}  // namespace

platform::Error resolveGlyphRunInto(glyphRun& run, const glyphRunElement& g, const fontMetrics* metrics,
                                    const glyphLookupFunc& lookup, const glyphTopFunc& top, int64_t expected,
                                    const glyphStepFunc& step) {
  if (!metrics || metrics->unitsPerEm < 16 || metrics->unitsPerEm > 16384 || metrics->numGlyphs == 0)
    return invalid("invalid glyph run font metrics");
  run.glyphs.clear();
  run.rtl = g.BidiLevel & 1;
  run.sideways = g.IsSideways;
  run.bold = run.italic = false;
  run.boldRadius = 0;
  const std::string& sim = g.StyleSimulations;
  if (sim.empty() || sim == "None") {
  } else if (sim == "BoldSimulation") {
    run.bold = true;
  } else if (sim == "ItalicSimulation") {
    run.italic = true;
  } else if (sim == "BoldItalicSimulation") {
    run.bold = run.italic = true;
  } else {
    return invalid("unknown glyph style simulation");
  }
  if (run.bold) run.boldRadius = metrics->unitsPerEm / 100.0;
  if (expected > 0) run.glyphs.reserve(size_t(expected));
  double s = g.FontRenderingEmSize / 100, t = g.FontRenderingEmSize / metrics->unitsPerEm;
  double d = 0, c = 0, r = run.rtl ? -1 : 1;
  return walkGlyphRun(g, [&](const glyphVisit& e) -> platform::Error {
    if (step) VARNEL_RETURN_IF_ERROR(step());
    positionedGlyph pg;
    VARNEL_ASSIGN_OR_RETURN(pg.gid, glyphRunIndex(e, metrics->numGlyphs, lookup));
    pg.cluster = e.cluster;
    pg.clusterStart = e.clusterStart;
    pg.clusterEnd = e.clusterEnd;
    pg.explicitIndex = e.hasIndex;
    pg.explicitAdvance = e.hasAdvanceWidth;
    pg.nominal = Point{g.Origin.X + r * d, g.Origin.Y};
    pg.origin = pg.nominal;
    if (e.hasUOffset) pg.origin.X += r * e.uOffset * s;
    if (e.hasVOffset) pg.origin.Y -= e.vOffset * s;
    VARNEL_RETURN_IF_ERROR(placeGlyph(run, pg, e, *metrics, top, t, s));
    double y = pg.advance - c;
    double next = d + y;
    c = (next - d) - y;
    d = next;
    if (!std::isfinite(d) || !std::isfinite(c) || !std::isfinite(g.Origin.X + r * d) || !std::isfinite(pg.nominal.X) ||
        !std::isfinite(pg.origin.X) || !std::isfinite(pg.origin.Y))
      return invalid("glyph run position overflow");
    run.glyphs.push_back(pg);
    return {};
  });
}

platform::Result<glyphRun> resolveGlyphRunWithStep(const glyphRunElement& g, const fontMetrics* metrics,
                                                   const glyphLookupFunc& lookup, const glyphTopFunc& top,
                                                   int64_t limitCount, const glyphStepFunc& step) {
  VARNEL_ASSIGN_OR_RETURN(int64_t n, glyphRunCount(&g, limitCount));
  glyphRun run;
  VARNEL_RETURN_IF_ERROR(resolveGlyphRunInto(run, g, metrics, lookup, top, n, step));
  return run;
}

platform::Result<glyphRun> resolveGlyphRun(const fontSource& source, const platform::Context& ctx,
                                           const glyphRunElement& g) {
  std::map<uint16_t, double> tops;
  bool hasEBLC = source.face().has(fontTag("EBLC"));
  glyphTopFunc top = [&](uint16_t gid) -> platform::Result<double> {
    if (auto it = tops.find(gid); it != tops.end()) return it->second;
    auto y = source.glyphYMax(gid);
    double value;
    if (y.ok()) {
      value = *y;
    } else if (platform::Is(y.error(), ErrUnsupportedFeature())) {
      value = 0;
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
  glyphLookupFunc lookup = [&](int32_t cp) { return source.glyphIndex(cp); };
  glyphStepFunc step = [&]() { return ctx.Err(); };
  return resolveGlyphRunWithStep(g, &source.metrics(), lookup, top, kRunLimit, step);
}

}  // namespace tolvey
