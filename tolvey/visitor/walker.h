// The walker behind Walk: one per call, never shared between threads. It
// carries the walk's configuration, budgets, per-walk caches (fonts, font
// bytes, image extents), the cycle guards and the warning buffer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/document/reader.h"
#include "tolvey/font/run.h"
#include "tolvey/font/source/source.h"
#include "tolvey/visitor/walk.h"

namespace tolvey {

struct walkConfig {
  int64_t maxBrushDepth = 8;
  bool expandVisualBrush = false;
  bool expandTiledVisualBrush = false;
  bool resolveGlyphOutlines = false;
  bool includeInvisible = false;
  double fallbackDPI = 96;
  Matrix rootTransform = Matrix::Identity();
  std::optional<PrintWatermarkOptions> watermark;
  std::optional<PrintSignatureOptions> signatures;
  Limits limits;
};

// Validates the options in the order the fields are declared and merges the
// limits over the reader's.
platform::Result<walkConfig> makeWalkConfig(const Limits& readerLimits, const WalkOptions* options);

inline constexpr int64_t kWalkMaxElements = 1048576;
inline constexpr int64_t kWalkMaxGlyphs = 1048576;
inline constexpr int64_t kWalkMaxFontBytes = 67108864;
inline constexpr int64_t kWalkBoldEdges = 1048576;
inline constexpr uint64_t kWalkBoldWork = 1073741824;
inline constexpr int64_t kWalkBoldExact = 65536;
inline constexpr int64_t kWalkMaxFonts = 256;
// The walk recurses once per level of nesting (Canvases and expanded visual
// brushes); whatever the limits allow, it goes no deeper than the
// rasteriser does, so a generous MaxXMLDepth cannot exhaust a worker's stack.
inline constexpr int64_t kWalkMaxDepth = 1024;

// The cancellation error behind a failure: the context's own, else the
// failure when it is (or wraps) cancellation or a deadline, else none.
platform::Error walkContextError(const platform::Context& ctx, const platform::Error& err);

// A rectangle as a clip figure: one closed, filled NonZero figure from the
// top left corner clockwise on the page.
GeometryRef walkRectGeometry(const Rect& r);

class sceneWalker {
 public:
  sceneWalker(const Reader* reader, const Reader* view, const platform::Context& ctx, const SceneVisitor& visitor,
              const walkConfig& config, bool ownedPage);

  platform::Error walkPage(const Page& page, int64_t index, int64_t documentIndex, int64_t pageIndex);
  platform::Error walkElements(const std::vector<ElementRef>& elements, int64_t depth, int64_t brushDepth,
                               const WalkState& state);
  platform::Error walkElement(const ElementRef& element, int64_t depth, int64_t brushDepth, const WalkState& parent);

  void setWarnings(WarningFunc collect, std::function<void()> flush) {
    warnCollect_ = std::move(collect);
    warnFlush_ = std::move(flush);
  }
  // For tests and the benchmark: how much of the budgets is left.
  int64_t remainingElements() const { return remainingElements_; }

 private:
  friend struct walkPathOps;
  platform::Result<WalkState> applyElementState(const Element& e, const WalkState& parent) const;
  bool elementHasInvisibleMetadata(const Element& e, const std::string& navigate, int64_t depth) const;
  bool metadataSearch(const Element& e, int64_t depth, std::set<const Element*>& seen) const;
  platform::Error walkCanvas(const std::shared_ptr<const Canvas>& c, int64_t depth, int64_t brushDepth,
                             const WalkState& state);
  void reportDiagnostic(const std::string& part, const std::string& element, const std::string& attribute,
                        const std::string& message);
  void flush() const {
    if (warnFlush_) warnFlush_();
  }

  // Paths, images and visual brushes.
  platform::Error walkPath(const std::shared_ptr<const Path>& p, int64_t depth, int64_t brushDepth,
                           const WalkState& state);
  FallbackReason pathFallbackReasons(const Path& p, const Brush* fill, const Brush* stroke,
                                     const WalkState& state) const;
  platform::Result<FallbackReason> pathFallbackReasonsWithImage(const Path& p, const Brush* fill, const Brush* stroke,
                                                                const WalkState& state);
  platform::Result<FallbackReason> imageBrushViewboxFallback(const Brush* brush, const WalkState& state);
  platform::Error emitPathEvent(const std::shared_ptr<const Path>& p, const BrushRef& fill, const BrushRef& stroke,
                                bool raster, FallbackReason reasons, const WalkState& state);
  platform::Error emitImageBrush(const std::shared_ptr<const Path>& p, bool combined, FallbackReason reasons,
                                 const WalkState& state);
  struct expansion {
    bool expanded = false;
    FallbackReason reasons = FallbackReason::kNone;
  };
  platform::Result<expansion> expandVisualBrush(const std::shared_ptr<const Path>& p, const BrushRef& brush,
                                                int64_t depth, int64_t brushDepth, bool tiled, const WalkState& state);
  platform::Result<walkImageExtent> imagePhysicalExtent(const std::string& part);
  std::string brushBase(const Brush& b, const WalkState& state) const;
  bool pathMetadata(const Path& p, const WalkState& state) const;

  // Glyphs.
  platform::Error walkGlyphs(const std::shared_ptr<const Glyphs>& g, const WalkState& state);
  platform::Error populateGlyphPositions(const Glyphs& g, const std::string& fontPart, uint32_t index,
                                         WalkGlyphsEvent& event, const WalkState& state);
  platform::Result<fontSourceRef> loadFont(const std::string& part, uint32_t index);
  platform::Result<glyphTopFunc> bitmapGlyphYMax(const fontSourceRef& font, const Glyphs& g, const Matrix& m);
  platform::Error chargeBitmapWork(uint64_t units);

  const Reader* reader_;  // the walked reader (its read lock)
  const Reader* view_;    // the reader copy carrying the walk's limits
  const platform::Context& ctx_;
  const SceneVisitor& visitor_;
  const walkConfig& config_;
  bool ownedPage_;

  bool forceRasterFallback_ = false;
  FallbackReason inheritedReasons_ = FallbackReason::kNone;
  int64_t remainingElements_;
  int64_t remainingGlyphs_ = kWalkMaxGlyphs;
  int64_t remainingFontBytes_;
  int64_t remainingBoldEdges_ = kWalkBoldEdges;
  uint64_t remainingBoldWork_ = kWalkBoldWork;
  int64_t remainingBoldExact_ = kWalkBoldExact;
  int64_t maxDepth_;
  std::set<const Element*> activeElements_;
  std::set<const Brush*> activeBrushes_;
  std::set<std::string> fontData_;
  std::map<std::pair<std::string, uint32_t>, fontSourceRef> fontFaces_;
  std::map<std::string, walkImageExtent> imageExtents_;
  glyphRun glyphRun_;
  WarningFunc warnCollect_;
  std::function<void()> warnFlush_;
};

}  // namespace tolvey
