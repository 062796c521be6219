// The metric tables of one face (head, maxp, hhea/hmtx, vhea/vmtx, OS/2,
// VORG), checked once, and the per-glyph questions answered from views of
// the tables: advances, side bearings and the origin of a glyph set sideways.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "internal/platform/result.h"
#include "tolvey/font/sfnt/face.h"

namespace tolvey {

struct fontMetricHeader {
  int16_t ascender = 0;
  int16_t descender = 0;
  uint16_t longMetrics = 0;
};

struct fontMetricAxis {
  fontMetricHeader header;
  fontBytes metrics;
};

struct fontMetrics {
  uint16_t unitsPerEm = 0;
  uint16_t numGlyphs = 0;
  fontMetricHeader hhea;
  std::optional<fontMetricHeader> vhea;
  fontBytes hmtx;
  fontBytes vmtx;
  std::optional<fontOS2Metrics> os2;
  fontBytes vorg;

  struct Advance {
    uint16_t advance = 0;
    int16_t bearing = 0;
  };
  platform::Result<Advance> horizontal(uint16_t glyph) const;
  platform::Result<Advance> vertical(uint16_t glyph) const;
  platform::Result<uint16_t> verticalAdvance(uint16_t glyph) const;
  // `top` is the top of the glyph's box in font units.
  platform::Result<std::pair<double, double>> verticalOrigin(uint16_t glyph, double top) const;
};

platform::Result<fontMetrics> parseFontMetricsWithOS2(const fontFace& face, std::optional<fontOS2Metrics> os2);
platform::Result<fontBytes> fontMetricsTable(const fontFace& face, uint32_t tag, size_t minimum);
platform::Result<fontMetricAxis> parseFontMetricAxis(const fontFace& face, uint32_t headerTag, uint32_t metricsTag,
                                                     uint16_t numGlyphs);
platform::Result<fontOS2Metrics> parseFontOS2Metrics(const fontFace& face);
platform::Result<fontBytes> parseFontVerticalOrigins(const fontFace& face, uint16_t numGlyphs);

}  // namespace tolvey
