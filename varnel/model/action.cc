#include "varnel/model/action.h"

#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

namespace {

// Go-style binding of one flag or number attribute into an optional field.
Error bindBool(std::string_view v, bool* out) {
  auto r = xmlBoolValue(v);
  if (!r.ok()) return r.error();
  *out = *r;
  return {};
}

std::optional<double>* destCoordinate(Dest& dest, std::string_view name) {
  if (name == "Left") return &dest.Left;
  if (name == "Right") return &dest.Right;
  if (name == "Top") return &dest.Top;
  if (name == "Bottom") return &dest.Bottom;
  if (name == "Zoom") return &dest.Zoom;
  return nullptr;
}

}  // namespace

Error Dest::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  Type.assign(firstAttr(start, "Type"));
  PageID.assign(firstAttr(start, "PageID"));
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    std::optional<double>* field = destCoordinate(*this, a.name.local);
    if (field == nullptr) continue;
    auto r = platform::text::ParseFloat(a.value, 64);
    if (!r.ok() || !std::isfinite(r.value)) return platform::Errorf("invalid destination %s", a.name.local);
    *field = r.value;
  }
  // Coordinates given as children override the attributes once all are read.
  Dest children;
  VARNEL_RETURN_IF_ERROR(decodeOFDChildren(d, start, [&](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    std::optional<double>* field = destCoordinate(children, c.name.local);
    if (field == nullptr) return {};
    std::string text;
    VARNEL_RETURN_IF_ERROR(dd.ReadText(&text));
    auto r = xmlFloatValue(text);
    if (!r.ok()) return r.error();
    *field = *r;
    return {};
  }));
  for (const char* name : {"Left", "Right", "Top", "Bottom", "Zoom"}) {
    std::optional<double>* field = destCoordinate(*this, name);
    const std::optional<double>* child = destCoordinate(children, name);
    if (child->has_value()) *field = *child;
    if (field->has_value() && !std::isfinite(**field)) return Error::New("invalid destination coordinate");
  }
  return {};
}

Error appendDestCoordinate(std::vector<XMLAttr>* attrs, std::string_view name, const std::optional<double>& value) {
  if (!value.has_value()) return {};
  if (!std::isfinite(*value)) return platform::Errorf("invalid destination %s", name);
  attrs->push_back({{"", std::string(name)}, platform::text::ShortestDecimal(*value)});
  return {};
}

platform::Result<std::vector<XMLAttr>> Dest::attributes() const {
  if (PageID.empty()) return Error::New("missing destination page");
  std::vector<XMLAttr> out;
  out.push_back({{"", "Type"}, Type});
  out.push_back({{"", "PageID"}, PageID});
  if (Type == "XYZ") {
    if (Zoom.has_value()) {
      if (!std::isfinite(*Zoom)) return Error::New("invalid destination Zoom");
      if (!(*Zoom == 0 || (*Zoom >= 0.1 && *Zoom <= 64))) {
        return Error::New("destination zoom must be zero or between 0.1 and 64");
      }
      out.push_back({{"", "Zoom"}, platform::text::ShortestDecimal(*Zoom)});
    }
    VARNEL_RETURN_IF_ERROR(appendDestCoordinate(&out, "Left", Left));
    VARNEL_RETURN_IF_ERROR(appendDestCoordinate(&out, "Top", Top));
  } else if (Type == "Fit") {
  } else if (Type == "FitH") {
    VARNEL_RETURN_IF_ERROR(appendDestCoordinate(&out, "Top", Top));
  } else if (Type == "FitV") {
    VARNEL_RETURN_IF_ERROR(appendDestCoordinate(&out, "Left", Left));
  } else if (Type == "FitR") {
    VARNEL_RETURN_IF_ERROR(appendDestCoordinate(&out, "Left", Left));
    VARNEL_RETURN_IF_ERROR(appendDestCoordinate(&out, "Top", Top));
    if (!Right.has_value() || !Bottom.has_value()) return Error::New("empty destination rectangle");
    if (!std::isfinite(*Right)) return Error::New("invalid destination Right");
    if (!std::isfinite(*Bottom)) return Error::New("invalid destination Bottom");
    if (!(*Right > Left.value_or(0)) || !(*Bottom > Top.value_or(0))) {
      return Error::New("empty destination rectangle");
    }
    out.push_back({{"", "Right"}, platform::text::ShortestDecimal(*Right)});
    out.push_back({{"", "Bottom"}, platform::text::ShortestDecimal(*Bottom)});
  } else {
    return platform::Errorf("invalid destination type %q", Type);
  }
  return out;
}

