// Colours of new objects: solid colours evaluated against the editor's
// colour spaces, and patterns, gradients and mesh shadings validated.
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/text/strconv.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/geometry/geom.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

// A colour component: "#" and hexadecimal digits, or a decimal integer.
platform::Result<int64_t> parseColorComponent(std::string_view s) {
  if (!s.empty() && s[0] == '#') {
    auto v = platform::text::ParseInt(s.substr(1), 16, 64);
    if (!v.ok()) return v.err;
    return v.value;
  }
  auto v = platform::text::ParseInt(s, 10, 64);
  if (!v.ok()) return v.err;
  return v.value;
}

// 0..1 to a byte, halves away from zero.
uint8_t meshByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(std::round(v * 255));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string_view> fieldsOf(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const TextField f = nextField(s, pos, false);
    if (f.text.empty()) break;
    out.push_back(f.text);
    pos = f.next;
  }
  return out;
}

bool blank(std::string_view s) { return fieldsOf(s).empty(); }

// The solid colour of a value in a colour space (or RGB without one).
struct solidInput {
  std::string_view value;
  std::optional<int64_t> index;
  std::string_view space;
  std::optional<int64_t> alpha;
};

platform::Result<editorRGBA> solidColor(const Editor& e, const solidInput& in) {
  const ColorSpace* cs = nullptr;
  const editorColorProfile* profile = nullptr;
  if (!in.space.empty()) {
    // The colour spaces the editor registered itself; an opened package's
    // own colour spaces are searched first once opening is supported.
    for (const editorResource& r : editorInternal::state(e).resources) {
      if (r.space && sameResourceID(r.space->ID, in.space)) {
        cs = r.space.get();
        profile = r.profile.get();
        break;
      }
    }
    if (cs == nullptr) return platform::Errorf("color space %q not found", in.space);
  }
  int64_t bits = cs != nullptr ? cs->BitsPerComponent : 8;
  if (bits == 0) bits = 8;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return platform::Errorf("unsupported color depth %d", bits);
  }
  const std::string type = cs != nullptr ? upper(cs->Type) : "RGB";
  int comps = 0;
  if (type == "RGB") comps = 3;
  if (type == "CMYK") comps = 4;
  if (type == "GRAY") comps = 1;
  if (comps == 0) return platform::Errorf("unsupported color space %q", cs->Type);
  std::string_view value = in.value;
  if (blank(value) && in.index) {
    const int64_t n = cs != nullptr ? static_cast<int64_t>(cs->Palette.size()) : 0;
    if (*in.index < 0 || *in.index >= n) return platform::Error::New("color palette index out of range");
    value = cs->Palette[static_cast<size_t>(*in.index)];
  }
  const std::vector<std::string_view> fields = fieldsOf(value);
  if (!fields.empty() && static_cast<int>(fields.size()) != comps) {
    return platform::Errorf("expected %d color components", comps);
  }
  const double maxValue = static_cast<double>((int64_t{1} << bits) - 1);
  double c[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < fields.size(); ++i) {
    auto v = parseColorComponent(fields[i]);
    if (!v.ok() || *v < 0 || static_cast<double>(*v) > maxValue) {
      return platform::Errorf("invalid color component %q", fields[i]);
    }
    c[i] = static_cast<double>(*v) / maxValue;
  }
  if (cs != nullptr && !cs->Profile.empty() && profile == nullptr) {
    // Profiles of registered colour spaces are parsed at registration; a
    // profile named only by its path needs the package it lies in.
    return platform::Errorf("color profile %q is unavailable", cs->Profile);
  }
  // A profile's own tables are not evaluated: its colour model, which
  // registration checked against the type, is shown by the device
  // conversion below.
  double r, g, b;
  if (comps == 3) {
    r = c[0], g = c[1], b = c[2];
  } else if (comps == 1) {
    r = g = b = c[0];
  } else {
    // Device CMYK without a colour-management profile.
    r = 1 - std::min(1.0, c[0] + c[3]);
    g = 1 - std::min(1.0, c[1] + c[3]);
    b = 1 - std::min(1.0, c[2] + c[3]);
  }
  if (in.alpha && (*in.alpha < 0 || *in.alpha > 255)) {
    return platform::Error::New("color alpha must be between 0 and 255");
  }
  return editorRGBA{meshByte(r), meshByte(g), meshByte(b), static_cast<uint8_t>(in.alpha.value_or(255))};
}

