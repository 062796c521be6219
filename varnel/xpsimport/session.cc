// The import session: options, opening the package, page conversion with
// roll-back on cancellation, the sticky error, hand-over and close; warnings
// and progress.

#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/strings.h"
#include "varnel/editor/editor_copy.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Result;

// ---- input wrapper ----

void xpsImportInput::setContext(const Context& ctx) {
  std::unique_lock lock(mu_);
  ctx_ = ctx;
}

Result<size_t> xpsImportInput::ReadAt(std::span<uint8_t> buf, int64_t off) const {
  Context ctx;
  {
    std::shared_lock lock(mu_);
    ctx = ctx_;
  }
  if (Error e = ctx.Err()) return e;
  auto n = input_->ReadAt(buf, off);
  if (!n.ok()) return n;
  // A read that completed after cancellation still reports it.
  if (Error e = ctx.Err()) return e;
  return n;
}

// ---- importer ----

void xpsImporter::addWarning(int document, int page, int64_t offset, const std::string& part,
                             const std::string& element, const std::string& message) {
  if (message.empty()) return;
  std::lock_guard lock(mu);
  if (!warningSeen.emplace(document, page, offset, part, element, message).second) return;
  report.Warnings.push_back(Diagnostic{document, page, offset, part, element, message});
}

void xpsImporter::setContext(const Context& c) {
  ctx = c;
  if (inputReader) inputReader->setContext(c);
}

int64_t xpsImporter::globalPage(int64_t i) const {
  if (i >= 0 && i < static_cast<int64_t>(sourcePages.size())) return sourcePages[static_cast<size_t>(i)];
  return pageOffset + i;
}

int64_t xpsImporter::pageDocument(int64_t i) const {
  if (i >= 0 && i < static_cast<int64_t>(sourceDocs.size())) return sourceDocs[static_cast<size_t>(i)];
  return docIndex;
}

bool xpsContextError(const Context& ctx, const Error& err) {
  if (err && (platform::Is(err, platform::Canceled()) || platform::Is(err, platform::DeadlineExceeded()))) return true;
  return static_cast<bool>(ctx.Err());
}

// ---- session ----

namespace {

// The conversion context of a runtime (its pool attached), or the context.
Context conversionContext(const std::shared_ptr<Runtime>& rt, const Context& ctx) {
  return rt ? rt->context(ctx) : ctx;
}

// Checks the context, calls the progress function, checks again.
xpsProgressFunc withContextProgress(const Context& ctx, const ImportOptions& o) {
  auto on = o.OnProgress;
  return [ctx, on](const std::string& stage, int64_t done, int64_t total) -> Error {
    if (Error e = ctx.Err()) return e;
    if (on) {
      if (Error e = on(stage, done, total)) return e;
    }
    return ctx.Err();
  };
}

Error errClosed() { return Error::New("XPS import is closed"); }
Error errFinished() { return Error::New("XPS import is finished"); }

// Construction-time warnings: buffered until the importer exists, then
// passed on to it. The installation happens under the buffer's lock, so
// nothing is lost or replayed twice.
struct warningRelay {
  std::mutex mu;
  std::vector<Diagnostic> buffered;
  xpsImporter* target = nullptr;

  void warn(const tolvey::Diagnostic& d) {
    std::lock_guard lock(mu);
    if (target) {
      target->addWarning(0, 0, 0, d.Part, d.Element, d.Message);
      return;
    }
    buffered.push_back(Diagnostic{0, 0, 0, d.Part, d.Element, d.Message});
  }
  void install(xpsImporter* imp) {
    std::lock_guard lock(mu);
    for (const Diagnostic& d : buffered) imp->addWarning(d);
    buffered.clear();
    target = imp;
  }
};

}  // namespace

int64_t xpsImport::sessionTotal() const {
  int64_t total = importer ? importer->pageCount : 0;
  if (importer && importer->allDocuments && importer->reader) total = std::max(total, importer->reader->PageCount());
  return total;
}

xpsProgressFunc xpsImport::contextProgress(const Context& ctx) const { return withContextProgress(ctx, options); }

