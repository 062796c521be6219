// The document structure of a Reader (its decoded Document.xml with the
// document's resource files applied), page counts, the page-identifier map
// and views on other documents of the package.

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/path.h"
#include "varnel/model/resource_id.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/entry_read.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;

namespace {

int64_t docBodyCount(const Reader& r) { return r.ofd ? static_cast<int64_t>(r.ofd->DocBody.size()) : 0; }

}  // namespace

std::string Reader::versionSignaturesContext(const platform::Context&, std::string_view signatures) {
  // Readers open only a document's own root for now; a version's signature
  // list joins here with the version subsystem.
  const std::string path = resolveResourcePath("OFD.xml", "", signatures);
  if (path.empty() || !validPackagePath(path)) return "";
  return "/" + path;
}

void Reader::resetDocumentState() {
  doc.reset();
  relatedPending = false;
  rootDir.clear();
  docPageIDs.reset();
  docPageIDsDoc = nullptr;
  docPageIDsLen = 0;
  resFileCache.clear();
  resetResourceScope();
  resetAnnotationState();
  resetStampState();
  pageHeaderCache.clear();
  if (!maxIDCache) maxIDCache = std::make_shared<archiveMaxIDCache>();
}

namespace {

// A document whose page list stays charged to the conversion's memory for
// as long as the document lives.
std::shared_ptr<Document> chargedDocument(Document doc, memoryCharge pages) {
  struct held {
    Document doc;
    memoryCharge pages;
  };
  auto h = std::make_shared<held>(held{std::move(doc), std::move(pages)});
  return std::shared_ptr<Document>(h, &h->doc);
}

}  // namespace

Result<std::shared_ptr<Document>> Reader::docStructureContext(const platform::Context& ctx) {
  if (Error e = ctx.Err()) return e;
  if (doc) return doc;
  if (!ofd || documentIndex < 0 || documentIndex >= docBodyCount(*this)) return Error::New("no docbody found");
  const DocBody& body = ofd->DocBody[static_cast<size_t>(documentIndex)];

  // Everything is loaded on a working copy (its maps are private copies),
  // so a failure or a cancellation leaves this Reader as it was.
  Reader work = *this;
  auto root = work.DocumentRootContext(ctx);
  if (!root.ok()) return root.error();
  work.rootDir = platform::path::Dir(*root);
  auto view = work.readFileViewPooledContext(ctx, *root);
  if (!view.ok()) return view.error();
  memoryCharge pages(runtime ? runtime->pool() : nullptr);
  auto decoded = decodeDocumentXMLContext(ctx, view->str(), &pages);
  view->release();
  if (!decoded.ok()) return platform::Errorf("failed to unmarshal document.xml: %w", decoded.error());
  auto d = chargedDocument(std::move(decoded).value(), std::move(pages));
  d->Signatures = work.versionSignaturesContext(ctx, body.Signatures);

  resourceOverrideState state;
  for (const std::string& ref : d->CommonData.PublicRes) VARNEL_RETURN_IF_ERROR(work.loadResContext(ctx, ref, state));
  for (const std::string& ref : d->CommonData.DocumentRes) VARNEL_RETURN_IF_ERROR(work.loadResContext(ctx, ref, state));
  if (Error e = ctx.Err()) return e;

  work.doc = std::move(d);
  work.relatedPending = true;
  commitDocumentStructure(work);
  return doc;
}

namespace {

template <class Map>
void mergeInto(Map& dst, Map& src) {
  if (dst.empty()) {
    dst = std::move(src);
    return;
  }
  for (auto& [k, v] : src) dst.insert_or_assign(k, std::move(v));
}

}  // namespace

void Reader::commitDocumentStructure(Reader& work) {
  mergeInto(resFileCache, work.resFileCache);
  for (const std::string& p : work.resourcesRead) resourcesRead.insert(p);
  for (auto& [kind, entries] : work.resourceFilesByKind) {
    auto [it, inserted] = resourceFilesByKind.try_emplace(kind);
    if (inserted) it->second.reserve(entries.size());
    for (auto& [id, path] : entries) it->second.insert_or_assign(id, std::move(path));
  }
  mergeInto(resMap, work.resMap);
  mergeInto(mediaCache, work.mediaCache);
  mergeInto(fontCache, work.fontCache);
  mergeInto(colorSpaceCache, work.colorSpaceCache);
  mergeInto(drawParamCache, work.drawParamCache);
  mergeInto(compositeGraphicUnitCache, work.compositeGraphicUnitCache);

  docColorSpaces = std::move(work.docColorSpaces);
  docMedias = std::move(work.docMedias);
  docResPaths = std::move(work.docResPaths);
  docFonts = std::move(work.docFonts);
  docDrawParams = std::move(work.docDrawParams);
  docComposites = std::move(work.docComposites);

  documentRoot = std::move(work.documentRoot);
  versionInfo = std::move(work.versionInfo);
  rootDir = std::move(work.rootDir);
  doc = std::move(work.doc);
  relatedPending = work.relatedPending;

  docPageIDs.reset();
  docPageIDsDoc = nullptr;
  docPageIDsLen = 0;
}