bool hasPaint(const FillColor& c) {
  return c.Pattern || c.AxialShd || c.RadialShd || c.GouraudShd || c.LaGouraudShd;
}

bool alphaTooLarge(const std::optional<int64_t>& a) { return a && static_cast<uint64_t>(*a) > 255; }

// Missing stop positions: the first 0, the last 1, the ones between two
// known positions spread evenly.
std::vector<double> gradientPositions(const std::vector<ShdSegment>& stops) {
  const size_t n = stops.size();
  std::vector<double> pos(n, 0);
  std::vector<bool> known(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (!stops[i].positionMissing) {
      pos[i] = stops[i].Position;
      known[i] = true;
    }
  }
  if (n == 0) return pos;
  if (!known[0]) pos[0] = 0, known[0] = true;
  if (!known[n - 1]) pos[n - 1] = 1, known[n - 1] = true;
  size_t last = 0;
  for (size_t i = 1; i < n; ++i) {
    if (!known[i]) continue;
    for (size_t j = last + 1; j < i; ++j) {
      pos[j] = pos[last] + (pos[i] - pos[last]) * static_cast<double>(j - last) / static_cast<double>(i - last);
    }
    last = i;
  }
  return pos;
}

}  // namespace

platform::Result<editorRGBA> Editor::Color(const FillColor* c) const { return editorSolidColor(*this, c); }

platform::Result<editorRGBA> editorSolidColor(const Editor& e, const FillColor* c) {
  if (c == nullptr) return editorRGBA{0, 0, 0, 255};
  if (hasPaint(*c) || c->unsupported) return platform::Error::New("color is not a supported solid color");
  return solidColor(e, {c->Value, c->Index, c->ColorSpace, c->Alpha});
}

platform::Result<std::vector<std::array<size_t, 3>>> meshTriangleIndices(const std::vector<ShdPoint>& points,
                                                                         int64_t verticesPerRow, int64_t extend) {
  const size_t n = points.size();
  if (n < 3 || extend > 1) return platform::Error::New("invalid mesh shading");
  if (verticesPerRow != 0) {
    if (verticesPerRow < 2 || static_cast<uint64_t>(verticesPerRow) > n / 2 ||
        n % static_cast<uint64_t>(verticesPerRow) != 0) {
      return platform::Error::New("invalid lattice shading dimensions");
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const ShdPoint& p = points[i];
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || p.EdgeFlag < 0 || p.EdgeFlag > 2) {
      return platform::Errorf("invalid mesh shading point %d", i);
    }
  }
  std::vector<std::array<size_t, 3>> tris;
  if (verticesPerRow != 0) {
    const size_t w = static_cast<size_t>(verticesPerRow);
    const size_t rows = n / w;
    tris.reserve((rows - 1) * (w - 1) * 2);
    for (size_t r = 0; r + 1 < rows; ++r) {
      for (size_t c = 0; c + 1 < w; ++c) {
        const size_t a = r * w + c;
        tris.push_back({a, a + 1, a + w});
        tris.push_back({a + 1, a + w + 1, a + w});
      }
    }
    return tris;
  }
  for (size_t i = 0; i < n;) {
    const int64_t flag = points[i].EdgeFlag;
    if (flag == 0) {
      if (n - i < 3) return platform::Error::New("incomplete mesh shading triangle");
      tris.push_back({i, i + 1, i + 2});
      i += 3;
      continue;
    }
    if (tris.empty()) return platform::Error::New("mesh shading starts with a shared edge");
    const std::array<size_t, 3> prev = tris.back();
    tris.push_back(flag == 1 ? std::array<size_t, 3>{prev[1], prev[2], i} : std::array<size_t, 3>{prev[0], prev[2], i});
    ++i;
  }
  return tris;
}

