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

// ---- destinations of Goto actions ----

namespace varnel {

std::optional<Dest> gotoDest(const Goto& g, const bookmarkDests& bookmarks) {
  if (g.Dest) return g.Dest->effective();
  if (g.Bookmark) {
    if (auto it = bookmarks.find(g.Bookmark->Name); it != bookmarks.end()) return it->second.effective();
  }
  return std::nullopt;
}

// ---- URI actions ----

namespace {

// A URI reference split into its components, each as written (escapes
// kept), with the parse rules of Go's net/url that decide whether a text is
// a URI reference at all.
struct uriRef {
  std::string scheme;
  std::string opaque;  // the rest of "scheme:rest" when rest does not begin with "/"
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool forceQuery = false;  // a "?" with nothing after it
  std::string query;
  bool hasFragment = false;
  std::string fragment;
};

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every "%" starts an escape of two hexadecimal digits.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// The port after the host's last ":" must be digits (IPv6 literals aside).
bool validAuthority(std::string_view a) {
  const size_t at = a.rfind('@');
  std::string_view host = at == std::string_view::npos ? a : a.substr(at + 1);
  if (at != std::string_view::npos && !validEscapes(a.substr(0, at))) return false;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(close + 1);
    if (host.empty()) return true;
    if (host.front() != ':') return false;
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    for (char c : host.substr(colon + 1))
      if (c < '0' || c > '9') return false;
    host = host.substr(0, colon);
  }
  return validEscapes(host);
}

std::optional<uriRef> parseURIRef(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }
  uriRef r;
  if (const size_t hash = s.find('#'); hash != std::string_view::npos) {
    r.hasFragment = true;
    r.fragment.assign(s.substr(hash + 1));
    if (!validEscapes(r.fragment)) return std::nullopt;
    s = s.substr(0, hash);
  }
  // The scheme: a letter, then letters, digits, "+", "-" and ".", up to ":".
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      r.scheme.assign(s.substr(0, i));
      s = s.substr(i + 1);
    }
    break;
  }
  std::string_view rest = s;
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    r.query.assign(rest.substr(q + 1));
    r.forceQuery = r.query.empty();
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("/")) {
    if (!r.scheme.empty()) {
      r.opaque.assign(rest);
      return r;
    }
    // A relative reference whose first segment holds ":" would read as a
    // scheme.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) return std::nullopt;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    r.hasAuthority = true;
    r.authority.assign(rest.substr(0, slash));
    if (!validAuthority(r.authority)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!validEscapes(rest)) return std::nullopt;
  r.path.assign(rest);
  return r;
}

// Merges a reference path with a base path and removes dot segments; a
// non-empty result always begins with "/".
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  if (ref.empty()) {
    full.assign(base);
  } else if (ref.front() != '/') {
    const size_t i = base.rfind('/');
    full.assign(i == std::string_view::npos ? std::string_view() : base.substr(0, i + 1));
    full.append(ref);
  } else {
    full.assign(ref);
  }
  if (full.empty()) return "";
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    const size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = found ? remaining.substr(0, slash) : remaining;
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      const std::string str = dst.substr(1);
      const size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst.append(str, 0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst.append(elem);
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

std::string uriString(const uriRef& u) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (!u.scheme.empty() || !u.authority.empty()) {
      if (!u.authority.empty() || !u.path.empty()) out += "//";
      out += u.authority;
    }
    if (!u.path.empty() && u.path.front() != '/' && !u.authority.empty()) out += "/";
    if (out.empty()) {
      // A first segment with ":" would read as a scheme.
      const std::string_view seg = std::string_view(u.path).substr(0, u.path.find('/'));
      if (seg.find(':') != std::string_view::npos) out += "./";
    }
    out += u.path;
  }
  if (u.forceQuery || !u.query.empty()) out += "?" + u.query;
  if (u.hasFragment && !u.fragment.empty()) out += "#" + u.fragment;
  return out;
}

}  // namespace

std::string resolveActionURI(const URI& u) {
  if (u.Base.empty()) return u.URI;
  const auto base = parseURIRef(u.Base);
  const auto ref = parseURIRef(u.URI);
  if (!base || !ref) return u.URI;
  uriRef out = *ref;
  if (ref->scheme.empty()) out.scheme = base->scheme;
  if (!ref->scheme.empty() || !ref->authority.empty()) {
    out.path = ref->opaque.empty() ? resolvePath(ref->path, "") : ref->path;
    return uriString(out);
  }
  if (!ref->opaque.empty()) return uriString(out);
  if (ref->path.empty() && !ref->forceQuery && ref->query.empty()) {
    out.query = base->query;
    out.forceQuery = base->forceQuery;
    if (!ref->hasFragment || ref->fragment.empty()) {
      out.hasFragment = base->hasFragment;
      out.fragment = base->fragment;
    }
  }
  out.hasAuthority = base->hasAuthority;
  out.authority = base->authority;
  out.path = resolvePath(base->opaque.empty() ? base->path : "", ref->path);
  return uriString(out);
}

// ---- the written form ----

