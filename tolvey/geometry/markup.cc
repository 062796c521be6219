#include "tolvey/geometry/markup.h"

#include <unicode/uchar.h>

#include <cmath>
#include <set>
#include <utility>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {

namespace {

constexpr std::string_view kXMLNSNamespace = "http://www.w3.org/2000/xmlns/";

platform::Error invalidf(std::string_view format, std::initializer_list<platform::FmtArg> rest = {}) {
  return platform::Errorf("%w: %s", ErrInvalidDocument(), platform::SprintfList(format, rest));
}

bool onlySpace(std::string_view s) {
  for (char c : s) {
    if (!geometryIsSpace(c)) return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && geometryIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && geometryIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool nameStartCategory(int8_t t) {
  return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER || t == U_OTHER_LETTER ||
         t == U_LETTER_NUMBER;
}

// Wraps an error with an attribute prefix ("Points: %w").
platform::Error prefixed(std::string_view prefix, const platform::Error& err) {
  return platform::Errorf("%s: %w", prefix, err);
}

}  // namespace

bool geometryNamePattern(std::string_view text) {
  if (text.empty()) return false;
  bool first = true;
  for (size_t i = 0; i < text.size();) {
    const auto [r, width] = platform::DecodeRuneAt(text, i);
    i += width;
    if (r == '_') {
      first = false;
      continue;
    }
    if (r == 0xFFFD && width == 1) return false;
    const int8_t t = u_charType(static_cast<UChar32>(r));
    const bool ok = first ? nameStartCategory(t)
                          : nameStartCategory(t) || t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK ||
                                t == U_DECIMAL_DIGIT_NUMBER;
    if (!ok) return false;
    first = false;
  }
  return true;
}

platform::Result<double> geometryXMLNumberValue(std::string_view text) {
  const std::string_view s = trimSpace(text);
  if (s.empty()) return invalidf("empty number");
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return invalidf("invalid number %q", {s});
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return invalidf("invalid exponent in %q", {s});
  }
  if (i != s.size()) return invalidf("invalid number %q", {s});
  double v = 0;
  const auto st = platform::text::ScanFloat(s, 64, &v);
  if (st != platform::text::NumStatus::kOk || !std::isfinite(v)) return invalidf("invalid number %q", {s});
  return v;
}

void geometryXMLAttributeMap::emplace(std::string_view name, std::string_view value) {
  if (size_ < kInline) {
    inline_[size_++] = {name, value};
    return;
  }
  if (size_ == kInline) more_.assign(inline_, inline_ + kInline);
  more_.emplace_back(name, value);
  ++size_;
}

namespace {

template <class E>
platform::Result<geometryXMLAttributeMap> attributesOf(const E& element, std::string_view space,
                                                       std::string_view local, bool inDictionary,
                                                       std::initializer_list<std::string_view> allowed) {
  if (std::string_view(element.Name.Space) != space || std::string_view(element.Name.Local) != local) {
    return invalidf("expected {%s}%s", {space, local});
  }
  if (!onlySpace(element.Text)) return invalidf("unexpected text in %s", {local});
  const size_t n = element.Attr.size();
  // Duplicates: pairwise for the short lists elements carry, a set beyond.
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = 0; j < i; ++j) {
        const auto& a = element.Attr[i].Name;
        const auto& b = element.Attr[j].Name;
        if (std::string_view(a.Space) == std::string_view(b.Space) &&
            std::string_view(a.Local) == std::string_view(b.Local)) {
          return invalidf("duplicate attribute %s", {std::string_view(a.Local)});
        }
      }
    }
  } else {
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& a : element.Attr) {
      if (!seen.emplace(a.Name.Space, a.Name.Local).second) {
        return invalidf("duplicate attribute %s", {std::string_view(a.Name.Local)});
      }
    }
  }
  geometryXMLAttributeMap out;
  bool keySeen = false;
  for (const auto& a : element.Attr) {
    const std::string_view aspace = a.Name.Space, alocal = a.Name.Local, value = a.Value;
    if (aspace == kXMLNSNamespace || (aspace.empty() && alocal == "xmlns")) continue;
    if (inDictionary && alocal == "Key" && aspace.size() == space.size() + 23 &&
        aspace.substr(0, space.size()) == space && aspace.substr(space.size()) == "/resourcedictionary-key") {
      if (!geometryNamePattern(value)) return invalidf("invalid resource key %q", {value});
      keySeen = true;
      continue;
    }
    bool ok = false;
    if (aspace.empty()) {
      for (std::string_view name : allowed) ok = ok || name == alocal;
    }
    if (!ok) return invalidf("unexpected attribute {%s}%s on %s", {aspace, alocal, local});
    out.emplace(alocal, value);
  }
  if (inDictionary && !keySeen) return invalidf("dictionary geometry requires a resource key");
  return out;
}

}  // namespace

