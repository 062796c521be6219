// Glyph painting: the outlines of a glyph run, each under its glyph's own
// matrix and the element's matrix, filled (or emboldened) into the regions
// of one paint with the run's fill brush. What it needs of the font reader
// is the small interface sceneFontSource, which the font reader's font
// source implements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/render/elements.h"

namespace tolvey {

struct scenePositionedGlyph {
  uint16_t gid = 0;
  Point origin;
  Matrix matrix;  // font units to element space
};

struct sceneGlyphRun {
  std::vector<scenePositionedGlyph> glyphs;
  bool rtl = false, sideways = false, bold = false, italic = false;
  double boldRadius = 0;  // font units
};

class sceneFontSource {
 public:
  virtual ~sceneFontSource() = default;
  virtual uint16_t unitsPerEm() const = 0;
  // The font has bitmap tables and no outline tables.
  virtual bool bitmapOnly() const = 0;
  // Validates the element's glyph data and counts its glyphs, failing
  // above the limit.
  virtual platform::Result<int64_t> glyphRunCount(const Glyphs& g, int64_t limit) const = 0;
  // Places the glyphs, calling step once per glyph (an error stops it).
  virtual platform::Result<sceneGlyphRun> resolveGlyphRun(const Glyphs& g, int64_t limit,
                                                          const std::function<platform::Error()>& step) = 0;
  // The glyph's outline in font units.
  virtual platform::Result<GeometryRef> glyphOutline(uint16_t gid) = 0;
};

using sceneFontLoader = std::function<platform::Result<std::shared_ptr<sceneFontSource>>(const Glyphs&)>;

class sceneRenderer;
// The paints of a Glyphs element (none or one).
platform::Result<std::vector<struct scenePaint>> glyphPaint(sceneRenderer& r, const Glyphs& g, bool aliased,
                                                            int64_t depth, const Matrix& m);

}  // namespace tolvey