platform::Error editorValidation::editorMeshColor(const FillColor& c) {
  if (c.unsupported || c.Pattern || c.AxialShd || c.RadialShd || (c.GouraudShd && c.LaGouraudShd) ||
      !c.Value.empty() || c.Index) {
    return platform::Error::New("specify one paint source");
  }
  if (alphaTooLarge(c.Alpha)) return platform::Error::New("color alpha must be between 0 and 255");
  const std::vector<ShdPoint>& points = c.GouraudShd ? c.GouraudShd->Point : c.LaGouraudShd->Point;
  const std::optional<ShdColor>& back = c.GouraudShd ? c.GouraudShd->BackColor : c.LaGouraudShd->BackColor;
  const int64_t perRow = c.GouraudShd ? 0 : c.LaGouraudShd->VerticesPerRow;
  const int64_t extend = c.GouraudShd ? c.GouraudShd->Extend : c.LaGouraudShd->Extend;
  if (c.LaGouraudShd && perRow == 0) return platform::Error::New("invalid lattice shading dimensions");
  for (const ShdPoint& p : points) {
    const ShdColor sc = p.Color.value_or(ShdColor{});
    auto rgba = solidColor(*editor, {sc.Value, sc.Index, sc.ColorSpace, sc.Alpha});
    if (!rgba.ok()) return rgba.error();
  }
  if (back) {
    auto rgba = solidColor(*editor, {back->Value, back->Index, back->ColorSpace, back->Alpha});
    if (!rgba.ok()) return rgba.error();
  }
  auto tris = meshTriangleIndices(points, perRow, extend);
  if (!tris.ok()) return tris.error();
  return {};
}