platform::Result<geometryXMLAttributeMap> geometryXMLAttributes(const geometryXMLElement& element,
                                                                std::string_view space, std::string_view local,
                                                                bool inDictionary,
                                                                std::initializer_list<std::string_view> allowed) {
  return attributesOf(element, space, local, inDictionary, allowed);
}

platform::Result<geometryXMLAttributeMap> geometryXMLAttributes(const xmlElement& element, std::string_view space,
                                                                std::string_view local, bool inDictionary,
                                                                std::initializer_list<std::string_view> allowed) {
  return attributesOf(element, space, local, inDictionary, allowed);
}

platform::Result<std::string_view> geometryXMLRequired(const geometryXMLAttributeMap& attrs, std::string_view name) {
  const auto it = attrs.find(name);
  if (it == attrs.end()) return invalidf("missing %s", {name});
  return it->second;
}

platform::Result<bool> geometryXMLBool(const geometryXMLAttributeMap& attrs, std::string_view name, bool fallback) {
  const auto it = attrs.find(name);
  if (it == attrs.end()) return fallback;
  const std::string_view v = trimSpace(it->second);
  if (v == "true") return true;
  if (v == "false") return false;
  return invalidf("invalid %s boolean %q", {name, it->second});
}

platform::Result<std::vector<Point>> geometryXMLPointsLimited(std::string_view text, bool exactlyOne, bool nonNegative,
                                                              const GeometryPointFunc& perPoint) {
  geometryScanner s(text);
  std::vector<Point> out;
  s.skipSpace();
  for (;;) {
    Point p;
    if (nonNegative && s.peek() == '-') s.fail("ST_PointGE0 does not allow a negative sign");
    p.X = s.number();
    s.separator(geometrySeparatorKind::kComma);
    if (nonNegative && !s.failed && s.peek() == '-') s.fail("ST_PointGE0 does not allow a negative sign");
    p.Y = s.number();
    if (s.failed) return s.error();
    if (perPoint) {
      if (auto err = perPoint(static_cast<int64_t>(out.size()))) return err;
    }
    out.push_back(p);
    const size_t skipped = s.skipSpace();
    if (s.atEnd()) return out;
    if (exactlyOne) {
      s.fail("expected exactly one point");
    } else if (skipped == 0) {
      s.fail("expected whitespace between points");
    }
    if (s.failed) return s.error();
  }
}

platform::Result<Matrix> geometryXMLTransform(std::string_view value, const GeometryMatrixLookup& lookup) {
  std::string_view v = value;
  while (!v.empty() && geometryIsSpace(v.front())) v.remove_prefix(1);
  if (v.empty() || v.front() != '{') return ParseMatrix(value);
  v = trimSpace(v);
  constexpr std::string_view kPrefix = "{StaticResource";
  if (v.substr(0, kPrefix.size()) != kPrefix || v.back() != '}') {
    return invalidf("invalid matrix resource reference");
  }
  std::string_view rest = v.substr(kPrefix.size(), v.size() - kPrefix.size() - 1);
  size_t ws = 0;
  while (ws < rest.size() && geometryIsSpace(rest[ws])) ++ws;
  const std::string_view key = rest.substr(ws);
  if (ws == 0 || key.empty()) return invalidf("missing matrix resource key");
  if (!geometryNamePattern(key)) return invalidf("invalid matrix resource key %q", {key});
  if (!lookup) {
    return platform::Errorf("%w: matrix resource %q requires a resource scope", ErrUnsupportedFeature(), key);
  }
  auto m = lookup(std::string(key));
  if (!m.ok()) return m.error();
  if (!m->finite()) return invalidf("non-finite matrix resource %q", {key});
  return *m;
}