Error Dest::MarshalXML(xml::Encoder& e, const xml::StartElement& start) const {
  VARNEL_ASSIGN_OR_RETURN(std::vector<XMLAttr> attrs, attributes());
  std::vector<xml::Attr> views;
  views.reserve(attrs.size());
  for (const XMLAttr& a : attrs) views.push_back({{a.Name.Space, a.Name.Local}, a.Value});
  VARNEL_RETURN_IF_ERROR(e.Start({start.name, views}));
  return e.End(start.name);
}

Error GotoBookmark::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  for (const xml::Attr& a : start.attr) {
    if (a.name.local == "Name") Name.assign(a.value);
  }
  return d.Skip();
}

Error Goto::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Dest") {
      if (!Dest) Dest.emplace();
      return dd.DecodeElement(*Dest, c);
    }
    if (c.name.local == "Bookmark") {
      if (!Bookmark) Bookmark.emplace();
      return dd.DecodeElement(*Bookmark, c);
    }
    return {};
  });
}

Error URI::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  for (const xml::Attr& a : start.attr) {
    if (a.name.local == "URI") {
      URI.assign(a.value);
    } else if (a.name.local == "Base") {
      Base.assign(a.value);
    } else if (a.name.local == "Target") {
      Target.assign(a.value);
    }
  }
  return d.Skip();
}

Error GotoA::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  for (const xml::Attr& a : start.attr) {
    if (a.name.local == "AttachID") {
      AttachID.assign(a.value);
    } else if (a.name.local == "NewWindow") {
      bool v = false;
      VARNEL_RETURN_IF_ERROR(bindBool(a.value, &v));
      NewWindow = v;
    }
  }
  return d.Skip();
}

Error Sound::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  for (const xml::Attr& a : start.attr) {
    if (a.name.local == "ResourceID") {
      ResourceID.assign(a.value);
    } else if (a.name.local == "Volume") {
      auto r = xmlIntValue(a.value);
      if (!r.ok()) return r.error();
      Volume = *r;
    } else if (a.name.local == "Repeat") {
      VARNEL_RETURN_IF_ERROR(bindBool(a.value, &Repeat));
    } else if (a.name.local == "Synchronous") {
      VARNEL_RETURN_IF_ERROR(bindBool(a.value, &Synchronous));
    }
  }
  return d.Skip();
}

Error Movie::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  // A fresh record replaces both fields, so a repeated Movie child wins whole.
  Movie fresh;
  for (const xml::Attr& a : start.attr) {
    if (!a.name.space.empty()) continue;
    if (a.name.local == "ResourceID") {
      fresh.ResourceID.assign(a.value);
    } else if (a.name.local == "Operator") {
      fresh.Operator.assign(a.value);
    }
  }
  *this = std::move(fresh);
  return d.Skip();
}

Error RegionArea::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  Start.assign(firstAttr(start, "Start"));
  return decodeOFDChildren(d, start, [this](xml::Decoder&, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    if (n != "Move" && n != "Line" && n != "QuadraticBezier" && n != "CubicBezier" && n != "Arc" && n != "Close") {
      return {};
    }
    RegionCommand& cmd = Command.emplace_back();
    cmd.Type.assign(n);
    cmd.Point1.assign(firstAttr(c, "Point1"));
    cmd.Point2.assign(firstAttr(c, "Point2"));
    cmd.Point3.assign(firstAttr(c, "Point3"));
    cmd.EllipseSize.assign(firstAttr(c, "EllipseSize"));
    cmd.RotationAngle.assign(firstAttr(c, "RotationAngle"));
    cmd.LargeArc.assign(firstAttr(c, "LargeArc"));
    cmd.SweepDirection.assign(firstAttr(c, "SweepDirection"));
    cmd.EndPoint.assign(firstAttr(c, "EndPoint"));
    return {};  // the command's content is skipped by the walk
  });
}

Error Region::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  Area.clear();
  return decodeOFDCollection(d, start, "Area", Area);
}

Error Action::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  *this = {};
  Event.assign(firstAttr(start, "Event"));
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    const std::string_view n = c.name.local;
    auto into = [&](auto& field) -> Error {
      if (!field) field.emplace();
      return dd.DecodeElement(*field, c);
    };
    if (n == "Region") return into(Region);
    if (n == "Goto") return into(Goto);
    if (n == "URI") return into(URI);
    if (n == "GotoA") return into(GotoA);
    if (n == "Sound") return into(Sound);
    if (n == "Movie") return into(Movie);
    return {};
  });
}

Error decodeOFDActions(xml::Decoder& d, const xml::StartElement& start, std::vector<Action>& list) {
  return decodeOFDCollection(d, start, "Action", list);
}

}  // namespace varnel
