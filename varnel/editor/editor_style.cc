// Stroke settings, draw parameters and image borders of new objects: the
// checks every new object passes, draw-parameter lookup with inheritance,
// flattening of loaded objects' styles and registration of new draw
// parameters as resource files.
#include <cmath>

#include "internal/platform/format.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/geometry/geom.h"
#include "varnel/model/resource_id.h"
#include "varnel/serialize/ofd_xml.h"

namespace varnel {

platform::Error validateEditorStroke(const editorStroke& s) {
  if (!s.Join.empty() && s.Join != "Miter" && s.Join != "Round" && s.Join != "Bevel") {
    return platform::Errorf("invalid line join %q", s.Join);
  }
  if (!std::isfinite(s.LineWidth) || s.LineWidth < 0 || !std::isfinite(s.MiterLimit) || s.MiterLimit < 0) {
    return platform::Error::New("invalid path stroke dimensions");
  }
  if (!s.Cap.empty() && s.Cap != "Butt" && s.Cap != "Round" && s.Cap != "Square") {
    return platform::Errorf("invalid line cap %q", s.Cap);
  }
  if (s.DashOffset && !std::isfinite(*s.DashOffset)) return platform::Error::New("invalid dash offset");
  if (s.DashPattern.empty()) return {};
  int fields = 0;
  for (size_t pos = 0;;) {
    const TextField f = nextField(s.DashPattern, pos, false);
    if (f.text.empty()) break;
    ++fields;
    pos = f.next;
  }
  auto lengths = creationNumbers(s.DashPattern, fields);
  if (!lengths.ok()) return lengths.error();
  if (lengths->size() < 2) return platform::Error::New("dash pattern requires at least two lengths");
  double sum = 0;
  for (double v : *lengths) {
    if (v < 0) return platform::Error::New("dash lengths must not be negative");
    sum += v;
  }
  if (sum == 0) return platform::Error::New("dash pattern must have a positive length");
  if (!std::isfinite(sum) || (lengths->size() % 2 == 1 && !std::isfinite(2 * sum))) {
    return platform::Error::New("dash period overflow");
  }
  return {};
}

std::vector<editorDrawParamScope> drawParamScopes(const Editor&) {
  // A new document has one scope: the draw parameters the editor
  // registered itself. The page and document files of an opened package
  // follow it once packages can be opened for editing.
  return {editorDrawParamScope{"@editor", nullptr}};
}

// Draw parameters of the editor's resources by content (identifier left
// out) and by identifier, so that neither registering one more nor looking
// one up walks every registered resource. Entries are resource indexes in
// list order; the index follows the list as it grows and is rebuilt when
// the list shrank or an entry no longer matches.
struct editorDrawParamIndex {
  size_t count = 0;  // resources indexed
  std::unordered_map<uint64_t, std::vector<size_t>> byHash;
  std::unordered_map<std::string, size_t> byCanonical;  // first entry per canonical identifier
  std::unordered_map<std::string, size_t> byText;       // first entry per other identifier text
};

namespace {

uint64_t drawParamHash(const DrawParam& d);

editorDrawParamIndex& drawParamIndexOf(const Editor& e) {
  // The index is a cache over the resource list, not part of the document.
  editorState& self = editorInternal::state(const_cast<Editor&>(e));
  if (!self.drawParamIndex || self.drawParamIndex->count > editorInternal::state(e).resources.size()) {
    self.drawParamIndex = std::make_shared<editorDrawParamIndex>();
  }
  editorDrawParamIndex& index = *self.drawParamIndex;
  for (; index.count < editorInternal::state(e).resources.size(); ++index.count) {
    const editorResource& r = editorInternal::state(e).resources[index.count];
    if (!r.draw) continue;
    index.byHash[drawParamHash(*r.draw)].push_back(index.count);
    std::string c = editorResourceID(r.draw->ID);
    if (!c.empty()) {
      index.byCanonical.try_emplace(std::move(c), index.count);
    } else {
      index.byText.try_emplace(r.draw->ID, index.count);
    }
  }
  return index;
}

const DrawParam* lookupEditorDrawParam(const Editor& e, std::string_view id) {
  editorDrawParamIndex& index = drawParamIndexOf(e);
  const std::string c = editorResourceID(id);
  const auto& map = c.empty() ? index.byText : index.byCanonical;
  const auto it = map.find(c.empty() ? std::string(id) : c);
  if (it == map.end()) return nullptr;
  const size_t i = it->second;
  const std::vector<editorResource>& resources = e.Resources();
  if (i < resources.size() && resources[i].draw && sameResourceID(resources[i].draw->ID, id)) {
    return resources[i].draw.get();
  }
  // An entry changed in place: look the slow way and start the index afresh.
  editorInternal::state(const_cast<Editor&>(e)).drawParamIndex.reset();
  for (const editorResource& r : editorInternal::state(e).resources) {
    if (r.draw && sameResourceID(r.draw->ID, id)) return r.draw.get();
  }
  return nullptr;
}

}  // namespace

const DrawParam* lookupDrawParamInScope(const Editor& e, const editorDrawParamScope& scope, std::string_view id) {
  if (scope.key == "@editor") return lookupEditorDrawParam(e, id);
  return nullptr;
}

namespace {

// d over parent: the fields d sets replace the parent's.
DrawParam mergeDrawParam(const DrawParam& d, DrawParam parent) {
  if (d.LineWidth > 0 || d.LineWidthSet) {
    parent.LineWidth = d.LineWidth;
    parent.LineWidthSet = d.LineWidthSet;
  }
  if (!d.Join.empty()) parent.Join = d.Join;
  if (!d.Cap.empty()) parent.Cap = d.Cap;
  if (!d.DashPattern.empty() || d.DashPatternSet) {
    parent.DashPattern = d.DashPattern;
    parent.DashPatternSet = d.DashPatternSet;
  }
  if (d.DashOffset) parent.DashOffset = d.DashOffset;
  if (d.MiterLimit > 0 || d.MiterLimitSet) {
    parent.MiterLimit = d.MiterLimit;
    parent.MiterLimitSet = d.MiterLimitSet;
  }
  if (d.FillColor) parent.FillColor = d.FillColor;
  if (d.StrokeColor) parent.StrokeColor = d.StrokeColor;
  return parent;
}

}  // namespace

platform::Result<DrawParam> editorDrawParamAt(const Editor& e, std::string_view id, size_t start,
                                              const std::vector<editorDrawParamScope>& scopes,
                                              std::unordered_set<std::string>& visited) {
  if (id.empty()) return DrawParam{};
  const DrawParam* found = nullptr;
  size_t k = start;
  for (; k < scopes.size(); ++k) {
    found = lookupDrawParamInScope(e, scopes[k], id);
    if (found != nullptr) break;
  }
  std::string canonical = editorResourceID(id);
  if (canonical.empty()) canonical = std::string(id);
  auto refError = [&] {
    return newEditError(kReasonUnsupportedStyle,
                        platform::Errorf("invalid draw parameter reference %q", canonical));
  };
  if (found == nullptr) return refError();
  std::string mark = scopes[k].key;
  mark.push_back('\0');
  mark += canonical;
  if (!visited.insert(std::move(mark)).second) return refError();
  DrawParam parent;
  if (!found->Relative.empty()) {
    // A draw parameter naming itself inherits from the definition it hides
    // in an outer scope.
    const size_t from = sameResourceID(found->Relative, id) ? k + 1 : k;
    auto p = editorDrawParamAt(e, found->Relative, from, scopes, visited);
    if (!p.ok()) return p.error();
    parent = std::move(p).value();
  }
  DrawParam merged = mergeDrawParam(*found, std::move(parent));
  merged.ID.clear();
  merged.Relative.clear();
  return merged;
}

platform::Result<DrawParam> editorDrawParam(Editor& e, std::string_view id, std::unordered_set<std::string>& visited) {
  return editorDrawParamAt(e, id, 0, drawParamScopes(e), visited);
}

// ---- flattening the style of loaded objects ----

namespace {

// The stroke settings and colours an object carries itself, as a draw
// parameter, and writing merged values back.
template <class O>
DrawParam ownStyle(const O& o) {
  DrawParam d;
  d.LineWidth = o.LineWidth;
  d.LineWidthSet = o.LineWidthSet;
  d.Join = o.Join;
  d.Cap = o.Cap;
  d.MiterLimit = o.MiterLimit;
  d.MiterLimitSet = o.MiterLimitSet;
  d.DashPattern = o.DashPattern;
  d.DashPatternSet = o.DashPatternSet;
  d.DashOffset = o.DashOffset;
  d.FillColor = o.FillColor;
  d.StrokeColor = o.StrokeColor;
  return d;
}

template <class O>
void writeStyle(O& o, const DrawParam& d) {
  o.LineWidth = d.LineWidth;
  o.LineWidthSet = d.LineWidthSet;
  o.Join = d.Join;
  o.Cap = d.Cap;
  o.MiterLimit = d.MiterLimit;
  o.MiterLimitSet = d.MiterLimitSet;
  o.DashPattern = d.DashPattern;
  o.DashPatternSet = d.DashPatternSet;
  o.DashOffset = d.DashOffset;
  o.FillColor = d.FillColor;
  o.StrokeColor = d.StrokeColor;
  o.DrawParam.clear();
}

}  // namespace

platform::Result<GraphicObject> Editor::resolveEditorStyle(std::string_view layerDrawParam, const GraphicObject& o) {
  if ((o.Kind == ObjectKind::Path && o.PathObject) || (o.Kind == ObjectKind::Text && o.TextObject)) {
    const std::string& own = o.PathObject ? o.PathObject->DrawParam : o.TextObject->DrawParam;
    if (layerDrawParam.empty() && own.empty()) return o;
    std::unordered_set<std::string> visited;
    auto layer = editorDrawParam(*this, layerDrawParam, visited);
    if (!layer.ok()) return layer.error();
    return resolveEditorStyleDefaults(*layer, o);
  }
  if ((o.Kind == ObjectKind::Image && o.ImageObject) || (o.Kind == ObjectKind::Composite && o.CompositeObject)) {
    const std::string& own = o.ImageObject ? o.ImageObject->DrawParam : o.CompositeObject->DrawParam;
    for (std::string_view id : {layerDrawParam, std::string_view(own)}) {
      std::unordered_set<std::string> visited;
      auto d = editorDrawParam(*this, id, visited);
      if (!d.ok()) return d.error();
    }
  }
  return o;
}

platform::Result<GraphicObject> Editor::resolveEditorStyleDefaults(const DrawParam& layer, const GraphicObject& o) {
  const bool path = o.Kind == ObjectKind::Path && o.PathObject;
  const bool text = o.Kind == ObjectKind::Text && o.TextObject;
  if (!path && !text) return copyEditorGraphicObject(o);
  const std::string& ownID = path ? o.PathObject->DrawParam : o.TextObject->DrawParam;
  std::unordered_set<std::string> visited;
  auto own = editorDrawParam(*this, ownID, visited);
  if (!own.ok()) return own.error();
  GraphicObject copy = copyEditorGraphicObject(o);
  DrawParam merged = mergeDrawParam(*own, layer);
  merged = path ? mergeDrawParam(ownStyle(*copy.PathObject), std::move(merged))
                : mergeDrawParam(ownStyle(*copy.TextObject), std::move(merged));
  if (path) {
    writeStyle(*copy.PathObject, merged);
  } else {
    writeStyle(*copy.TextObject, merged);
  }
  for (const FillColor* c : {merged.FillColor.get(), merged.StrokeColor.get()}) {
    auto rgba = Color(c);
    if (!rgba.ok()) {
      return newEditError(kReasonUnsupportedColor,
                          platform::Errorf("unsupported draw parameter color: %w", rgba.error()));
    }
  }
  return copyEditorGraphicObject(copy);
}

// ---- registering draw parameters ----

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}
uint64_t textHash(std::string_view s) { return std::hash<std::string_view>{}(s); }
uint64_t numberHash(double v) { return std::hash<double>{}(v == 0 ? 0.0 : v); }

