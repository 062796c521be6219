// Loading the complete document (structure, annotations, stamps), views on
// other documents, other XML parts of a document, forks and derived views.

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/path.h"
#include "internal/platform/strings.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/entry_read.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;

namespace {

// Copies a map of records, giving each distinct record one copy through the
// memo.
template <class T, class Map, class Copy>
Map cloneRecordMap(const Map& src, resourceCloneMemo<T>& memo, Copy&& copy) {
  Map out;
  out.reserve(src.size());
  for (const auto& [k, v] : src) {
    if (!v) {
      out.emplace(k, nullptr);
      continue;
    }
    auto [it, inserted] = memo.try_emplace(v.get());
    if (inserted) it->second = copy(*v);
    out.emplace(k, it->second);
  }
  return out;
}

}  // namespace

// ---- the complete document ----

void Reader::takeRelatedState(Reader& work) {
  annots = std::move(work.annots);
  stamps = std::move(work.stamps);
  pendingStamps = std::move(work.pendingStamps);
  annotationFiles = std::move(work.annotationFiles);
  pageAnnotFiles = std::move(work.pageAnnotFiles);
  pageAnnotsLoaded = std::move(work.pageAnnotsLoaded);
  pageStampsLoaded = std::move(work.pageStampsLoaded);
  annotIndexLoaded = work.annotIndexLoaded;
  sigIndexLoaded = work.sigIndexLoaded;
  pageAnnotCanon = std::move(work.pageAnnotCanon);
  annotCanon = std::move(work.annotCanon);
  annotCanonLen = work.annotCanonLen;
  pendingStampKeys = std::move(work.pendingStampKeys);
  stampCanon = std::move(work.stampCanon);
  stampCanonLen = work.stampCanonLen;
}

Result<std::shared_ptr<Document>> Reader::docContext(const platform::Context& ctx) {
  if (Error e = ctx.Err()) return e;
  if (doc && !relatedPending) return doc;
  // A plain copy is a private working copy: its maps are copies, and what
  // they share (decoded resource files, filed annotation lists) is never
  // modified once made.
  Reader work;
  work.copyStateFrom(*this);
  work.closer = nullptr;
  auto d = work.docStructureContext(ctx);
  if (!d.ok()) return d.error();
  if (work.relatedPending) {
    if (Error e = work.ensureAllAnnotationsContext(ctx)) return e;
    if (Error e = work.ensureAllStampsContext(ctx)) return e;
    work.relatedPending = false;
  }
  if (Error e = ctx.Err()) return e;
  if (doc) {
    relatedPending = work.relatedPending;
  } else {
    commitDocumentStructure(work);
  }
  takeRelatedState(work);
  return doc;
}

Result<std::unique_ptr<Reader>> Reader::DocumentContext(const platform::Context& ctx, int64_t index) {
  if (Error e = ctx.Err()) return e;
  const auto count = static_cast<int64_t>(ofd ? ofd->DocBody.size() : 0);
  if (index < 0 || index >= count) return platform::Errorf("document index %d out of range", index);
  std::unique_ptr<Reader> view = deriveView(nullptr, index, std::nullopt);
  // The view must not write into this Reader's table of PDF destinations;
  // it gets a copy of its own once that table is filled by the PDF side.
  view->pdfDests.reset();
  if (Error e = view->initRootContext(ctx)) return e;
  auto d = view->docContext(ctx);
  if (!d.ok()) return d.error();
  return view;
}

Result<std::string> Reader::readDocumentPartContext(const platform::Context& ctx, std::string_view location,
                                                    const std::function<Error(xml::Decoder&)>& decode) {
  const std::string path = ResPath(platform::TrimSpace(location));
  auto view = readFileViewPooledContext(ctx, path);
  if (!view.ok()) return view.error();
  Error e;
  {
    platform::BytesReader bytes(view->data());
    platform::ContextReader guarded(ctx, bytes);
    xml::Decoder d(guarded, partDecoderOptions(view->data().size()));
    e = decode(d);
  }
  view->release();
  if (e) return platform::Errorf("failed to unmarshal %s: %w", platform::path::Base(path), e);
  if (Error ce = ctx.Err()) return ce;
  return path;
}

// ---- forks and views ----

