#include "tolvey/font/sfnt/truetype.h"

#include <algorithm>
#include <cmath>

namespace tolvey {

using font_internal::invalid;
using font_internal::limit;
using font_internal::unsupported;

// A reader over one glyph record; the first truncation sticks.
struct trueTypeCursor {
  fontBytes record;
  size_t position = 0;
  platform::Error failure;

  const uint8_t* take(size_t n) {
    if (failure) return nullptr;
    if (n > record.size() - position) {
      failure = platform::Errorf("%w: truncated glyf data at byte %d", ErrInvalidDocument(), position);
      return nullptr;
    }
    const uint8_t* p = record.data() + position;
    position += n;
    return p;
  }
  uint16_t u16() {
    const uint8_t* p = take(2);
    return p ? fontU16(p) : 0;
  }
  int16_t s16() { return int16_t(u16()); }
  uint8_t u8() {
    const uint8_t* p = take(1);
    return p ? *p : 0;
  }
};

platform::Error trueTypeBudget::charge(int64_t work) {
  if (ctx) {
    if (platform::Error e = ctx->Err()) return e;
  }
  if (work < 0) return invalid("negative TrueType work");
  if (maxWork == 0) return {};
  if (work > maxWork - spentWork) return limit("TrueType cumulative glyph work");
  spentWork += work;
  return {};
}

platform::Error trueTypeBudget::reserve(int points, int contours) {
  if (kTrueTypeMaxPoints - reservedPoints < points || kTrueTypeMaxContours - reservedContours < contours)
    return limit("TrueType point or contour expansion budget");
  VARNEL_RETURN_IF_ERROR(charge(int64_t(points) + contours));
  reservedPoints += points;
  reservedContours += contours;
  return {};
}

platform::Result<trueTypeFont> parseTrueType(const fontFace& face) {
  if (face.data.empty() || face.cff) return invalid("TrueType outlines require a TrueType face");
  VARNEL_ASSIGN_OR_RETURN(fontBytes head, fontMetricsTable(face, fontTag("head"), 54));
  if (fontU16(head, 0) != 1) return unsupported("TrueType head version");
  if (fontU16(head, 52) != 0) return unsupported("TrueType glyphDataFormat");
  uint16_t locFormat = fontU16(head, 50);
  if (locFormat > 1) return invalid("TrueType indexToLocFormat");
  // The version is judged before the length, so that a short version 0.5
  // table is named for what it is.
  VARNEL_ASSIGN_OR_RETURN(fontBytes maxp, fontMetricsTable(face, fontTag("maxp"), 6));
  if (fontU16(maxp, 0) != 1) return unsupported("TrueType maxp version");
  if (maxp.size() < 32) return invalid("truncated maxp table");
  trueTypeFont f;
  f.face = &face;
  f.numGlyphs = fontU16(maxp, 4);
  if (f.numGlyphs == 0) return invalid("TrueType font has no glyphs");
  size_t entries = size_t(f.numGlyphs) + 1;
  VARNEL_ASSIGN_OR_RETURN(fontBytes loca, fontMetricsTable(face, fontTag("loca"), entries * (locFormat ? 4 : 2)));
  VARNEL_ASSIGN_OR_RETURN(f.glyf, face.table(fontTag("glyf")));
  f.locations.resize(entries);
  uint32_t previous = 0;
  for (size_t i = 0; i < entries; ++i) {
    uint32_t off = locFormat ? fontU32(loca, 4 * i) : uint32_t(fontU16(loca, 2 * i)) * 2;
    if (off > f.glyf.size() || off < previous)
      return platform::Errorf("%w: invalid loca offset at index %d", ErrInvalidDocument(), i);
    f.locations[i] = previous = off;
  }
  return f;
}

platform::Result<trueTypeGlyph> trueTypeFont::glyphOutline(uint16_t glyph) const {
  if (!face || glyph >= numGlyphs) return platform::Errorf("%w: TrueType glyph index %d", ErrInvalidDocument(), glyph);
  trueTypeBudget budget;
  VARNEL_ASSIGN_OR_RETURN(trueTypeGlyph g, load(glyph, budget));
  g.geometry = trueTypeGeometryWithStep(g.points, g.endPoints);
  return g;
}

namespace {

platform::Error readSimple(trueTypeGlyph& g, trueTypeCursor& c, int contours, trueTypeBudget& budget) {
  if (contours == 0 && c.position == c.record.size()) return {};
  g.endPoints.resize(contours);
  int previous = -1;
  for (int i = 0; i < contours; ++i) {
    int e = c.u16();
    if (c.failure) return c.failure;
    if (e <= previous) return invalid("non-increasing contour endpoints");
    g.endPoints[i] = previous = e;
  }
  int n = contours ? previous + 1 : 0;
  uint16_t instructionLength = c.u16();
  const uint8_t* ins = c.take(instructionLength);
  if (c.failure) return c.failure;
  g.instructions = fontBytes(ins, instructionLength);
  VARNEL_RETURN_IF_ERROR(budget.reserve(n, contours));
  // Flags are scratch: one buffer per thread keeps a load free of this allocation.
  thread_local std::vector<uint8_t> flags;
  flags.resize(n);
  for (int i = 0; i < n;) {
    uint8_t f = c.u8();
    if (c.failure) return c.failure;
    int repeat = 1;
    if (f & 0x08) {
      repeat += c.u8();
      if (c.failure) return c.failure;
      if (repeat > n - i) return invalid("repeated flags exceed point count");
    }
    for (int k = 0; k < repeat; ++k) flags[i++] = f;
  }
  g.points.resize(n);
  // The coordinate bytes the flags call for: when the record holds them all,
  // the coordinates are read without a check per byte. A short record takes
  // the checked reads below, which report where the data ends.
  size_t xBytes = 0, yBytes = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t f = flags[i];
    xBytes += (f & 0x02) ? 1 : (f & 0x10) ? 0 : 2;
    yBytes += (f & 0x04) ? 1 : (f & 0x20) ? 0 : 2;
  }
  if (xBytes + yBytes <= c.record.size() - c.position) {
    const uint8_t* px = c.record.data() + c.position;
    const uint8_t* py = px + xBytes;
    int64_t x = 0, y = 0;
    for (int i = 0; i < n; ++i) {
      const uint8_t f = flags[i];
      if (f & 0x02) {
        x += (f & 0x10) ? int64_t(*px) : -int64_t(*px);
        px += 1;
      } else if (!(f & 0x10)) {
        x += int16_t(fontU16(px));
        px += 2;
      }
      if (f & 0x04) {
        y += (f & 0x20) ? int64_t(*py) : -int64_t(*py);
        py += 1;
      } else if (!(f & 0x20)) {
        y += int16_t(fontU16(py));
        py += 2;
      }
      trueTypePoint& q = g.points[i];
      q.point.X = double(x);
      q.point.Y = double(y);
      q.onCurve = f & 0x01;
    }
    c.position += xBytes + yBytes;
    return {};
  }
  int64_t v = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t f = flags[i];
    if (f & 0x02) {
      int d = c.u8();
      v += (f & 0x10) ? d : -d;
    } else if (!(f & 0x10)) {
      v += c.s16();
    }
    g.points[i].point.X = double(v);
    g.points[i].onCurve = f & 0x01;
  }
  v = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t f = flags[i];
    if (f & 0x04) {
      int d = c.u8();
      v += (f & 0x20) ? d : -d;
    } else if (!(f & 0x20)) {
      v += c.s16();
    }
    g.points[i].point.Y = double(v);
  }
  return c.failure;
}

}  // namespace

