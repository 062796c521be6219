// The element parsers of the scene parser: Canvas, Path and Glyphs read
// strictly into their records, and the lenient Glyphs of font checks.
#include <algorithm>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/markup/values.h"
#include "tolvey/resources/static.h"
#include "tolvey/scene/attributes.h"
#include "tolvey/scene/parser.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && resourceIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && resourceIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

Error invalid(std::string_view format, std::initializer_list<platform::FmtArg> args = {}) {
  return Errorf("%w: %s", ErrInvalidDocument(), platform::SprintfList(format, args));
}

// A number within [lo, hi] (either bound may be open-ended).
bool numberIn(std::string_view text, double lo, double hi, double* out) {
  auto v = xmlNumber(text);
  if (!v.ok() || *v < lo || *v > hi) return false;
  *out = *v;
  return true;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

bool lineCap(std::string_view v) { return v == "Flat" || v == "Square" || v == "Round" || v == "Triangle"; }

// "<owner>.<property>": the property, or empty for any other name.
std::string_view propertyOf(std::string_view child, std::string_view owner) {
  if (child.size() <= owner.size() + 1 || child.substr(0, owner.size()) != owner || child[owner.size()] != '.')
    return {};
  return child.substr(owner.size() + 1);
}

Error bothSpecify(std::string_view property) { return invalid("attribute and element both specify %s", {property}); }

// Sorts the children of an element into its property slots, in the fixed
// order of `order`; visual children (Canvas only) are collected.
Error sortChildren(const xmlElement* e, std::string_view ns, std::span<const std::string_view> order,
                   std::span<propertySlot* const> slots, std::vector<const xmlElement*>* visuals) {
  const std::string_view owner = e->Name.Local;
  int last = -1;
  const int visualPos = static_cast<int>(order.size());
  for (const xmlElement* child : e->Children) {
    if (child->Name.Space != ns) return invalid("visual child namespace %s", {child->Name.Space});
    const std::string_view name = child->Name.Local;
    if (visuals != nullptr && (name == "Canvas" || name == "Path" || name == "Glyphs")) {
      last = visualPos;
      visuals->push_back(child);
      continue;
    }
    const std::string_view property = propertyOf(name, owner);
    int pos = -1;
    for (size_t i = 0; i < order.size(); ++i)
      if (!property.empty() && order[i] == property) pos = static_cast<int>(i);
    if (pos <= last) return invalid("unexpected or out-of-order child %s", {name});
    last = pos;
    propertySlot* slot = slots[static_cast<size_t>(pos)];
    if (slot->present) return bothSpecify(property);
    slot->element = child;
  }
  return {};
}

// The attributes Canvas, Path and Glyphs read alike: the name, the opacity,
// the link and the three properties that may also be written as property
// elements. False when `n` is none of them.
Result<bool> visualAttribute(std::string_view n, std::string_view v, ElementProperties& props,
                             visualSlots& slots) {
  if (n == "Name") {
    props.Name = std::string(v);
  } else if (n == "Opacity") {
    if (!numberIn(v, 0, 1, &props.Opacity)) return invalid("invalid Opacity %q", {v});
  } else if (n == "RenderTransform") {
    slots.transform.set(v);
  } else if (n == "Clip") {
    slots.clip.set(v);
  } else if (n == "OpacityMask") {
    slots.mask.set(v);
  } else if (n == "FixedPage.NavigateUri") {
    props.NavigateURI = std::string(v);
  } else {
    return false;
  }
  return true;
}

}  // namespace

Error sceneParser::applyVisualSlots(const xmlElement* e, const visualSlots& slots, ElementProperties& props) {
  const propertySlot& transform = slots.transform;
  if (transform.present || transform.element != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(matrixValue m, matrixPropertyKeyValue(e, transform.element, "RenderTransform",
                                                                  transform.text, transform.present));
    props.RenderTransform = m.matrix;
    props.RenderTransformResource = std::move(m.key);
  }
  VARNEL_ASSIGN_OR_RETURN(props.Clip,
                          geometryPropertyValue(e, slots.clip.element, "Clip", slots.clip.text, slots.clip.present));
  VARNEL_ASSIGN_OR_RETURN(props.OpacityMask, brushPropertyValue(e, slots.mask.element, "OpacityMask",
                                                                slots.mask.text, slots.mask.present));
  return {};
}

