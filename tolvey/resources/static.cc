#include "tolvey/resources/static.h"

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/markup.h"

namespace tolvey {

using platform::Errorf;

resourceReference parseResourceReference(std::string_view value) {
  resourceReference out;
  size_t i = 0;
  while (i < value.size() && resourceIsSpace(value[i])) ++i;
  if (i == value.size() || value[i] != '{') return out;
  out.isExpression = true;
  constexpr std::string_view kPrefix = "{StaticResource";
  // The raw value must start with the prefix itself: whitespace before the
  // brace makes a malformed expression, not a literal.
  if (value.size() <= kPrefix.size() || value.substr(0, kPrefix.size()) != kPrefix ||
      !resourceIsSpace(value[kPrefix.size()])) {
    out.err = Errorf("%w: invalid static resource expression %q", ErrInvalidDocument(), value);
    return out;
  }
  std::string_view rest = value.substr(kPrefix.size());
  while (!rest.empty() && resourceIsSpace(rest.front())) rest.remove_prefix(1);
  const size_t close = rest.find('}');
  bool ok = close != std::string_view::npos;
  if (ok) {
    const std::string_view key = rest.substr(0, close);
    for (char c : rest.substr(close + 1)) ok = ok && resourceIsSpace(c);
    ok = ok && geometryNamePattern(key);
    if (ok) out.key = key;
  }
  if (!ok) out.err = Errorf("%w: invalid static resource key or terminator %q", ErrInvalidDocument(), value);
  return out;
}

std::string_view resourcePropertyKind(std::string_view element, std::string_view property) {
  const bool visual = element == "Canvas" || element == "Path" || element == "Glyphs";
  if (visual && (property == "Clip")) return kResourceGeometry;
  if (visual && property == "OpacityMask") return kResourceBrush;
  if (visual && property == "RenderTransform") return kResourceMatrix;
  if (element == "Path" && property == "Data") return kResourceGeometry;
  if ((element == "Path" || element == "Glyphs") && property == "Fill") return kResourceBrush;
  if (element == "Path" && property == "Stroke") return kResourceBrush;
  if (property == "Transform" && (element == "ImageBrush" || element == "VisualBrush" || element == "PathGeometry" ||
                                  element == "LinearGradientBrush" || element == "RadialGradientBrush")) {
    return kResourceMatrix;
  }
  if (element == "VisualBrush" && property == "Visual") return kResourceVisual;
  return {};
}

std::string_view resourceElementKind(std::string_view element) {
  if (element == "Path" || element == "Canvas" || element == "Glyphs") return kResourceVisual;
  if (element == "ImageBrush" || element == "VisualBrush" || element == "SolidColorBrush" ||
      element == "LinearGradientBrush" || element == "RadialGradientBrush") {
    return kResourceBrush;
  }
  if (element == "PathGeometry") return kResourceGeometry;
  if (element == "MatrixTransform") return kResourceMatrix;
  return {};
}

platform::Error resourceContainerAttributes(const xmlElement& element, bool allowSource) {
  for (const xmlAttr& a : element.Attr) {
    if (a.Name.Space == kXMLNSNamespaceURI) continue;
    if (a.Name.Space.empty() && a.Name.Local == "xmlns") continue;
    if (allowSource && a.Name.Space.empty() && a.Name.Local == "Source") continue;
    return Errorf("%w: attribute %s on resource container", ErrInvalidDocument(), a.Name.Local);
  }
  return {};
}

platform::Error resourceError(std::string_view part, const xmlElement* element, std::string_view message) {
  return NewPartError(std::string(part), element ? std::string(element->Name.Local) : std::string(),
                      Errorf("%w: %s", ErrInvalidDocument(), message));
}

}  // namespace tolvey
