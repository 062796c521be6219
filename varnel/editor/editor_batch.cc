// The one door through which importers put new objects on a page, and the
// per-page index of where each object sits.
//
// Pages are never changed in place: a change builds a new layer list (and
// new object lists) and installs it, so that position maps built earlier and
// lists handed out before stay valid without locks or copies of their own.
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "varnel/editor/editor.h"
#include "varnel/editor/editor_internal.h"
#include "varnel/model/resource_id.h"

namespace varnel {

namespace {

// One cached position map: the layer list it was built from (storage and
// length) and the positions.
struct editorObjectIndex {
  const Layer* layers = nullptr;
  size_t count = 0;
  editorObjectPositions positions;
};
using editorObjectIndices = std::unordered_map<std::string, editorObjectIndex>;

bool hasOwnIdentity(const GraphicObject& g) {
  const std::string* id = nullptr;
  if (g.Kind == ObjectKind::Path && g.PathObject) id = &g.PathObject->ID;
  if (g.Kind == ObjectKind::Text && g.TextObject) id = &g.TextObject->ID;
  if (g.Kind == ObjectKind::Image && g.ImageObject) id = &g.ImageObject->ID;
  if (g.Kind == ObjectKind::Composite && g.CompositeObject) id = &g.CompositeObject->ID;
  return id != nullptr && !id->empty();
}

void setObjectID(GraphicObject& g, const std::string& id) {
  if (g.PathObject) g.PathObject->ID = id;
  if (g.TextObject) g.TextObject->ID = id;
  if (g.ImageObject) g.ImageObject->ID = id;
  if (g.CompositeObject) g.CompositeObject->ID = id;
}

const std::string* objectID(const GraphicObject& g) {
  if (g.Kind == ObjectKind::Path && g.PathObject) return &g.PathObject->ID;
  if (g.Kind == ObjectKind::Text && g.TextObject) return &g.TextObject->ID;
  if (g.Kind == ObjectKind::Image && g.ImageObject) return &g.ImageObject->ID;
  if (g.Kind == ObjectKind::Composite && g.CompositeObject) return &g.CompositeObject->ID;
  return nullptr;
}

}  // namespace

platform::Error appendOwnedObjects(editorValidation& v, const platform::Context& ctx, int64_t pageIndex,
                                   std::vector<GraphicObject>& objects) {
  if (platform::Error err = ctx.Err()) return err;
  Editor& e = *v.editor;
  // The page is resolved without the caller's cancellation: loading a source
  // page half-way is never left behind.
  auto page = e.pageContext(platform::Context(), pageIndex);
  if (!page.ok()) return page.error();
  if (objects.empty()) return {};
  if (editorInternal::state(e).source) {
    // Pages read from a package keep their own layers out of reach of new
    // objects; that needs the source page's layer count, which only opening
    // packages for editing provides.
    return platform::Error::New("cannot append objects to a page of an opened package: opening for editing is not available");
  }

  for (GraphicObject& g : objects) {
    if (platform::Error err = ctx.Err()) return err;
    // Objects read from a package are known by their identifiers; an object
    // without one has no origin either.
    if (hasOwnIdentity(g)) {
      return platform::Error::New("owned objects must not have identifiers or original content");
    }
    auto prepared = v.prepareObject("", g);
    if (!prepared.ok()) return prepared.error();
    g = std::move(prepared).value();
  }
  if (platform::Error err = ctx.Err()) return err;

  const uint64_t m = editorInternal::state(e).maxID;
  const uint64_t n = objects.size();
  // Room for the objects and for one more identifier, for a new layer.
  if (m > kMaxUnitID || n >= kMaxUnitID - m) {
    return platform::Errorf("MaxUnitID %d exceeds uint32 range", m + n);
  }
  for (uint64_t i = 0; i < n; ++i) setObjectID(objects[i], platform::text::FormatUint(m + 1 + i));

  PageContent& p = **page;
  std::vector<Layer> layers;
  layers.reserve(p.Content.Layer.size() + 1);
  for (const Layer& l : p.Content.Layer) {
    Layer copy = l;  // a new Objects list of its own
    layers.push_back(std::move(copy));
  }
  // A new document has no layers read from a package: its last layer may
  // take new objects when it carries no draw parameter of its own.
  const size_t sourceLayers = 0;
  Layer* target = nullptr;
  if (layers.size() > sourceLayers && layers.back().DrawParam.empty()) target = &layers.back();
  editorInternal::state(e).maxID = m + n;
  if (target == nullptr) {
    auto id = e.nextID();
    if (!id.ok()) {
      editorInternal::state(e).maxID = m;
      return id.error();
    }
    Layer body;
    body.ID = std::move(id).value();
    body.Type = "Body";
    layers.push_back(std::move(body));
    target = &layers.back();
  }
  if (target->Objects.empty()) {
    target->Objects = objects;
  } else {
    target->Objects.reserve(target->Objects.size() + objects.size());
    target->Objects.insert(target->Objects.end(), objects.begin(), objects.end());
  }
  replacePreparedLayers(e, pageIndex, std::move(layers));
  return {};
}

void replacePreparedLayers(Editor& e, int64_t pageIndex, std::vector<Layer> layers) {
  editorInternal::state(e).pages[static_cast<size_t>(pageIndex)].Content.Layer = std::move(layers);
  const int64_t changed[] = {pageIndex};
  e.recordChange(changed);
}

const editorObjectPositions* objectPositions(Editor& e, const PageContent& page) {
  const std::vector<Layer>& layers = page.Content.Layer;
  if (layers.empty()) return nullptr;
  auto indices = std::static_pointer_cast<editorObjectIndices>(editorInternal::state(e).objectIndices);
  if (indices) {
    auto it = indices->find(page.ID);
    if (it != indices->end() && it->second.layers == layers.data() && it->second.count == layers.size()) {
      return &it->second.positions;
    }
  } else {
    indices = std::make_shared<editorObjectIndices>();
    editorInternal::state(e).objectIndices = indices;
  }
  editorObjectIndex entry;
  entry.layers = layers.data();
  entry.count = layers.size();
  for (size_t li = 0; li < layers.size(); ++li) {
    const std::vector<GraphicObject>& objs = layers[li].Objects;
    for (size_t oi = 0; oi < objs.size(); ++oi) {
      const std::string* id = objectID(objs[oi]);
      if (id == nullptr || id->empty()) continue;
      entry.positions.try_emplace(*id, editorObjectPosition{static_cast<int64_t>(li), static_cast<int64_t>(oi)});
    }
  }
  editorObjectIndex& stored = (*indices)[page.ID] = std::move(entry);
  return &stored.positions;
}

}  // namespace varnel