// xml:lang, declarations and the key of a definition are common to the
// three elements; any other qualified attribute is refused.
Error sceneParser::commonAttribute(const xmlElement* e, const xmlAttr& a, ElementProperties& props,
                                   std::string_view elementName, bool* handled) {
  *handled = true;
  if (a.Name.Space.empty()) {
    *handled = a.Name.Local == "xmlns";
    return {};
  }
  if (a.Name.Space == kXMLNSNamespaceURI) return {};
  if (a.Name.Space == keyNS_ && a.Name.Local == "Key") return {};
  if (a.Name.Space == kXMLNamespaceURI && a.Name.Local == "lang") {
    if (!a.Value.empty() && !fixedLanguageTag(a.Value)) return invalid("invalid xml:lang on %s", {elementName});
    props.Language = std::string(trimSpace(a.Value));
    return {};
  }
  return invalid("unexpected attribute {%s}%s on %s", {a.Name.Space, a.Name.Local, elementName});
}

Result<ElementRef> sceneParser::parseCanvasElement(const xmlElement* e) {
  auto c = NewCanvas(partOf(e), handle(e));
  visualSlots shared;
  propertySlot resources;
  for (const xmlAttr& a : e->Attr) {
    bool handled = false;
    if (Error err = commonAttribute(e, a, *c, "Canvas", &handled)) return elementError(e, err);
    if (handled) continue;
    const std::string_view n = a.Name.Local, v = a.Value;
    auto common = visualAttribute(n, v, *c, shared);
    if (!common.ok()) return elementError(e, common.error());
    if (*common) continue;
    if (n == "RenderOptions.EdgeMode") {
      if (v != "Aliased") return elementError(e, invalid("invalid EdgeMode %q", {v}));
      c->EdgeMode = "Aliased";
    } else if (n == "AutomationProperties.Name") {
      c->AutomationName = std::string(v);
    } else if (n == "AutomationProperties.HelpText") {
      c->AutomationHelpText = std::string(v);
    } else {
      return elementError(e, invalid("unexpected attribute {%s}%s on Canvas", {a.Name.Space, n}));
    }
  }
  static constexpr std::string_view kOrder[] = {"Resources", "RenderTransform", "Clip", "OpacityMask"};
  propertySlot* const slots[] = {&resources, &shared.transform, &shared.clip, &shared.mask};
  std::vector<const xmlElement*> visuals;
  if (Error err = sortChildren(e, ns_, kOrder, slots, &visuals)) return elementError(e, err);
  VARNEL_RETURN_IF_ERROR(applyVisualSlots(e, shared, *c));
  if (resources.element != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(c->Resources, parseDictionary(*ctx_, resources.element));
  }
  c->Elements.reserve(visuals.size());
  for (const xmlElement* child : visuals) {
    VARNEL_ASSIGN_OR_RETURN(ElementRef v, elementValue(child));
    c->Elements.push_back(std::move(v));
  }
  return ElementRef(std::move(c));
}

Result<ElementRef> sceneParser::parsePathElement(const xmlElement* e) {
  auto p = std::make_shared<Path>();
  p->Part = partOf(e);
  p->source = handle(e);
  visualSlots shared;
  propertySlot fill, stroke, data;
  for (const xmlAttr& a : e->Attr) {
    bool handled = false;
    if (Error err = commonAttribute(e, a, *p, "Path", &handled)) return elementError(e, err);
    if (handled) continue;
    const std::string_view n = a.Name.Local, v = a.Value;
    auto common = visualAttribute(n, v, *p, shared);
    if (!common.ok()) return elementError(e, common.error());
    if (*common) continue;
    if (n == "Data") {
      data.set(v);
    } else if (n == "Fill") {
      fill.set(v);
    } else if (n == "Stroke") {
      stroke.set(v);
    } else if (n == "StrokeThickness") {
      if (!numberIn(v, 0, kInf, &p->StrokeThickness)) return elementError(e, invalid("invalid StrokeThickness %q", {v}));
    } else if (n == "StrokeDashArray") {
      auto dashes = parseStrokeDashArray(v);
      if (!dashes.ok()) return elementError(e, dashes.error());
      p->StrokeDashArray = std::move(*dashes);
    } else if (n == "StrokeDashOffset") {
      if (!numberIn(v, -kInf, kInf, &p->StrokeDashOffset))
        return elementError(e, invalid("invalid StrokeDashOffset %q", {v}));
    } else if (n == "StrokeDashCap" || n == "StrokeStartLineCap" || n == "StrokeEndLineCap") {
      if (!lineCap(v)) return elementError(e, invalid("invalid %s %q", {n, v}));
      (n == "StrokeDashCap" ? p->StrokeDashCap : n == "StrokeStartLineCap" ? p->StrokeStartLineCap
                                                                          : p->StrokeEndLineCap) = std::string(v);
    } else if (n == "StrokeLineJoin") {
      if (v != "Miter" && v != "Bevel" && v != "Round") return elementError(e, invalid("invalid StrokeLineJoin %q", {v}));
      p->StrokeLineJoin = std::string(v);
    } else if (n == "StrokeMiterLimit") {
      if (!numberIn(v, 1, kInf, &p->StrokeMiterLimit))
        return elementError(e, invalid("invalid StrokeMiterLimit %q", {v}));
    } else if (n == "SnapsToDevicePixels") {
      auto b = parseVisualBool(n, v);
      if (!b.ok()) return elementError(e, b.error());
      p->SnapsToDevicePixels = *b;
    } else if (n == "AutomationProperties.Name") {
      p->AutomationName = std::string(v);
    } else if (n == "AutomationProperties.HelpText") {
      p->AutomationHelpText = std::string(v);
    } else {
      return elementError(e, invalid("unexpected attribute {%s}%s on Path", {a.Name.Space, n}));
    }
  }
  static constexpr std::string_view kOrder[] = {"RenderTransform", "Clip", "OpacityMask", "Fill", "Stroke", "Data"};
  propertySlot* const slots[] = {&shared.transform, &shared.clip, &shared.mask, &fill, &stroke, &data};
  if (!e->Children.empty()) {
    if (Error err = sortChildren(e, ns_, kOrder, slots, nullptr)) return elementError(e, err);
  }
  VARNEL_RETURN_IF_ERROR(applyVisualSlots(e, shared, *p));
  VARNEL_ASSIGN_OR_RETURN(p->Data, geometryPropertyValue(e, data.element, "Data", data.text, data.present));
  VARNEL_ASSIGN_OR_RETURN(p->Fill, brushPropertyValue(e, fill.element, "Fill", fill.text, fill.present));
  VARNEL_ASSIGN_OR_RETURN(p->Stroke, brushPropertyValue(e, stroke.element, "Stroke", stroke.text, stroke.present));
  return ElementRef(std::move(p));
}

