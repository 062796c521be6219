#include "tolvey/scene/attributes.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/geometry/glyphs.h"
#include "tolvey/geometry/scanner.h"
#include "tolvey/markup/values.h"
#include "tolvey/scene/font_uri.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr std::string_view kCommon[] = {"RenderTransform", "Clip", "Opacity", "OpacityMask", "Name",
                                        "FixedPage.NavigateUri"};
constexpr std::string_view kPathAttrs[] = {"Data",
                                           "Fill",
                                           "Stroke",
                                           "StrokeDashArray",
                                           "StrokeDashCap",
                                           "StrokeDashOffset",
                                           "StrokeEndLineCap",
                                           "StrokeStartLineCap",
                                           "StrokeLineJoin",
                                           "StrokeMiterLimit",
                                           "StrokeThickness",
                                           "SnapsToDevicePixels",
                                           "AutomationProperties.Name",
                                           "AutomationProperties.HelpText"};
constexpr std::string_view kCanvasAttrs[] = {"RenderOptions.EdgeMode", "AutomationProperties.Name",
                                             "AutomationProperties.HelpText"};
constexpr std::string_view kGlyphsAttrs[] = {"FontUri", "FontRenderingEmSize", "OriginX",         "OriginY",
                                             "Fill",    "BidiLevel",           "IsSideways",      "Indices",
                                             "UnicodeString", "StyleSimulations", "CaretStops", "DeviceFontName"};
