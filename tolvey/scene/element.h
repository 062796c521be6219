// The page scene: the parsed content of one FixedPage as drawing elements
// (Canvas, Path, Glyphs) with every property parsed into a value and every
// static-resource reference replaced by the value it names, plus the page's
// resource dictionary. The scene parser (tolvey/scene/parser.h) builds it
// once per page load; the page walk, the rasteriser and the importer read
// it. `Element`, `ElementProperties`, `Path` and `Brush` live in
// tolvey/geometry/element.h, whose conventions hold here too.
//
// Sharing inside one parsed page:
// - A visual defined as a resource (a Canvas, Path or Glyphs inside a
//   dictionary) is parsed once: its dictionary entry and every visual brush
//   naming it hold the same element object.
// - A brush defined as a resource is parsed once: every property naming it
//   holds that one object, with `ResourceKey` set to the key; the dictionary
//   entry holds a copy with an empty `ResourceKey`.
// - A geometry defined as a resource is parsed once and shared by every Clip
//   or Data naming it (its `ResourceKey` stays empty); dictionary entries
//   hold deep copies.
// - Matrices are always private values; `RenderTransformResource` and
//   `TransformResource` name the key they came from.
// - A colour written in a Fill or Stroke attribute makes one brush per
//   attribute, or, when the parser is asked to share solid brushes, one per
//   distinct text in one part.
// - Brushes, geometries and matrices written as property elements are
//   private to their element.
// Every element object is read-only once the parser returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tolvey/geometry/element.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

struct ResourceDictionary;

// Text values of the named element settings (case-sensitive):
// EdgeMode "Aliased" (empty: not given); StyleSimulation "None",
// "BoldSimulation", "ItalicSimulation", "BoldItalicSimulation".
using EdgeMode = std::string;
using StyleSimulation = std::string;

// A group of elements. Its properties (transform, clip, opacity, mask)
// apply to its children as a whole.
struct Canvas final : Element {
  Canvas() : Element(ElementKind::kCanvas) {}
  Canvas(const Canvas&) = default;
  Canvas& operator=(const Canvas&) = default;

  std::shared_ptr<const ResourceDictionary> Resources;  // Canvas.Resources, absent when none
  std::vector<ElementRef> Elements;  // visual children in document order; never null entries
  tolvey::EdgeMode EdgeMode;         // RenderOptions.EdgeMode
  std::string AutomationName;
  std::string AutomationHelpText;
};

// A run of glyphs of one font.
struct Glyphs final : Element {
  Glyphs() : Element(ElementKind::kGlyphs) {}
  Glyphs(const Glyphs&) = default;
  Glyphs& operator=(const Glyphs&) = default;

  std::string FontURI;   // FontUri exactly as written
  std::string FontPart;  // the font part: FontUri without "#N", resolved against Part
  double FontRenderingEmSize = 0;  // not negative
  Point Origin;                    // OriginX, OriginY: origin of the first glyph
  BrushRef Fill;
  int64_t BidiLevel = 0;  // 0..61, even when sideways
  std::string Text;       // UnicodeString without its leading "{}" escape; UTF-8
  // The parsed Indices (empty when absent), consistent with the text; the
  // clusters point into storage the record keeps.
  GlyphIndices Indices;
  StyleSimulation StyleSimulations = "None";
  std::string CaretStops;      // trimmed, consistent with the text
  std::string DeviceFontName;  // without a leading "{}"
  uint32_t CollectionIndex = 0;  // face index within a font collection ("#N")
  bool HasCollectionIndex = false;
  bool IsSideways = false;
};

// The value of one dictionary entry: a brush (a private copy with an empty
// ResourceKey), a geometry (a private deep copy), a matrix (a private copy),
// an element (the shared object), or nothing for any other definition.
using ResourceValue = std::variant<std::monostate, BrushRef, GeometryRef, std::shared_ptr<const Matrix>, ElementRef>;

struct ResourceEntry {
  std::string Key;  // the definition's key
  ResourceValue Value;
};

// One ResourceDictionary (the child of FixedPage.Resources or
// Canvas.Resources).
struct ResourceDictionary {
  // For a dictionary naming a remote dictionary part: that part, resolved
  // against the part holding the dictionary. Empty for a local one.
  std::string Source;
  std::vector<ResourceEntry> Entries;  // local definitions in document order
};

// A new canvas of the part with its markup element, opacity 1, nothing else.
std::shared_ptr<Canvas> NewCanvas(std::string part, xmlElementRef source);

// Typed access to an element reference (null when the kind differs).
inline const Canvas* asCanvas(const Element* e) {
  return e && e->kind() == ElementKind::kCanvas ? static_cast<const Canvas*>(e) : nullptr;
}
inline const Path* asPath(const Element* e) {
  return e && e->kind() == ElementKind::kPath ? static_cast<const Path*>(e) : nullptr;
}
inline const Glyphs* asGlyphs(const Element* e) {
  return e && e->kind() == ElementKind::kGlyphs ? static_cast<const Glyphs*>(e) : nullptr;
}

}  // namespace tolvey
