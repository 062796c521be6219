// Colour elements and the paints inside them, through the general decoder.
#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "varnel/page/page_decode.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

namespace {

// A number attribute that may be blank: blank leaves *out as it is.
Error blankOrFloat(std::string_view v, double* out) {
  const std::string_view t = platform::TrimSpace(v);
  if (t.empty()) return {};
  VARNEL_ASSIGN_OR_RETURN(*out, parseXMLFloat(t));
  return {};
}

Error blankOrInt(std::string_view v, int64_t* out) {
  const std::string_view t = platform::TrimSpace(v);
  if (t.empty()) return {};
  VARNEL_ASSIGN_OR_RETURN(*out, parseXMLInt(t));
  return {};
}

// Bounds the recursion colour -> pattern -> cell -> object -> colour, the one
// way page content nests without a limit of its own. The count lives with
// the thread because a pattern is always decoded on the thread that decodes
// the element holding it.
thread_local int patternDepth = 0;

}  // namespace

Error ShdColor::decodeAttributes(const xml::StartElement& start) {
  ShdColor c;
  c.Value.assign(firstAttr(start, "Value"));
  c.ColorSpace.assign(firstAttr(start, "ColorSpace"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    std::optional<int64_t>* field = nullptr;
    if (a.name.local == "Alpha") field = &c.Alpha;
    if (a.name.local == "Index") field = &c.Index;
    if (field == nullptr) continue;
    int64_t v = 0;
    VARNEL_RETURN_IF_ERROR(blankOrInt(a.value, &v));
    *field = v;
  }
  *this = std::move(c);
  return {};
}

Error ShdColor::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  VARNEL_RETURN_IF_ERROR(decodeAttributes(start));
  return d.Skip();
}

Error FillColor::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  ShdColor plain;
  VARNEL_RETURN_IF_ERROR(plain.decodeAttributes(start));
  *this = FillColor{};
  Value = std::move(plain.Value);
  Index = plain.Index;
  ColorSpace = std::move(plain.ColorSpace);
  Alpha = plain.Alpha;
  // "LaGourandShd" is a misspelling some producers write; it is read as a
  // lattice mesh, but a correctly spelt one wins wherever it stands.
  std::optional<varnel::LaGouraudShd> misspelt;
  Error err = decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view local = c.name.local;
    if (local == "Pattern") {
      varnel::Pattern p;
      VARNEL_RETURN_IF_ERROR(p.UnmarshalXML(dd, c));
      Pattern = std::move(p);
    } else if (local == "AxialShd") {
      varnel::AxialShd s;
      VARNEL_RETURN_IF_ERROR(s.UnmarshalXML(dd, c));
      AxialShd = std::move(s);
    } else if (local == "RadialShd") {
      varnel::RadialShd s;
      VARNEL_RETURN_IF_ERROR(s.UnmarshalXML(dd, c));
      RadialShd = std::move(s);
    } else if (local == "GouraudShd") {
      varnel::GouraudShd s;
      VARNEL_RETURN_IF_ERROR(s.UnmarshalXML(dd, c));
      GouraudShd = std::move(s);
    } else if (local == "LaGouraudShd") {
      varnel::LaGouraudShd s;
      VARNEL_RETURN_IF_ERROR(s.UnmarshalXML(dd, c));
      LaGouraudShd = std::move(s);
    } else if (local == "LaGourandShd") {
      varnel::LaGouraudShd s;
      VARNEL_RETURN_IF_ERROR(s.UnmarshalXML(dd, c));
      misspelt = std::move(s);
    } else {
      unsupported = true;
    }
    return {};
  });
  if (!LaGouraudShd && misspelt) LaGouraudShd = std::move(misspelt);
  return err;
}

Error Pattern::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  ++patternDepth;
  platform::ScopeExit leave([] { --patternDepth; });
  if (patternDepth > kMaxPatternDepth) return platform::Errorf("pattern nesting depth exceeds limit %d", kMaxPatternDepth);
  *this = Pattern{};
  ReflectMethod.assign(firstAttr(start, "ReflectMethod"));
  RelativeTo.assign(firstAttr(start, "RelativeTo"));
  CTM.assign(firstAttr(start, "CTM"));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "Width"), &Width));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "Height"), &Height));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "XStep"), &XStep));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "YStep"), &YStep));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "CellContent") return {};
    PatternContent cell;
    VARNEL_RETURN_IF_ERROR(cell.UnmarshalXML(dd, c));
    CellContent = std::move(cell);
    return {};
  });
}

Error AxialShd::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = AxialShd{};
  MapType.assign(firstAttr(start, "MapType"));
  Extend.assign(firstAttr(start, "Extend"));
  StartPoint.assign(firstAttr(start, "StartPoint"));
  EndPoint.assign(firstAttr(start, "EndPoint"));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "MapUnit"), &MapUnit));
  return decodeOFDCollection(d, start, "Segment", Segment);
}

Error RadialShd::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = RadialShd{};
  MapType.assign(firstAttr(start, "MapType"));
  Extend.assign(firstAttr(start, "Extend"));
  StartPoint.assign(firstAttr(start, "StartPoint"));
  EndPoint.assign(firstAttr(start, "EndPoint"));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "MapUnit"), &MapUnit));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "Eccentricity"), &Eccentricity));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "Angle"), &Angle));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "StartRadius"), &StartRadius));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "EndRadius"), &EndRadius));
  return decodeOFDCollection(d, start, "Segment", Segment);
}

Error ShdSegment::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = ShdSegment{};
  const xml::Attr* pos = start.Find("Position");
  positionMissing = pos == nullptr || pos->value.empty();
  if (pos != nullptr) VARNEL_RETURN_IF_ERROR(blankOrFloat(pos->value, &Position));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Color") return {};
    ShdColor col;
    VARNEL_RETURN_IF_ERROR(col.UnmarshalXML(dd, c));
    Color = std::move(col);
    return {};
  });
}

Error ShdPoint::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = ShdPoint{};
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "X"), &X));
  VARNEL_RETURN_IF_ERROR(blankOrFloat(firstAttr(start, "Y"), &Y));
  VARNEL_RETURN_IF_ERROR(blankOrInt(firstAttr(start, "EdgeFlag"), &EdgeFlag));
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Color") return {};
    ShdColor col;
    VARNEL_RETURN_IF_ERROR(col.UnmarshalXML(dd, c));
    Color = std::move(col);
    return {};
  });
}

namespace {

template <class Mesh>
Error decodeMeshChildren(xml::Decoder& d, const xml::StartElement& start, Mesh& m) {
  return decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Point") {
      ShdPoint p;
      VARNEL_RETURN_IF_ERROR(p.UnmarshalXML(dd, c));
      m.Point.push_back(std::move(p));
    } else if (c.name.local == "BackColor") {
      ShdColor col;
      VARNEL_RETURN_IF_ERROR(col.UnmarshalXML(dd, c));
      m.BackColor = std::move(col);
    }
    return {};
  });
}

}  // namespace

Error GouraudShd::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = GouraudShd{};
  VARNEL_RETURN_IF_ERROR(blankOrInt(firstAttr(start, "Extend"), &Extend));
  return decodeMeshChildren(d, start, *this);
}

Error LaGouraudShd::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = LaGouraudShd{};
  VARNEL_RETURN_IF_ERROR(blankOrInt(firstAttr(start, "Extend"), &Extend));
  VARNEL_RETURN_IF_ERROR(blankOrInt(firstAttr(start, "VerticesPerRow"), &VerticesPerRow));
  return decodeMeshChildren(d, start, *this);
}

}  // namespace varnel
