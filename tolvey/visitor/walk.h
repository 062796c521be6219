// The page walk: one FixedPage read as a stream of drawing events. `Walk`
// loads the page's scene and hands every Canvas, Path and Glyphs element,
// in document order, to a record of callbacks (`SceneVisitor`), each with
// its fully inherited state (`WalkState`: matrix, clips, opacity, opacity
// mask, edge mode, language, hyperlink, name), its own drawing properties,
// and the reasons why it can only be reproduced by rasterising it
// (`FallbackReason`). Visual brushes can be expanded into groups of their
// content; glyph runs arrive positioned in walk space.
//
// Conventions:
// - Coordinates are XPS units (1/96 inch) with y growing down. A `Matrix`
//   in a state maps the element's own coordinates into walk space: the
//   root transform after the RenderTransforms of all ancestors after the
//   element's own.
// - Events are handed to the callbacks by const reference; they live only
//   for the call. Brushes, geometries and elements inside them are the
//   page model's shared, read-only objects: a consumer that keeps one keeps
//   a reference, never a mutable copy.
// - Walks of one reader may run on many threads at once. Callbacks run on
//   the walking thread, one at a time, without the reader's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/base/rect.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/resolve.h"
#include "tolvey/geometry/element.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/scene/element.h"

namespace tolvey {

class Reader;

// Why an event can only be reproduced by rasterising it (a flag set).
enum class FallbackReason : uint32_t {
  kNone = 0,
  kOpacityMask = 1,
  kVisualBrush = 2,
  kVisualBrushTile = 4,
  kImageTile = 8,
  kImageViewbox = 16,
  kBitmapFont = 32,
  kMissingWatermarkFont = 64,
  kPrintGrayscale = 128,
  kPrintNegative = 256,
  kTranslucentFillStroke = 512,
  kGlyphOutline = 1024,
};
inline constexpr FallbackReason operator|(FallbackReason a, FallbackReason b) {
  return FallbackReason(uint32_t(a) | uint32_t(b));
}
inline FallbackReason& operator|=(FallbackReason& a, FallbackReason b) { return a = a | b; }
inline constexpr bool Has(FallbackReason set, FallbackReason bit) { return (uint32_t(set) & uint32_t(bit)) != 0; }
// "none", or the names of the set bits ("opacity-mask", "visual-brush",
// "visual-brush-tile", "image-tile", "image-viewbox", "bitmap-font",
// "missing-watermark-font", "print-grayscale", "print-negative",
// "translucent-fill-stroke", "glyph-outline") joined by "|", unknown bits
// last as one "0x%x".
std::string String(FallbackReason r);

// The print colour setting of colour-managed print rendering; a page walk
// leaves it zero.
struct PrintColor {
  PrintColorMode Mode = PrintColorMode::kOriginal;
  int64_t DeviceBitsPerPixel = 0;
  int64_t DriverBitsPerPixel = 0;
};
// What the walk contract carries of a print colour plan.
struct PrintColorPlan {
  RenderingIntent Intent = RenderingIntent::kDefault;
};
using PrintSignaturePolicy = uint8_t;
// Options of print rendering that a walk only carries along.
struct PrintWatermarkOptions {
  std::string FontURI;
  std::vector<uint8_t> FontData;
  uint32_t CollectionIndex = 0;
  Point ImageableOrigin;
  std::string Layout;
};
struct PrintSignatureOptions {
  PrintSignaturePolicy Policy = 0;
  bool ReportPage = false;
  int64_t MaxSignatures = 0, MaxBytes = 0, MaxWork = 0, MaxEvidence = 0;
};

// Options of one walk; a null record means all defaults.
struct WalkOptions {
  int64_t MaxBrushDepth = 0;           // 0: 8; negative: error
  bool ExpandVisualBrush = false;      // untiled visual fills become groups of kind 1
  bool ExpandTiledVisualBrush = false; // tiled visual fills become groups of kind 2
  bool ResolveGlyphOutlines = false;   // glyphs events carry Outlines
  bool IncludeInvisible = false;       // invisible elements with metadata are reported
  double RenderFallbackDPI = 0;        // 0: 96; negative or not finite: error
  std::optional<tolvey::Matrix> Transform;  // page space to walk space; identity when absent
  std::optional<PrintWatermarkOptions> Watermark;
  std::optional<PrintSignatureOptions> Signatures;
  tolvey::Limits Limits;  // non-zero fields override the reader's
};

// One clip in force: the geometry (its own Transform first) under Matrix.
struct WalkClip {
  GeometryRef Geometry;
  tolvey::Matrix Matrix;
  bool Aliased = false;
};

// The inherited state of one element.
struct WalkState {
  std::string PagePart;
  double PageWidth = 0, PageHeight = 0;
  Rect PageContentBox, PageBleedBox;
  int64_t Index = 0;          // page index in the package
  int64_t DocumentIndex = 0;  // -1 when not found
  int64_t PageIndex = 0;      // within the document; -1 when not found
  int64_t PlacementIndex = -1;
  tolvey::Matrix Matrix;          // element space to walk space
  std::vector<WalkClip> Clip;     // outermost first; the effective clip is their intersection
  double Opacity = 1;             // product down the tree, 0..1
  BrushRef OpacityMask;           // the element's own mask only
  std::string EdgeMode;           // "Aliased" or empty
  std::string Language;
  std::string NavigateURI;
  std::string Name;               // the element's own Name
  tolvey::PrintColor PrintColor;
  std::optional<tolvey::PrintColorPlan> PrintColorPlan;
  bool Negative = false;
  bool IsWatermark = false;
  PrintSignaturePolicy SignaturePolicy = 0;
};

enum class WalkGroupKind : uint8_t {
  kCanvas = 0,            // a Canvas
  kVisualBrush = 1,       // an untiled VisualBrush, expanded
  kVisualBrushTile = 2,   // one tile of a tiled VisualBrush, expanded
};
std::string String(WalkGroupKind k);

struct WalkGroupEvent {
  WalkState State;
  WalkGroupKind Kind = WalkGroupKind::kCanvas;
  BrushRef Brush;          // kinds 1 and 2
  GeometryRef HostData;    // kinds 1 and 2: the Data of the Path the brush fills
  tolvey::Matrix HostMatrix;  // kinds 1 and 2: the host Path's matrix
  double LocalOpacity = 1;
  std::string EdgeMode;
  std::string AutomationName, AutomationHelpText;
  bool NeedsRasterFallback = false;
  FallbackReason FallbackReasons = FallbackReason::kNone;
  double FallbackDPI = 96;

