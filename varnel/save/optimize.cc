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
platform::Error optimisingAnalyses(const Editor& e, outputOptimization& r) {
  r.protectionReady = true;
  if (e.Source() != nullptr) {
    return platform::Errorf("optimising save of an opened package: %w",
                            platform::Error::New("package rewrite is not available in this build"));
  }
  if (r.options.Mode == 2) {
    return platform::Errorf("lossy image recompression: %w",
                            platform::Error::New("image recompression is not available in this build"));
  }
  return {};
}

// A session whose record has the context and the settings; the progress
// callback is the editor's, wrapped with the context.
saveSession sessionWithRecord(const Editor& e, const platform::Context& ctx, const CompressionOptions& opts) {
  saveSession s;
  s.progress = withContext(e.WriteProgress(), ctx);
  s.output = newRecord(ctx, opts, s.progress);
  return s;
}

}  // namespace

platform::Result<saveSession> newSaveSession(const Editor& e, const platform::Context& callerCtx,
                                             const CompressionOptions& opts) {
  const platform::Context ctx = runtimeContext(e.SharedRuntime().get(), callerCtx);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_RETURN_IF_ERROR(opts.Validate());
  saveSession s = sessionWithRecord(e, ctx, opts);
  s.output->scan = std::make_shared<packageScanSnapshot>();
  if (opts.Mode == 0) return s;
  VARNEL_RETURN_IF_ERROR(optimisingAnalyses(e, *s.output));
  return s;
}

int64_t writeToWithOptions(Editor& e, const platform::Context& ctx, platform::Writer* w,
                           const CompressionOptions& opts, platform::Error* err) {
  *err = {};
  if (platform::Error e2 = file::sameOutputFile(e.SourceFile(), w)) {
    *err = e2;
    return 0;
  }
  // The save keeps what it makes in its session and only reads the editor,
  // so the caller's editor is saved as it is, without a copy.
  platform::Result<saveSession> s = newSaveSession(e, ctx, opts);
  if (!s.ok()) {
    *err = s.error();
    return 0;
  }
  platform::ScopeExit releaser([&] { s->output->write.release(); });
  contextOutputWriter out(s->output->write.ctx, w);
  return writeTo(e, *s, &out, err);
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
  VARNEL_RETURN_IF_ERROR(file::sameOutputFile(e.SourceFile(), w));
  const platform::Context ctx = runtimeContext(e.SharedRuntime().get(), callerCtx);
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  VARNEL_RETURN_IF_ERROR(opts.Validate());
  saveSession s = sessionWithRecord(e, ctx, opts);
  platform::ScopeExit releaser([&] { s.output->write.release(); });
  if (opts.Mode != 0) VARNEL_RETURN_IF_ERROR(optimisingAnalyses(e, *s.output));
  contextOutputWriter out(ctx, w);
  platform::Error err;
  const int64_t n = writePagesTo(e, s, &out, pages, &err);
  if (err) return err;
  return n;
}

}  // namespace varnel
