#include "tolvey/brush/brush.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/syntax.h"
#include "tolvey/geometry/scanner.h"
#include "tolvey/markup/values.h"
#include "tolvey/resources/static.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

Error invalid(std::string_view detail) { return Errorf("%w: %s", ErrInvalidDocument(), detail); }

bool isSpace(char c) { return geometryIsSpace(c); }

struct brushRow {
  std::string_view name;
  BrushKind kind;
  std::initializer_list<std::string_view> allowed;
};

const brushRow kBrushes[] = {
    {"SolidColorBrush", BrushKind::kSolidColor, {"Opacity", "Color"}},
    {"LinearGradientBrush",
     BrushKind::kLinearGradient,
     {"Opacity", "Transform", "ColorInterpolationMode", "SpreadMethod", "MappingMode", "StartPoint", "EndPoint"}},
    {"RadialGradientBrush",
     BrushKind::kRadialGradient,
     {"Opacity", "Transform", "ColorInterpolationMode", "SpreadMethod", "MappingMode", "Center", "GradientOrigin",
      "RadiusX", "RadiusY"}},
    {"ImageBrush",
     BrushKind::kImage,
     {"Opacity", "Transform", "Viewbox", "Viewport", "ViewboxUnits", "ViewportUnits", "TileMode", "ImageSource"}},
    {"VisualBrush",
     BrushKind::kVisual,
     {"Opacity", "Transform", "Viewbox", "Viewport", "ViewboxUnits", "ViewportUnits", "TileMode", "Visual"}},
};

bool gradient(BrushKind k) { return k == BrushKind::kLinearGradient || k == BrushKind::kRadialGradient; }

// "<owner>.<suffix>" without building the text.
bool dotted(std::string_view name, std::string_view owner, std::string_view suffix) {
  return name.size() == owner.size() + 1 + suffix.size() && name.substr(0, owner.size()) == owner &&
         name[owner.size()] == '.' && name.substr(owner.size() + 1) == suffix;
}

}  // namespace

