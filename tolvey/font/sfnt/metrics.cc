#include "tolvey/font/sfnt/metrics.h"

#include <cmath>

namespace tolvey {

using font_internal::invalid;
using font_internal::unsupported;

platform::Result<fontBytes> fontMetricsTable(const fontFace& face, uint32_t tag, size_t minimum) {
  VARNEL_ASSIGN_OR_RETURN(fontBytes b, face.table(tag));
  if (b.size() < minimum) return platform::Errorf("%w: truncated %s table", ErrInvalidDocument(), fontTagText(tag));
  return b;
}

platform::Result<fontMetricAxis> parseFontMetricAxis(const fontFace& face, uint32_t headerTag, uint32_t metricsTag,
                                                     uint16_t numGlyphs) {
  VARNEL_ASSIGN_OR_RETURN(fontBytes h, fontMetricsTable(face, headerTag, 36));
  std::string name = fontTagText(headerTag);
  uint32_t version = fontU32(h, 0);
  if ((version >> 16) != 1) return platform::Errorf("%w: %s version %#x", ErrUnsupportedFeature(), name, version);
  if (fontU16(h, 32) != 0) return platform::Errorf("%w: %s metricDataFormat", ErrUnsupportedFeature(), name);
  fontMetricAxis axis;
  axis.header.ascender = fontS16(h, 4);
  axis.header.descender = fontS16(h, 6);
  axis.header.longMetrics = fontU16(h, 34);
  uint32_t L = axis.header.longMetrics;
  if (L == 0 || L > numGlyphs)
    return platform::Errorf("%w: %s long metric count %d", ErrInvalidDocument(), name, L);
  size_t need = 4 * size_t(L) + 2 * size_t(numGlyphs - L);
  VARNEL_ASSIGN_OR_RETURN(axis.metrics, fontMetricsTable(face, metricsTag, need));
  return axis;
}

platform::Result<fontOS2Metrics> parseFontOS2Metrics(const fontFace& face) {
  VARNEL_ASSIGN_OR_RETURN(fontBytes b, fontMetricsTable(face, fontTag("OS/2"), 2));
  fontOS2Metrics m;
  m.version = fontU16(b, 0);
  size_t need = m.version == 0 ? 78 : m.version == 1 ? 86 : 96;
  if (b.size() < need) return platform::Errorf("%w: truncated OS/2 version %d", ErrInvalidDocument(), m.version);
  m.fsType = fontU16(b, 8);
  m.typoAscender = fontS16(b, 68);
  m.typoDescender = fontS16(b, 70);
  return m;
}

platform::Result<fontBytes> parseFontVerticalOrigins(const fontFace& face, uint16_t numGlyphs) {
  VARNEL_ASSIGN_OR_RETURN(fontBytes b, fontMetricsTable(face, fontTag("VORG"), 8));
  if (fontU16(b, 0) != 1) return unsupported("VORG version");
  uint32_t count = fontU16(b, 6);
  if (b.size() < 8 + 4 * size_t(count)) return invalid("truncated VORG records");
  int32_t previous = -1;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t g = fontU16(b, 8 + 4 * i);
    if (g >= numGlyphs || g <= previous) return platform::Errorf("%w: VORG glyph index %d", ErrInvalidDocument(), g);
    previous = g;
  }
  return b;
}

