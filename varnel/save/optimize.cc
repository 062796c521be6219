#include "varnel/save/optimize.h"

#include "internal/base/file/file.h"
#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "varnel/save/save.h"

namespace varnel {

namespace {

std::shared_ptr<outputOptimization> newRecord(const platform::Context& ctx, const CompressionOptions& opts,
                                              const editorProgress& progress) {
  auto r = std::make_shared<outputOptimization>();
  r->setOptions(opts);
  r->write.ctx = ctx;
  r->write.progress = progress;
  return r;
}

// The analyses an optimising save runs before writing, for what this build
// can do: a new document carries no signature to protect and no source
// package to prescan. Sharing repeated pattern paints only makes the
// package smaller and is not run; lossy re-encoding (Mode 2) is refused,
// since the image plan and recompression it asks for do not exist here.
platform::Error optimisingAnalyses(Editor& snap) {
  outputOptimization& r = *snap.output;
  r.protectionReady = true;
  if (snap.source) {
    return platform::Errorf("optimising save of an opened package: %w",
                            platform::Error::New("package rewrite is not available in this build"));
  }
  if (r.options.Mode == 2) {
    return platform::Errorf("lossy image recompression: %w",
                            platform::Error::New("image recompression is not available in this build"));
  }
  return {};
}

}  // namespace

platform::Result<std::unique_ptr<Editor>> outputSnapshot(Editor& e, const platform::Context& callerCtx,
                                                         const CompressionOptions& opts) {
  const platform::Context ctx = runtimeContext(e.runtime.get(), callerCtx);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_RETURN_IF_ERROR(opts.Validate());
  std::unique_ptr<Editor> snap = e.Fork();
  snap->OnWriteProgress = withContext(e.OnWriteProgress, ctx);
  snap->output = newRecord(ctx, opts, snap->OnWriteProgress);
  snap->output->scan = std::make_shared<packageScanSnapshot>();
  if (opts.Mode == 0) return snap;
  VARNEL_RETURN_IF_ERROR(optimisingAnalyses(*snap));
  return snap;
}

int64_t writeToWithOptions(Editor& e, const platform::Context& ctx, platform::Writer* w,
                           const CompressionOptions& opts, platform::Error* err) {
  *err = {};
  if (platform::Error e2 = file::sameOutputFile(e.sourceFile, w)) {
    *err = e2;
    return 0;
  }
  if (opts.Mode == 0 && opts.Validate().ok() && !e.output) {
    // A plain save changes nothing in the document: rather than copying the
    // editor record (every page list with it), the save's record and
    // progress wrapper are lent to the editor for the duration of the save
    // and taken back on every way out. The editor belongs to this thread,
    // so nothing else sees them.
    const platform::Context saveCtx = runtimeContext(e.runtime.get(), ctx);
    if (platform::Error e2 = saveCtx.Err()) {
      *err = e2;
      return 0;
    }
    editorProgress lentProgress = e.OnWriteProgress;
    platform::ScopeExit takeBack([&] {
      if (e.output) e.output->write.release();
      e.output.reset();
      e.OnWriteProgress = std::move(lentProgress);
    });
    e.OnWriteProgress = withContext(lentProgress, saveCtx);
    e.output = newRecord(saveCtx, opts, e.OnWriteProgress);
    e.output->scan = std::make_shared<packageScanSnapshot>();
    contextOutputWriter out(saveCtx, w);
    return writeTo(e, &out, err);
  }
  platform::Result<std::unique_ptr<Editor>> snap = outputSnapshot(e, ctx, opts);
  if (!snap.ok()) {
    *err = snap.error();
    return 0;
  }
  Editor& s = **snap;
  platform::ScopeExit releaser([&] { s.output->write.release(); });
  contextOutputWriter out(s.output->write.ctx, w);
  return writeTo(s, &out, err);
}

platform::Result<int64_t> WriteToWithOptions(Editor& e, const platform::Context& ctx, platform::Writer* w,
                                             const CompressionOptions& opts) {
  platform::Error err;
  const int64_t n = writeToWithOptions(e, ctx, w, opts, &err);
  if (err) return err;
  return n;
}

platform::Result<int64_t> WritePagesTo(Editor& e, const platform::Context& callerCtx, platform::Writer* w,
                                       const std::vector<int64_t>& pages, const CompressionOptions& opts) {
  VARNEL_RETURN_IF_ERROR(file::sameOutputFile(e.sourceFile, w));
  const platform::Context ctx = runtimeContext(e.runtime.get(), callerCtx);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_RETURN_IF_ERROR(opts.Validate());
  const std::unique_ptr<Editor> fork = e.Fork();
  Editor& copy = *fork;
  copy.OnWriteProgress = withContext(e.OnWriteProgress, ctx);
  copy.output = newRecord(ctx, opts, copy.OnWriteProgress);
  platform::ScopeExit releaser([&] { copy.output->write.release(); });
  if (opts.Mode != 0) VARNEL_RETURN_IF_ERROR(optimisingAnalyses(copy));
  contextOutputWriter out(ctx, w);
  platform::Error err;
  const int64_t n = writePagesTo(copy, &out, pages, &err);
  if (err) return err;
  return n;
}

}  // namespace varnel
