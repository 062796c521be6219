// Several pages converted at once on worker threads, committed to the editor
// in page order on the calling thread.
//
// Workers never touch the editor: each page is converted by a private copy
// of the importer that stages its new resources under placeholders. A
// feeder hands the pages out; it queues each task for the committing thread
// before it queues it for the workers, so the committing thread meets the
// tasks in list order and never waits for one no worker will take. Both
// queues hold at most 2n tasks, which bounds the pages converted but not yet
// committed.

#include <condition_variable>
#include <deque>
#include <thread>

#include "internal/platform/format.h"
#include "internal/platform/sync.h"
#include "varnel/runtime/conversion_pool.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/scene.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;

namespace {

struct pageTask {
  int64_t localPage = 0;
  bool hasHeader = false;
  std::optional<tolvey::PageHeader> header;
  Error headerErr;
  std::vector<GraphicObject> objects;
  std::unique_ptr<xpsPageStage> stage;
  ImportReport report;
  Error err;
  platform::Signal done;
};

// A bounded FIFO. After stop() puts give up; takes go on until the queue
// is closed and empty.
class taskQueue {
 public:
  explicit taskQueue(size_t capacity) : capacity_(capacity) {}
  taskQueue(const taskQueue&) = delete;
  taskQueue& operator=(const taskQueue&) = delete;

  // False when stopped before there was room.
  bool put(std::shared_ptr<pageTask> t) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return items_.size() < capacity_ || stopped_; });
    if (stopped_) return false;
    items_.push_back(std::move(t));
    cv_.notify_all();
    return true;
  }
  // False when the queue is closed and empty.
  bool take(std::shared_ptr<pageTask>* out) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return false;
    *out = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return true;
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<pageTask>> items_;
  bool closed_ = false;
  bool stopped_ = false;
};

// What every page's private importer copies; read-only during the run.
struct runConfig {
  const xpsImporter* base = nullptr;
  RenderBackends backends;
  std::vector<char> headersDone;  // the caller's flags as the run started
  std::shared_ptr<xpsSharedParseCache> shared;
};

std::unique_ptr<xpsImporter> privateImporter(const runConfig& rc, const Context& ctx) {
  const xpsImporter& b = *rc.base;
  auto p = std::make_unique<xpsImporter>();
  p->runtime = b.runtime;
  p->ctx = ctx;
  p->reader = b.reader;
  p->source = b.source;
  p->glyphsHook = b.glyphsHook;
  p->imageHook = b.imageHook;
  p->format = b.format;
  p->docIndex = b.docIndex;
  p->allDocuments = b.allDocuments;
  p->pageOffset = b.pageOffset;
  p->pageCount = b.pageCount;
  p->sourcePages = b.sourcePages;
  p->sourceDocs = b.sourceDocs;
  p->involvedDocs = b.involvedDocs;
  p->globalToLocal = b.globalToLocal;
  p->selectedOnly = b.selectedOnly;
  p->pagePartIndex = b.pagePartIndex;
  p->pageIDs = b.pageIDs;
  p->pageRefs = b.pageRefs;
  p->rasterDPI = b.rasterDPI;
  p->strict = b.strict;
  p->compression = b.compression;
  p->workerBackends = rc.backends;
  p->stage = std::make_unique<xpsPageStage>();
  p->shared = rc.shared;
  return p;
}

void convertTask(const runConfig& rc, const Context& ctx, pageTask& t) {
  auto imp = privateImporter(rc, ctx);
  xpsSceneConverter conv(*imp, ctx, t.localPage);
  if (Error e = conv.walk()) {
    t.err = e;
    return;
  }
  const size_t i = static_cast<size_t>(t.localPage);
  if (i < rc.headersDone.size() && !rc.headersDone[i]) {
    t.header = conv.capturedPageHeader();
    if (!t.header) {
      auto h = imp->reader->PageHeader(ctx, imp->globalPage(t.localPage));
      if (h.ok()) t.header = std::move(h).value();
      else t.headerErr = h.error();
    }
    t.hasHeader = true;
  }
  t.objects = conv.takeObjects();
  t.stage = std::move(imp->stage);
  std::lock_guard lk(imp->mu);
  t.report = imp->report;
}

}  // namespace