platform::Error editorValidation::editorColor(const FillColor* c) {
  // A pattern met again inside its own cell would never end.
  const void* entered = nullptr;
  platform::ScopeExit leave([&] {
    if (entered != nullptr) patterns.erase(entered);
  });
  if (c != nullptr && c->Pattern) {
    const void* key = &*c->Pattern;
    // Each cell object is validated on its own copy, so a pattern that
    // paints with itself comes back at a new address every time: nesting
    // this deep is taken for what it can only be, a cycle.
    constexpr size_t kMaxPatternNesting = 32;
    if (patterns.count(key) != 0 || patterns.size() >= kMaxPatternNesting) {
      return platform::Error::New("cyclic pattern paint");
    }
    patterns.insert(key);
    entered = key;
  }
  if (c == nullptr) return {};
  if (c->GouraudShd || c->LaGouraudShd) return editorMeshColor(*c);
  if (c->Pattern) {
    const Pattern& p = *c->Pattern;
    if (c->unsupported || c->AxialShd || c->RadialShd || !std::isfinite(p.Width) || p.Width <= 0 ||
        !std::isfinite(p.Height) || p.Height <= 0 || !std::isfinite(p.XStep) || !std::isfinite(p.YStep)) {
      return platform::Error::New("invalid pattern paint");
    }
    if (!p.ReflectMethod.empty() && p.ReflectMethod != "Normal" && p.ReflectMethod != "Row" &&
        p.ReflectMethod != "Column" && p.ReflectMethod != "RowAndColumn") {
      return platform::Error::New("invalid pattern reflection");
    }
    if (!p.RelativeTo.empty() && p.RelativeTo != "Page" && p.RelativeTo != "Object") {
      return platform::Error::New("invalid pattern reference");
    }
    if (!p.CTM.empty()) {
      auto m = creationNumbers(p.CTM, 6);
      if (!m.ok()) return m.error();
    }
    if (!c->Value.empty() || c->Index) {
      auto rgba = solidColor(*editor, {c->Value, c->Index, c->ColorSpace, c->Alpha});
      if (!rgba.ok()) return rgba.error();
    } else if (alphaTooLarge(c->Alpha)) {
      return platform::Error::New("color alpha must be between 0 and 255");
    }
    if (!p.CellContent.Thumbnail.empty()) {
      auto size = editor->editorImage(p.CellContent.Thumbnail);
      if (!size.ok()) return size.error();
    }
    platform::Error failed;
    p.CellContent.objects([&](const GraphicObject& g) {
      auto prepared = prepareObject("", g);
      if (!prepared.ok()) {
        failed = prepared.error();
        return false;
      }
      return true;
    });
    return failed;
  }
  if (c->AxialShd || c->RadialShd) {
    if (c->unsupported || (c->AxialShd && c->RadialShd) || !c->Value.empty() || c->Index) {
      return platform::Error::New("specify one paint source");
    }
    if (alphaTooLarge(c->Alpha)) return platform::Error::New("color alpha must be between 0 and 255");
    std::string_view mapType, extend, start, end;
    double mapUnit = 0;
    const std::vector<ShdSegment>* stops = nullptr;
    if (c->RadialShd) {
      const RadialShd& r = *c->RadialShd;
      if (!std::isfinite(r.StartRadius) || r.StartRadius < 0 || !std::isfinite(r.EndRadius) || r.EndRadius < 0 ||
          !std::isfinite(r.Eccentricity) || r.Eccentricity < 0 || r.Eccentricity >= 1 || !std::isfinite(r.Angle)) {
        return platform::Error::New("invalid radial gradient geometry");
      }
      mapType = r.MapType, extend = r.Extend, start = r.StartPoint, end = r.EndPoint, mapUnit = r.MapUnit;
      stops = &r.Segment;
    } else {
      const AxialShd& a = *c->AxialShd;
      mapType = a.MapType, extend = a.Extend, start = a.StartPoint, end = a.EndPoint, mapUnit = a.MapUnit;
      stops = &a.Segment;
    }
    const bool repeats = mapType == "Repeat" || mapType == "Reflect";
    const bool mapOK = (mapType.empty() || mapType == "Direct" || repeats) && std::isfinite(mapUnit) &&
                       mapUnit >= 0 && (!repeats || mapUnit > 0) &&
                       (extend.empty() || extend == "0" || extend == "1" || extend == "2" || extend == "3");
    if (!mapOK) return platform::Error::New("invalid gradient mapping");
    for (std::string_view point : {start, end}) {
      auto xy = creationNumbers(point, 2);
      if (!xy.ok()) return xy.error();
    }
    if (stops->size() < 2) return platform::Error::New("gradient requires at least two stops");
    const std::vector<double> positions = gradientPositions(*stops);
    double previous = 0;
    for (size_t i = 0; i < stops->size(); ++i) {
      const double p = positions[i];
      if (!std::isfinite(p) || p < 0 || p > 1 || p < previous) {
        return platform::Error::New("gradient stops must be ordered within zero and one");
      }
      previous = p;
      const ShdColor& sc = (*stops)[i].Color;
      auto rgba = solidColor(*editor, {sc.Value, sc.Index, sc.ColorSpace, sc.Alpha});
      if (!rgba.ok()) return rgba.error();
    }
    return {};
  }
  auto rgba = editorSolidColor(*editor, c);
  if (!rgba.ok()) return rgba.error();
  return {};
}

// ---- colour-space registration ----

