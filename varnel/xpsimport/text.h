// Glyph runs to OFD text: one text object per run with its Unicode text,
// exact glyph positions, glyph mappings where the text alone would not give
// the glyphs, the embedded font, colour, simulations, box, clips and links.
// Runs that cannot be text are drawn as glyph outlines (one filled path per
// glyph) or handed to the raster fallback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/codec/xps/xps.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/visitor/walk.h"
#include "varnel/model/action.h"
#include "varnel/page/page_model.h"
#include "varnel/xpsimport/brush.h"
#include "varnel/xpsimport/fonts.h"

namespace varnel {

struct xpsImporter;

// What glyph and image conversion ask of the page's scene converter: the shared
// operations of path and clip conversion and of the raster fallback.
class xpsSceneSink {
 public:
  virtual ~xpsSceneSink() = default;
  // Rasterises an element into the page; *added (may be null) when that
  // added an object.
  virtual platform::Error rasterizeElement(const platform::Context& ctx, const tolvey::ElementRef& element,
                                           const tolvey::WalkState& state, bool* added) = 0;
  // The paint of a brush at an opacity over a box in page millimetres.
  virtual platform::Result<xpsPaint> buildBrush(const platform::Context& ctx, const tolvey::Brush* brush,
                                                double opacity, const xps::RectMM& box,
                                                const tolvey::WalkState& state) = 0;
  // The clips of a state for an object with `box`; *invisible when the clips
  // leave nothing of it.
  virtual platform::Result<Ref<Clips>> buildClips(const platform::Context& ctx, const tolvey::WalkState& state,
                                                  const xps::RectMM& box, bool* invisible) = 0;
  virtual std::vector<Action> resolveActions(const platform::Context& ctx, const tolvey::WalkState& state) = 0;
  // One filled geometry under `m` (element space to page millimetres).
  // *added when an object was added, *rasterized when `element` was
  // rasterised instead.
  virtual platform::Error emitFilledGeometry(const platform::Context& ctx, const tolvey::Geometry& geometry,
                                             const tolvey::BrushRef& fill, const std::vector<Action>& actions,
                                             const tolvey::Matrix& m, double opacity, const tolvey::WalkState& state,
                                             const tolvey::ElementRef& element, bool* added, bool* rasterized) = 0;
  virtual void addObject(GraphicObject obj) = 0;
};

// Buffers one converter reuses from run to run.
struct xpsTextScratch {
  std::vector<tolvey::Point> locs;
  std::vector<double> dxVals, dyVals;
  std::u16string units;
  std::u32string runes;
  std::string textBuilder;
  std::string gidBuilder;
};

// The box of a run in page millimetres.
xps::RectMM xpsGlyphsBoundsMM(const xpsImportedFont* font, bool bold, double sizeMM, const tolvey::Matrix& text,
                              const tolvey::WalkGlyphsEvent& ev);

struct xpsTextPayload {
  std::string text;
  std::vector<CGTransform> glyphs;
  std::string deltaX, deltaY;
  double x = 0, y = 0;
};
// The text, glyph mappings and positions of a run relative to the box
// origin, in text-object space.
xpsTextPayload buildOFDTextPayload(const xpsImportedFont* font, bool transformed, xpsTextScratch& scratch,
                                   double boxX, double boxY, const tolvey::Matrix& inverse,
                                   const tolvey::WalkGlyphsEvent& ev);

// Whether the event's outlines can stand for the run: one per glyph, every
// glyph outlined or white space only, at least one outlined.
bool glyphOutlinesComplete(const tolvey::WalkGlyphsEvent& ev);

// The glyph runs of one page.
class xpsGlyphConverter {
 public:
  xpsGlyphConverter(xpsImporter& importer, xpsSceneSink& sink, int64_t pageIndex)
      : importer_(importer), sink_(sink), pageIndex_(pageIndex) {}

  platform::Error onGlyphs(const platform::Context& ctx, const tolvey::WalkGlyphsEvent& ev);
  platform::Error emitTextWithExactPositions(const platform::Context& ctx, const xpsImportedFont& font,
                                             const tolvey::WalkGlyphsEvent& ev);
  // Completes the outlines through the scene source when they are not.
  platform::Result<bool> resolveGlyphOutlines(const platform::Context& ctx, tolvey::WalkGlyphsEvent& ev);
  platform::Error emitGlyphOutlines(const platform::Context& ctx, const tolvey::WalkGlyphsEvent& ev);

 private:
  // Resolves and emits outlines; false when they are not complete.
  platform::Result<bool> tryOutlines(const platform::Context& ctx, const tolvey::WalkGlyphsEvent& ev);

  xpsImporter& importer_;
  xpsSceneSink& sink_;
  int64_t pageIndex_;
  std::unique_ptr<xpsTextScratch> scratch_;
};

}  // namespace varnel
