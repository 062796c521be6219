// Which XPS pages become which OFD pages: the selection importer, the
// document importer, and the further documents of an all-documents import.

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/strings.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/reader/page_range.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/save/save.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

std::unique_ptr<Editor> newImportEditor(const xpsImporterConfig& cfg) {
  std::unique_ptr<Editor> e = NewEditor();
  e->SetRuntime(cfg.options->Runtime);
  e->SetCompatibility(cfg.renderer->compatibility);
  e->SetRenderBackends(cfg.renderer->backends);
  e->SetFontFS(cfg.renderer->fontFS);
  e->setFontSources(cfg.renderer->fontDirs, cfg.renderer->fontSourcesCache);
  return e;
}

std::unique_ptr<xpsImporter> newImporterRecord(const xpsImporterConfig& cfg) {
  auto imp = std::make_unique<xpsImporter>();
  imp->runtime = cfg.options->Runtime;
  imp->reader = cfg.reader;
  imp->source = tolvey::NewSceneSource(*cfg.reader);
  imp->renderer = cfg.renderer;
  imp->format = cfg.reader->format() == tolvey::Format::kOpenXPS ? "oxps" : "xps";
  imp->rasterDPI = cfg.rasterDPI;
  imp->strict = cfg.options->Strict;
  imp->compression = cfg.options->Compression;
  imp->report.InputFormat = imp->format;
  imp->report.Documents = 1;
  installXPSConverters(*imp);
  return imp;
}

// Steps shared by both constructors once the record is filled: progress,
// pages, document information and outlines. Every failure closes the editor.
Error finishImporter(const Context& ctx, xpsImporter& imp, const xpsImporterConfig& cfg) {
  imp.pageIDs.reserve(static_cast<size_t>(imp.pageCount));
  imp.pageHeadersDone.assign(static_cast<size_t>(imp.pageCount), false);
  imp.pagePartIndex.reserve(static_cast<size_t>(imp.pageCount));
  Error failure;
  if (cfg.progress) failure = cfg.progress("pages", 0, imp.pageCount);
  if (!failure) failure = imp.setUpPages(ctx, cfg.progress);
  if (!failure) {
    if (Error e = imp.importMetadata(ctx)) failure = Errorf("import XPS metadata: %w", e);
  }
  if (!failure) {
    if (Error e = imp.importOutlines(ctx)) failure = Errorf("import XPS outlines: %w", e);
  }
  if (failure) {
    closeEditor(imp.editor.get()).Ignore();  // the constructor's failure is what counts
    imp.editor.reset();
  }
  return failure;
}

}  // namespace

Result<std::unique_ptr<xpsImporter>> newXPSSelectedImporter(const Context& ctx, const xpsImporterConfig& cfg,
                                                            const std::vector<int64_t>& pages,
                                                            const std::string& pageRange) {
  const ImportOptions& o = *cfg.options;
  tolvey::Reader& reader = *cfg.reader;
  struct candidate {
    tolvey::PageReference ref;
    int64_t global;
    int64_t doc;
  };
  std::vector<candidate> candidates;
  if (o.ExtractDocument || o.DocumentIndex > 0) {
    auto d = reader.Document(o.DocumentIndex);
    if (!d.ok()) return Errorf("read XPS document %d: %w", o.DocumentIndex + 1, d.error());
    if (d->Pages.empty()) return Errorf("XPS document %d contains no pages", o.DocumentIndex + 1);
    int64_t first = 0;
    for (int64_t j = 0; j < o.DocumentIndex; ++j) {
      auto before = reader.Document(j);
      if (!before.ok()) return before.error();
      first += static_cast<int64_t>(before->Pages.size());
    }
    for (size_t i = 0; i < d->Pages.size(); ++i)
      candidates.push_back({d->Pages[i], first + static_cast<int64_t>(i), o.DocumentIndex});
  } else {
    int64_t global = 0;
    for (int64_t j = 0; j < reader.DocumentCount(); ++j) {
      auto d = reader.Document(j);
      if (!d.ok()) return Errorf("read XPS document %d: %w", j + 1, d.error());
      for (auto& ref : d->Pages) candidates.push_back({std::move(ref), global++, j});
    }
    if (candidates.empty()) return Error::New("XPS document 1 contains no pages");
  }
  const int64_t n = static_cast<int64_t>(candidates.size());
  std::vector<int64_t> list = pages;
  if (!platform::TrimSpace(pageRange).empty()) {
    auto parsed = ParsePageRange(pageRange, n);
    if (!parsed.ok()) return parsed.error();
    list = *parsed;
  }
  auto chosen = exportPageIndices(n, list);
  if (!chosen.ok()) return chosen.error();

  auto imp = newImporterRecord(cfg);
  for (int64_t idx : *chosen) {
    const candidate& c = candidates[static_cast<size_t>(idx)];
    const int64_t m = static_cast<int64_t>(imp->pageRefs.size());
    imp->pageRefs.push_back(c.ref);
    imp->sourcePages.push_back(c.global);
    imp->sourceDocs.push_back(c.doc);
    imp->globalToLocal[c.global] = m;
    if (std::find(imp->involvedDocs.begin(), imp->involvedDocs.end(), c.doc) == imp->involvedDocs.end())
      imp->involvedDocs.push_back(c.doc);
  }
  imp->editor = newImportEditor(cfg);
  imp->docIndex = o.DocumentIndex;
  imp->pageCount = static_cast<int64_t>(chosen->size());
  imp->selectedOnly = imp->pageCount < n;
  if (Error e = finishImporter(ctx, *imp, cfg)) return e;
  return imp;
}