platform::Result<trueTypeGlyph> trueTypeFont::load(uint16_t glyph, trueTypeBudget& budget) const {
  VARNEL_RETURN_IF_ERROR(budget.charge(1));
  if (glyph >= numGlyphs) return platform::Errorf("%w: component glyph index %d", ErrInvalidDocument(), glyph);
  if (std::find(budget.activeGlyphs.begin(), budget.activeGlyphs.end(), glyph) != budget.activeGlyphs.end())
    return platform::Errorf("%w: cyclic TrueType component %d", ErrInvalidDocument(), glyph);
  if (budget.activeGlyphs.size() >= size_t(kTrueTypeMaxDepth) + 1)
    return platform::Errorf("%w: TrueType component depth exceeds %d", ErrResourceLimitExceeded(), kTrueTypeMaxDepth);
  budget.activeGlyphs.push_back(glyph);
  struct Pop {
    std::vector<uint16_t>& v;
    ~Pop() { v.pop_back(); }
  } pop{budget.activeGlyphs};

  trueTypeGlyph g;
  g.metricsGlyph = glyph;
  uint32_t start = locations[glyph], end = locations[size_t(glyph) + 1];
  if (start == end) return g;
  trueTypeCursor c;
  c.record = glyf.subspan(start, end - start);
  int contours = c.s16();
  int xMin = c.s16(), yMin = c.s16(), xMax = c.s16(), yMax = c.s16();
  if (c.failure) return c.failure;
  if (xMax < xMin || yMax < yMin)
    return platform::Errorf("%w: inverted glyf bounds for glyph %d", ErrInvalidDocument(), glyph);
  g.bounds = g.metricsBounds = fontRect{double(xMin), double(yMin), double(xMax - xMin), double(yMax - yMin)};
  platform::Error err = contours < 0 ? readComposite(g, c, budget) : readSimple(g, c, contours, budget);
  if (err) return platform::Errorf("TrueType glyph %d: %w", glyph, err);
  return g;
}