Result<int64_t> Reader::PageCount() {
  auto d = docStructureContext(platform::Context());
  if (!d.ok()) return d.error();
  return static_cast<int64_t>((*d)->Pages.Page.size());
}

Result<int64_t> Reader::DocumentPageCountContext(const platform::Context& ctx, int64_t index) {
  if (Error e = ctx.Err()) return e;
  if (index < 0 || index >= docBodyCount(*this)) return platform::Errorf("document index %d out of range", index);
  if (index == documentIndex && doc) return static_cast<int64_t>(doc->Pages.Page.size());
  // For the selected document the root found on the way is kept; another
  // document is looked up on a copy, under its own current version.
  auto root = documentEntryContext(ctx, index);
  if (!root.ok()) return root.error();
  auto view = readFileViewPooledContext(ctx, *root);
  if (!view.ok()) return view.error();
  auto fast = decodeDocumentFastCore(ctx, view->str(), true, nullptr);
  if (!fast.ok()) return fast.error();
  if (fast->handled) return fast->count;
  // Counted without building a page list: a count needs none.
  documentPageCount counted;
  {
    auto window = chargeForDecoding(memoryCharge(runtime ? runtime->pool() : nullptr), view->data().size());
    if (!window.ok()) return platform::Errorf("failed to unmarshal document.xml: %w", window.error());
    platform::BytesReader bytes(view->data());
    platform::ContextReader guarded(ctx, bytes);
    xml::Decoder d(guarded, partDecoderOptions(view->data().size()));
    Error e = d.Decode(counted);
    view->release();
    if (e) return platform::Errorf("failed to unmarshal document.xml: %w", e);
  }
  if (Error e = ctx.Err()) return e;
  return counted.count;
}

void Reader::ensureDocPageIDs() {
  if (!doc) return;
  const auto pages = static_cast<int64_t>(doc->Pages.Page.size());
  if (docPageIDs && docPageIDsDoc == doc.get() && docPageIDsLen == pages) return;
  auto ids = std::make_shared<stringMap<std::string>>();
  ids->reserve(doc->Pages.Page.size());
  for (const Page& p : doc->Pages.Page) {
    const std::string_view canon = canonicalIDView(p.ID);
    if (!canon.empty()) ids->try_emplace(std::string(canon), p.ID);
  }
  docPageIDs = std::move(ids);
  docPageIDsDoc = doc.get();
  docPageIDsLen = pages;
}

std::optional<std::string> Reader::resolveDocPageIDByCanon(std::string_view canon) {
  if (!doc || canon.empty()) return std::nullopt;
  ensureDocPageIDs();
  auto it = docPageIDs->find(canon);
  if (it == docPageIDs->end()) return std::nullopt;
  return it->second;
}

Result<std::shared_ptr<Document>> Reader::parseDocumentOnlyContext(const platform::Context& ctx) {
  if (Error e = ctx.Err()) return e;
  if (!ofd || documentIndex < 0 || documentIndex >= docBodyCount(*this)) return Error::New("no docbody found");
  auto root = DocumentRootContext(ctx);
  if (!root.ok()) return root.error();
  auto view = readFileViewPooledContext(ctx, *root);
  if (!view.ok()) return view.error();
  memoryCharge pages(runtime ? runtime->pool() : nullptr);
  auto decoded = decodeDocumentXMLContext(ctx, view->str(), &pages);
  view->release();
  if (!decoded.ok()) return platform::Errorf("failed to unmarshal document.xml: %w", decoded.error());
  if (Error e = ctx.Err()) return e;
  auto d = chargedDocument(std::move(decoded).value(), std::move(pages));
  d->Signatures = versionSignaturesContext(ctx, ofd->DocBody[static_cast<size_t>(documentIndex)].Signatures);
  return d;
}

}  // namespace varnel