Result<std::unique_ptr<xpsImporter>> newXPSDocumentImporter(const Context& ctx, const xpsImporterConfig& cfg,
                                                            int64_t doc, bool allDocuments) {
  tolvey::Reader& reader = *cfg.reader;
  auto d = reader.Document(doc);
  if (!d.ok()) return Errorf("read XPS document %d: %w", doc + 1, d.error());
  if (d->Pages.empty()) return Errorf("XPS document %d contains no pages", doc + 1);
  int64_t offset = 0;
  for (int64_t j = 0; j < doc; ++j) {
    auto before = reader.Document(j);
    if (!before.ok()) return before.error();
    offset += static_cast<int64_t>(before->Pages.size());
  }
  auto imp = newImporterRecord(cfg);
  imp->editor = newImportEditor(cfg);
  imp->docIndex = doc;
  imp->allDocuments = allDocuments;
  imp->pageOffset = offset;
  imp->pageCount = static_cast<int64_t>(d->Pages.size());
  imp->pageRefs = std::move(d->Pages);
  if (Error e = finishImporter(ctx, *imp, cfg)) return e;
  return imp;
}

// ---- further documents ----

void xpsImport::closeActiveSubDocument() {
  if (activeSubDoc && activeSubDoc->editor) closeEditor(activeSubDoc->editor.get()).Ignore();  // being dropped
  activeSubDoc.reset();
  activeSubPageIdx = 0;
}

Error xpsImport::startActiveSubDocument(const Context& ctx, int64_t doc) {
  ImportOptions sub;
  sub.Runtime = options.Runtime;
  sub.DocumentIndex = doc;
  sub.ExtractDocument = true;
  sub.Strict = options.Strict;
  sub.FallbackRasterDPI = options.FallbackRasterDPI;
  sub.Compression = options.Compression;
  xpsImporterConfig cfg;
  cfg.reader = importer->reader;
  cfg.renderer = importer->renderer;
  cfg.rasterDPI = importer->rasterDPI;
  cfg.options = &sub;
  auto built = newXPSDocumentImporter(ctx, cfg, doc, false);
  if (!built.ok()) return built.error();
  activeSubDoc = std::move(built).value();
  activeSubDocIdx = doc;
  activeSubPageIdx = 0;
  return {};
}