Error xpsImporter::convertPagesParallel(const Context& ctx, const std::vector<int64_t>& pages,
                                        const std::function<Error(int64_t)>& committed) {
  if (pages.empty()) return ctx.Err();
  int n = 1;
  {
    const RenderBackends defaults = defaultRenderBackends();
    const RenderBackends& mine = fontBackends();
    if (sameBackend(mine.FontResources.get(), defaults.FontResources.get()) &&
        sameBackend(mine.Fonts.get(), defaults.Fonts.get()))
      n = static_cast<int>(std::min<int64_t>(conversionWorkers(ctx), static_cast<int64_t>(pages.size())));
  }
  if (n < 2) {
    for (int64_t i : pages) {
      if (Error e = ctx.Err()) return e;
      if (Error e = convertReaderPage(ctx, i)) return Errorf("import XPS page %d: %w", i + 1, e);
      if (committed) {
        if (Error e = committed(i)) return e;
      }
    }
    return {};
  }

  auto cancellable = platform::WithCancel(ctx);
  const Context runCtx = cancellable.first;
  const platform::CancelFunc cancelRun = cancellable.second;
  runConfig rc;
  rc.base = this;
  rc.backends = fontBackends();
  rc.headersDone.assign(pageHeadersDone.begin(), pageHeadersDone.end());
  rc.shared = newXPSSharedParseCache(runtime);
  sceneSource();  // made now: workers only read it

  const size_t capacity = static_cast<size_t>(2 * n);
  taskQueue ordered(capacity), jobs(capacity);
  std::thread feeder([&] {
    for (int64_t i : pages) {
      auto t = std::make_shared<pageTask>();
      t->localPage = i;
      if (runCtx.Err() || !ordered.put(t)) break;
      if (runCtx.Err() || !jobs.put(t)) {
        t->err = runCtx.Err();
        t->done.Close();
        break;
      }
    }
    ordered.close();
    jobs.close();
  });
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(n));
  for (int w = 0; w < n; ++w) {
    workers.emplace_back([&] {
      std::shared_ptr<pageTask> t;
      while (jobs.take(&t)) {
        if (Error e = runCtx.Err()) t->err = e;
        else convertTask(rc, runCtx, *t);
        t->done.Close();
        t.reset();
      }
    });
  }
  bool stopped = false;
  auto stop = [&] {
    if (stopped) return;
    stopped = true;
    cancelRun(platform::Canceled());
    ordered.stop();
    jobs.stop();
    feeder.join();
    for (std::thread& w : workers) w.join();
  };

  Error result;
  for (size_t left = pages.size(); left > 0; --left) {
    std::shared_ptr<pageTask> t;
    if (!ordered.take(&t)) {
      stop();
      return runCtx.Err();
    }
    if (platform::WaitAny({&t->done, &ctx.Done()}) != 0) {
      stop();
      return ctx.Err();
    }
    const int64_t i = t->localPage;
    if (t->err) {
      result = Errorf("import XPS page %d: %w", i + 1, t->err);
      break;
    }
    if (t->hasHeader) {
      if (Error e = applyPageHeader(ctx, i, t->header ? &*t->header : nullptr, t->headerErr)) {
        result = Errorf("import XPS page %d: %w", i + 1, e);
        break;
      }
    }
    if (Error e = commitStagedPage(ctx, i, t->objects, t->stage.get(), rc.shared.get(), t->report)) {
      result = Errorf("import XPS page %d: %w", i + 1, e);
      break;
    }
    t->objects = {};
    t->stage.reset();
    t.reset();
    if (committed) {
      if (Error e = committed(i)) {
        result = e;
        break;
      }
    }
  }
  stop();
  if (result) return result;
  return ctx.Err();
}