platform::Result<fontMetrics> parseFontMetricsWithOS2(const fontFace& face, std::optional<fontOS2Metrics> os2) {
  fontMetrics m;
  VARNEL_ASSIGN_OR_RETURN(fontBytes head, fontMetricsTable(face, fontTag("head"), 54));
  if (fontU16(head, 0) != 1) return unsupported("head version");
  if (fontU32(head, 12) != 0x5F0F3CF5) return invalid("head magic number");
  m.unitsPerEm = fontU16(head, 18);
  if (m.unitsPerEm < 16 || m.unitsPerEm > 16384)
    return platform::Errorf("%w: head unitsPerEm %d", ErrInvalidDocument(), m.unitsPerEm);

  VARNEL_ASSIGN_OR_RETURN(fontBytes maxp, fontMetricsTable(face, fontTag("maxp"), 6));
  uint32_t version = fontU32(maxp, 0);
  bool v1 = (version >> 16) == 1;
  bool v05 = (version >> 16) == 0 && version >= 0x00005000;
  if (!v1 && !v05) return platform::Errorf("%w: maxp version %#x", ErrUnsupportedFeature(), version);
  bool fits;
  if (face.cff) {
    fits = version == 0x00005000;
  } else {
    fits = (v1 && maxp.size() >= 32) || (version == 0x00005000 && fontIsBitmapOnly(&face));
  }
  if (!fits) return invalid("maxp format or length");
  m.numGlyphs = fontU16(maxp, 4);
  if (m.numGlyphs == 0) return invalid("maxp has no glyphs");

  VARNEL_ASSIGN_OR_RETURN(fontMetricAxis h, parseFontMetricAxis(face, fontTag("hhea"), fontTag("hmtx"), m.numGlyphs));
  m.hhea = h.header;
  m.hmtx = h.metrics;
  bool hasVhea = face.has(fontTag("vhea")), hasVmtx = face.has(fontTag("vmtx"));
  if (hasVhea != hasVmtx) return invalid("vhea and vmtx must occur together");
  if (hasVhea) {
    VARNEL_ASSIGN_OR_RETURN(fontMetricAxis v,
                            parseFontMetricAxis(face, fontTag("vhea"), fontTag("vmtx"), m.numGlyphs));
    m.vhea = v.header;
    m.vmtx = v.metrics;
  }
  if (os2) {
    m.os2 = os2;
  } else if (face.has(fontTag("OS/2"))) {
    VARNEL_ASSIGN_OR_RETURN(m.os2, parseFontOS2Metrics(face));
  }
  if (face.cff && face.has(fontTag("VORG"))) {
    VARNEL_ASSIGN_OR_RETURN(m.vorg, parseFontVerticalOrigins(face, m.numGlyphs));
  }
  return m;
}

namespace {

fontMetrics::Advance axisMetric(fontBytes table, uint16_t longMetrics, uint16_t g) {
  if (g < longMetrics) return {fontU16(table, 4 * size_t(g)), fontS16(table, 4 * size_t(g) + 2)};
  return {fontU16(table, 4 * size_t(longMetrics - 1)),
          fontS16(table, 4 * size_t(longMetrics) + 2 * size_t(g - longMetrics))};
}

}  // namespace

platform::Result<fontMetrics::Advance> fontMetrics::horizontal(uint16_t glyph) const {
  if (numGlyphs == 0 || glyph >= numGlyphs || hhea.longMetrics == 0)
    return platform::Errorf("%w: horizontal glyph index %d", ErrInvalidDocument(), glyph);
  return axisMetric(hmtx, hhea.longMetrics, glyph);
}

platform::Result<fontMetrics::Advance> fontMetrics::vertical(uint16_t glyph) const {
  if (!vhea || glyph >= numGlyphs || vhea->longMetrics == 0)
    return platform::Errorf("%w: missing vertical metrics or invalid glyph index %d", ErrInvalidDocument(), glyph);
  return axisMetric(vmtx, vhea->longMetrics, glyph);
}

platform::Result<uint16_t> fontMetrics::verticalAdvance(uint16_t glyph) const {
  if (glyph >= numGlyphs) return platform::Errorf("%w: vertical glyph index %d", ErrInvalidDocument(), glyph);
  if (vhea) {
    VARNEL_ASSIGN_OR_RETURN(Advance a, vertical(glyph));
    return a.advance;
  }
  int64_t ascender = hhea.ascender, descender = hhea.descender;
  if (os2 && (os2->typoAscender != 0 || os2->typoDescender != 0)) {
    ascender = os2->typoAscender;
    descender = os2->typoDescender;
  }
  int64_t v = ascender + (descender < 0 ? -descender : descender);
  if (v < 0) return invalid("negative default vertical advance");
  // At most 32,767 + 32,768: always a 16-bit value.
  return uint16_t(v);
}

platform::Result<std::pair<double, double>> fontMetrics::verticalOrigin(uint16_t glyph, double top) const {
  VARNEL_ASSIGN_OR_RETURN(Advance h, horizontal(glyph));
  double x = h.advance / 2.0;
  double y;
  if (!vorg.empty()) {
    uint32_t count = fontU16(vorg, 6);
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      if (fontU16(vorg, 8 + 4 * size_t(mid)) < glyph) lo = mid + 1; else hi = mid;
    }
    if (lo < count && fontU16(vorg, 8 + 4 * size_t(lo)) == glyph) y = fontS16(vorg, 8 + 4 * size_t(lo) + 2);
    else y = fontS16(vorg, 4);
  } else if (vhea) {
    VARNEL_ASSIGN_OR_RETURN(Advance v, vertical(glyph));
    y = v.bearing + top;
  } else if (os2 && (os2->typoAscender != 0 || os2->typoDescender != 0)) {
    y = os2->typoAscender;
  } else {
    y = hhea.ascender;
  }
  if (!std::isfinite(y)) return invalid("non-finite vertical origin");
  return std::pair<double, double>{x, y};
}

}  // namespace tolvey