void Reader::cloneMutableState(Reader& dst) const {
  if (&dst == this) return;
  parsedRes::cloneMemos memos;
  stringMap<std::shared_ptr<parsedRes>> files;
  files.reserve(resFileCache.size());
  for (const auto& [path, res] : resFileCache) files.emplace(path, res ? res->cloneWith(memos) : nullptr);
  dst.resFileCache = std::move(files);

  dst.colorSpaceCache = cloneRecordMap(colorSpaceCache, memos.colorSpaces,
                                       [](const ColorSpace& c) { return cloneColorSpacePtr(c); });
  dst.docColorSpaces = cloneResourceIndexPtr(&docColorSpaces, memos.colorSpaces,
                                             [](const ColorSpace& c) { return cloneColorSpacePtr(c); });
  dst.fontCache = cloneRecordMap(fontCache, memos.fonts, [](const Font& f) { return cloneFontPtr(f); });
  dst.docFonts = cloneResourceIndexPtr(&docFonts, memos.fonts, [](const Font& f) { return cloneFontPtr(f); });
  dst.drawParamCache = cloneRecordMap(drawParamCache, memos.drawParams,
                                      [](const DrawParam& p) { return cloneDrawParamPtr(p); });
  dst.docDrawParams = cloneResourceIndexPtr(&docDrawParams, memos.drawParams,
                                            [](const DrawParam& p) { return cloneDrawParamPtr(p); });
  dst.compositeGraphicUnitCache =
      cloneRecordMap(compositeGraphicUnitCache, memos.composites,
                     [](const CompositeGraphicUnit& u) { return cloneCompositeUnitPtr(u); });
  dst.docComposites = cloneResourceIndexPtr(&docComposites, memos.composites,
                                            [](const CompositeGraphicUnit& u) { return cloneCompositeUnitPtr(u); });
  dst.resMap = resMap;
  dst.mediaCache = mediaCache;
  dst.resourcesRead = resourcesRead;
  dst.docResPaths = docResPaths.clone();
  dst.docMedias = docMedias.clone();
  dst.resourceFilesByKind = resourceFilesByKind;

  // Destinations for PDF output join here with their copy routine once the
  // PDF side fills them; until then a copy starts without any.
  dst.pdfDests.reset();
  dst.pageHeaderCache = pageHeaderCache;
  // Filed annotation lists are never modified (a later load files a new
  // list), so the copy's maps share them safely.
  dst.annots = annots;
  dst.stamps = stamps;
  dst.pendingStamps = pendingStamps;
  dst.annotationFiles = annotationFiles;
  dst.pageAnnotFiles = pageAnnotFiles;
  dst.pageAnnotsLoaded = pageAnnotsLoaded;
  dst.pageStampsLoaded = pageStampsLoaded;

  dst.pageHeaders = pageHeaders;
  dst.stampSeals = stampSeals;
  dst.maxIDCache = maxIDCache;

  dst.pageAnnotCanon.reset();
  dst.annotCanon.reset();
  dst.annotCanonLen = 0;
  dst.pendingStampKeys.reset();
  dst.stampCanon.reset();
  dst.stampCanonLen = 0;
  dst.relatedPending = relatedPending;
  dst.annotIndexLoaded = annotIndexLoaded;
  dst.sigIndexLoaded = sigIndexLoaded;
}

Result<std::unique_ptr<Reader>> Reader::Fork(const platform::Context& ctx) {
  auto d = docStructureContext(ctx);
  if (!d.ok()) return d.error();
  // From here on this Reader and its forks use the same shared caches.
  ensurePageContents();
  if (!stampSeals) stampSeals = newStampSealCache(runtime);
  if (!pageHeaders) pageHeaders = std::make_shared<pageHeaderStore>();
  if (!maxIDCache) maxIDCache = std::make_shared<archiveMaxIDCache>();
  if (Error e = ctx.Err()) return e;
  ensureDocPageIDs();

  auto f = std::make_unique<Reader>();
  f->copyStateFrom(*this);
  f->doc = std::make_shared<Document>(*doc);
  f->docPageIDsDoc = f->doc.get();
  f->closer = nullptr;
  cloneMutableState(*f);
  return f;
}

std::unique_ptr<Reader> Reader::deriveView(const stringMap<partBytes>* pending, int64_t index,
                                           std::optional<std::string> version) const {
  auto v = std::make_unique<Reader>();
  v->path = path;
  v->zip = zip;
  v->sourceFile = sourceFile;
  v->archiveID = archiveID;
  v->runtime = runtime;
  v->compatibility = compatibility;
  v->archiveLower = archiveLower;
  v->files = pending != nullptr ? *pending : files;
  v->documentIndex = index;
  v->selectedVersion = std::move(version);
  if (pending == nullptr && index == documentIndex && v->selectedVersion == selectedVersion) {
    v->pageReady = pageReady;
    v->memPages = memPages;
  }
  v->pageContents = pageContents;
  v->pageHeaders = pageHeaders;
  v->maxIDCache = maxIDCache;
  if (pending == nullptr) v->stampSeals = stampSeals;
  return v;
}

}  // namespace varnel