Result<std::shared_ptr<Brush>> parseBrushElement(const xmlElementRef& handle, const GeometryMatrixLookup& lookup,
                                                 bool definition) {
  if (!handle) return invalid("nil brush element");
  const xmlElement& e = *handle;
  const std::string_view ns = e.Name.Space;
  if (ns != kXPSFixedNamespace && ns != kOpenXPSFixedNamespace) return invalid("invalid brush namespace");
  const brushRow* row = nullptr;
  for (const brushRow& r : kBrushes)
    if (r.name == e.Name.Local) row = &r;
  if (row == nullptr) return Errorf("%w: unknown brush %q", ErrInvalidDocument(), e.Name.Local);
  auto b = std::make_shared<Brush>();
  b->Kind = row->kind;
  VARNEL_ASSIGN_OR_RETURN(const geometryXMLAttributeMap attrs,
                          geometryXMLAttributes(e, ns, row->name, definition, row->allowed));
  if (const auto it = attrs.find("Opacity"); it != attrs.end()) {
    auto v = xmlNumber(it->second);
    if (!v.ok() || !std::isfinite(*v) || *v < 0 || *v > 1)
      return Errorf("%w: invalid brush Opacity %q", ErrInvalidDocument(), it->second);
    b->Opacity = *v;
  }
  if (b->Kind == BrushKind::kSolidColor) {
    if (!e.Children.empty()) return invalid("SolidColorBrush cannot contain children");
    VARNEL_ASSIGN_OR_RETURN(const std::string_view color, geometryXMLRequired(attrs, "Color"));
    VARNEL_ASSIGN_OR_RETURN(b->Color, parseBrushColor(color, ns));
    return b;
  }
  const auto visualAttr = attrs.find("Visual");
  if (visualAttr != attrs.end()) {
    const resourceReference ref = parseResourceReference(visualAttr->second);
    if (ref.err) return ref.err;
    if (!ref.isExpression) return invalid("Visual requires a static resource reference");
    b->VisualReference = std::string(ref.key);
  }
  const auto transformAttr = attrs.find("Transform");
  bool transformSeen = false, stopsSeen = false, visualSeen = false;
  for (size_t i = 0; i < e.Children.size(); ++i) {
    const xmlElement& child = *e.Children[i];
    if (child.Name.Space != ns) return invalid("invalid brush child namespace");
    const std::string_view name = child.Name.Local;
    if (dotted(name, row->name, "Transform")) {
      if (i != 0 || transformSeen || transformAttr != attrs.end())
        return invalid("brush Transform must occur once before content");
      transformSeen = true;
      VARNEL_ASSIGN_OR_RETURN(b->Transform, brushTransformElement(child, ns));
    } else if (dotted(name, row->name, "GradientStops")) {
      if (!gradient(b->Kind) || stopsSeen) return invalid("unexpected or duplicate GradientStops");
      stopsSeen = true;
      VARNEL_ASSIGN_OR_RETURN(b->Stops, brushGradientStops(child, ns));
    } else if (name == "VisualBrush.Visual") {
      if (b->Kind != BrushKind::kVisual || visualSeen || visualAttr != attrs.end())
        return invalid("unexpected or duplicate brush Visual");
      visualSeen = true;
      VARNEL_RETURN_IF_ERROR(errorOf(geometryXMLAttributes(child, ns, "VisualBrush.Visual", false, {})));
      if (child.Children.size() != 1) return invalid("VisualBrush.Visual requires one visual");
      const xmlElement* visual = child.Children[0];
      const std::string_view vn = visual->Name.Local;
      if (visual->Name.Space != ns || (vn != "Canvas" && vn != "Path" && vn != "Glyphs"))
        return invalid("invalid VisualBrush visual element");
      b->visualElement = xmlSubtree(handle, visual);
    } else {
      return Errorf("%w: unexpected brush child %q", ErrInvalidDocument(), name);
    }
  }
  if (transformAttr != attrs.end()) {
    VARNEL_ASSIGN_OR_RETURN(b->Transform, geometryXMLTransform(transformAttr->second, lookup));
  }
  if (gradient(b->Kind)) {
    if (!stopsSeen) return invalid("gradient brush requires GradientStops");
    VARNEL_RETURN_IF_ERROR(brushGradientAttributes(*b, attrs));
    return b;
  }
  VARNEL_RETURN_IF_ERROR(brushTileAttributes(*b, attrs));
  if (b->Kind == BrushKind::kImage) {
    VARNEL_ASSIGN_OR_RETURN(const std::string_view source, geometryXMLRequired(attrs, "ImageSource"));
    VARNEL_ASSIGN_OR_RETURN(brushImageSource image, parseBrushImageSource(source));
    b->ImageSource = std::move(image.image);
    b->ImageProfileURI = std::move(image.profile);
  }
  return b;
}

Result<Matrix> brushTransformElement(const xmlElement& property, std::string_view ns) {
  VARNEL_RETURN_IF_ERROR(errorOf(geometryXMLAttributes(property, ns, property.Name.Local, false, {})));
  if (property.Children.size() != 1) return invalid("brush Transform requires one MatrixTransform");
  const xmlElement& mt = *property.Children[0];
  VARNEL_ASSIGN_OR_RETURN(const geometryXMLAttributeMap attrs,
                          geometryXMLAttributes(mt, ns, "MatrixTransform", false, {"Matrix"}));
  if (!mt.Children.empty()) return invalid("MatrixTransform cannot contain children");
  VARNEL_ASSIGN_OR_RETURN(const std::string_view text, geometryXMLRequired(attrs, "Matrix"));
  return ParseMatrix(text);
}

