// The records of a parsed page that every later stage reads: the common
// properties of the three drawing elements, the Path element, and the brush
// with its gradient stops. The scene parser (tolvey/scene) fills them and
// adds the Canvas and Glyphs elements; the brush parser (tolvey/brush) reads
// brush markup into `Brush`; geometry bounds, stroke outlining, the page walk
// and the rasteriser read them.
//
// Conventions of every record here:
// - Lengths and coordinates are in XPS units (1/96 inch) of the space of the
//   element that carries them; a `Matrix` maps an element's own space to
//   its parent's.
// - Optional values are absent (empty optional, null reference) when the
//   markup gave none. Texts are never "absent": empty means not given,
//   unless a default is stated.
// - Elements, brushes and geometries are held by shared reference and are
//   read-only once the parser returns the page: one object may be reachable
//   along several paths (a brush named by several attributes, a visual named
//   by several visual brushes), so the page's elements form a shared graph,
//   not a tree. It has no cycles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvey/color/syntax.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// ---- brushes ----

// Which brush element a brush was read from.
enum class BrushKind : uint8_t {
  kUnknown = 0,
  kSolidColor = 1,
  kLinearGradient = 2,
  kRadialGradient = 3,
  kImage = 4,
  kVisual = 5,
};
// Gradient colour interpolation: in gamma-encoded sRGB or in linear scRGB.
enum class ColorInterpolationMode : uint8_t { kSRgbLinearInterpolation = 0, kScRgbLinearInterpolation = 1 };
// How a gradient continues beyond its end points.
enum class SpreadMethod : uint8_t { kPad = 0, kReflect = 1, kRepeat = 2 };
// How image and visual brushes repeat their tile.
enum class TileMode : uint8_t { kNone = 0, kTile = 1, kFlipX = 2, kFlipY = 3, kFlipXY = 4 };

// The markup texts ("SolidColor", "Pad", "FlipXY", ...); any other value
// prints as the type name with the number, e.g. "TileMode(9)".
std::string String(BrushKind k);
std::string String(ColorInterpolationMode m);
std::string String(SpreadMethod m);
std::string String(TileMode m);
inline std::string String(const BrushKind* k) { return String(*k); }
inline std::string String(const ColorInterpolationMode* m) { return String(*m); }
inline std::string String(const SpreadMethod* m) { return String(*m); }
inline std::string String(const TileMode* m) { return String(*m); }

// One gradient stop as written: any finite offset, neither sorted nor
// clamped (stop resolution normalises them).
struct GradientStop {
  double Offset = 0;
  tolvey::Color Color;
};

struct Element;
using ElementRef = std::shared_ptr<const Element>;

// A parsed brush. Which fields mean something depends on `Kind`; the others
// stay zero. Copies are shallow (`Visual` and texts are shared).
struct Brush {
  BrushKind Kind = BrushKind::kUnknown;
  tolvey::ColorInterpolationMode ColorInterpolationMode = ColorInterpolationMode::kSRgbLinearInterpolation;
  tolvey::SpreadMethod SpreadMethod = SpreadMethod::kPad;
  tolvey::TileMode TileMode = TileMode::kNone;
  // The part whose markup defined the brush; relative references of the
  // brush (ImageSource, profiles) resolve against it.
  std::string Part;
  // The key through which a property named the brush as a static resource;
  // empty for brushes written in place.
  std::string ResourceKey;
  double Opacity = 1;  // 0..1
  // The brush transform (brush space to the space of the element painted);
  // absent means identity.
  std::optional<Matrix> Transform;
  std::string TransformResource;  // key of a Transform static resource
  // Solid colour brushes.
  tolvey::Color Color;
  // Gradient brushes: at least two, in document order.
  std::vector<GradientStop> Stops;
  Point StartPoint, EndPoint;     // linear gradients
  Point Center, GradientOrigin;   // radial gradients
  double RadiusX = 0, RadiusY = 0;  // radial gradients; finite, not negative
  // Image and visual brushes: the source area and its tile on the page.
  Rect Viewbox, Viewport;
  // Image brushes: the image part reference as written (whitespace
  // collapsed), and the profile reference of a ColorConvertedBitmap value.
  std::string ImageSource;
  std::string ImageProfileURI;
  // Visual brushes: the element painted (absent when the markup names none),
  // the key of a static-resource Visual, and the markup of an inline
  // VisualBrush.Visual (what the scene parser turns into `Visual`).
  ElementRef Visual;
  std::string VisualReference;
  xmlElementRef visualElement;
};
using BrushRef = std::shared_ptr<const Brush>;

// A new brush of the kind with every other field at its default (for code
// that builds brushes without markup).
inline std::shared_ptr<Brush> NewBrush(BrushKind kind) {
  auto b = std::make_shared<Brush>();
  b->Kind = kind;
  return b;
}

// ---- elements ----

enum class ElementKind : uint8_t { kCanvas = 1, kPath = 2, kGlyphs = 3 };

// What Canvas, Path and Glyphs share.
struct ElementProperties {
  // The part whose markup holds the element (the page, or the remote
  // resource dictionary that defines it); relative references resolve
  // against it.
  std::string Part;
  std::string Name;  // as written
  // Element space to parent space; absent means identity.
  std::optional<Matrix> RenderTransform;
  std::string RenderTransformResource;  // key of a static-resource RenderTransform
  GeometryRef Clip;
  double Opacity = 1;  // 0..1
  BrushRef OpacityMask;
  // xml:lang, trimmed; absent without the attribute, empty for an empty one.
  std::optional<std::string> Language;
  std::optional<std::string> NavigateURI;  // FixedPage.NavigateUri as written
  // The markup the element was parsed from (keeps that markup alive).
  xmlElementRef source;
};

// A drawing element: a Canvas, Path or Glyphs (tolvey/scene for the other
// two). Ask `kind` before casting a reference to the concrete type.
struct Element : ElementProperties {
  virtual ~Element() = default;
  ElementKind kind() const { return kind_; }

 protected:
  explicit Element(ElementKind k) : kind_(k) {}
  Element(const Element&) = default;
  Element& operator=(const Element&) = default;

 private:
  ElementKind kind_;
};

// Text values of the stroke settings (case-sensitive):
// LineCap "Flat", "Square", "Round", "Triangle"; LineJoin "Miter", "Bevel",
// "Round".
using LineCap = std::string;
using LineJoin = std::string;

// A filled and stroked geometry. The defaults are those of the markup.
struct Path final : Element {
  Path() : Element(ElementKind::kPath) {}
  Path(const Path&) = default;
  Path& operator=(const Path&) = default;

  GeometryRef Data;
  BrushRef Fill;
  BrushRef Stroke;
  double StrokeThickness = 1;  // not negative
  // Alternating dash and gap lengths in units of the thickness: empty, or an
  // even number of at least two values, none negative.
  std::vector<double> StrokeDashArray;
  double StrokeDashOffset = 0;
  LineCap StrokeDashCap = "Flat";
  LineCap StrokeStartLineCap = "Flat";
  LineCap StrokeEndLineCap = "Flat";
  LineJoin StrokeLineJoin = "Miter";
  double StrokeMiterLimit = 10;  // at least 1
  std::optional<bool> SnapsToDevicePixels;
  std::string AutomationName;
  std::string AutomationHelpText;
};

}  // namespace tolvey