uint64_t colorHash(const FillColor* c) {
  if (c == nullptr) return 1;
  uint64_t h = textHash(c->Value);
  h = mix(h, textHash(c->ColorSpace));
  h = mix(h, c->Index ? static_cast<uint64_t>(*c->Index) + 2 : 0);
  h = mix(h, c->Alpha ? static_cast<uint64_t>(*c->Alpha) + 2 : 0);
  // Paints count by presence only; equality decides the rest.
  h = mix(h, (c->Pattern ? 1u : 0u) | (c->AxialShd ? 2u : 0u) | (c->RadialShd ? 4u : 0u) |
                 (c->GouraudShd ? 8u : 0u) | (c->LaGouraudShd ? 16u : 0u) | (c->unsupported ? 32u : 0u));
  return h;
}

// Equal draw parameters hash alike: every field that equality compares,
// or a coarser view of it.
uint64_t drawParamHash(const DrawParam& d) {
  uint64_t h = textHash(d.Relative);
  h = mix(h, numberHash(d.LineWidth));
  h = mix(h, textHash(d.Join.text()));
  h = mix(h, textHash(d.Cap.text()));
  h = mix(h, d.DashOffset ? numberHash(*d.DashOffset) + 1 : 0);
  h = mix(h, textHash(d.DashPattern));
  h = mix(h, numberHash(d.MiterLimit));
  h = mix(h, colorHash(d.FillColor.get()));
  h = mix(h, colorHash(d.StrokeColor.get()));
  h = mix(h, (d.LineWidthSet ? 1u : 0u) | (d.MiterLimitSet ? 2u : 0u) | (d.DashPatternSet ? 4u : 0u));
  return h;
}