Error xpsImport::convertSubDocumentPages(const Context& ctx, const xpsProgressFunc& progress, int64_t total) {
  xpsImporter& sub = *activeSubDoc;
  auto committed = [&](int64_t i) -> Error {
    int64_t done;
    {
      std::lock_guard lock(sub.mu);
      done = ++sub.report.Pages;
    }
    activeSubPageIdx = i + 1;
    int64_t mainPages;
    {
      std::lock_guard lock(importer->mu);
      mainPages = importer->report.Pages;
    }
    return progress("convert", mainPages + done, total);
  };
  if (sub.pageCount - activeSubPageIdx > 1 && conversionWorkers(ctx) > 1) {
    // Pages not yet committed never touched the sub-document's editor, so a
    // cancelled run resumes at the first of them.
    std::vector<int64_t> pending;
    for (int64_t i = activeSubPageIdx; i < sub.pageCount; ++i) pending.push_back(i);
    return sub.convertPagesParallel(ctx, pending, committed);
  }
  for (int64_t i = activeSubPageIdx; i < sub.pageCount; ++i) {
    // A cancelled page goes back to how it was, so that the next Finish
    // converts it from the start.
    PageContent pageSnapshot = cloneEditorData(sub.editor->Pages()[static_cast<size_t>(i)]);
    ImportReport reportSnapshot;
    decltype(sub.warningSeen) seenSnapshot;
    {
      std::lock_guard lock(sub.mu);
      reportSnapshot = sub.report;
      seenSnapshot = sub.warningSeen;
    }
    if (Error e = sub.convertReaderPage(ctx, i)) {
      Error failure = Errorf("import XPS page %d: %w", i + 1, e);
      if (xpsContextError(ctx, failure)) {
        sub.editor->MutablePage(i) = std::move(pageSnapshot);
        sub.editor->SetPreviewPages(nullptr);
        std::lock_guard lock(sub.mu);
        sub.report = std::move(reportSnapshot);
        sub.warningSeen = std::move(seenSnapshot);
      }
      return failure;
    }
    if (Error e = committed(i)) return e;
  }
  return {};
}

Error xpsImport::appendRemainingDocuments(const Context& ctx) {
  importer->setContext(ctx);
  const int64_t docs = importer->reader->DocumentCount();
  const int64_t total = importer->reader->PageCount();
  const xpsProgressFunc progress = contextProgress(ctx);
  for (;;) {
    if (!activeSubDoc) {
      const int64_t next = std::max<int64_t>(nextDocIndex, 1);
      if (next >= docs) break;
      if (Error e = ctx.Err()) return e;
      if (Error e = startActiveSubDocument(ctx, next)) return e;
    }
    activeSubDoc->setContext(ctx);
    if (Error failure = convertSubDocumentPages(ctx, progress, total)) {
      if (xpsContextError(ctx, failure)) return failure;
      const int64_t number = activeSubDocIdx + 1;
      closeActiveSubDocument();
      return Errorf("import XPS document %d: %w", number, failure);
    }
    if (Error e = mergeActiveSubDocument(ctx)) return e;
  }
  return {};
}

Error xpsImport::mergeActiveSubDocument(const Context& ctx) {
  if (!activeSubDoc) return {};
  Editor& main = *importer->editor;
  Error failure;
  int64_t merged = -1;
  {
    auto reader = editorSavedReader(*activeSubDoc->editor, ctx);
    if (!reader.ok()) {
      failure = reader.error();
    } else {
      const int64_t source = 0;
      auto placed = main.ImportDocumentsContext(ctx, **reader, std::span<const int64_t>(&source, 1),
                                                main.documentCount(), false, nullptr);
      // The reader holds nothing but the saved sub-document in memory; its
      // close cannot lose anything.
      (*reader)->Close().Ignore();
      if (!placed.ok()) failure = placed.error();
      else merged = placed->front();
    }
  }
  if (failure) {
    if (!xpsContextError(ctx, failure)) closeActiveSubDocument();
    return failure;
  }
  ImportReport subReport;
  {
    std::lock_guard lock(activeSubDoc->mu);
    subReport = activeSubDoc->report;
  }
  closeActiveSubDocument();
  {
    std::lock_guard lock(importer->mu);
    ImportReport& r = importer->report;
    r.Documents += 1;
    r.Pages += subReport.Pages;
    r.TextObjects += subReport.TextObjects;
    r.PathObjects += subReport.PathObjects;
    r.ImageObjects += subReport.ImageObjects;
    r.Links += subReport.Links;
  }
  // Through addWarning, so that a warning both documents met stays one.
  for (const Diagnostic& d : subReport.Warnings) importer->addWarning(d);
  nextDocIndex = merged + 1;
  return {};
}

}  // namespace varnel
