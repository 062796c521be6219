// The resources a save writes: only what something written refers to.
#include <algorithm>

#include "internal/platform/format.h"
#include "varnel/model/resource_id.h"
#include "varnel/reader/package_path.h"
#include "varnel/save/references.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

// The own identifier of a draw-parameter or vector-unit entry.
std::string ownID(const editorResource& r) {
  if (r.draw) return r.draw->ID;
  return r.composite;
}

// Lists and maps are copied; the resource records they name stay shared
// with the editor, which owns them.
std::shared_ptr<editorResourceSelection> copySelection(const editorResourceSelection& s) {
  return std::make_shared<editorResourceSelection>(s);
}

}  // namespace

platform::Result<editorResourceSelection> usedResources(const Editor& e, const platform::Context& ctx,
                                                        outputOptimization* save) {
  if (platform::Error err = ctx.Err()) return err;
  if (save != nullptr && save->resources && save->resources->owner == &e) {
    return editorResourceSelection(*copySelection(*save->resources));
  }
  // Documents opened from a package carry resource files of their source
  // that only the package rewrite knows how to carry over.
  if (e.Source()) {
    return platform::Errorf("used resources of an opened package: %w",
                            platform::Error::New("package rewrite is not available in this build"));
  }

  std::set<std::string> used;
  bool keepAll = false;
  if (!e.OutlinesXML().empty()) {
    // The outline is inserted into Document.xml by the outline writer; its
    // references cannot be accounted for here.
    keepAll = true;
  }
  if (platform::Error err = ctx.Err()) return err;
  if (keepAll) {
    for (const editorResource& r : e.Resources()) {
      if (r.font) used.insert(r.font->ID);
      if (r.image) used.insert(r.image->ID);
      if (r.space) used.insert(r.space->ID);
      const std::string own = ownID(r);
      if (!own.empty()) used.insert(own);
    }
  }

  std::set<std::string> templates;
  for (size_t i = 0; i < e.Pages().size(); ++i) {
    if (i % 4096 == 0) {
      if (platform::Error err = ctx.Err()) return err;
    }
    const PageContent& p = e.Pages()[i];
    for (const Template& t : p.Template) templates.insert(canonicalOrRaw(t.TemplateID));
    for (const Action& a : p.Actions) {
      if (a.Sound && !a.Sound->ResourceID.empty()) used.insert(a.Sound->ResourceID);
      if (a.Movie && !a.Movie->ResourceID.empty()) used.insert(a.Movie->ResourceID);
    }
    for (const Layer& l : p.Content.Layer) {
      if (!l.DrawParam.empty()) used.insert(l.DrawParam);
      platform::Error cancelled;
      std::unordered_set<std::string> refs;
      l.objects([&](const GraphicObject& g) {
        if ((cancelled = ctx.Err())) return false;
        collectObjectReferences(refs, g);
        return true;
      });
      if (cancelled) return cancelled;
      used.insert(refs.begin(), refs.end());
    }
  }

  for (const editorResource& r : e.Resources()) {
    std::optional<ownedTemplate> t = parseOwnedTemplateResource(r);
    if (!t) continue;
    if (keepAll || templates.count(canonicalOrRaw(t->id)) != 0) {
      for (const std::string& ref : r.references) used.insert(ref);
    }
  }

  // Canonical forms: "007" on a page selects the resource 7.
  {
    std::set<std::string> canon;
    for (const std::string& id : used) canon.insert(canonicalOrRaw(id));
    used.swap(canon);
  }

  // Draw parameters and vector units refer to each other: follow those
  // references, expanding each entry once.
  std::unordered_map<std::string, const editorResource*> index;
  for (const editorResource& r : e.Resources()) {
    const std::string own = ownID(r);
    if (!own.empty()) index[canonicalOrRaw(own)] = &r;
  }
  std::vector<std::string> stack;
  for (const editorResource& r : e.Resources()) {
    const std::string own = ownID(r);
    if (!own.empty() && used.count(canonicalOrRaw(own)) != 0) stack.push_back(canonicalOrRaw(own));
  }
  while (!stack.empty()) {
    if (platform::Error err = ctx.Err()) return err;
    const std::string id = std::move(stack.back());
    stack.pop_back();
    auto it = index.find(id);
    if (it == index.end()) continue;
    const editorResource* r = it->second;
    index.erase(it);
    for (const std::string& ref : r->references) {
      const std::string c = canonicalOrRaw(ref);
      used.insert(c);
      if (index.count(c) != 0) stack.push_back(c);
    }
  }

  editorResourceSelection sel;
  for (const editorResource& r : e.Resources()) {
    const std::string own = ownID(r);
    if (!own.empty() && used.count(canonicalOrRaw(own)) != 0 && !r.name.empty()) sel.files.insert(r.name);
    if (r.font && used.count(canonicalOrRaw(r.font->ID)) != 0) sel.fonts.push_back(r);
    if (r.image && used.count(canonicalOrRaw(r.image->ID)) != 0) sel.images.push_back(r);
    if (r.space && used.count(canonicalOrRaw(r.space->ID)) != 0) sel.spaces.push_back(*r.space);
  }

  if (platform::Error err = ctx.Err()) return err;
  sel.owner = &e;
  if (save != nullptr) save->resources = copySelection(sel);
  return sel;
}

bool mediaFileUsed(const editorResource& r, const std::vector<editorResource>& images) {
  if (!r.image || r.name.empty() || r.data.empty()) return false;
  const std::string name = cleanPackagePath(r.name);
  if (name.empty() || name == ".") return false;
  for (const editorResource& sel : images) {
    if (sel.image && !sel.image->MediaFile.empty() && cleanPackagePath(sel.image->MediaFile) == name) return true;
  }
  return false;
}

}  // namespace varnel