Result<std::vector<GradientStop>> brushGradientStops(const xmlElement& property, std::string_view ns) {
  VARNEL_RETURN_IF_ERROR(errorOf(geometryXMLAttributes(property, ns, property.Name.Local, false, {})));
  if (property.Children.size() < 2) return invalid("gradient requires at least two stops");
  std::vector<GradientStop> stops;
  stops.reserve(property.Children.size());
  for (const xmlElement* child : property.Children) {
    VARNEL_ASSIGN_OR_RETURN(const geometryXMLAttributeMap attrs,
                            geometryXMLAttributes(*child, ns, "GradientStop", false, {"Color", "Offset"}));
    if (!child->Children.empty()) return invalid("GradientStop cannot contain children");
    GradientStop stop;
    VARNEL_ASSIGN_OR_RETURN(const std::string_view color, geometryXMLRequired(attrs, "Color"));
    VARNEL_ASSIGN_OR_RETURN(stop.Color, parseBrushColor(color, ns));
    VARNEL_ASSIGN_OR_RETURN(const std::string_view offset, geometryXMLRequired(attrs, "Offset"));
    auto v = xmlNumber(offset);
    if (!v.ok() || !std::isfinite(*v)) return Errorf("%w: invalid gradient Offset %q", ErrInvalidDocument(), offset);
    stop.Offset = *v;
    stops.push_back(std::move(stop));
  }
  return stops;
}

Error brushGradientAttributes(Brush& b, const geometryXMLAttributeMap& attrs) {
  if (const auto it = attrs.find("MappingMode"); it == attrs.end() || it->second != "Absolute")
    return invalid("MappingMode must be explicitly Absolute");
  if (const auto it = attrs.find("ColorInterpolationMode"); it != attrs.end()) {
    if (it->second == "SRgbLinearInterpolation") {
      b.ColorInterpolationMode = ColorInterpolationMode::kSRgbLinearInterpolation;
    } else if (it->second == "ScRgbLinearInterpolation") {
      b.ColorInterpolationMode = ColorInterpolationMode::kScRgbLinearInterpolation;
    } else {
      return Errorf("%w: invalid ColorInterpolationMode %q", ErrInvalidDocument(), it->second);
    }
  }
  if (const auto it = attrs.find("SpreadMethod"); it != attrs.end()) {
    if (it->second == "Pad") {
      b.SpreadMethod = SpreadMethod::kPad;
    } else if (it->second == "Reflect") {
      b.SpreadMethod = SpreadMethod::kReflect;
    } else if (it->second == "Repeat") {
      b.SpreadMethod = SpreadMethod::kRepeat;
    } else {
      return Errorf("%w: invalid SpreadMethod %q", ErrInvalidDocument(), it->second);
    }
  }
  const bool radial = b.Kind == BrushKind::kRadialGradient;
  if (radial) {
    for (const char* name : {"RadiusX", "RadiusY"}) {
      VARNEL_ASSIGN_OR_RETURN(const std::string_view text, geometryXMLRequired(attrs, name));
      auto v = xmlNumber(text);
      if (!v.ok() || !std::isfinite(*v) || *v < 0) return Errorf("%w: invalid %s %q", ErrInvalidDocument(), name, text);
      (std::string_view(name) == "RadiusX" ? b.RadiusX : b.RadiusY) = *v;
    }
  }
  const std::string_view first = radial ? "Center" : "StartPoint";
  const std::string_view second = radial ? "GradientOrigin" : "EndPoint";
  const auto a = attrs.find(first), c = attrs.find(second);
  if (a == attrs.end()) return Errorf("%w: missing %s", ErrInvalidDocument(), first);
  if (c == attrs.end()) return Errorf("%w: missing %s", ErrInvalidDocument(), second);
  Point& pa = radial ? b.Center : b.StartPoint;
  Point& pc = radial ? b.GradientOrigin : b.EndPoint;
  // Both are read in document order, so that of two bad points the first
  // written is the one reported.
  const bool inOrder = a < c;
  for (int i = 0; i < 2; ++i) {
    const bool takeFirst = (i == 0) == inOrder;
    VARNEL_ASSIGN_OR_RETURN(const auto pts, geometryXMLPointsLimited(takeFirst ? a->second : c->second, true, false));
    (takeFirst ? pa : pc) = pts[0];
  }
  return {};
}

