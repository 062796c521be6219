#include "tolvey/scene/references.h"

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/base/uri.h"
#include "tolvey/brush/brush.h"
#include "tolvey/color/syntax.h"
#include "tolvey/package/opc.h"
#include "tolvey/package/partname.h"
#include "tolvey/resources/static.h"
#include "tolvey/scene/font_uri.h"

namespace tolvey {

using platform::Errorf;
using platform::Result;

namespace {

size_t leading(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && resourceIsSpace(s[i])) ++i;
  return i;
}

std::string_view trimmed(std::string_view s) {
  s.remove_prefix(leading(s));
  while (!s.empty() && resourceIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool fixedSpace(std::string_view ns) {
  return ns == "http://schemas.microsoft.com/xps/2005/06" || ns == "http://schemas.openxps.org/oxps/v1.0";
}

resourceAttributeReference reference(size_t start, std::string_view uri, requiredResourceKind kind) {
  return {{static_cast<int64_t>(start), static_cast<int64_t>(start + uri.size())}, std::string(uri), kind};
}

bool plainHexColor(std::string_view s) {
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool colorAttribute(std::string_view element, std::string_view local) {
  if (local == "Color") return element == "SolidColorBrush" || element == "GradientStop";
  if (local == "Fill") return element == "Path" || element == "Glyphs";
  return local == "Stroke" && element == "Path";
}

}  // namespace

Result<std::vector<resourceAttributeReference>> resourceAttributeReferences(const xmlElement* e, std::string_view space,
                                                                            std::string_view local,
                                                                            std::string_view value) {
  std::vector<resourceAttributeReference> out;
  const size_t lead = leading(value);
  const std::string_view trim = trimmed(value);
  if (e != nullptr && e->Name.Space == kOpenXPS3DNamespace && e->Name.Local == "Brush3D" && space.empty() &&
      local == "Source3D") {
    if (trim.empty() || trim.front() == '{' || !uriReference(trim))
      return Errorf("%w: model Source3D URI", ErrInvalidDocument());
    const std::string_view part = trim.substr(0, trim.find_first_of("?#"));
    if (part.empty()) return Errorf("%w: model Source3D part", ErrInvalidDocument());
    out.push_back(reference(lead, part, requiredResourceKind::kModel));
    return out;
  }
  if (e == nullptr || !fixedSpace(e->Name.Space) || !space.empty()) return out;
  const std::string_view element = e->Name.Local;
  if (element == "ResourceDictionary" && local == "Source") {
    if (trim.empty()) return Errorf("%w: empty resource dictionary Source", ErrInvalidDocument());
    out.push_back(reference(lead, trim, requiredResourceKind::kDictionary));
  } else if (element == "Glyphs" && local == "FontUri") {
    VARNEL_ASSIGN_OR_RETURN(const FontURI font, ParseFontURI(trim));
    out.push_back(reference(lead, font.Part, requiredResourceKind::kFont));
  } else if (element == "ImageBrush" && local == "ImageSource") {
    VARNEL_ASSIGN_OR_RETURN(const brushImageSource source, parseBrushImageSource(value));
    if (source.profile.empty()) {
      out.push_back({{static_cast<int64_t>(lead), static_cast<int64_t>(lead + trim.size())}, source.image,
                     requiredResourceKind::kImage});
      return out;
    }
    size_t at = lead + 21;  // after "{ColorConvertedBitmap"
    while (at < value.size() && resourceIsSpace(value[at])) ++at;
    out.push_back(reference(at, source.image, requiredResourceKind::kImage));
    at += source.image.size();
    while (at < value.size() && resourceIsSpace(value[at])) ++at;
    out.push_back(reference(at, source.profile, requiredResourceKind::kColorProfile));
  } else if (colorAttribute(element, local)) {
    const resourceReference ref = parseResourceReference(value);
    if (ref.err) return ref.err;
    if (ref.isExpression) return out;
    // The common "#" colours name no part and are valid: no need to build one.
    if (plainHexColor(value)) return out;
    VARNEL_ASSIGN_OR_RETURN(const Color color, parseBrushColor(value, e->Name.Space));
    if (color.Space != ColorSpace::kContextColor) return out;
    size_t at = value.find("ContextColor") + 12;
    while (at < value.size() && resourceIsSpace(value[at])) ++at;
    out.push_back(reference(at, color.ProfileURI, requiredResourceKind::kColorProfile));
  }
  return out;
}

Result<rewrittenAttribute> rewriteResourceAttribute(std::string_view part, const xmlElement* e, std::string_view space,
                                                    std::string_view local, std::string_view value,
                                                    const std::unordered_map<std::string, std::string>& renames) {
  VARNEL_ASSIGN_OR_RETURN(const auto refs, resourceAttributeReferences(e, space, local, value));
  rewrittenAttribute out;
  size_t done = 0;
  for (const resourceAttributeReference& r : refs) {
    VARNEL_ASSIGN_OR_RETURN(const std::string target, resolvePart(part, r.uri));
    const auto it = renames.find(asciiLower(target));
    if (it == renames.end() || platform::AsciiEqualFold(it->second, target)) continue;
    VARNEL_ASSIGN_OR_RETURN(const std::string relative, relativePart(part, it->second));
    out.value.append(value.substr(done, static_cast<size_t>(r.range.start) - done));
    out.value += relative;
    done = static_cast<size_t>(r.range.end);
    out.changed = true;
  }
  if (!out.changed) return rewrittenAttribute{std::string(value), false};
  out.value.append(value.substr(done));
  return out;
}

bool dictionaryKnownAttribute(const xmlElement* e, std::string_view space, std::string_view local,
                              std::string_view value, Format format) {
  if (space == kXMLNSNamespaceURI || (space.empty() && local == "xmlns")) return true;
  if (space == kXMLNamespaceURI && local == "lang") return true;
  if (!space.empty() && space == fixedKeyNamespace(format) && local == "Key") return true;
  if (space == kMCENamespaceURI) {
    return local == "Ignorable" || local == "MustUnderstand" || local == "ProcessContent" ||
           local == "PreserveElements" || local == "PreserveAttributes";
  }
  if (e == nullptr) return false;
  if (e->Name.Space == kMCENamespaceURI) return space.empty() && local == "Requires" && e->Name.Local == "Choice";
  if (!space.empty()) return false;
  const std::string_view n = e->Name.Local;
  if (n == "Canvas" || n == "Path" || n == "Glyphs") return true;
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> kKnown = {
      {"ArcSegment", {"Point", "Size", "RotationAngle", "IsLargeArc", "SweepDirection", "IsStroked"}},
      {"ImageBrush", {"Opacity", "Transform", "Viewbox", "Viewport", "ViewboxUnits", "ViewportUnits", "TileMode",
                      "ImageSource"}},
      {"VisualBrush",
       {"Opacity", "Transform", "Viewbox", "Viewport", "ViewboxUnits", "ViewportUnits", "TileMode", "Visual"}},
      {"PathFigure", {"StartPoint", "IsClosed", "IsFilled", "Segments"}},
      {"GradientStop", {"Offset", "Color"}},
      {"PathGeometry", {"Figures", "FillRule", "Transform"}},
      {"MatrixTransform", {"Matrix"}},
      {"PolyLineSegment", {"Points", "IsStroked"}},
      {"PolyBezierSegment", {"Points", "IsStroked"}},
      {"PolyQuadraticBezierSegment", {"Points", "IsStroked"}},
      {"SolidColorBrush", {"Opacity", "Color"}},
      {"ResourceDictionary", {"Source"}},
      {"LinearGradientBrush",
       {"Opacity", "Transform", "ColorInterpolationMode", "SpreadMethod", "MappingMode", "StartPoint", "EndPoint"}},
      {"RadialGradientBrush", {"Opacity", "Transform", "ColorInterpolationMode", "SpreadMethod", "MappingMode",
                               "Center", "GradientOrigin", "RadiusX", "RadiusY"}},
  };
  const auto it = kKnown.find(n);
  if (it == kKnown.end()) return false;
  for (std::string_view a : it->second)
    if (a == local) return true;
  return false;
}

bool resourceIdentityAttributeWithCompatibility(const xmlElement* e, std::string_view space, std::string_view local,
                                                std::string_view value, Format format, bool relax) {
  if (e == nullptr || !space.empty()) return false;
  const std::string_view n = e->Name.Local;
  if (local == "FixedPage.NavigateUri" && (n == "Canvas" || n == "Path" || n == "Glyphs"))
    return e->Name.Space == fixedNamespace(format);
  if (local != "OutlineTarget" || n != "OutlineEntry") return false;
  if (e->Name.Space == fixedNamespace(format) + "/documentstructure") return true;
  if (!relax) return false;
  return e->Name.Space == fixedNamespace(Format::kXPS) + "/documentstructure" ||
         e->Name.Space == fixedNamespace(Format::kOpenXPS) + "/documentstructure";
}

Result<std::string> resourceNavigationPart(std::string_view part, std::string_view link) {
  const std::string v = collapseXMLSpaces(link);
  const size_t colon = v.find(':');
  const size_t stop = v.find_first_of("/?#");
  if (v.rfind("//", 0) == 0 || (colon != std::string::npos && colon < stop && uriScheme(v.substr(0, colon)))) return std::string();
  auto split = parseInternalURI(v);
  if (!split.ok()) return Errorf("%w: resource navigation URI", ErrInvalidDocument());
  if (split->hasQuery) return Errorf("%w: query in resource navigation", ErrUnsupportedFeature());
  if (split->path.empty()) return std::string(part);
  return resolvePart(part, split->path);
}

Result<bool> resourceModelMedia(std::string_view contentType) {
  if (platform::AsciiEqualFold(contentType, "model/x3d+xml") || platform::AsciiEqualFold(contentType, "model/x3d+binary"))
    return true;
  if (contentType.size() < 6 || !platform::AsciiEqualFold(contentType.substr(0, 6), "model/")) return false;
  auto media = parseMediaType(contentType);
  if (!media.ok()) return Errorf("%w: model content type", ErrInvalidDocument());
  if (media->type != "model/x3d+xml" && media->type != "model/x3d+binary") return false;
  if (!media->params.empty()) return Errorf("%w: parameters on X3D content type", ErrInvalidDocument());
  return true;
}

}  // namespace tolvey
