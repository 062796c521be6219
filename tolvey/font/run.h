// Glyph runs: one Glyphs element turned into positioned glyphs. The Indices
// clusters are paired with the characters of the UnicodeString, indices come
// from the character map where not given, advances from the metrics where
// not given, and each glyph gets the matrix that maps its design-unit
// outline (y up) onto the page (y down), for right-to-left and sideways runs
// and the bold and italic simulations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/font/sfnt/metrics.h"
#include "tolvey/font/source/source.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/scene/element.h"

namespace tolvey {

// What a glyph run reads of a Glyphs element (the page scene's record holds
// these fields under the same names).
struct glyphRunElement {
  double FontRenderingEmSize = 0;
  Point Origin;
  int64_t BidiLevel = 0;
  std::string Text;  // the UnicodeString, UTF-8
  std::vector<GlyphCluster> Indices;
  std::string StyleSimulations;
  bool IsSideways = false;
};

// The fields of a page's Glyphs element a glyph run reads.
glyphRunElement glyphRunElementOf(const Glyphs& g);

struct positionedGlyph {
  uint16_t gid = 0;
  int64_t cluster = 0;
  int64_t clusterStart = -1;
  int64_t clusterEnd = -1;
  bool explicitIndex = false;
  bool explicitAdvance = false;
  Point nominal;
  Point origin;
  Point verticalOrigin;
  double advance = 0;
  Matrix matrix;
};

struct glyphRun {
  std::vector<positionedGlyph> glyphs;
  bool rtl = false;
  bool sideways = false;
  bool bold = false;
  bool italic = false;
  double boldRadius = 0;
};

using glyphLookupFunc = std::function<platform::Result<uint16_t>(int32_t)>;
using glyphTopFunc = std::function<platform::Result<double>(uint16_t)>;
using glyphStepFunc = std::function<platform::Error()>;

struct glyphVisit {
  uint16_t index = 0;
  bool hasIndex = false, hasAdvanceWidth = false, hasUOffset = false, hasVOffset = false;
  int32_t codePoint = 0;
  int64_t clusterStart = -1, clusterEnd = -1, cluster = 0;
  double advanceWidth = 0, uOffset = 0, vOffset = 0;
};
using glyphVisitFunc = std::function<platform::Error(const glyphVisit&)>;

platform::Result<int64_t> glyphRunCount(const glyphRunElement* g, int64_t limit);
platform::Error walkGlyphRun(const glyphRunElement& g, const glyphVisitFunc& visit);
platform::Result<uint16_t> glyphRunIndex(const glyphVisit& entry, uint32_t numGlyphs, const glyphLookupFunc& lookup);
platform::Error resolveGlyphRunInto(glyphRun& run, const glyphRunElement& g, const fontMetrics* metrics,
                                    const glyphLookupFunc& lookup, const glyphTopFunc& top, int64_t expected,
                                    const glyphStepFunc& step);
platform::Result<glyphRun> resolveGlyphRunWithStep(const glyphRunElement& g, const fontMetrics* metrics,
                                                   const glyphLookupFunc& lookup, const glyphTopFunc& top,
                                                   int64_t limit, const glyphStepFunc& step);
// With the source's metrics, character map and glyph tops, a limit of
// 1,048,576 glyphs and the context's cancellation.
platform::Result<glyphRun> resolveGlyphRun(const fontSource& source, const platform::Context& ctx,
                                           const glyphRunElement& g);

}  // namespace tolvey
