// Vector units (composite graphic units) and the reference bookkeeping of
// every resource the editor makes: the identifiers an XML resource refers
// to, the editor's resource state before a step that may fail half-way,
// loading a unit's definition, validating a unit before an object places
// it, and fresh identifiers for a copied fragment.
#include <algorithm>
#include <cmath>
#include <set>

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/xml/xml.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/editor/xmltree/editor_namespace.h"
#include "varnel/editor/xmltree/editor_xml.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

bool ofdVocabulary(std::string_view space) {
  return space.empty() || space == kEditorOFDNamespace || space == kEditorOFDNamespaceLegacy;
}

// The attributes that name another resource wherever an OFD element
// carries them without a prefix.
bool referenceAttribute(std::string_view local) {
  static constexpr std::string_view kNames[] = {"Font",      "RefId",      "PageID",     "PageRef",
                                                "Relative",  "DrawParam",  "ImageMask",  "Thumbnail",
                                                "ColorSpace", "ResourceID", "TemplateID", "Substitution"};
  return std::find(std::begin(kNames), std::end(kNames), local) != std::end(kNames);
}

std::string_view slice(std::string_view data, int64_t from, int64_t to) {
  if (from < 0) from = 0;
  if (to > static_cast<int64_t>(data.size())) to = static_cast<int64_t>(data.size());
  if (to < from) return {};
  return data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

// The one CompositeGraphicUnit of the resource file with this identifier:
// exact text first (a later element replacing an earlier one), else the one
// element whose identifier has the same canonical form.
const editorXML* unitNode(const editorXML& root, std::string_view id) {
  const editorXML* exact = nullptr;
  const editorXML* canonical = nullptr;
  bool ambiguous = false;
  const std::string want = editorResourceID(id);
  for (const editorXML* list : root.children) {
    if (list->name.local != "CompositeGraphicUnits" || !ofdVocabulary(list->name.space)) continue;
    for (const editorXML* unit : list->children) {
      if (unit->name.local != "CompositeGraphicUnit" || !ofdVocabulary(unit->name.space)) continue;
      const std::string* own = unit->attr("ID");
      if (own == nullptr) continue;
      if (*own == id) exact = unit;
      if (!want.empty() && editorResourceID(*own) == want) {
        if (canonical != nullptr && *canonical->attr("ID") != *own) ambiguous = true;
        canonical = unit;
      }
    }
  }
  if (exact != nullptr) return exact;
  return ambiguous ? nullptr : canonical;
}

template <class T>
platform::Error decodeRoot(std::string_view data, T& out) {
  return platform::xml::Unmarshal(data, out);
}

}  // namespace

// ---- references ----