platform::Result<std::shared_ptr<const editorColorProfile>> parseColorProfile(std::string_view type,
                                                                              std::string_view data) {
  const std::string t = upper(type);
  std::string_view want;
  if (t == "GRAY") want = "GRAY";
  if (t == "RGB") want = "RGB ";
  if (t == "CMYK") want = "CMYK";
  if (data.size() <= 131 || want.empty() || data.substr(16, 4) != want) {
    return platform::Errorf("ICC source model does not match OFD color space %q", t);
  }
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(data[at])) << 24) | (uint32_t(uint8_t(data[at + 1])) << 16) |
           (uint32_t(uint8_t(data[at + 2])) << 8) | uint32_t(uint8_t(data[at + 3]));
  };
  // The header's own size and signature: a profile cut short or of another
  // format is refused rather than carried into the package.
  const uint32_t size = be32(0);
  if (size < 132 || size > data.size()) return platform::Error::New("invalid ICC profile: size out of range");
  if (data.substr(36, 4) != "acsp") return platform::Error::New("invalid ICC profile: missing acsp signature");
  const uint32_t tags = be32(128);
  if (tags > (size - 132) / 12) return platform::Error::New("invalid ICC profile: tag table out of range");
  for (uint32_t i = 0; i < tags; ++i) {
    const uint64_t off = be32(132 + 12 * size_t{i} + 4);
    const uint64_t len = be32(132 + 12 * size_t{i} + 8);
    if (off + len > size) return platform::Error::New("invalid ICC profile: tag out of range");
  }
  auto p = std::make_shared<editorColorProfile>();
  p->type = t;
  p->space = std::string(data.substr(16, 4));
  p->deviceClass = std::string(data.substr(12, 4));
  p->version = be32(8);
  return std::shared_ptr<const editorColorProfile>(std::move(p));
}

platform::Result<std::string> Editor::AddColorSpace(std::string_view profile, const ColorSpace& space) {
  ColorSpace cs = space;
  cs.ID.clear();
  cs.Profile.clear();
  cs.Type = upper(cs.Type);
  int comps = 0;
  if (cs.Type == "GRAY") comps = 1;
  if (cs.Type == "RGB") comps = 3;
  if (cs.Type == "CMYK") comps = 4;
  if (comps == 0) return platform::Errorf("unsupported color space %q", cs.Type);
  if (cs.BitsPerComponent == 0) cs.BitsPerComponent = 8;
  const int64_t bits = cs.BitsPerComponent;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return platform::Errorf("unsupported color depth %d", bits);
  }
  const int64_t maxValue = (int64_t{1} << bits) - 1;
  for (const std::string& entry : cs.Palette) {
    const std::vector<std::string_view> fields = fieldsOf(entry);
    if (static_cast<int>(fields.size()) != comps) return platform::Errorf("expected %d palette components", comps);
    for (std::string_view f : fields) {
      auto v = parseColorComponent(f);
      if (!v.ok() || *v < 0 || *v > maxValue) return platform::Errorf("invalid palette component %q", f);
    }
  }

  std::shared_ptr<const editorColorProfile> parsed;
  editorResourceKey key;
  if (!profile.empty()) {
    key = editorResourceKey{sha256Of(profile), -1, "ColorSpace/" + cs.Type};
    if (auto it = resourceID.find(key); it != resourceID.end()) {
      for (const editorResource& r : resources) {
        if (r.space && r.space->ID == it->second && r.data == profile && r.profile) {
          cs.Profile = r.space->Profile;
          parsed = r.profile;
          break;
        }
      }
      if (!parsed && source) {
        // The profile may be the source package's own file, registered
        // under that identifier; reading it back is part of font embedding
        // and subsetting, which this build does not have.
        return platform::Errorf(
            "color space %q: registered resources of the source package are not available "
            "(font embedding and subsetting is not built)",
            it->second);
      }
    }
    if (!parsed) {
      auto p = parseColorProfile(cs.Type, profile);
      if (!p.ok()) return p.error();
      parsed = std::move(p).value();
    }
  }
  if (source) {
    // New identifiers must stay above every identifier of the source
    // package, which only opening for editing can scan.
    return platform::Error::New("cannot add a color space to an opened package: opening for editing is not available");
  }
  auto id = nextID();
  if (!id.ok()) return id.error();

  editorResource r;
  if (parsed && cs.Profile.empty()) {
    r.name = packageName("Res/ColorSpaces/ColorSpace_" + *id + ".icc");
    r.data = std::string(profile);
    cs.Profile = "/" + r.name;
    resourceID[key] = *id;
  }
  cs.ID = *id;
  r.space = std::make_shared<ColorSpace>(std::move(cs));
  r.profile = std::move(parsed);
  r.pinned = true;
  resources.push_back(std::move(r));
  return std::move(id).value();
}