Result<std::unique_ptr<xpsImport>> newXPSImportWithConfig(const Context& callerCtx, std::shared_ptr<Input> input,
                                                          const std::vector<int64_t>& pages,
                                                          const std::string& pageRange, ImportOptions options) {
  // 1-2.
  if (!options.Runtime) {
    auto rt = NewRuntime(RuntimeOptions{});
    if (!rt.ok()) return rt.error();
    options.Runtime = *rt;
  }
  const Context ctx = conversionContext(options.Runtime, callerCtx);
  // 3-7.
  if (!input || input->Size() <= 0) return Error::New("missing XPS source");
  if (Error e = ctx.Err()) return e;
  if (Error e = options.Compression.Validate()) return e;
  if (!std::isfinite(options.FallbackRasterDPI) || options.FallbackRasterDPI < 0)
    return Error::New("invalid XPS fallback raster DPI");
  // Beyond this a page's fallback raster alone could need terapixels.
  if (options.FallbackRasterDPI > 2400) return Error::New("invalid XPS fallback raster DPI");
  if (options.DocumentIndex < 0) return Errorf("document index %d out of range", options.DocumentIndex);
  // 8.
  std::shared_ptr<Renderer> renderer = NewRenderer(nullptr, options.RendererOptions);
  if (Error e = renderer->compatibility.Validate()) return e;
  if (options.FallbackRasterDPI != 0) renderer->dpi = options.FallbackRasterDPI;
  // 9. The fallback resolution.
  double rasterDPI = renderer->dpi;
  if (options.FallbackRasterDPI > 0) {
    rasterDPI = options.FallbackRasterDPI;
  } else if (options.Compression.Mode == 2) {
    double cap = 0;
    if (options.Compression.MaxDPI >= 1) cap = options.Compression.MaxDPI;
    else if (options.Compression.Level == 1) cap = 150;
    else if (options.Compression.Level == 2) cap = 96;
    if (cap > 0) rasterDPI = std::min(rasterDPI, cap);
  }
  const xpsProgressFunc progress = withContextProgress(ctx, options);
  if (Error e = progress("open", 0, 0)) return e;
  // 10.
  auto wrapper = std::make_shared<xpsImportInput>(ctx, input);
  auto relay = std::make_shared<warningRelay>();
  tolvey::ReaderOptions ro;
  ro.limits = tolvey::Limits{268435456, 1073741824, 16777216, 100000, 256, 2000000, 2000000, 1000000};
  if (!options.Strict) ro.Warning = [relay](const tolvey::Diagnostic& d) { relay->warn(d); };
  auto opened = tolvey::Reader::NewReader(ctx, wrapper, input->Size(), &ro);
  if (!opened.ok()) return Errorf("open XPS: %w", opened.error());
  std::shared_ptr<tolvey::Reader> reader(std::move(opened).value());
  bool keepReader = false;
  platform::ScopeExit closeReader([&] {
    if (!keepReader) reader->Close().Ignore();  // the construction's own error is what the caller learns
  });
  // 11.
  const int64_t docs = reader->DocumentCount();
  if (docs == 0 || options.DocumentIndex >= docs)
    return Errorf("XPS document index %d out of range", options.DocumentIndex);
  // 12.
  xpsImporterConfig cfg;
  cfg.reader = reader;
  cfg.renderer = renderer;
  cfg.progress = progress;
  cfg.rasterDPI = rasterDPI;
  cfg.options = &options;
  const bool selection = !pages.empty() || !platform::TrimSpace(pageRange).empty();
  Result<std::unique_ptr<xpsImporter>> built =
      selection ? newXPSSelectedImporter(ctx, cfg, pages, pageRange)
                : newXPSDocumentImporter(ctx, cfg, options.DocumentIndex,
                                         docs > 1 && !options.ExtractDocument && options.DocumentIndex == 0);
  if (!built.ok()) return built.error();
  std::unique_ptr<xpsImporter> imp = std::move(built).value();
  platform::ScopeExit closeImporterEditor([&] {
    if (!keepReader && imp && imp->editor) varnel::closeEditor(imp->editor.get()).Ignore();
  });
  // 13.
  if (!options.Strict) relay->install(imp.get());
  imp->inputReader = wrapper;
  // 14.
  auto session = std::unique_ptr<xpsImport>(new xpsImport());
  session->input = input;
  session->options = std::move(options);
  session->importer = std::move(imp);
  if (Error e = progress("convert", 0, session->sessionTotal())) {
    imp = std::move(session->importer);
    return e;
  }
  session->ready.assign(static_cast<size_t>(session->importer->pageCount), false);
  session->nextDocIndex = 1;
  keepReader = true;
  return session;
}

xpsImport::~xpsImport() { Close().Ignore(); }