bool sameWithoutID(const DrawParam& registered, const DrawParam& d) {
  DrawParam a = registered;
  a.ID.clear();
  return a == d;
}

}  // namespace

platform::Result<std::string> drawParamResourceXML(const platform::Context& ctx, const DrawParam& d) {
  return encodeOFDXMLContext(ctx, [&](ofdXML& x) {
    x.root("Res", {{"BaseLoc", "."}});
    x.start("DrawParams");
    ofdAttrs& a = x.attrs();
    a.clear();
    a.text("ID", d.ID);
    a.text("Relative", d.Relative);
    a.text("Cap", d.Cap.text());
    a.text("Join", d.Join.text());
    // An explicit zero overrides an inherited width or limit, so it is
    // written; an explicit empty dash pattern matters only with a parent.
    if (d.LineWidth != 0) {
      a.exact("LineWidth", d.LineWidth);
    } else if (d.LineWidthSet) {
      a.add("LineWidth", "0");
    }
    if (d.MiterLimit != 0) {
      a.exact("MiterLimit", d.MiterLimit);
    } else if (d.MiterLimitSet) {
      a.add("MiterLimit", "0");
    }
    if (!d.DashPattern.empty() || (d.DashPatternSet && !d.Relative.empty())) a.add("DashPattern", d.DashPattern);
    if (d.DashOffset) a.exact("DashOffset", *d.DashOffset);
    x.start("DrawParam", a);
    if (d.FillColor) x.color("FillColor", d.FillColor.get());
    if (d.StrokeColor) x.color("StrokeColor", d.StrokeColor.get());
    x.end("DrawParam");
    x.end("DrawParams");
    x.end("Res");
  });
}