  // The Canvas (kind 0), else null.
  ElementRef Element() const { return element; }
  std::shared_ptr<const Canvas> element;
};

struct WalkPathEvent {
  WalkState State;
  double LocalOpacity = 1;
  GeometryRef Data;  // never null
  BrushRef Fill, Stroke;
  double StrokeThickness = 1;
  std::vector<double> StrokeDashArray;
  double StrokeDashOffset = 0;
  LineCap StrokeDashCap, StrokeStartLineCap, StrokeEndLineCap;
  LineJoin StrokeLineJoin;
  double StrokeMiterLimit = 10;
  std::optional<bool> SnapsToDevicePixels;
  std::string AutomationName, AutomationHelpText;
  bool NeedsRasterFallback = false;
  FallbackReason FallbackReasons = FallbackReason::kNone;
  double FallbackDPI = 96;

  // The Path, or a copy carrying the event's Fill and Stroke.
  ElementRef Element() const { return element; }
  // The box of Data under the state's matrix (widened by half the stroke
  // thickness when stroked); zero when it cannot be computed.
  Rect Bounds() const;
  std::shared_ptr<const Path> element;
};

struct WalkImageEvent {
  WalkState State;
  double LocalOpacity = 1;
  std::string ImagePart;
  std::string ImageProfilePart;
  Point ImageExtent;  // XPS units (pixels × 96 / DPI); (0, 0) when unknown
  BrushRef Brush;
  tolvey::Matrix ImageTransform;  // image (Viewbox) space to walk space
  Rect Bounds;                    // of ClipPath under its own Transform
  GeometryRef ClipPath;
  tolvey::TileMode TileMode = TileMode::kNone;
  bool NeedsRasterFallback = false;
  FallbackReason FallbackReasons = FallbackReason::kNone;
  double FallbackDPI = 96;

