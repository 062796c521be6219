// The scene parser: one FixedPage's markup (after markup compatibility
// processing and after its resource graph has been built) into the page
// scene of tolvey/scene/element.h. Every resource definition of the page is
// parsed once, before any element, and then shared by every property that
// names it; the first broken rule ends the page.
//
// A parser serves one page (or one check of created fonts) on one thread
// and is dropped afterwards; it reads the markup and the graph, which
// nobody changes while it runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/element.h"
#include "tolvey/markup/tree.h"
#include "tolvey/resources/graph.h"
#include "tolvey/scene/element.h"

namespace tolvey {

struct sceneOptions {
  // One brush for every colour attribute with the same text in one part
  // (the page walk asks for it; plain page reading does not).
  bool shareSolidBrushes = false;
  // Remember parsed visuals only while definitions are parsed (page
  // loading); off, every visual is remembered (package assembly).
  bool definitionVisualsOnly = true;
};

// A property given as an attribute (remembered until the children are
// read) or as a property element.
struct propertySlot {
  std::string_view text;
  bool present = false;
  const xmlElement* element = nullptr;

  void set(std::string_view v) {
    text = v;
    present = true;
  }
};

// The properties every visual element may write either way.
struct visualSlots {
  propertySlot transform, clip, mask;
};

// A FontUri resolved against the part that holds it.
struct sceneParsedFontURI {
  std::string fontPart;
  uint32_t collectionIndex = 0;
  bool hasCollectionIndex = false;
};

class sceneParser {
 public:
  // `root` is the page tree the graph was built over; the parsed elements
  // keep it (and, through the graph, the remote dictionary trees) alive.
  sceneParser(Format format, std::shared_ptr<const resourceGraph> graph, xmlElementRef root, sceneOptions options);

  // The root's elements in document order; the page dictionary is left in
  // `pageResources`. `parse` runs without cancellation.
  platform::Result<std::vector<ElementRef>> parseContext(const platform::Context& ctx, const xmlElement* root);
  platform::Result<std::vector<ElementRef>> parse(const xmlElement* root);
  std::shared_ptr<const ResourceDictionary> pageResources;

  // Parses every definition of the graph once, nested ones first.
  platform::Error parseDefinitions(const platform::Context& ctx);
  // A FixedPage.Resources or Canvas.Resources property element's dictionary.
  platform::Result<std::shared_ptr<const ResourceDictionary>> parseDictionary(const platform::Context& ctx,
                                                                             const xmlElement* property);
  // A Canvas, Path or Glyphs (a definition visual is parsed once).
  platform::Result<ElementRef> elementValue(const xmlElement* e);

  // Property values from a property element (`property`, or null) or from an
  // attribute (`text` when `present`).
  platform::Result<BrushRef> brushPropertyValue(const xmlElement* owner, const xmlElement* property,
                                                std::string_view name, std::string_view text, bool present);
  platform::Result<GeometryRef> geometryPropertyValue(const xmlElement* owner, const xmlElement* property,
                                                      std::string_view name, std::string_view text, bool present);
  struct matrixValue {
    std::optional<Matrix> matrix;
    std::string key;  // the resource key of a static-resource expression
  };
  platform::Result<matrixValue> matrixPropertyKeyValue(const xmlElement* owner, const xmlElement* property,
                                                       std::string_view name, std::string_view text, bool present);
  // The single child of a property element.
  platform::Result<const xmlElement*> propertyChild(const xmlElement* owner, const xmlElement* property,
                                                    std::string_view name);
  // Finds the owner's property element itself and returns its child (or null).
  platform::Result<const xmlElement*> property(const xmlElement* owner, std::string_view name);
  // The definition the graph bound to the owner's property, checked to carry
  // the key and to be an element of that name.
  platform::Result<const resourceDefinition*> binding(const xmlElement* owner, std::string_view name,
                                                      std::string_view key, std::string_view elementName);

  platform::Result<std::shared_ptr<Brush>> brush(const xmlElement* e, bool definition);
  platform::Result<GeometryRef> geometry(const xmlElement* e, bool definition);
  platform::Result<Matrix> matrix(const xmlElement* e, bool definition);
  platform::Result<sceneParsedFontURI> resolveFontURICached(const std::string& source, std::string_view text);