platform::Error trueTypeFont::readComposite(trueTypeGlyph& g, trueTypeCursor& c, trueTypeBudget& budget) const {
  bool instructions = false;
  uint16_t flags;
  do {
    flags = c.u16();
    uint16_t glyph = c.u16();
    int a1, a2;
    bool xy = flags & 0x0002;
    if (flags & 0x0001) {
      uint16_t w1 = c.u16(), w2 = c.u16();
      a1 = xy ? int(int16_t(w1)) : int(w1);
      a2 = xy ? int(int16_t(w2)) : int(w2);
    } else {
      uint8_t b1 = c.u8(), b2 = c.u8();
      a1 = xy ? int(int8_t(b1)) : int(b1);
      a2 = xy ? int(int8_t(b2)) : int(b2);
    }
    int scales = ((flags & 0x0008) != 0) + ((flags & 0x0040) != 0) + ((flags & 0x0080) != 0);
    if (scales > 1) return invalid("conflicting component transform flags");
    fontMatrix t;
    auto f2dot14 = [&c] { return double(c.s16()) / 16384.0; };
    if (flags & 0x0008) {
      t.A = t.D = f2dot14();
    } else if (flags & 0x0040) {
      t.A = f2dot14();
      t.D = f2dot14();
    } else if (flags & 0x0080) {
      t.A = f2dot14();
      t.B = f2dot14();
      t.C = f2dot14();
      t.D = f2dot14();
    }
    if (c.failure) return c.failure;
    if (flags & 0x0100) instructions = true;
    if (++budget.expandedComponents > kTrueTypeMaxComponents)
      return platform::Errorf("%w: TrueType component expansion exceeds %d", ErrResourceLimitExceeded(),
                              kTrueTypeMaxComponents);
    VARNEL_RETURN_IF_ERROR(budget.charge(1));
    VARNEL_ASSIGN_OR_RETURN(trueTypeGlyph comp, load(glyph, budget));

    if (xy) {
      t.E = a1;
      t.F = a2;
      if ((flags & 0x0800) && !(flags & 0x1000)) {
        t.E = t.A * a1 + t.C * a2;
        t.F = t.B * a1 + t.D * a2;
      }
    } else {
      if (g.components.empty()) return invalid("first component requires XY placement");
      if (a1 >= int(g.points.size()) + 4 || a2 >= int(comp.points.size()) + 4)
        return invalid("component attachment point out of range");
      fontPoint parent, child;
      VARNEL_RETURN_IF_ERROR(attachmentPoint(g, a1, budget, parent));
      VARNEL_RETURN_IF_ERROR(attachmentPoint(comp, a2, budget, child));
      t.E = parent.X - (t.A * child.X + t.C * child.Y);
      t.F = parent.Y - (t.B * child.X + t.D * child.Y);
    }
    VARNEL_RETURN_IF_ERROR(budget.reserve(int(comp.points.size()), int(comp.endPoints.size())));
    int base = int(g.points.size());
    g.points.reserve(g.points.size() + comp.points.size());
    for (const trueTypePoint& p : comp.points) {
      fontPoint q = t.apply(p.point);
      if (!std::isfinite(q.X) || !std::isfinite(q.Y)) return limit("non-finite composite point");
      g.points.push_back({q, p.onCurve});
    }
    for (int e : comp.endPoints) g.endPoints.push_back(e + base);
    if (flags & 0x0200) {
      const fontMatrix& M = comp.metricsTransform;
      fontMatrix m{M.A * t.A + M.B * t.C,       M.A * t.B + M.B * t.D,       M.C * t.A + M.D * t.C,
                   M.C * t.B + M.D * t.D,       M.E * t.A + M.F * t.C + t.E, M.E * t.B + M.F * t.D + t.F};
      if (!m.finite()) return limit("non-finite composite metrics transform");
      g.metricsGlyph = comp.metricsGlyph;
      g.metricsBounds = comp.metricsBounds;
      g.metricsTransform = m;
      g.metricsPositionKnown = comp.metricsPositionKnown && t == fontMatrix{};
    }
    g.components.push_back({flags, glyph, a1, a2, t});
  } while (flags & 0x0020);
  if (instructions) {
    uint16_t n = c.u16();
    const uint8_t* p = c.take(n);
    if (c.failure) return c.failure;
    g.instructions = fontBytes(p, n);
  }
  return {};
}