// ---- references ----

namespace {

void addReferences(std::unordered_set<std::string>& set, const std::string& drawParam, const FillColor* fill,
                   const FillColor* stroke) {
  set.insert(drawParam);
  collectPaintReferences(fill, set);
  collectPaintReferences(stroke, set);
}

void actionReferences(std::unordered_set<std::string>& set, const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    if (a.Sound) set.insert(a.Sound->ResourceID);
    if (a.Movie) set.insert(a.Movie->ResourceID);
  }
}

void clipReferences(std::unordered_set<std::string>& set, const Clips* clips) {
  if (clips == nullptr) return;
  for (const Clip& clip : clips->Clip) {
    for (const ClipArea& area : clip.Area) {
      set.insert(area.DrawParam);
      for (const PathObject& p : area.Path) {
        collectObjectReferences(set, graphicObjectOf(p));
      }
      for (const TextObject& t : area.Text) {
        collectObjectReferences(set, graphicObjectOf(t));
      }
    }
  }
}

}  // namespace

void collectObjectReferences(std::unordered_set<std::string>& set, const GraphicObject& o) {
  const ObjectKind kind = o.Kind;
  if (kind == ObjectKind::Path && o.PathObject) {
    const PathObject& p = *o.PathObject;
    addReferences(set, p.DrawParam, p.FillColor.get(), p.StrokeColor.get());
    actionReferences(set, p.Actions);
    clipReferences(set, p.Clips.get());
  } else if (kind == ObjectKind::Text && o.TextObject) {
    const TextObject& t = *o.TextObject;
    set.insert(t.Font);
    addReferences(set, t.DrawParam, t.FillColor.get(), t.StrokeColor.get());
    actionReferences(set, t.Actions);
    clipReferences(set, t.Clips.get());
  } else if (kind == ObjectKind::Image && o.ImageObject) {
    const ImageObject& im = *o.ImageObject;
    set.insert(im.ResourceID);
    set.insert(im.ImageMask);
    set.insert(im.Substitution);
    set.insert(im.DrawParam);
    if (im.Border) collectPaintReferences(im.Border->BorderColor.get(), set);
    actionReferences(set, im.Actions);
    clipReferences(set, im.Clips.get());
  } else if (kind == ObjectKind::Composite && o.CompositeObject) {
    const CompositeObject& c = *o.CompositeObject;
    set.insert(c.ResourceID);
    set.insert(c.DrawParam);
    // A composite's clips are drawn in its unit's terms; their draw
    // parameters are not the composite's own references.
    actionReferences(set, c.Actions);
  }
}

void collectPaintReferences(const FillColor* c, std::unordered_set<std::string>& set) {
  if (c == nullptr) return;
  set.insert(c->ColorSpace);
  const std::vector<ShdSegment>* stops = c->RadialShd ? &c->RadialShd->Segment
                                         : c->AxialShd ? &c->AxialShd->Segment
                                                       : nullptr;
  if (stops != nullptr) {
    for (const ShdSegment& s : *stops) set.insert(s.Color.ColorSpace);
  }
  const std::vector<ShdPoint>* points = nullptr;
  const std::optional<ShdColor>* back = nullptr;
  if (c->LaGouraudShd) {
    points = &c->LaGouraudShd->Point;
    back = &c->LaGouraudShd->BackColor;
  } else if (c->GouraudShd) {
    points = &c->GouraudShd->Point;
    back = &c->GouraudShd->BackColor;
  }
  if (points != nullptr) {
    for (const ShdPoint& p : *points) {
      if (p.Color) set.insert(p.Color->ColorSpace);
    }
    if (*back) set.insert((*back)->ColorSpace);
  }
  if (c->Pattern) {
    set.insert(c->Pattern->CellContent.Thumbnail);
    c->Pattern->CellContent.objects([&](const GraphicObject& g) {
      collectObjectReferences(set, g);
      return true;
    });
  }
}

}  // namespace varnel