Error brushTileAttributes(Brush& b, const geometryXMLAttributeMap& attrs) {
  const auto boxUnits = attrs.find("ViewboxUnits"), portUnits = attrs.find("ViewportUnits");
  if (boxUnits == attrs.end() || portUnits == attrs.end() || boxUnits->second != "Absolute" ||
      portUnits->second != "Absolute") {
    return invalid("ViewboxUnits and ViewportUnits must be explicitly Absolute");
  }
  for (const char* name : {"Viewbox", "Viewport"}) {
    VARNEL_ASSIGN_OR_RETURN(const std::string_view text, geometryXMLRequired(attrs, name));
    auto r = brushViewbox(text);
    if (!r.ok()) return Errorf("%s: %w", name, r.error());
    (std::string_view(name) == "Viewbox" ? b.Viewbox : b.Viewport) = *r;
  }
  if (const auto it = attrs.find("TileMode"); it != attrs.end()) {
    static constexpr std::string_view kModes[] = {"None", "Tile", "FlipX", "FlipY", "FlipXY"};
    bool found = false;
    for (size_t i = 0; i < std::size(kModes); ++i) {
      if (it->second == kModes[i]) {
        b.TileMode = static_cast<TileMode>(i);
        found = true;
      }
    }
    if (!found) return Errorf("%w: invalid TileMode %q", ErrInvalidDocument(), it->second);
  }
  return {};
}

Result<Rect> brushViewbox(std::string_view text) {
  geometryScanner s(text);
  s.skipSpace();
  double v[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    if (i > 0) s.separator(geometrySeparatorKind::kComma);
    if (i >= 2 && !s.failed && s.peek() == '-') s.fail("ST_ViewBox dimensions cannot have a negative sign");
    v[i] = s.number();
  }
  if (!s.failed) {
    s.skipSpace();
    if (!s.atEnd()) s.fail("unexpected trailing Viewbox data");
  }
  if (s.failed) return s.error();
  return Rect{v[0], v[1], v[2], v[3]};
}

Result<brushImageSource> parseBrushImageSource(std::string_view value) {
  std::string_view stripped = value;
  while (!stripped.empty() && isSpace(stripped.front())) stripped.remove_prefix(1);
  if (stripped.empty() || stripped.front() != '{') {
    brushImageSource out;
    out.image = collapseXMLSpaces(value);
    VARNEL_RETURN_IF_ERROR(brushPartReference(out.image));
    return out;
  }
  constexpr std::string_view kPrefix = "{ColorConvertedBitmap";
  if (stripped.size() <= kPrefix.size() || stripped.substr(0, kPrefix.size()) != kPrefix ||
      !isSpace(stripped[kPrefix.size()])) {
    return invalid("invalid ColorConvertedBitmap expression");
  }
  const std::string_view rest = stripped.substr(kPrefix.size());
  const size_t close = rest.find('}');
  bool ok = close != std::string_view::npos && close > 0 && !isSpace(rest[close - 1]);
  if (ok)
    for (char c : rest.substr(close + 1)) ok = ok && isSpace(c);
  if (!ok) return invalid("invalid ColorConvertedBitmap terminator");
  const xmlTwoTokens tokens = splitTwoXMLTokens(rest.substr(0, close));
  if (!tokens.ok) return invalid("ColorConvertedBitmap requires image and profile references");
  VARNEL_RETURN_IF_ERROR(brushPartReference(tokens.first));
  VARNEL_RETURN_IF_ERROR(brushPartReference(tokens.second));
  return brushImageSource{std::string(tokens.first), std::string(tokens.second)};
}

std::string collapseXMLSpaces(std::string_view text) {
  bool any = false;
  for (char c : text) any = any || isSpace(c);
  if (!any) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i == start) break;
    if (!out.empty()) out += ' ';
    out.append(text.substr(start, i - start));
  }
  return out;
}

xmlTwoTokens splitTwoXMLTokens(std::string_view text) {
  xmlTwoTokens out;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && isSpace(text[i])) ++i;
  };
  auto token = [&] {
    const size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    return text.substr(start, i - start);
  };
  skip();
  out.first = token();
  skip();
  out.second = token();
  skip();
  out.ok = !out.first.empty() && !out.second.empty() && i == text.size();
  return out;
}

Result<std::pair<bool, bool>> brushTileFilter(const Rect& viewport, const Matrix& m) {
  const double w = viewport.Width * std::hypot(m.A, m.B);
  const double h = viewport.Height * std::hypot(m.C, m.D);
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0)
    return Errorf("%w: brush tile device extent", ErrResourceLimitExceeded());
  return std::make_pair(w < 1, h < 1);
}

}  // namespace tolvey
