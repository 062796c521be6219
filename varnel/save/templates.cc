// Template pages the editor owns. Such a page lives as an ordinary entry of
// the editor's resource list, recognised by its marker
// "TemplatePage|<id>|<zorder>|<name>", and is written only while a page
// refers to it.
#include <algorithm>

#include "internal/platform/format.h"
#include "varnel/model/resource_id.h"
#include "varnel/page/page_decode.h"
#include "varnel/save/fonts.h"
#include "varnel/save/references.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {
constexpr std::string_view kTemplateMarker = "TemplatePage|";
}

std::optional<ownedTemplate> parseOwnedTemplateResource(const editorResource& r) {
  if (r.draw) return std::nullopt;
  std::string_view s = r.drawSource;
  if (s.substr(0, kTemplateMarker.size()) != kTemplateMarker) return std::nullopt;
  s.remove_prefix(kTemplateMarker.size());
  const size_t a = s.find('|');
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = s.find('|', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  ownedTemplate t;
  t.id = std::string(s.substr(0, a));
  if (t.id.empty()) return std::nullopt;
  t.zOrder = std::string(s.substr(a + 1, b - a - 1));
  t.name = std::string(s.substr(b + 1));
  t.baseLoc = "/" + r.name;
  return t;
}

platform::Result<std::string> addOwnedTemplatePage(Editor& e, const platform::Context& ctx,
                                                   const std::vector<GraphicObject>& objects,
                                                   std::string_view zOrder, const PageArea& area,
                                                   std::string_view name) {
  if (platform::Error err = ctx.Err()) return err;
  // A template declared in an opened package's own document part needs the
  // package rewrite.
  if (e.Source()) {
    return platform::Errorf("template page of an opened package: %w",
                            platform::Error::New("package rewrite is not available in this build"));
  }
  editorResourceSnapshot before = snapshotResources(e);
  auto fail = [&](platform::Error err) -> platform::Result<std::string> {
    rollbackResources(e, std::move(before));
    return err;
  };
  const std::string z = zOrder.empty() ? std::string("Background") : std::string(zOrder);

  editorValidation v(&e);
  std::vector<GraphicObject> prepared;
  prepared.reserve(objects.size());
  for (const GraphicObject& g : objects) {
    if (platform::Error err = ctx.Err()) return fail(err);
    platform::Result<std::string> id = e.nextID();
    if (!id.ok()) return fail(id.error());
    platform::Result<GraphicObject> p = v.prepareObject(*id, g);
    if (!p.ok()) return fail(p.error());
    prepared.push_back(std::move(*p));
  }
  platform::Result<std::string> templateID = e.nextID();
  if (!templateID.ok()) return fail(templateID.error());
  platform::Result<std::string> layerID = e.nextID();
  if (!layerID.ok()) return fail(layerID.error());

  PageContent page;
  page.Area = area;
  Layer layer;
  layer.ID = *layerID;
  layer.Type = "Body";
  layer.Objects = std::move(prepared);
  page.Content.Layer.push_back(std::move(layer));

  const std::string partName = e.packageName("Templates/Template_" + *templateID + "/Content.xml");
  editorReferenceCollector scan;
  platform::Result<std::string> data = encodeOFDXMLContext(ctx, [&](ofdXML& x) {
    x.setReferences(&scan);
    x.page(page);
  });
  if (!data.ok()) return fail(data.error());

  std::set<std::string> refs;
  if (scan.complete()) {
    refs = scan.ids;
  } else {
    // The scan could not account for every token: read the references from
    // the objects themselves.
    std::unordered_set<std::string> found;
    for (const Layer& l : page.Content.Layer) {
      l.objects([&](const GraphicObject& g) {
        collectObjectReferences(found, g);
        return true;
      });
    }
    for (const std::string& r : found) refs.insert(canonicalOrRaw(r));
  }

  editorResource r;
  r.name = partName;
  r.data = std::move(*data);
  r.drawSource = std::string(kTemplateMarker) + *templateID + "|" + z + "|" + std::string(name);
  r.references.assign(refs.begin(), refs.end());  // a std::set is in ascending byte order
  e.AddResource(std::move(r));
  return *templateID;
}

usedTemplates usedOwnedTemplates(const Editor& e) {
  usedTemplates out;
  std::set<std::string> ids;
  for (const PageContent& p : e.Pages()) {
    for (const Template& t : p.Template) {
      std::string c = editorResourceID(t.TemplateID);
      if (!c.empty()) ids.insert(std::move(c));
    }
  }
  if (ids.empty()) return out;
  for (const editorResource& r : e.Resources()) {
    std::optional<ownedTemplate> t = parseOwnedTemplateResource(r);
    if (!t) continue;
    if (ids.count(editorResourceID(t->id)) == 0) continue;
    TemplatePage tp;
    tp.ID = t->id;
    tp.Name = t->name;
    tp.BaseLoc = t->baseLoc;
    tp.ZOrder = t->zOrder;
    out.pages.push_back(std::move(tp));
    out.names.insert(r.name);
  }
  return out;
}

platform::Result<std::map<std::string, std::string>> subsetFontsWithTemplates(Editor& e, const platform::Context& ctx,
                                                                              const editorProgress& progress) {
  const editorProgress guarded = withContext(progress, ctx);
  const usedTemplates used = usedOwnedTemplates(e);
  if (used.names.empty()) return subsetFonts(e, ctx, guarded);
  // Template pages count as pages for the glyphs they use: a page that does
  // not decode cannot be subset against and fails the save.
  std::vector<PageContent> pages = e.Pages();
  for (const editorResource& r : e.Resources()) {
    if (used.names.count(r.name) == 0) continue;
    platform::Result<PageContent> p = decodePageContentGeneral(ctx, r.data);
    if (!p.ok()) return p.error();
    pages.push_back(std::move(*p));
  }
  auto fresh = subsetNewFonts(e, ctx, pages, guarded);
  if (!fresh.ok()) return fresh.error();
  auto snapshot = subsetSnapshotFonts(e, ctx, guarded);
  if (!snapshot.ok()) return snapshot.error();
  for (auto& [name, data] : *snapshot) (*fresh)[name] = std::move(data);
  return std::move(*fresh);
}

}  // namespace varnel