namespace {

template <class E>
platform::Result<std::vector<GeometrySegment>> segmentsOf(const E& element, std::string_view space,
                                                          const GeometryChargeFunc& charge) {
  const std::string_view local = element.Name.Local;
  int perSegment = 0;
  GeometrySegmentKind kind = GeometrySegmentKind::SegmentLine;
  if (local == "PolyLineSegment") {
    perSegment = 1;
  } else if (local == "PolyBezierSegment") {
    perSegment = 3;
    kind = GeometrySegmentKind::SegmentCubic;
  } else if (local == "PolyQuadraticBezierSegment") {
    perSegment = 2;
    kind = GeometrySegmentKind::SegmentQuadratic;
  } else if (local == "ArcSegment") {
    kind = GeometrySegmentKind::SegmentArc;
  } else {
    return invalidf("unknown XPS segment %s", {local});
  }
  platform::Result<geometryXMLAttributeMap> attrs =
      perSegment ? geometryXMLAttributes(element, space, local, false, {"Points", "IsStroked"})
                 : geometryXMLAttributes(element, space, local, false,
                                         {"Point", "Size", "RotationAngle", "IsLargeArc", "SweepDirection", "IsStroked"});
  if (!attrs.ok()) return attrs.error();
  if (!element.Children.empty()) return invalidf("%s cannot contain children", {local});
  VARNEL_ASSIGN_OR_RETURN(const bool stroked, geometryXMLBool(*attrs, "IsStroked", true));
  std::vector<GeometrySegment> out;
  if (perSegment) {
    VARNEL_ASSIGN_OR_RETURN(const std::string_view pointsText, geometryXMLRequired(*attrs, "Points"));
    auto points = geometryXMLPointsLimited(pointsText, false, false, [&](int64_t read) -> platform::Error {
      if (read % perSegment == 0 && charge) return charge(0, 1);
      return {};
    });
    if (!points.ok()) return prefixed("Points", points.error());
    if (points->size() % static_cast<size_t>(perSegment) != 0) {
      return invalidf("%s point count must be a multiple of %d", {local, perSegment});
    }
    out.reserve(points->size() / static_cast<size_t>(perSegment));
    for (size_t i = 0; i < points->size(); i += static_cast<size_t>(perSegment)) {
      GeometrySegment seg;
      seg.Kind = kind;
      seg.IsStroked = stroked;
      const Point* p = points->data() + i;
      switch (perSegment) {
        case 1: seg.Point = p[0]; break;
        case 2:
          seg.Control1 = p[0];
          seg.Point = p[1];
          break;
        default:
          seg.Control1 = p[0];
          seg.Control2 = p[1];
          seg.Point = p[2];
      }
      out.push_back(seg);
    }
    return out;
  }
  if (charge) {
    if (auto err = charge(0, 1)) return err;
  }
  for (const char* name : {"Point", "Size", "RotationAngle", "IsLargeArc", "SweepDirection"}) {
    if (auto r = geometryXMLRequired(*attrs, name); !r.ok()) return r.error();
  }
  GeometrySegment seg;
  seg.Kind = kind;
  seg.IsStroked = stroked;
  auto point = geometryXMLPointsLimited(attrs->at("Point"), true, false);
  if (!point.ok()) return prefixed("Point", point.error());
  seg.Point = (*point)[0];
  auto size = geometryXMLPointsLimited(attrs->at("Size"), true, true);
  if (!size.ok()) return prefixed("Size", size.error());
  seg.RadiusX = (*size)[0].X;
  seg.RadiusY = (*size)[0].Y;
  auto angle = geometryXMLNumberValue(attrs->at("RotationAngle"));
  if (!angle.ok()) return prefixed("RotationAngle", angle.error());
  seg.RotationAngle = *angle;
  VARNEL_ASSIGN_OR_RETURN(seg.IsLargeArc, geometryXMLBool(*attrs, "IsLargeArc", false));
  const std::string_view sweep = attrs->at("SweepDirection");
  if (sweep != "Clockwise" && sweep != "Counterclockwise") return invalidf("invalid SweepDirection %q", {sweep});
  seg.SweepClockwise = sweep == "Clockwise";
  out.push_back(seg);
  return out;
}

template <class E>
platform::Result<GeometryFigure> figureOf(const E& element, std::string_view space, const GeometryChargeFunc& charge) {
  if (charge) {
    if (auto err = charge(1, 0)) return err;
  }
  VARNEL_ASSIGN_OR_RETURN(const auto attrs,
                          geometryXMLAttributes(element, space, "PathFigure", false, {"StartPoint", "IsClosed", "IsFilled"}));
  VARNEL_ASSIGN_OR_RETURN(const std::string_view startText, geometryXMLRequired(attrs, "StartPoint"));
  auto start = geometryXMLPointsLimited(startText, true, false);
  if (!start.ok()) return prefixed("StartPoint", start.error());
  GeometryFigure f;
  f.StartPoint = (*start)[0];
  VARNEL_ASSIGN_OR_RETURN(f.IsClosed, geometryXMLBool(attrs, "IsClosed", false));
  VARNEL_ASSIGN_OR_RETURN(f.IsFilled, geometryXMLBool(attrs, "IsFilled", true));
  if (element.Children.empty()) return invalidf("PathFigure requires at least one segment");
  for (const auto& child : element.Children) {
    VARNEL_ASSIGN_OR_RETURN(auto segs, segmentsOf(*child, space, charge));
    f.Segments.insert(f.Segments.end(), segs.begin(), segs.end());
  }
  return f;
}

template <class E>
platform::Result<GeometryRef> geometryOf(const E& element, const GeometryMatrixLookup& lookup, bool inDictionary,
                                         const GeometryChargeFunc& charge, const std::vector<GeometryFigure>* earlier) {
  const std::string_view space = element.Name.Space;
  if (space != kXPSFixedNamespace && space != kOpenXPSFixedNamespace) {
    return invalidf("invalid geometry element namespace");
  }
  VARNEL_ASSIGN_OR_RETURN(const auto attrs, geometryXMLAttributes(element, space, "PathGeometry", inDictionary,
                                                                   {"Figures", "FillRule", "Transform"}));
  auto g = std::make_shared<Geometry>();
  if (earlier) g->Figures = *earlier;
  if (const auto it = attrs.find("FillRule"); it != attrs.end()) {
    if (it->second == "NonZero") {
      g->FillRule = GeometryFillRule::FillNonZero;
    } else if (it->second != "EvenOdd") {
      return invalidf("invalid FillRule %q", {it->second});
    }
  }
  const auto figuresAttr = attrs.find("Figures");
  const auto transformAttr = attrs.find("Transform");
  for (size_t i = 0; i < element.Children.size(); ++i) {
    const E& child = *element.Children[i];
    if (std::string_view(child.Name.Space) == space && std::string_view(child.Name.Local) == "PathGeometry.Transform") {
      if (i != 0 || transformAttr != attrs.end()) return invalidf("Transform must occur once before figures");
      if (auto a = geometryXMLAttributes(child, space, "PathGeometry.Transform", false, {}); !a.ok()) return a.error();
      if (child.Children.size() != 1) return invalidf("Transform requires one MatrixTransform");
      const E& mt = *child.Children[0];
      VARNEL_ASSIGN_OR_RETURN(const auto mtAttrs, geometryXMLAttributes(mt, space, "MatrixTransform", false, {"Matrix"}));
      if (!mt.Children.empty()) return invalidf("MatrixTransform cannot contain children");
      VARNEL_ASSIGN_OR_RETURN(const std::string_view matrixText, geometryXMLRequired(mtAttrs, "Matrix"));
      auto m = ParseMatrix(matrixText);
      if (!m.ok()) return prefixed("Matrix", m.error());
      g->Transform = *m;
      continue;
    }
    if (figuresAttr != attrs.end()) return invalidf("Figures cannot be combined with child figures");
    if (earlier) continue;
    VARNEL_ASSIGN_OR_RETURN(auto figure, figureOf(child, space, charge));
    g->Figures.push_back(std::move(figure));
  }
  if (figuresAttr != attrs.end() && !earlier) {
    std::string_view v = figuresAttr->second;
    while (!v.empty() && geometryIsSpace(v.front())) v.remove_prefix(1);
    if (!v.empty() && v.front() == 'F') return invalidf("Figures cannot specify F0 or F1");
    auto parsed = parseGeometryLimited(figuresAttr->second, charge);
    if (!parsed.ok()) return prefixed("Figures", parsed.error());
    g->Figures = std::move((*parsed)->Figures);
  }
  if (transformAttr != attrs.end()) {
    auto m = geometryXMLTransform(transformAttr->second, lookup);
    if (!m.ok()) return prefixed("Transform", m.error());
    g->Transform = *m;
  }
  return g;
}

}  // namespace

