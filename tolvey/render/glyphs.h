// Glyph painting: the outlines of a glyph run, each under its glyph's own
// matrix and the element's matrix, filled (or emboldened) into the regions
// of one paint with the run's fill brush. What it needs of the font reader
// is the small interface sceneFontSource, which the font reader's font
// source implements.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/render/elements.h"
#include "tolvey/render/raster/raster.h"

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

// A bitmap strike chosen for a run: the strike, the size drawn at and the
// scale from the strike's bitmaps to that size.
struct sceneBitmapStrikeChoice {
  int strike = 0;
  uint8_t ppemX = 0, ppemY = 0;
  double scaleX = 1, scaleY = 1;
};

struct sceneBitmapAxis {
  int8_t bearingX = 0, bearingY = 0;
  uint8_t advance = 0;
};

struct sceneBitmapDecoded {
  std::shared_ptr<const rasterMask> mask;  // 8-bit alpha from (0, 0)
  uint8_t width = 0, height = 0;
  sceneBitmapAxis horizontal, vertical;
  bool hasHorizontal = false, hasVertical = false;
};

// Decodes the glyphs of one strike within a step and a pixel budget, each
// glyph once (later requests are answered from its cache for free).
class sceneBitmapDecoder {
 public:
  virtual ~sceneBitmapDecoder() = default;
  int64_t steps = 0;   // decode steps left
  int64_t pixels = 0;  // decoded pixels left
  // (found, glyph).
  virtual platform::Result<std::pair<bool, sceneBitmapDecoded>> decode(uint16_t gid) = 0;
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
  // Places the glyphs, calling step once per glyph (an error stops it);
  // `top`, when given, replaces the font's glyph tops (in font units).
  virtual platform::Result<sceneGlyphRun> resolveGlyphRun(
      const Glyphs& g, int64_t limit, const std::function<platform::Error()>& step,
      const std::function<platform::Result<double>(uint16_t)>& top = {}) = 0;
  // Byte length of a table ("EBLC", "EBSC"); 0 when absent.
  virtual int64_t tableLength(std::string_view tag) const { return 0; }
  // The strike nearest a size (found false when none fits).
  virtual platform::Result<std::pair<sceneBitmapStrikeChoice, bool>> selectBitmapStrikeNearest(
      bool sideways, const std::function<platform::Error(uint64_t)>& charge, double ppemX, double ppemY) {
    return std::pair<sceneBitmapStrikeChoice, bool>{{}, false};
  }
  virtual platform::Result<std::unique_ptr<sceneBitmapDecoder>> bitmapDecoder(const sceneBitmapStrikeChoice& choice,
                                                                              int64_t steps, int64_t pixels) {
    return platform::Error::New("bitmap strikes are not decoded by this font source");
  }
  // The glyph's outline in font units, shared with the source's cache.
  virtual platform::Result<std::shared_ptr<const Geometry>> glyphOutline(uint16_t gid) = 0;
};

using sceneFontLoader = std::function<platform::Result<std::shared_ptr<sceneFontSource>>(const Glyphs&)>;

class sceneRenderer;
// The strike of a bitmap-only font nearest the element's device size;
// found false for fonts with outlines.
platform::Result<std::pair<sceneBitmapStrikeChoice, bool>> glyphBitmapStrike(sceneRenderer& r, sceneFontSource& font,
                                                                             const Glyphs& g, const Matrix& m);
// The paint of a run of bitmap glyphs (none or one).
platform::Result<std::vector<struct scenePaint>> glyphBitmapPaint(sceneRenderer& r, sceneFontSource& font,
                                                                  const Glyphs& g, const sceneBitmapStrikeChoice& c,
                                                                  bool aliased, int64_t depth, int64_t count,
                                                                  const Matrix& m);
// The paints of a Glyphs element (none or one).
platform::Result<std::vector<struct scenePaint>> glyphPaint(sceneRenderer& r, const Glyphs& g, bool aliased,
                                                            int64_t depth, const Matrix& m);

}  // namespace tolvey
