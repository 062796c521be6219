// TrueType glyph outlines (loca/glyf): simple and composite glyphs with
// every placement rule (offsets, scaled offsets, point matching, phantom
// points) and the inheritance of metrics, read under a budget of points,
// contours, components, depth and work, with cycles detected.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/font/sfnt/face.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/sfnt/outline.h"

namespace tolvey {

inline constexpr int kTrueTypeMaxPoints = 262144;
inline constexpr int kTrueTypeMaxContours = 65536;
inline constexpr int kTrueTypeMaxComponents = 4096;
inline constexpr int kTrueTypeMaxDepth = 64;

struct trueTypePoint {
  fontPoint point;
  bool onCurve = false;
};

struct trueTypeComponent {
  uint16_t flags = 0;
  uint16_t glyph = 0;
  int argument1 = 0;
  int argument2 = 0;
  fontMatrix transform;
};

struct trueTypeGlyph {
  fontOutline geometry;  // filled by glyphOutline only
  fontRect bounds;
  uint16_t metricsGlyph = 0;
  fontRect metricsBounds;
  fontMatrix metricsTransform;
  bool metricsPositionKnown = true;
  std::vector<trueTypePoint> points;
  std::vector<int> endPoints;
  std::vector<trueTypeComponent> components;
  fontBytes instructions;
};

struct trueTypeBudget {
  std::optional<fontMetrics> horizontalMetrics;
  int reservedPoints = 0;
  int reservedContours = 0;
  int expandedComponents = 0;
  std::vector<uint16_t> activeGlyphs;
  const platform::Context* ctx = nullptr;
  int64_t spentWork = 0;
  int64_t maxWork = 0;  // 0: no limit

  platform::Error reserve(int points, int contours);
  platform::Error charge(int64_t work);
};

struct trueTypeFont {
  const fontFace* face = nullptr;
  fontBytes glyf;
  std::vector<uint32_t> locations;
  uint16_t numGlyphs = 0;

  platform::Result<trueTypeGlyph> glyphOutline(uint16_t glyph) const;
  platform::Result<trueTypeGlyph> load(uint16_t glyph, trueTypeBudget& budget) const;

 private:
  platform::Error readComposite(trueTypeGlyph& g, struct trueTypeCursor& c, trueTypeBudget& budget) const;
  platform::Error attachmentPoint(const trueTypeGlyph& g, int p, trueTypeBudget& budget, fontPoint& out) const;
};

// The face must outlive the font.
platform::Result<trueTypeFont> parseTrueType(const fontFace& face);

// Closed quadratic figures from points and contour end points.
fontOutline trueTypeGeometryWithStep(const std::vector<trueTypePoint>& points, const std::vector<int>& endPoints);

}  // namespace tolvey
