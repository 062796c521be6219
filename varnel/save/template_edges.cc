// Shared template edges: content that several pages draw first (a
// letterhead, a background) or last (a footer, a stamp) moves into one
// template page that those pages refer to. Only the outermost objects of a
// page are taken, one per sweep, so every page keeps its drawing order.
#include <algorithm>
#include <cstring>

#include "varnel/editor/editor_copy.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

bool eligiblePage(const PageContent& p) {
  if (p.Area.PhysicalBox.empty() || !p.PageRes.empty()) return false;
  if (p.Content.Layer.size() != 1) return false;
  const Layer& l = p.Content.Layer.front();
  if (!l.DrawParam.empty()) return false;
  if (!l.Type.empty() && l.Type != "Body") return false;
  return !l.Objects.empty();
}

// A copy of the object whose record is a fresh copy without identifier.
GraphicObject withoutID(const GraphicObject& g) {
  GraphicObject c = g;
  if (c.TextObject) {
    c.TextObject = makeRef<TextObject>(*c.TextObject);
    c.TextObject->ID.clear();
  }
  if (c.PathObject) {
    c.PathObject = makeRef<PathObject>(*c.PathObject);
    c.PathObject->ID.clear();
  }
  if (c.ImageObject) {
    c.ImageObject = makeRef<ImageObject>(*c.ImageObject);
    c.ImageObject->ID.clear();
  }
  if (c.CompositeObject) {
    c.CompositeObject = makeRef<CompositeObject>(*c.CompositeObject);
    c.CompositeObject->ID.clear();
  }
  return c;
}

struct objectKey {
  PageArea area;
  std::string zOrder;
  sha256Digest digest{};
  friend bool operator==(const objectKey&, const objectKey&) = default;
};

struct objectKeyHash {
  size_t operator()(const objectKey& k) const {
    size_t h;
    std::memcpy(&h, k.digest.data(), sizeof h);
    return h ^ std::hash<std::string>{}(k.area.PhysicalBox);
  }
};

