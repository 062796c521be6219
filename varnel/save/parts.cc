// The part producer: every part of a document in package order.
#include <algorithm>

#include "internal/platform/format.h"
#include "varnel/reader/package_path.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

// Scratch buffers that grew beyond this are not kept for the next page.
constexpr size_t kScratchKeep = 4 << 20;

platform::Error unavailable(std::string_view what, std::string_view missing) {
  return platform::Errorf("%s: %w", what, platform::Error::New(std::string(missing) + " is not available in this build"));
}

// One DocBody: the document's information and where its Document.xml is.
void writeDocBody(ofdXML& x, const DocInfo& info, const std::string& root) {
  x.start("DocBody");
  x.start("DocInfo");
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"DocID", &info.DocID},       {"Title", &info.Title},
      {"Author", &info.Author},     {"Subject", &info.Subject},
      {"Abstract", &info.Abstract}, {"CreationDate", &info.CreationDate},
      {"ModDate", &info.ModDate},   {"DocUsage", &info.DocUsage},
      {"Cover", &info.Cover}};
  for (const auto& [name, value] : texts) {
    if (!value->empty()) x.text(name, *value);
  }
  if (!info.Keywords.Keyword.empty()) {
    x.start("Keywords");
    for (const std::string& k : info.Keywords.Keyword) x.text("Keyword", k);
    x.end("Keywords");
  }
  if (!info.Creator.empty()) x.text("Creator", info.Creator);
  if (!info.CreatorVersion.empty()) x.text("CreatorVersion", info.CreatorVersion);
  if (info.CustomDatas && !info.CustomDatas->CustomData.empty()) {
    x.start("CustomDatas");
    for (const CustomData& c : info.CustomDatas->CustomData) {
      x.start("CustomData", {{"Name", c.Name}});
      platform::xml::Token t;
      t.kind = platform::xml::Kind::kCharData;
      t.data = c.Value;
      x.token(t);
      x.end("CustomData");
    }
    x.end("CustomDatas");
  }
  x.end("DocInfo");
  x.text("DocRoot", root);
  x.end("DocBody");
}

// Every document of the package in order: the edited one at its position
// among the carried ones.
platform::Result<std::string> encodeOFD(const Editor& e, const platform::Context& ctx) {
  return encodeOFDXMLContext(ctx, [&](ofdXML& x) {
    x.root("OFD", {{"Version", "1.0"}, {"DocType", "OFD"}});
    const auto& carried = e.carriedDocuments();
    const int64_t edited = e.selectedDocument();
    for (int64_t k = 0; k < e.documentCount(); ++k) {
      if (k == edited) {
        writeDocBody(x, e.Info(), documentFolder(e) + "/Document.xml");
        continue;
      }
      const editorCarriedDocument& d = *carried[static_cast<size_t>(k < edited ? k : k - 1)];
      writeDocBody(x, d.info, d.root);
    }
    x.end("OFD");
  });
}

std::string pageBaseLoc(const PageContent& p) { return "Pages/Page_" + p.ID + "/Content.xml"; }

// Outline entries with their actions before their children. The editor
// bounds the nesting (AddOutline), so the recursion is bounded too.
void writeOutlineEntries(ofdXML& x, const std::vector<OutlineElem>& entries) {
  for (const OutlineElem& o : entries) {
    ofdAttrs& a = x.attrs();
    a.clear();
    a.text("Title", o.Title);
    if (o.Count != 0) a.integer("Count", o.Count);
    if (!o.Expanded) a.add("Expanded", "false");
    x.start("OutlineElem", a);
    x.actions(o.Actions);
    writeOutlineEntries(x, o.OutlineElem);
    x.end("OutlineElem");
  }
}

platform::Result<std::string> encodeDocument(const Editor& e, const platform::Context& ctx,
                                             const editorResourceSelection& sel, const usedTemplates& templates) {
  return encodeOFDXMLContext(ctx, [&](ofdXML& x) {
    x.root("Document");
    x.start("CommonData");
    x.text("MaxUnitID", std::to_string(e.MaxID()));
    if (!e.Pages().empty()) {
      const PageArea& a = e.Pages().front().Area;
      x.pageArea("PageArea", a.PhysicalBox, a.ApplicationBox, a.ContentBox, a.BleedBox);
    }
    if (!sel.fonts.empty() || !sel.images.empty() || !sel.spaces.empty()) x.text("DocumentRes", "DocumentRes.xml");
    for (const std::string& f : sel.files) x.text("DocumentRes", "/" + f);  // a std::set is in byte order
    for (const TemplatePage& t : templates.pages) {
      ofdAttrs& a = x.attrs();
      a.clear();
      a.add("ID", t.ID);
      a.add("BaseLoc", t.BaseLoc);
      a.text("Name", t.Name);
      a.text("ZOrder", t.ZOrder);
      x.start("TemplatePage", a);
      x.end("TemplatePage");
    }
    x.end("CommonData");
    x.start("Pages");
    for (const PageContent& p : e.Pages()) {
      ofdAttrs& a = x.attrs();
      a.clear();
      a.text("ID", p.ID);
      a.add("BaseLoc", pageBaseLoc(p));
      x.start("Page", a);
      x.end("Page");
    }
    x.end("Pages");
    if (!e.OutlineEntries().OutlineElem.empty()) {
      x.start("Outlines");
      writeOutlineEntries(x, e.OutlineEntries().OutlineElem);
      x.end("Outlines");
    }
    x.end("Document");
  });
}

bool colorProfileUsed(const editorResource& r, const std::vector<ColorSpace>& spaces) {
  if (!r.space || r.name.empty() || r.data.empty()) return false;
  const std::string name = cleanPackagePath(r.name);
  for (const ColorSpace& cs : spaces) {
    if (!cs.Profile.empty() && cleanPackagePath(cs.Profile) == name) return true;
  }
  return false;
}