  // A copy of the Path prepared for rasterising.
  ElementRef Element() const { return element; }
  std::shared_ptr<const Path> element;
};

struct WalkGlyphsEvent {
  WalkState State;
  double LocalOpacity = 1;
  std::string FontURI;   // resolved part ("#n" when indexed), or the raw FontUri
  std::string FontPart;  // empty when unresolved
  uint32_t CollectionIndex = 0;
  bool HasCollectionIndex = false;
  double FontSize = 0;
  Point Origin;
  std::string Text;
  // The element's parsed Indices (storage kept alive by the element).
  std::span<const GlyphCluster> Indices;
  int64_t BidiLevel = 0;
  bool IsSideways = false;
  std::string StyleSimulations;
  std::string CaretStops;
  std::string DeviceFontName;
  BrushRef Fill;
  std::vector<GlyphPosition> Glyphs;  // empty when the run could not be positioned
  // With ResolveGlyphOutlines: one entry per glyph, null where it failed.
  std::vector<GeometryRef> Outlines;
  bool NeedsRasterFallback = false;
  FallbackReason FallbackReasons = FallbackReason::kNone;
  double FallbackDPI = 96;

  ElementRef Element() const { return element; }
  struct Metrics {
    double Ascender = 0, Descender = 0, UnitsPerEm = 0;
  };
  // The font's metrics recorded while positioning (zero without positions).
  Metrics FontMetrics() const { return metrics; }
  // The box of the glyph origins and advances, widened by the font's
  // ascender and descender; zero without positions.
  Rect Bounds() const;
  std::shared_ptr<const tolvey::Glyphs> element;
  Metrics metrics;
};

// Print placements: never produced by a page walk.
struct WalkPlacementEvent {
  int64_t PlacementIndex = -1;
  WalkState State;
  bool NeedsRasterFallback = false;
  FallbackReason FallbackReasons = FallbackReason::kNone;
};

// The callbacks of a walk; an empty one means that kind of event is not
// reported. Without Glyphs no font is loaded; without Image a Path filled
// with an ImageBrush arrives through Path.
struct SceneVisitor {
  std::function<platform::Error(const WalkPlacementEvent&)> EnterPlacement;
  std::function<platform::Error(const WalkPlacementEvent&)> LeavePlacement;
  std::function<platform::Error(const platform::Context&, const WalkGroupEvent&)> EnterGroup;
  std::function<platform::Error(const platform::Context&, const WalkGroupEvent&)> LeaveGroup;
  std::function<platform::Error(const platform::Context&, const WalkPathEvent&)> Path;
  std::function<platform::Error(const platform::Context&, const WalkGlyphsEvent&)> Glyphs;
  std::function<platform::Error(const platform::Context&, const WalkImageEvent&)> Image;
  std::function<void(const Diagnostic&)> Diagnostic;
};

// "tolvey: skip group": returned (also wrapped) from EnterGroup, the group's
// content is skipped and its LeaveGroup not called. From any other callback
// it is an ordinary error that ends the walk.
const platform::Error& ErrSkipGroup();

// Walks page `index` (counting all pages of all documents from 0). A null
// context never cancels; a null visitor reports nothing; null options are
// the defaults. A callback's error ends the walk and is returned unchanged.
platform::Error Walk(const Reader& reader, const platform::Context* ctx, int64_t index, const SceneVisitor* visitor,
                     const WalkOptions* options);

// The outline of every positioned glyph of a glyphs event, each placed by
// its position's Transform (emboldened for bold simulations).
platform::Result<std::vector<GeometryRef>> ResolveGlyphsOutlines(const Reader& reader, const platform::Context* ctx,
                                                                 const WalkGlyphsEvent& event);

}  // namespace tolvey