  // The error labelled with the element's part and local name (once per part).
  platform::Error elementError(const xmlElement* e, platform::Error err) const;

  // The element parsers.
  platform::Result<ElementRef> parseCanvasElement(const xmlElement* e);
  platform::Result<ElementRef> parsePathElement(const xmlElement* e);
  platform::Result<ElementRef> parseGlyphElement(const xmlElement* e);
  // A lenient Glyphs for checks of created fonts: attributes read without
  // their value rules, the given properties kept as they are.
  platform::Result<std::shared_ptr<Glyphs>> glyphValue(const xmlElement* e, const ElementProperties& properties);

  const std::string& partOf(const xmlElement* e) const { return graph_->partOf(e); }

 private:
  struct keep;
  // Values taken one by one from shared blocks, so that a page of many
  // colour attributes makes few allocations. Only values that refer to no
  // element may share a block: an element of a block that reached another
  // element of the same block (a visual brush naming a canvas) would keep
  // the block alive forever.
  template <class T>
  struct blocks {
    std::shared_ptr<T[]> block;
    size_t used = 0, size = 0;
    std::shared_ptr<T> take(size_t n) {
      if (used == size) {
        block = std::make_shared<T[]>(n);
        size = n;
        used = 0;
      }
      return std::shared_ptr<T>(block, &block[used++]);
    }
  };

  xmlElementRef handle(const xmlElement* e) const { return xmlElementRef(keep_, e); }
  // Blocks as large as the page needs, at most 32 values: the elements the
  // graph entered bound how many values the page can take.
  size_t blockSize() const { return std::clamp<size_t>(graph_->Nodes.size(), 1, 32); }
  platform::Error cancelled() const { return ctx_->Err(); }
  platform::Result<BrushRef> solidBrush(const xmlElement* owner, std::string_view text);
  platform::Error commonAttribute(const xmlElement* e, const xmlAttr& a, ElementProperties& props,
                                  std::string_view elementName, bool* handled);
  // Sets the transform, clip and opacity mask from their slots.
  platform::Error applyVisualSlots(const xmlElement* e, const visualSlots& slots, ElementProperties& props);

  Format format_;
  std::string ns_;
  std::string keyNS_;
  std::shared_ptr<const resourceGraph> graph_;
  std::shared_ptr<const void> keep_;
  sceneOptions options_;
  platform::Context background_;
  const platform::Context* ctx_ = &background_;
  bool defining_ = false;

  std::unordered_map<const xmlElement*, ElementRef> visuals_;
  std::unordered_map<const xmlElement*, std::shared_ptr<Brush>> brushes_;
  std::unordered_map<const xmlElement*, GeometryRef> geometries_;
  std::unordered_map<const xmlElement*, Matrix> matrices_;
  std::unordered_map<std::string, std::shared_ptr<Brush>> keyedBrushes_;  // definition element and key
  std::unordered_map<const std::string*, std::unordered_map<std::string_view, BrushRef>> solidBrushes_;
  std::unordered_map<std::string, sceneParsedFontURI> fontURIs_;  // source part and FontUri text
  blocks<Brush> solids_;  // solid colour brushes only
};

// Parses a page whose graph has been built: its elements and dictionary.
struct PageScene {
  std::vector<ElementRef> Elements;
  std::shared_ptr<const ResourceDictionary> Resources;
};
platform::Result<PageScene> parsePageScene(const platform::Context& ctx, Format format,
                                           std::shared_ptr<const resourceGraph> graph, const xmlElementRef& root,
                                           sceneOptions options);

// Copies: a brush with its own transform, colour components and stops; a
// geometry with its own transform and figure lists. Texts and visuals stay
// shared. Absent stays absent.
std::shared_ptr<Brush> cloneSceneBrush(const BrushRef& b);
GeometryRef cloneSceneGeometry(const GeometryRef& g);

// Labels an error with a part and element unless it already names that
// part (letter case aside) somewhere in its chain.
platform::Error wrapPartError(std::string_view part, std::string_view element, platform::Error err);

// "true" or "false" around whitespace ("%w: invalid boolean %s %q").
platform::Result<bool> parseVisualBool(std::string_view name, std::string_view value);
// An even number (two or more) of non-negative lengths separated by
// whitespace.
platform::Result<std::vector<double>> parseStrokeDashArray(std::string_view value);

}  // namespace tolvey