bool precompressed(const std::string& name, std::string_view data) {
  return isPrecompressedOutputData(
      name, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace

bool precompressedPart(std::string_view name, std::string_view data) { return precompressed(std::string(name), data); }

std::string documentFolder(const Editor&) { return "Doc_0"; }

std::string pagePartName(const Editor& e, const PageContent& p) { return documentFolder(e) + "/" + pageBaseLoc(p); }

platform::Error writePartsWithOptions(Editor& e, const platform::Context& ctx, const partSink& sink,
                                      const editorProgress& progress, bool content, bool pagesElsewhere,
                                      pageCache* cache, outputOptimization* save) {
  const editorProgress report = withContext(progress, ctx);
  // References to pages that were removed must be pruned from every XML
  // part; that pass belongs to the package rewrite.
  if (!e.RemovedPages().empty()) return unavailable("prune removed page references", "page-reference pruning");

  VARNEL_ASSIGN_OR_RETURN(editorResourceSelection sel, usedResources(e, ctx, save));
  const usedTemplates templates = usedOwnedTemplates(e);

  VARNEL_ASSIGN_OR_RETURN(std::string ofd, encodeOFD(e, ctx));
  VARNEL_RETURN_IF_ERROR(sink("OFD.xml", ofd, false));
  ofd.clear();
  ofd.shrink_to_fit();

  const std::string folder = documentFolder(e);
  VARNEL_ASSIGN_OR_RETURN(std::string doc, encodeDocument(e, ctx, sel, templates));
  if (!e.OutlinesXML().empty()) return unavailable("insert outlines", "the outline writer");
  VARNEL_RETURN_IF_ERROR(sink(folder + "/Document.xml", doc, false));
  doc.clear();
  doc.shrink_to_fit();

  if (!sel.fonts.empty() || !sel.images.empty() || !sel.spaces.empty()) {
    std::vector<const Font*> fonts;
    std::vector<const MultiMedia*> media;
    std::vector<const ColorSpace*> spaces;
    for (const editorResource& r : sel.fonts) fonts.push_back(r.font.get());
    for (const editorResource& r : sel.images) media.push_back(r.image.get());
    for (const ColorSpace& cs : sel.spaces) spaces.push_back(&cs);
    VARNEL_ASSIGN_OR_RETURN(std::string res,
                            encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.resources(fonts, media, spaces); }));
    VARNEL_RETURN_IF_ERROR(sink(folder + "/DocumentRes.xml", res, false));
  }

  // Text laid out by the system carries its layout in custom tags; the page
  // model holds no laid-out text, so there are no tag parts to write.

  if (content && !pagesElsewhere) {
    if (!e.Origins().empty()) return unavailable("regenerate source pages", "source page regeneration");
    const int64_t n = static_cast<int64_t>(e.Pages().size());
    memoryBuffer scratch;
    for (int64_t i = 0; i < n; ++i) {
      VARNEL_RETURN_IF_ERROR(report("pages", i, n));
      const PageContent& p = e.Pages()[static_cast<size_t>(i)];
      const std::string name = pagePartName(e, p);
      if (cache != nullptr) {
        auto it = cache->find(p.ID);
        if (it == cache->end()) {
          VARNEL_ASSIGN_OR_RETURN(std::string bytes, encodeOFDXMLContext(ctx, [&](ofdXML& x) { x.page(p); }));
          it = cache->insert_or_assign(p.ID, std::move(bytes)).first;
        }
        VARNEL_RETURN_IF_ERROR(sink(name, it->second, false));
        continue;
      }
      if (scratch.bytes.capacity() <= kScratchKeep) {
        scratch.bytes.clear();
      } else {
        scratch.bytes = std::string();
      }
      std::unique_ptr<ofdXML> x = acquireOFDXML(&scratch, true);
      x->setContext(ctx);
      x->page(p);
      platform::Error err = x->finish();
      releaseOFDXML(std::move(x));
      if (err) return err;
      VARNEL_RETURN_IF_ERROR(sink(name, scratch.bytes, false));
    }
    VARNEL_RETURN_IF_ERROR(report("pages", n, n));
  }

  std::set<std::string> written;
  auto hand = [&](const editorResource& r) -> platform::Error {
    if (r.name.empty() || !written.insert(r.name).second) return {};
    return sink(r.name, r.data, precompressed(r.name, r.data));
  };
  for (const editorResource& r : sel.fonts) VARNEL_RETURN_IF_ERROR(hand(r));
  for (const editorResource& r : sel.images) VARNEL_RETURN_IF_ERROR(hand(r));
  for (const editorResource& r : e.Resources()) {
    bool use = false;
    if (r.draw) {
      use = !r.draw->ID.empty() && sel.files.count(r.name) != 0;
    } else if (!r.composite.empty()) {
      use = sel.files.count(r.name) != 0;
    }
    use = use || colorProfileUsed(r, sel.spaces) || templates.names.count(r.name) != 0 || mediaFileUsed(r, sel.images);
    if (use) VARNEL_RETURN_IF_ERROR(hand(r));
  }
  for (const auto& [name, data] : sel.extra) {  // a std::map is in byte order
    if (written.count(name) != 0) continue;
    VARNEL_RETURN_IF_ERROR(sink(name, data, precompressed(name, data)));
  }
  // The carried documents' parts, as they were copied in.
  for (const auto& d : e.carriedDocuments()) {
    for (const auto& [name, data] : d->parts) {
      VARNEL_RETURN_IF_ERROR(ctx.Err());
      VARNEL_RETURN_IF_ERROR(sink(name, *data, precompressed(name, *data)));
    }
  }
  return {};
}

}  // namespace varnel