constexpr std::string_view kPathProps[] = {"RenderTransform", "Clip", "OpacityMask", "Fill", "Stroke", "Data"};
constexpr std::string_view kCanvasProps[] = {"Resources", "RenderTransform", "Clip", "OpacityMask"};
constexpr std::string_view kGlyphsProps[] = {"RenderTransform", "Clip", "OpacityMask", "Fill"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  for (std::string_view n : list)
    if (n == name) return true;
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && geometryIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && geometryIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Result<geometryXMLAttributeMap> visualAttributes(const xmlElement& e, Format format) {
  const std::string_view local = e.Name.Local;
  const std::string_view* extra = nullptr;
  size_t extraCount = 0;
  const std::string_view* props = nullptr;
  size_t propCount = 0;
  if (local == "Path") {
    extra = kPathAttrs, extraCount = std::size(kPathAttrs), props = kPathProps, propCount = std::size(kPathProps);
  } else if (local == "Canvas") {
    extra = kCanvasAttrs, extraCount = std::size(kCanvasAttrs), props = kCanvasProps,
    propCount = std::size(kCanvasProps);
  } else if (local == "Glyphs") {
    extra = kGlyphsAttrs, extraCount = std::size(kGlyphsAttrs), props = kGlyphsProps,
    propCount = std::size(kGlyphsProps);
  } else {
    return Errorf("%w: unknown visual element %s", ErrInvalidDocument(), local);
  }
  const std::string ns = fixedNamespace(format), keyNS = fixedKeyNamespace(format);
  geometryXMLAttributeMap out;
  for (const xmlAttr& a : e.Attr) {
    if (a.Name.Space == kXMLNSNamespaceURI || (a.Name.Space.empty() && a.Name.Local == "xmlns")) continue;
    if (a.Name.Space == kXMLNamespaceURI && a.Name.Local == "lang") continue;
    if (!keyNS.empty() && a.Name.Space == keyNS && a.Name.Local == "Key") continue;
    bool ok = a.Name.Space.empty() && listed(kCommon, a.Name.Local);
    for (size_t i = 0; !ok && a.Name.Space.empty() && i < extraCount; ++i) ok = extra[i] == a.Name.Local;
    if (!ok) {
      return Errorf("%w: unexpected attribute {%s}%s on %s", ErrInvalidDocument(), a.Name.Space, a.Name.Local,
                    local);
    }
    out.emplace(a.Name.Local, a.Value);
  }
  int last = -1;
  for (const xmlElement* child : e.Children) {
    if (child->Name.Space != ns)
      return Errorf("%w: visual child namespace %s", ErrInvalidDocument(), child->Name.Space);
    const std::string_view name = child->Name.Local;
    if (local == "Canvas" && (name == "Canvas" || name == "Path" || name == "Glyphs")) {
      last = static_cast<int>(propCount);
      continue;
    }
    int pos = -1;
    std::string_view property;
    if (name.size() > local.size() + 1 && name.substr(0, local.size()) == local && name[local.size()] == '.') {
      property = name.substr(local.size() + 1);
      for (size_t i = 0; i < propCount; ++i)
        if (props[i] == property) pos = static_cast<int>(i);
    }
    if (pos <= last) return Errorf("%w: unexpected or out-of-order child %s", ErrInvalidDocument(), name);
    last = pos;
    if (out.contains(property))
      return Errorf("%w: attribute and element both specify %s", ErrInvalidDocument(), property);
  }
  return out;
}

Error validateGlyphAttributes(const geometryXMLAttributeMap& attrs, Format format) {
  for (const char* name : {"FontRenderingEmSize", "OriginX", "OriginY"}) {
    const auto it = attrs.find(name);
    auto v = it == attrs.end() ? Result<double>(ErrInvalidDocument()) : xmlNumber(it->second);
    if (!v.ok() || (std::string_view(name) == "FontRenderingEmSize" && *v < 0))
      return Errorf("%w: missing or invalid %s", ErrInvalidDocument(), name);
  }
  const auto font = attrs.find("FontUri");
  if (font == attrs.end()) return Errorf("%w: missing FontUri", ErrInvalidDocument());
  if (auto f = ParseFontURI(trim(font->second)); !f.ok()) return Errorf("FontUri: %w", f.error());
  int64_t bidi = 0;
  if (const auto it = attrs.find("BidiLevel"); it != attrs.end()) {
    const auto n = platform::text::ParseInt(trim(it->second), 10, 64);
    if (!n.ok() || n.value < 0 || n.value > 61)
      return Errorf("%w: invalid BidiLevel %q", ErrInvalidDocument(), it->second);
    bidi = n.value;
  }
  VARNEL_ASSIGN_OR_RETURN(const bool sideways, geometryXMLBool(attrs, "IsSideways", false));
  if (sideways && bidi % 2 == 1) return Errorf("%w: sideways Glyphs cannot use an odd BidiLevel", ErrInvalidDocument());
  if (const auto it = attrs.find("StyleSimulations"); it != attrs.end()) {
    const std::string_view v = it->second;
    if (v != "None" && v != "BoldSimulation" && v != "ItalicSimulation" && v != "BoldItalicSimulation")
      return Errorf("%w: invalid StyleSimulations %q", ErrInvalidDocument(), v);
  }
  for (const char* name : {"UnicodeString", "DeviceFontName"}) {
    const auto it = attrs.find(name);
    if (it == attrs.end()) continue;
    if (Error err = validateUnicodeString(it->second, format)) return Errorf("%s: %w", name, err);
  }
  const std::string_view text = attrs.at("UnicodeString");
  auto indices = ParseGlyphIndices(attrs.at("Indices"));
  if (!indices.ok()) return Errorf("Indices: %w", indices.error());
  if (!text.empty() || !indices->Clusters.empty()) {
    VARNEL_RETURN_IF_ERROR(ValidateGlyphIndices(indices->Clusters, text));
  }
  if (const auto it = attrs.find("CaretStops"); it != attrs.end()) {
    VARNEL_RETURN_IF_ERROR(ParseCaretStops(it->second, text));
  }
  return {};
}

Error validateUnicodeString(std::string_view text, Format format) {
  for (size_t i = 0; i < text.size();) {
    const auto [r, w] = platform::DecodeRuneAt(text, i);
    if (r == 0xFFFD && w == 1) return Errorf("%w: invalid UnicodeString encoding", ErrInvalidDocument());
    i += w;
  }
  if (text.empty()) return {};
  std::string_view rest;
  if (text.substr(0, 2) == "{}") {
    rest = text.substr(2);
  } else if (text.front() == '{') {
    return Errorf("%w: leading brace requires {} escape", ErrInvalidDocument());
  } else {
    rest = text.substr(platform::DecodeRuneAt(text, 0).second);
  }
  if (format == Format::kXPS && rest.find_first_of("\r\n") != std::string_view::npos)
    return Errorf("%w: XPS UnicodeString cannot contain line breaks after its initial character", ErrInvalidDocument());
  return {};
}

}  // namespace tolvey
