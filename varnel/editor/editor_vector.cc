// Vector units (composite graphic units) placed by new composite objects:
// the unit must exist, have a usable extent and content, and every object
// inside it must pass preparation, without a unit placing itself.
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/xml/xml.h"
#include "varnel/editor/editor.h"
#include "varnel/model/element_decoding.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

// Ends a walk once the unit was found.
const platform::Error& foundUnit() {
  static const platform::Error err = platform::Error::New("composite resource found");
  return err;
}

// Runs fn(decoder, start) on the first CompositeGraphicUnit of the resource
// document whose ID is `id`; false when there is none.
template <class Fn>
platform::Result<bool> withUnit(std::string_view data, std::string_view id, Fn&& fn) {
  platform::xml::Decoder d(data);
  platform::Error inner;
  bool found = false;
  for (;;) {
    auto tok = d.Next();
    if (!tok.ok()) {
      if (platform::Is(tok.error(), platform::Eof())) return false;
      return tok.error();
    }
    if (!(*tok)->is_start()) continue;
    const platform::xml::StartElement root = (*tok)->start();
    if (root.name.local != "Res" || !ofdChildAccepted(root.name.space, "")) return false;
    platform::Error err = decodeOFDChildren(d, root, [&](platform::xml::Decoder& dd, const platform::xml::StartElement& c) {
      if (c.name.local != "CompositeGraphicUnits") return platform::Error();
      return decodeOFDChildren(dd, c, [&](platform::xml::Decoder& du, const platform::xml::StartElement& u) {
        if (u.name.local != "CompositeGraphicUnit" || !sameResourceID(firstAttr(u, "ID"), id)) return platform::Error();
        found = true;
        inner = fn(du, u);
        return foundUnit();
      });
    });
    if (found) return inner ? platform::Result<bool>(inner) : platform::Result<bool>(true);
    if (err) return err;
    return false;
  }
}

}  // namespace

platform::Error editorValidation::validateVector(std::string_view id) {
  std::string v = editorResourceID(id);
  if (v.empty()) v = std::string(id);
  if (composites.count(v) != 0) return platform::Errorf("cyclic composite resource %q", v);
  if (vectors.count(v) != 0) return {};
  composites.insert(v);
  struct leave {
    editorValidation* self;
    const std::string& key;
    ~leave() { self->composites.erase(key); }
  } guard{this, v};

  // The units the editor registered itself; units of an opened package are
  // read from its resource files once opening is supported.
  const std::string* data = nullptr;
  for (const editorResource& r : editor->resources) {
    if (!r.composite.empty() && sameResourceID(r.composite, v)) {
      data = &r.data;
      break;
    }
  }
  if (data == nullptr) return platform::Errorf("composite resource %q not found", id);

  bool sized = false, content = false;
  auto checked = withUnit(*data, v, [&](platform::xml::Decoder& d, const platform::xml::StartElement& u) {
    const std::string_view w = firstAttr(u, "Width");
    const std::string_view h = firstAttr(u, "Height");
    sized = !w.empty() && !h.empty();
    return decodeOFDChildren(d, u, [&](platform::xml::Decoder&, const platform::xml::StartElement& c) {
      if (c.name.local == "Content") content = true;
      return platform::Error();
    });
  });
  if (!checked.ok()) return checked.error();
  if (!*checked) return platform::Errorf("composite resource %q not found", id);

  CompositeGraphicUnit unit;
  auto decoded = withUnit(*data, v, [&](platform::xml::Decoder& d, const platform::xml::StartElement& u) {
    return d.DecodeElement(unit, u);
  });
  if (!decoded.ok()) return decoded.error();
  if (!sized || !std::isfinite(unit.Width) || unit.Width < 0 || !std::isfinite(unit.Height) || unit.Height < 0) {
    return platform::Error::New("invalid vector dimensions");
  }
  if (!content) return platform::Error::New("vector content is missing");
  for (const std::string* ref : {&unit.Thumbnail, &unit.Substitution}) {
    if (ref->empty()) continue;
    auto size = editor->editorImage(*ref);
    if (!size.ok()) return size.error();
  }
  platform::Error failed;
  unit.objects([&](const GraphicObject& g) {
    std::string objectID;
    if (g.TextObject) objectID = g.TextObject->ID;
    if (g.PathObject) objectID = g.PathObject->ID;
    if (g.ImageObject) objectID = g.ImageObject->ID;
    if (g.CompositeObject) objectID = g.CompositeObject->ID;
    auto prepared = prepareObject(objectID, g);
    if (!prepared.ok()) {
      failed = prepared.error();
      return false;
    }
    return true;
  });
  if (failed) return failed;
  vectors.insert(v);
  return {};
}

}  // namespace varnel