platform::Result<std::string> Editor::addEditorDrawParam(const DrawParam& d) {
  // The save optimisation passes its own context; outside a save nothing
  // cancels a registration.
  return addEditorDrawParamContext(platform::Context(), d);
}

platform::Result<std::string> Editor::addEditorDrawParamContext(const platform::Context& ctx, const DrawParam& d) {
  if (platform::Error err = ctx.Err()) return err;
  DrawParam copy = d;
  copy.ID.clear();

  editorDrawParamIndex& index = drawParamIndexOf(*this);
  const uint64_t hash = drawParamHash(copy);
  if (auto it = index.byHash.find(hash); it != index.byHash.end()) {
    // Candidates in resource order: the first equal one is the answer.
    for (size_t i : it->second) {
      if (i < resources.size() && resources[i].draw && sameWithoutID(*resources[i].draw, copy)) {
        return resources[i].draw->ID;
      }
    }
  }

  if (source) {
    return platform::Error::New(
        "cannot add a draw parameter to an opened package: opening for editing is not available");
  }
  auto id = nextID();
  if (!id.ok()) return id.error();
  copy.ID = *id;
  auto data = drawParamResourceXML(ctx, copy);
  if (!data.ok()) return data.error();
  auto refs = editorResourceReferencesContext(ctx, *data);
  if (!refs.ok()) return refs.error();
  editorResource r;
  r.name = packageName("Res/DrawParams/DrawParam_" + *id + ".xml");
  r.data = std::move(data).value();
  r.draw = std::make_shared<DrawParam>(std::move(copy));
  r.references = std::move(refs).value();
  resources.push_back(std::move(r));
  return std::move(id).value();
}

platform::Error editorValidation::validateImageBorder(const ImageBorder* b) {
  if (b == nullptr) return {};
  if (!std::isfinite(b->HorizonalCornerRadius) || b->HorizonalCornerRadius < 0 ||
      !std::isfinite(b->VerticalCornerRadius) || b->VerticalCornerRadius < 0) {
    return platform::Error::New("image corner radius must be finite and nonnegative");
  }
  editorStroke s;
  s.LineWidth = b->LineWidth.value_or(0);
  s.DashOffset = b->DashOffset;
  s.DashPattern = b->DashPattern;
  if (platform::Error err = validateEditorStroke(s)) return err;
  return editorColor(b->BorderColor.get());
}

}  // namespace varnel