platform::Result<std::vector<std::string>> editorResourceReferencesContext(const platform::Context& ctx,
                                                                           std::string_view data) {
  auto root = parseEditorXMLContext(ctx, data);
  if (!root.ok()) return root.error();
  std::set<std::string> refs;
  std::vector<const editorXML*> stack{root->get()};
  while (!stack.empty()) {
    const editorXML* n = stack.back();
    stack.pop_back();
    if (platform::Error err = ctx.Err()) return err;
    if (ofdVocabulary(n->name.space)) {
      if (n->name.local == "Thumbnail" || n->name.local == "Substitution") {
        std::string c = editorResourceID(editorImportText(data, *n));
        if (!c.empty()) refs.insert(std::move(c));
      }
      for (const editorXMLAttr& a : n->attrs) {
        if (a.name.space.empty() && referenceAttribute(a.name.local)) {
          std::string c = editorResourceID(a.value);
          refs.insert(c.empty() ? a.value : std::move(c));
        }
      }
    }
    // Children in document order: pushed last to first.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  if (platform::Error err = ctx.Err()) return err;
  return std::vector<std::string>(refs.begin(), refs.end());
}

// ---- snapshot and rollback ----

editorResourceSnapshot snapshotResources(const Editor& e) {
  const editorState& st = editorInternal::state(e);
  editorResourceSnapshot s;
  s.resources = st.resources.size();
  s.maxID = st.maxID;
  s.promoted = st.promoted;
  s.images = st.images;
  s.resourceID = st.resourceID;
  return s;
}

void rollbackResources(Editor& e, editorResourceSnapshot s) {
  editorState& st = editorInternal::state(e);
  if (st.resources.size() > s.resources) st.resources.resize(s.resources);
  st.maxID = s.maxID;
  st.promoted = std::move(s.promoted);
  st.images = std::move(s.images);
  st.resourceID = std::move(s.resourceID);
  // Indexes over the resource list may have seen entries that are gone.
  st.drawParamIndex.reset();
  st.nameCache.reset();
}

// ---- unit resources ----

platform::Result<editorResource> compositeResource(Editor& e, std::string_view unitID, std::string data) {
  if (editorInternal::state(e).source) {
    // References into the bound page's resource files would have to be
    // lifted to document level first.
    return platform::Error::New(
        "cannot add a vector unit to an opened package: opening for editing is not available");
  }
  auto refs = editorResourceReferencesContext(platform::Context(), data);
  if (!refs.ok()) return refs.error();
  editorResource r;
  r.name = e.packageName("Res/Composites/Composite_" + std::string(unitID) + ".xml");
  r.data = std::move(data);
  r.composite = std::string(unitID);
  r.references = std::move(refs).value();
  return r;
}

platform::Result<std::string> promoteScopeXMLToDocument(Editor& e, std::string data,
                                                        const std::vector<std::shared_ptr<parsedRes>>& scope) {
  if (!editorInternal::state(e).source || scope.empty()) return data;
  return platform::Error::New(
      "cannot promote page resources to document level: opening packages for editing is not available");
}

platform::Error prepromoteSelfRelativeDrawParams(Editor& e, const std::vector<std::shared_ptr<parsedRes>>& scope) {
  if (scope.empty()) return {};
  return platform::Error::New(
      "cannot promote page draw parameters to document level: opening packages for editing is not available");
}

// ---- definitions ----

platform::Result<editorCompositeNode> newEditorCompositeNode(std::string data) {
  auto tree = parseEditorXMLContext(platform::Context(), data);
  if (!tree.ok()) return tree.error();
  editorCompositeNode n;
  const std::string local = (*tree)->name.local;
  if (local == "CompositeGraphicUnit") {
    CompositeGraphicUnit unit;
    if (platform::Error err = decodeRoot(data, unit)) return err;
    n.unit = std::move(unit);
    n.element = "CompositeGraphicUnit";
  } else if (local == "CompositeObject") {
    auto o = makeRef<CompositeObject>();
    if (platform::Error err = decodeRoot(data, *o)) return err;
    n.object.Kind = ObjectKind::Composite;
    n.object.CompositeObject = std::move(o);
  } else if (local == "PathObject") {
    auto o = makeRef<PathObject>();
    if (platform::Error err = decodeRoot(data, *o)) return err;
    n.object.Kind = ObjectKind::Path;
    n.object.PathObject = std::move(o);
  } else if (local == "TextObject") {
    auto o = makeRef<TextObject>();
    if (platform::Error err = decodeRoot(data, *o)) return err;
    n.object.Kind = ObjectKind::Text;
    n.object.TextObject = std::move(o);
  } else if (local == "ImageObject") {
    auto o = makeRef<ImageObject>();
    if (platform::Error err = decodeRoot(data, *o)) return err;
    n.object.Kind = ObjectKind::Image;
    n.object.ImageObject = std::move(o);
  } else if (local == "Appearance") {
    Appearance a;
    if (platform::Error err = decodeRoot(data, a)) return err;
    n.object.Kind = ObjectKind::Composite;
    n.object.CompositeObject = makeRef<CompositeObject>();
    n.object.CompositeObject->Boundary.set(a.Boundary);
    CompositeGraphicUnit unit;
    unit.Objects = a.Objects;
    n.unit = std::move(unit);
  } else if (local == "Page") {
    n.element = "Page";
  } else {
    return platform::Errorf("unsupported composite member %q", local);
  }
  // An object member (or an appearance) is named by its kind.
  if (n.element.empty()) n.element = objectKindName(n.object.Kind);
  n.node = std::move(tree).value();
  n.data = std::move(data);
  return n;
}

platform::Result<editorCompositeNode> compositeDefinition(const Editor& e, std::string_view unitID) {
  const std::string* bytes = nullptr;
  for (const editorResource& r : editorInternal::state(e).resources) {
    if (!r.composite.empty() && sameResourceID(r.composite, unitID)) {
      bytes = &r.data;
      break;
    }
  }
  if (bytes == nullptr && editorInternal::state(e).source) {
    return platform::Errorf("composite resource %q: units of an opened package need opening for editing", unitID);
  }
  if (bytes == nullptr) return platform::Errorf("composite resource %q not found", unitID);
  auto root = parseEditorXMLContext(platform::Context(), *bytes);
  if (!root.ok()) return root.error();
  const editorXML* unit = unitNode(**root, unitID);
  if (unit == nullptr) return platform::Errorf("composite resource %q not found", unitID);
  auto fragment = editorXMLStandaloneContext(platform::Context(), slice(*bytes, unit->start, unit->end), *unit);
  if (!fragment.ok()) return fragment.error();
  return newEditorCompositeNode(std::move(fragment).value());
}

// ---- validation ----

platform::Error editorValidation::validateVector(std::string_view id) {
  std::string v = editorResourceID(id);
  if (v.empty()) v = std::string(id);
  if (composites.count(v) != 0) return platform::Errorf("cyclic composite resource %q", v);
  if (vectors.count(v) != 0) return {};
  composites.insert(v);
  platform::ScopeExit leave([&] { composites.erase(v); });

  auto def = compositeDefinition(*editor, v);
  if (!def.ok()) return def.error();
  if (!def->unit) return platform::Error::New("invalid vector resource");
  const CompositeGraphicUnit& unit = *def->unit;
  const std::string* w = def->node->attr("Width");
  const std::string* h = def->node->attr("Height");
  if (w == nullptr || h == nullptr || w->empty() || h->empty() || !std::isfinite(unit.Width) || unit.Width < 0 ||
      !std::isfinite(unit.Height) || unit.Height < 0) {
    return platform::Error::New("invalid vector dimensions");
  }
  if (def->node->childAt("Content", 0) == nullptr) return platform::Error::New("vector content is missing");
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

// ---- fresh identifiers ----

platform::Error collectCompositeIDs(Editor& e, const editorXML& tree, std::map<std::string, std::string>& ids) {
  std::vector<const editorXML*> stack{&tree};
  while (!stack.empty()) {
    const editorXML* n = stack.back();
    stack.pop_back();
    if (const std::string* id = n->attr("ID")) {
      std::string c = editorResourceID(*id);
      if (!c.empty()) {
        if (ids.count(c) != 0) return platform::Errorf("duplicate object ID %q", c);
        auto next = e.nextID();
        if (!next.ok()) return next.error();
        ids.emplace(std::move(c), std::move(next).value());
      }
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  return {};
}

}  // namespace varnel