Result<ElementRef> sceneParser::parseGlyphElement(const xmlElement* e) {
  auto g = std::make_shared<Glyphs>();
  g->Part = partOf(e);
  g->source = handle(e);
  visualSlots shared;
  propertySlot fill, indices, caret;
  std::string_view unicode;
  bool emSize = false, originX = false, originY = false, fontURI = false;
  for (const xmlAttr& a : e->Attr) {
    bool handled = false;
    if (Error err = commonAttribute(e, a, *g, "Glyphs", &handled)) return elementError(e, err);
    if (handled) continue;
    const std::string_view n = a.Name.Local, v = a.Value;
    auto common = visualAttribute(n, v, *g, shared);
    if (!common.ok()) return elementError(e, common.error());
    if (*common) continue;
    if (n == "Fill") {
      fill.set(v);
    } else if (n == "Indices") {
      indices.set(v);
    } else if (n == "CaretStops") {
      caret.set(v);
    } else if (n == "FontUri") {
      g->FontURI = std::string(v);
      auto font = resolveFontURICached(g->Part, v);
      if (!font.ok()) return elementError(e, font.error());
      g->FontPart = font->fontPart;
      g->CollectionIndex = font->collectionIndex;
      g->HasCollectionIndex = font->hasCollectionIndex;
      fontURI = true;
    } else if (n == "FontRenderingEmSize") {
      if (!numberIn(v, 0, kInf, &g->FontRenderingEmSize))
        return elementError(e, invalid("missing or invalid FontRenderingEmSize"));
      emSize = true;
    } else if (n == "OriginX") {
      if (!numberIn(v, -kInf, kInf, &g->Origin.X)) return elementError(e, invalid("missing or invalid OriginX"));
      originX = true;
    } else if (n == "OriginY") {
      if (!numberIn(v, -kInf, kInf, &g->Origin.Y)) return elementError(e, invalid("missing or invalid OriginY"));
      originY = true;
    } else if (n == "BidiLevel") {
      const auto level = platform::text::ParseInt(trimSpace(v), 10, 64);
      if (!level.ok() || level.value < 0 || level.value > 61)
        return elementError(e, invalid("invalid BidiLevel %q", {v}));
      g->BidiLevel = level.value;
    } else if (n == "IsSideways") {
      auto b = parseVisualBool(n, v);
      if (!b.ok()) return elementError(e, b.error());
      g->IsSideways = *b;
    } else if (n == "UnicodeString") {
      if (Error err = validateUnicodeString(v, format_)) return elementError(e, Errorf("UnicodeString: %w", err));
      unicode = v;
      g->Text = std::string(v.substr(0, 2) == "{}" ? v.substr(2) : v);
    } else if (n == "DeviceFontName") {
      if (Error err = validateUnicodeString(v, format_)) return elementError(e, Errorf("DeviceFontName: %w", err));
      g->DeviceFontName = std::string(v.substr(0, 2) == "{}" ? v.substr(2) : v);
    } else if (n == "StyleSimulations") {
      if (v != "None" && v != "BoldSimulation" && v != "ItalicSimulation" && v != "BoldItalicSimulation")
        return elementError(e, invalid("invalid StyleSimulations %q", {v}));
      g->StyleSimulations = std::string(v);
    } else {
      return elementError(e, invalid("unexpected attribute {%s}%s on Glyphs", {a.Name.Space, n}));
    }
  }
  static constexpr std::string_view kOrder[] = {"RenderTransform", "Clip", "OpacityMask", "Fill"};
  propertySlot* const slots[] = {&shared.transform, &shared.clip, &shared.mask, &fill};
  if (!e->Children.empty()) {
    if (Error err = sortChildren(e, ns_, kOrder, slots, nullptr)) return elementError(e, err);
  }
  if (!emSize) return elementError(e, invalid("missing or invalid FontRenderingEmSize"));
  if (!originX) return elementError(e, invalid("missing or invalid OriginX"));
  if (!originY) return elementError(e, invalid("missing or invalid OriginY"));
  if (!fontURI) return elementError(e, invalid("missing FontUri"));
  if (g->IsSideways && g->BidiLevel % 2 == 1)
    return elementError(e, invalid("sideways Glyphs cannot use an odd BidiLevel"));
  if (indices.present && !indices.text.empty()) {
    auto parsed = ParseGlyphIndices(indices.text);
    if (!parsed.ok()) return elementError(e, Errorf("Indices: %w", parsed.error()));
    g->Indices = std::move(*parsed);
  }
  // An empty run (no text, no indices) draws nothing; the walk reports it,
  // the page still loads.
  if (!unicode.empty() || !g->Indices.Clusters.empty()) {
    if (Error err = ValidateGlyphIndices(g->Indices.Clusters, unicode)) return elementError(e, err);
  }
  if (caret.present) {
    if (auto stops = ParseCaretStops(caret.text, unicode); !stops.ok()) return elementError(e, stops.error());
    g->CaretStops = std::string(trimSpace(caret.text));
  }
  VARNEL_RETURN_IF_ERROR(applyVisualSlots(e, shared, *g));
  VARNEL_ASSIGN_OR_RETURN(g->Fill, brushPropertyValue(e, fill.element, "Fill", fill.text, fill.present));
  return ElementRef(std::move(g));
}