platform::Error trueTypeFont::attachmentPoint(const trueTypeGlyph& g, int p, trueTypeBudget& budget,
                                              fontPoint& out) const {
  int n = int(g.points.size());
  if (p < 0 || p >= n + 4) return invalid("component attachment point out of range");
  if (p < n) {
    out = g.points[p].point;
    return {};
  }
  if (p >= n + 2) return unsupported("vertical phantom attachment position is not established");
  if (!g.metricsPositionKnown) return unsupported("phantom attachment after transformed USE_MY_METRICS");
  if (!budget.horizontalMetrics) {
    VARNEL_ASSIGN_OR_RETURN(fontMetricAxis axis, parseFontMetricAxis(*face, fontTag("hhea"), fontTag("hmtx"), numGlyphs));
    fontMetrics m;
    m.numGlyphs = numGlyphs;
    m.hhea = axis.header;
    m.hmtx = axis.metrics;
    budget.horizontalMetrics = m;
  }
  VARNEL_ASSIGN_OR_RETURN(fontMetrics::Advance h, budget.horizontalMetrics->horizontal(g.metricsGlyph));
  double x0 = g.metricsBounds.X - h.bearing;
  out = fontPoint{p == n ? x0 : x0 + h.advance, 0};
  return {};
}

fontOutline trueTypeGeometryWithStep(const std::vector<trueTypePoint>& points, const std::vector<int>& endPoints) {
  fontOutline out;
  out.Figures.reserve(endPoints.size());
  auto mid = [](fontPoint a, fontPoint b) { return fontPoint{(a.X + b.X) * 0.5, (a.Y + b.Y) * 0.5}; };
  int first = 0;
  for (int end : endPoints) {
    if (end < first || size_t(end) >= points.size()) break;
    fontFigure fig;
    const trueTypePoint* p = points.data() + first;
    size_t count = size_t(end - first + 1);
    size_t from, to;  // walked points p[from..to)
    if (p[0].onCurve) {
      fig.StartPoint = p[0].point;
      from = 1;
      to = count;
    } else if (p[count - 1].onCurve) {
      fig.StartPoint = p[count - 1].point;
      from = 0;
      to = count - 1;
    } else {
      fig.StartPoint = mid(p[0].point, p[count - 1].point);
      from = 0;
      to = count;
    }
    fig.Segments.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
      const trueTypePoint& P = p[i];
      fontSegment s;
      if (P.onCurve) {
        s.Kind = fontSegmentKind::Line;
        s.Point = P.point;
      } else {
        s.Kind = fontSegmentKind::Quadratic;
        s.Control1 = P.point;
        if (i + 1 == to) {
          s.Point = fig.StartPoint;
        } else if (p[i + 1].onCurve) {
          s.Point = p[i + 1].point;
          ++i;
        } else {
          s.Point = mid(P.point, p[i + 1].point);
        }
      }
      fig.Segments.push_back(s);
    }
    out.Figures.push_back(std::move(fig));
    first = end + 1;
  }
  return out;
}

}  // namespace tolvey