Error xpsImporter::commitStagedPage(const Context& ctx, int64_t i, std::vector<GraphicObject>& objects,
                                    xpsPageStage* pageStage, xpsSharedParseCache* cache,
                                    const ImportReport& pageReport) {
  if (Error e = ctx.Err()) return e;
  std::unordered_map<std::string, std::string> mapping;
  if (pageStage != nullptr) {
    mapping.reserve(pageStage->size());
    for (xpsStagedFont& f : pageStage->fonts) {
      if (auto it = fontTable.fonts.find(f.cacheKey); it != fontTable.fonts.end()) {
        mapping[f.placeholder] = it->second->id;
        continue;
      }
      const xpsCachedFont& c = *f.cached;
      if (auto it = fontTable.fontByHash.find(c.hash); it != fontTable.fontByHash.end()) {
        fontTable.fonts[f.cacheKey] = it->second;
        mapping[f.placeholder] = it->second->id;
        continue;
      }
      auto id = editor->addFontResource(c.parsed, c.hash);
      if (!id.ok()) return Errorf("register XPS font %s: %w", f.cacheKey, id.error());
      editor->setFontMetrics(*id, c.metrics);
      auto imported = std::make_shared<xpsImportedFont>();
      imported->id = *id;
      imported->metrics = c.metrics;
      imported->fontName = c.parsed.FontName;
      imported->familyName = c.parsed.FamilyName;
      imported->bold = c.parsed.Bold;
      std::shared_ptr<const xpsImportedFont> out = std::move(imported);
      fontTable.fonts[f.cacheKey] = out;
      fontTable.fontByHash[c.hash] = out;
      mapping[f.placeholder] = *id;
    }
    for (xpsStagedImage& im : pageStage->images) {
      if (!im.cacheKey.empty()) {
        if (auto it = images.find(im.cacheKey); it != images.end()) {
          mapping[im.placeholder] = it->second;
          continue;
        }
      }
      if (auto it = imageByHash.find(im.cached.digest); it != imageByHash.end()) {
        if (!im.cacheKey.empty()) images[im.cacheKey] = it->second;
        mapping[im.placeholder] = it->second;
        continue;
      }
      auto id = registerXPSStagedImage(*this, ctx, im);
      if (!id.ok()) return id.error();
      if (cache != nullptr) cache->releaseImagePayload(im.cacheKey);
      imageByHash[im.cached.digest] = *id;
      if (!im.cacheKey.empty()) images[im.cacheKey] = *id;
      mapping[im.placeholder] = *id;
    }
    for (xpsStagedColorSpace& cs : pageStage->colorSpaces) {
      if (auto it = colorSpaces.find(cs.key); it != colorSpaces.end()) {
        mapping[cs.placeholder] = it->second;
        continue;
      }
      ColorSpace space;
      space.Type = cs.model;
      space.BitsPerComponent = 8;
      auto id = editor->AddColorSpace(std::string_view(reinterpret_cast<const char*>(cs.icc.data()), cs.icc.size()),
                                      space);
      if (!id.ok()) return id.error();
      colorSpaces[cs.key] = *id;
      mapping[cs.placeholder] = *id;
    }
  }
  if (!mapping.empty()) remapGraphicObjects(objects, mapping);
  if (!objects.empty()) {
    editorValidation v{editor.get()};
    if (Error e = appendOwnedObjects(v, ctx, i, objects)) return e;
  }
  {
    std::lock_guard lk(mu);
    report.TextObjects += pageReport.TextObjects;
    report.PathObjects += pageReport.PathObjects;
    report.ImageObjects += pageReport.ImageObjects;
    report.Links += pageReport.Links;
  }
  for (const Diagnostic& d : pageReport.Warnings) addWarning(d);
  return {};
}

}  // namespace varnel