Error xpsImport::ConvertPage(const Context& callerCtx, int64_t index) {
  if (!importer) return errClosed();
  if (finished || !importer->editor) return errFinished();
  if (err) return err;
  if (index < 0 || index >= static_cast<int64_t>(ready.size())) return Errorf("invalid page index: %d", index);
  if (Error e = callerCtx.Err()) return e;
  if (ready[static_cast<size_t>(index)]) return {};
  const Context ctx = conversionContext(options.Runtime, callerCtx);

  Editor& ed = *importer->editor;
  PageContent pageSnapshot = cloneEditorData(ed.Pages()[static_cast<size_t>(index)]);
  ImportReport reportSnapshot;
  decltype(importer->warningSeen) seenSnapshot;
  {
    std::lock_guard lock(importer->mu);
    reportSnapshot = importer->report;
    seenSnapshot = importer->warningSeen;
  }

  importer->setContext(ctx);
  Error failure;
  if (Error e = importer->convertReaderPage(ctx, index)) {
    failure = Errorf("import XPS page %d: %w", index + 1, e);
  } else {
    int64_t done;
    {
      std::lock_guard lock(importer->mu);
      done = ++importer->report.Pages;
    }
    if (Error e = ctx.Err()) failure = e;
    else if (options.OnProgress) failure = options.OnProgress("convert", done, sessionTotal());
    if (!failure) failure = ctx.Err();
  }
  if (!failure) {
    ready[static_cast<size_t>(index)] = true;
    return {};
  }
  if (xpsContextError(ctx, failure)) {
    ed.MutablePage(index) = std::move(pageSnapshot);
    ed.SetPreviewPages(nullptr);
    std::lock_guard lock(importer->mu);
    importer->report = std::move(reportSnapshot);
    importer->warningSeen = std::move(seenSnapshot);
    ready[static_cast<size_t>(index)] = false;
    return failure;
  }
  err = failure;
  return failure;
}

Result<std::unique_ptr<Editor>> xpsImport::Finish(const Context& callerCtx, ImportReport* out) {
  if (out) *out = ImportReport{};
  if (!importer) return errClosed();
  if (finished || !importer->editor) return errFinished();
  if (err) return err;
  if (Error e = callerCtx.Err()) return e;
  const Context ctx = conversionContext(options.Runtime, callerCtx);
  std::vector<int64_t> pending;
  for (size_t i = 0; i < ready.size(); ++i)
    if (!ready[i]) pending.push_back(static_cast<int64_t>(i));
  if (!pending.empty()) importer->setContext(ctx);
  if (pending.size() > 1 && conversionWorkers(ctx) > 1) {
    const xpsProgressFunc progress = withContextProgress(ctx, options);
    auto committed = [&](int64_t i) -> Error {
      int64_t done;
      {
        std::lock_guard lock(importer->mu);
        done = ++importer->report.Pages;
      }
      ready[static_cast<size_t>(i)] = true;
      return progress("convert", done, sessionTotal());
    };
    if (Error e = importer->convertPagesParallel(ctx, pending, committed)) {
      if (!xpsContextError(ctx, e)) err = e;
      return e;
    }
  } else {
    for (int64_t i : pending) {
      if (Error e = ConvertPage(ctx, i)) return e;
    }
  }
  if (importer->allDocuments && importer->reader->DocumentCount() > 1) {
    if (Error e = appendRemainingDocuments(ctx)) {
      if (!xpsContextError(ctx, e)) err = e;
      return e;
    }
  }
  finished = true;
  std::unique_ptr<Editor> ed = std::move(importer->editor);
  if (out) {
    std::lock_guard lock(importer->mu);
    *out = importer->report;
  }
  return ed;
}

Error xpsImport::Close() {
  if (!importer) return {};
  closeActiveSubDocument();
  if (!finished && importer->editor) closeEditor(importer->editor.get()).Ignore();  // the session is being dropped
  importer->editor.reset();
  Error result;
  if (importer->reader) result = importer->reader->Close();
  input.reset();
  importer.reset();
  wipeImportPassword(options);
  options = ImportOptions{};
  ready.clear();
  return result;
}

Result<std::unique_ptr<Editor>> importXPSForConvert(const Context& ctx, std::shared_ptr<Input> input,
                                                    const std::vector<int64_t>& pages, const std::string& pageRange,
                                                    const ImportOptions& options, bool* selected,
                                                    ImportReport* report) {
  const bool sel = !pages.empty() || !platform::TrimSpace(pageRange).empty();
  if (selected) *selected = sel;
  if (report) *report = ImportReport{};
  auto session = newXPSImportWithConfig(ctx, std::move(input), pages, pageRange, options);
  if (!session.ok()) return session.error();
  std::unique_ptr<xpsImport> s = std::move(session).value();
  ImportReport rep;
  auto ed = s->Finish(ctx, &rep);
  // The warnings reach the caller also when the conversion failed.
  if (!ed.ok()) {
    if (report && s->importerForTesting()) {
      std::lock_guard lock(s->importerForTesting()->mu);
      report->Warnings = s->importerForTesting()->report.Warnings;
    }
    s->Close().Ignore();  // the conversion's own error wins
    return ed.error();
  }
  if (Error e = s->Close()) {
    closeEditor(ed->get()).Ignore();
    return e;
  }
  if (report) *report = std::move(rep);
  return ed;
}

}  // namespace varnel