platform::Result<std::vector<GeometrySegment>> geometryXMLSegmentsLimited(const geometryXMLElement& element,
                                                                          std::string_view space,
                                                                          const GeometryChargeFunc& charge) {
  return segmentsOf(element, space, charge);
}
platform::Result<std::vector<GeometrySegment>> geometryXMLSegmentsLimited(const xmlElement& element,
                                                                          std::string_view space,
                                                                          const GeometryChargeFunc& charge) {
  return segmentsOf(element, space, charge);
}
platform::Result<GeometryFigure> geometryXMLFigureLimited(const geometryXMLElement& element, std::string_view space,
                                                          const GeometryChargeFunc& charge) {
  return figureOf(element, space, charge);
}
platform::Result<GeometryFigure> geometryXMLFigureLimited(const xmlElement& element, std::string_view space,
                                                          const GeometryChargeFunc& charge) {
  return figureOf(element, space, charge);
}
platform::Result<GeometryRef> parseGeometryElementLimited(const geometryXMLElement& element,
                                                          const GeometryMatrixLookup& lookup, bool inDictionary,
                                                          const GeometryChargeFunc& charge,
                                                          const std::vector<GeometryFigure>* earlier) {
  return geometryOf(element, lookup, inDictionary, charge, earlier);
}
platform::Result<GeometryRef> parseGeometryElementLimited(const xmlElement& element,
                                                          const GeometryMatrixLookup& lookup, bool inDictionary,
                                                          const GeometryChargeFunc& charge,
                                                          const std::vector<GeometryFigure>* earlier) {
  return geometryOf(element, lookup, inDictionary, charge, earlier);
}

}  // namespace tolvey