namespace {

bool regionCommandType(std::string_view t) {
  return t == "Move" || t == "Line" || t == "QuadraticBezier" || t == "CubicBezier" || t == "Arc" || t == "Close";
}

// Writes an empty element with these attributes.
Error emptyElement(xml::Encoder& e, std::string_view ns, std::string_view local, const std::vector<XMLAttr>& attrs) {
  std::vector<xml::Attr> views;
  views.reserve(attrs.size());
  for (const XMLAttr& a : attrs) views.push_back({{a.Name.Space, a.Name.Local}, a.Value});
  VARNEL_RETURN_IF_ERROR(e.Start({{ns, local}, views}));
  return e.End({ns, local});
}

XMLAttr attr(std::string_view name, std::string_view value) { return {{"", std::string(name)}, std::string(value)}; }

}  // namespace

Error writeOFDActions(xml::Encoder& e, std::string_view ns, const std::vector<Action>& list) {
  if (list.empty()) return {};
  // Everything is checked before anything is written.
  for (const Action& a : list) {
    if (a.Region) {
      for (const RegionArea& area : a.Region->Area)
        for (const RegionCommand& c : area.Command)
          if (!regionCommandType(c.Type)) return platform::Errorf("invalid region command type: %q", c.Type);
    }
    if (a.Goto && a.Goto->Dest) {
      auto attrs = a.Goto->Dest->attributes();
      if (!attrs.ok()) return attrs.error();
    }
  }
  VARNEL_RETURN_IF_ERROR(e.Start({{ns, "Actions"}, {}}));
  for (const Action& a : list) {
    std::vector<XMLAttr> actionAttrs;
    if (!a.Event.empty()) actionAttrs.push_back(attr("Event", a.Event));
    std::vector<xml::Attr> views;
    for (const XMLAttr& x : actionAttrs) views.push_back({{"", x.Name.Local}, x.Value});
    VARNEL_RETURN_IF_ERROR(e.Start({{ns, "Action"}, views}));
    if (a.Region) {
      VARNEL_RETURN_IF_ERROR(e.Start({{ns, "Region"}, {}}));
      for (const RegionArea& area : a.Region->Area) {
        const xml::Attr start[] = {{{"", "Start"}, area.Start}};
        VARNEL_RETURN_IF_ERROR(e.Start({{ns, "Area"}, start}));
        for (const RegionCommand& c : area.Command) {
          std::vector<XMLAttr> attrs;
          if (c.Type == "Arc" && c.EllipseSize.empty()) attrs.push_back(attr("EllipseSize", ""));
          const std::pair<const char*, const std::string*> fields[] = {
              {"Point1", &c.Point1},           {"Point2", &c.Point2},     {"Point3", &c.Point3},
              {"EllipseSize", &c.EllipseSize}, {"RotationAngle", &c.RotationAngle},
              {"LargeArc", &c.LargeArc},       {"SweepDirection", &c.SweepDirection},
              {"EndPoint", &c.EndPoint}};
          for (const auto& [name, value] : fields)
            if (!value->empty()) attrs.push_back(attr(name, *value));
          VARNEL_RETURN_IF_ERROR(emptyElement(e, ns, c.Type, attrs));
        }
        VARNEL_RETURN_IF_ERROR(e.End({ns, "Area"}));
      }
      VARNEL_RETURN_IF_ERROR(e.End({ns, "Region"}));
    }
    if (a.Goto) {
      VARNEL_RETURN_IF_ERROR(e.Start({{ns, "Goto"}, {}}));
      if (a.Goto->Dest) VARNEL_RETURN_IF_ERROR(a.Goto->Dest->MarshalXML(e, {{ns, "Dest"}, {}}));
      if (a.Goto->Bookmark) {
        VARNEL_RETURN_IF_ERROR(emptyElement(e, ns, "Bookmark", {attr("Name", a.Goto->Bookmark->Name)}));
      }
      VARNEL_RETURN_IF_ERROR(e.End({ns, "Goto"}));
    }
    if (a.URI) {
      std::vector<XMLAttr> attrs = {attr("URI", a.URI->URI)};
      if (!a.URI->Base.empty()) attrs.push_back(attr("Base", a.URI->Base));
      if (!a.URI->Target.empty()) attrs.push_back(attr("Target", a.URI->Target));
      VARNEL_RETURN_IF_ERROR(emptyElement(e, ns, "URI", attrs));
    }
    if (a.GotoA) {
      std::vector<XMLAttr> attrs = {attr("AttachID", a.GotoA->AttachID)};
      if (a.GotoA->NewWindow) attrs.push_back(attr("NewWindow", *a.GotoA->NewWindow ? "true" : "false"));
      VARNEL_RETURN_IF_ERROR(emptyElement(e, ns, "GotoA", attrs));
    }
    if (a.Sound) {
      std::vector<XMLAttr> attrs = {attr("ResourceID", a.Sound->ResourceID)};
      if (a.Sound->Volume) attrs.push_back(attr("Volume", platform::text::Itoa(*a.Sound->Volume)));
      if (a.Sound->Repeat) attrs.push_back(attr("Repeat", "true"));
      if (a.Sound->Synchronous) attrs.push_back(attr("Synchronous", "true"));
      VARNEL_RETURN_IF_ERROR(emptyElement(e, ns, "Sound", attrs));
    }
    if (a.Movie) {
      std::vector<XMLAttr> attrs = {attr("ResourceID", a.Movie->ResourceID)};
      if (!a.Movie->Operator.empty()) attrs.push_back(attr("Operator", a.Movie->Operator));
      VARNEL_RETURN_IF_ERROR(emptyElement(e, ns, "Movie", attrs));
    }
    VARNEL_RETURN_IF_ERROR(e.End({ns, "Action"}));
  }
  return e.End({ns, "Actions"});
}

}  // namespace varnel