struct digestHash {
  size_t operator()(const sha256Digest& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

struct templateBatch {
  PageArea area;
  std::string zOrder;
  bool head = false;
  std::vector<int64_t> pages;
  std::vector<GraphicObject> objects;
};

Layer& onlyLayer(Editor& e, int64_t page) { return e.MutablePage(page).Content.Layer.front(); }

platform::Error edgePass(Editor& e, const platform::Context& ctx, const std::unordered_set<std::string>* stay,
                         const std::string& z, bool head) {
  std::unordered_map<int64_t, templateBatch*> lastBatch;
  std::unordered_map<sha256Digest, templateBatch*, digestHash> byPageSet;
  std::vector<std::unique_ptr<templateBatch>> batches;

  bool moved = true;
  while (moved) {
    moved = false;
    if (platform::Error err = ctx.Err()) return err;
    std::unordered_map<objectKey, std::vector<int64_t>, objectKeyHash> groups;
    std::vector<objectKey> order;
    for (size_t i = 0; i < e.Pages().size(); ++i) {
      const PageContent& p = e.Pages()[i];
      if (!eligiblePage(p)) continue;
      const Layer& l = p.Content.Layer.front();
      const GraphicObject& edge = head ? l.Objects.front() : l.Objects.back();
      VARNEL_ASSIGN_OR_RETURN(staticTemplateObject t, editorStaticTemplateObject(ctx, stay, edge));
      if (!t.eligible) continue;
      objectKey k{p.Area, z, t.digest};
      auto [it, fresh] = groups.try_emplace(k);
      if (fresh) order.push_back(k);
      it->second.push_back(static_cast<int64_t>(i));
    }
    for (const objectKey& k : order) {
      const std::vector<int64_t>& pages = groups[k];
      if (pages.size() < 2) continue;
      Layer& first = onlyLayer(e, pages.front());
      GraphicObject copy = withoutID(cloneEditorValue(head ? first.Objects.front() : first.Objects.back()));

      const sha256Digest setDigest = editorPageSetDigest(pages);
      templateBatch* batch = nullptr;
      auto found = byPageSet.find(setDigest);
      if (found != byPageSet.end()) {
        templateBatch* b = found->second;
        bool continues = b->area == e.Pages()[static_cast<size_t>(pages.front())].Area && b->pages == pages;
        for (int64_t pg : pages) {
          auto lb = lastBatch.find(pg);
          continues = continues && lb != lastBatch.end() && lb->second == b;
        }
        if (continues) batch = b;
      }
      if (batch != nullptr) {
        batch->objects.push_back(std::move(copy));
      } else {
        auto b = std::make_unique<templateBatch>();
        b->area = e.Pages()[static_cast<size_t>(pages.front())].Area;
        b->zOrder = z;
        b->head = head;
        b->pages = pages;
        b->objects.push_back(std::move(copy));
        batch = b.get();
        batches.push_back(std::move(b));
        byPageSet[setDigest] = batch;
      }
      for (int64_t pg : pages) {
        Layer& layer = onlyLayer(e, pg);
        std::vector<GraphicObject>& objects = layer.Objects;
        std::vector<GraphicObject> rest;
        rest.reserve(objects.size() - 1);
        if (head) {
          rest.assign(objects.begin() + 1, objects.end());
        } else {
          rest.assign(objects.begin(), objects.end() - 1);
        }
        objects = std::move(rest);
        // The blocks stand in for an empty ordered list in every walk: drop
        // them with the last object so that a moved object is neither drawn
        // twice nor counted as used by the page.
        if (layer.Objects.empty()) layer.PageBlock.clear();
        lastBatch[pg] = batch;
      }
      moved = true;
    }
  }

  for (const std::unique_ptr<templateBatch>& b : batches) {
    if (!head) std::reverse(b->objects.begin(), b->objects.end());
    VARNEL_ASSIGN_OR_RETURN(std::string id, addOwnedTemplatePage(e, ctx, b->objects, z, b->area, ""));
    for (int64_t pg : b->pages) {
      std::vector<Template>& list = e.MutablePage(pg).Template;
      std::vector<Template> next = list;
      Template t{id, z};
      if (head) {
        next.push_back(std::move(t));
      } else {
        auto pos = std::find_if(next.begin(), next.end(), [&](const Template& x) { return x.ZOrder == z; });
        next.insert(pos, std::move(t));
      }
      list = std::move(next);
    }
  }
  return {};
}

}  // namespace

sha256Digest editorPageSetDigest(const std::vector<int64_t>& pages) {
  std::string buf;
  buf.reserve(pages.size() * 8);
  for (int64_t p : pages) {
    uint64_t v = static_cast<uint64_t>(p);
    for (int i = 0; i < 8; ++i) buf.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return sha256Of(buf);
}

platform::Result<staticTemplateObject> editorStaticTemplateObject(const platform::Context& ctx,
                                                                  const std::unordered_set<std::string>* stay,
                                                                  const GraphicObject& g) {
  staticTemplateObject out;
  const std::vector<Action>* actions = nullptr;
  const std::string* id = nullptr;
  if (g.Kind == ObjectKind::Path && g.PathObject) {
    actions = &g.PathObject->Actions;
    id = &g.PathObject->ID;
  } else if (g.Kind == ObjectKind::Text && g.TextObject) {
    actions = &g.TextObject->Actions;
    id = &g.TextObject->ID;
  } else if (g.Kind == ObjectKind::Image && g.ImageObject && !g.ImageObject->ResourceID.empty()) {
    actions = &g.ImageObject->Actions;
    id = &g.ImageObject->ID;
  } else if (g.Kind == ObjectKind::Composite && g.CompositeObject && !g.CompositeObject->ResourceID.empty()) {
    actions = &g.CompositeObject->Actions;
    id = &g.CompositeObject->ID;
  } else {
    return out;
  }
  if (!actions->empty()) return out;
  if (stay != nullptr && stay->count(*id) != 0) return out;

  const GraphicObject bare = withoutID(g);
  VARNEL_ASSIGN_OR_RETURN(std::string xml, encodeOFDXMLContext(ctx, [&](ofdXML& x) {
                            x.root("ObjWrap");
                            x.object(false, objectKindName(bare.Kind), bare);
                            x.end("ObjWrap");
                          }));
  out.eligible = true;
  out.digest = sha256Of(xml);
  return out;
}

platform::Error promoteStaticTemplateEdges(Editor& e, const platform::Context& ctx,
                                           const std::unordered_set<std::string>* stay) {
  if (e.Pages().size() < 2) return {};
  VARNEL_RETURN_IF_ERROR(edgePass(e, ctx, stay, "Background", true));
  return edgePass(e, ctx, stay, "Foreground", false);
}

}  // namespace varnel