Result<std::shared_ptr<Glyphs>> sceneParser::glyphValue(const xmlElement* e, const ElementProperties& properties) {
  auto g = std::make_shared<Glyphs>();
  static_cast<ElementProperties&>(*g) = properties;
  auto first = [&](std::string_view name) -> const xmlAttr* { return e->FindAttr("", name); };
  auto text = [&](std::string_view name) -> std::string_view {
    const xmlAttr* a = first(name);
    return a ? a->Value : std::string_view();
  };
  auto number = [&](std::string_view name) {
    auto v = xmlNumber(text(name));
    return v.ok() ? *v : 0.0;
  };
  g->FontURI = std::string(text("FontUri"));
  auto font = resolveFontURICached(g->Part, g->FontURI);
  if (!font.ok()) return elementError(e, font.error());
  g->FontPart = font->fontPart;
  g->CollectionIndex = font->collectionIndex;
  g->HasCollectionIndex = font->hasCollectionIndex;
  g->FontRenderingEmSize = number("FontRenderingEmSize");
  g->Origin = Point{number("OriginX"), number("OriginY")};
  const auto bidi = platform::text::ParseInt(trimSpace(text("BidiLevel")), 10, 64);
  g->BidiLevel = bidi.ok() ? bidi.value : 0;
  g->IsSideways = trimSpace(text("IsSideways")) == "true";
  if (first("StyleSimulations")) g->StyleSimulations = std::string(text("StyleSimulations"));
  const std::string_view unicode = text("UnicodeString"), device = text("DeviceFontName");
  g->Text = std::string(unicode.substr(0, 2) == "{}" ? unicode.substr(2) : unicode);
  g->DeviceFontName = std::string(device.substr(0, 2) == "{}" ? device.substr(2) : device);
  if (auto parsed = ParseGlyphIndices(text("Indices")); parsed.ok()) g->Indices = std::move(*parsed);
  g->CaretStops = std::string(trimSpace(text("CaretStops")));
  VARNEL_ASSIGN_OR_RETURN(const xmlElement* fillChild, property(e, "Fill"));
  if (fillChild != nullptr) {
    VARNEL_ASSIGN_OR_RETURN(auto b, brush(fillChild, false));
    g->Fill = std::move(b);
  } else if (const xmlAttr* fill = first("Fill")) {
    VARNEL_ASSIGN_OR_RETURN(g->Fill, brushPropertyValue(e, nullptr, "Fill", fill->Value, true));
  }
  return g;
}

}  // namespace tolvey
