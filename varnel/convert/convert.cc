// The conversion front door: options, admission, progress, the wrapped input
// and counting output, format sniffing, dispatch, and the OFD road.

#include "varnel/convert/convert.h"
#include "internal/platform/scope.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "varnel/reader/page_range.h"
#include "varnel/save/optimize.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// Reads through the caller's input, failing once the conversion is cancelled.
class convertReader final : public platform::ReaderAt {
 public:
  convertReader(Context ctx, std::shared_ptr<Input> in) : ctx_(std::move(ctx)), in_(std::move(in)) {}
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (auto e = ctx_.Err()) return e;
    auto n = in_->ReadAt(buf, off);
    if (!n.ok()) return n;
    if (auto e = ctx_.Err()) return e;
    return n;
  }
  int64_t Size() const override { return in_->Size(); }

 private:
  Context ctx_;
  std::shared_ptr<Input> in_;
};

// Writes to the caller's writer, counting what got through into the report.
class convertWriter final : public platform::Writer {
 public:
  convertWriter(Context ctx, platform::Writer* target, int64_t* count)
      : ctx_(std::move(ctx)), target_(target), count_(count) {}
  Error Write(std::span<const uint8_t> data) override {
    if (auto e = ctx_.Err()) return e;
    if (Error e = target_->Write(data)) return e;
    *count_ += static_cast<int64_t>(data.size());
    return ctx_.Err();
  }

 private:
  Context ctx_;
  platform::Writer* target_;
  int64_t* count_;
};

std::string Normalise(const std::string& s) { return platform::ToLower(platform::TrimSpace(s)); }

bool IsBlank(const std::string& s) { return platform::TrimSpace(s).empty(); }

// The conversion's progress function and its derived forms.
struct Progress {
  Context ctx;
  ProgressFunc on;
  Error operator()(const std::string& stage, int64_t done, int64_t total) const {
    if (auto e = ctx.Err()) return e;
    if (on) {
      if (Error e = on(ConvertProgress{stage, done, total})) return e;
    }
    return ctx.Err();
  }
};

// Copies every byte of the input to the writer.
Error CopyInput(const Input& in, platform::Writer& w) {
  std::vector<uint8_t> buf(1 << 16);
  int64_t off = 0;
  while (off < in.Size()) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), in.Size() - off));
    auto n = in.ReadAt(std::span<uint8_t>(buf.data(), want), off);
    if (!n.ok()) return n.error();
    if (*n == 0) return platform::UnexpectedEof();
    if (Error e = w.Write(std::span<const uint8_t>(buf.data(), *n))) return e;
    off += static_cast<int64_t>(*n);
  }
  return {};
}

Error Unavailable(const char* what) { return Errorf("%s: %w", what, errNotAvailable()); }

std::function<void(const Context&)>& convertContextHook() {
  static std::function<void(const Context&)> hook;
  return hook;
}

}  // namespace

void setConvertContextHookForTesting(std::function<void(const platform::Context&)> hook) {
  convertContextHook() = std::move(hook);
}

Error Convert(const Context& callerCtx, std::shared_ptr<Input> in, platform::Writer* out, ConvertOptions opts,
              ConvertReport* report) {
  ConvertReport local;
  ConvertReport& rep = report ? *report : local;
  rep = ConvertReport{};

  // 1. A writer that is the very file being read.
  if (in && out) {
    if (Error e = file::sameOutputFile(in->info(), out)) return e;
  }

  // 2. The reader options record; its credential copies are wiped on every
  // way out, last of all.
  readerOptions ro;
  for (const auto& o : opts.ReaderOptions)
    if (o) o(ro);
  platform::ScopeExit wipeCredentials([&] { ro.wipeCredentials(); });

  // 3. Effective runtime and pool.
  std::shared_ptr<Runtime> runtime = opts.Runtime ? opts.Runtime : ro.runtime;
  if (!opts.Pool && runtime) opts.Pool = runtime->pool();
  if (opts.Runtime) opts.ReaderOptions.push_back(WithRuntime(opts.Runtime));

  // 4. A conversion slot; everything after uses the derived context.
  Context ctx = callerCtx;
  std::shared_ptr<ConversionPool> slotPool;
  platform::ScopeExit releaseSlot([&] {
    if (slotPool) slotPool->release(false, 0);
  });
  if (opts.Pool) {
    if (Error e = opts.Pool->acquire(ctx, false, 0)) return e;
    slotPool = opts.Pool;
    // The pool that holds the slot, never one the caller's context carried:
    // nested steps share out and account against the admitting pool.
    ctx = withAdmittingPool(ctx, opts.Pool);
  }
  if (convertContextHook()) convertContextHook()(ctx);

  // 5. Option checks and completion from the reader options.
  if (Error e = opts.Compression.Validate()) return e;
  if (!std::isfinite(opts.FallbackRasterDPI) || opts.FallbackRasterDPI < 0)
    return Error::New("invalid fallback raster DPI");
  if (Error e = opts.Compatibility.Validate()) return e;
  if (Error e = ro.compatibility.Validate()) return e;
  CompatibilityOptions compat;
  if (opts.Compatibility == CompatibilityOptions{}) {
    compat = ro.compatibility;
  } else {
    compat = opts.Compatibility;
    opts.ReaderOptions.push_back(WithCompatibility(opts.Compatibility));
  }
  if (compat != CompatibilityOptions{}) opts.RendererOptions.insert(opts.RendererOptions.begin(), WithRenderCompatibility(compat));
  if (opts.DocumentIndex == 0 && ro.hasDocumentIndex) opts.DocumentIndex = ro.documentIndex;
  if (opts.VersionID.empty() && !opts.PrimaryVersion && ro.versionID) {
    if (ro.versionID->empty()) opts.PrimaryVersion = true;
    else opts.VersionID = *ro.versionID;
  }
  if (auto e = ctx.Err()) return e;

  // 6. The output format.
  std::string outName = Normalise(opts.OutputFormat);
  if (outName == "jpeg") outName = "jpg";
  if (outName == "openxps") outName = "oxps";
  bool found = false;
  for (const auto& row : OutputFormats()) {
    if (row.Value == outName) {
      rep.Output = row;
      found = true;
      break;
    }
  }
  if (!found) return Errorf("unsupported output format %s", opts.OutputFormat);

  // 7. Combinations.
  if (opts.FontMode > 2 || (opts.FontMode != 0 && outName != "ofd"))
    return Error::New("font processing requires OFD output with a valid mode");
  if (opts.PageOutput && !rep.Output.Paged) return Error::New("page output requires a paged format");
  if (opts.DocumentIndex < 0) return Errorf("document index %d out of range", opts.DocumentIndex);
  if (opts.PrimaryVersion && !opts.VersionID.empty()) return Error::New("conflicting version selections");
  if (opts.Pages && opts.Pages->empty()) return Error::New("no pages selected");
  if (opts.Pages && !IsBlank(opts.PageRange)) return Error::New("conflicting page selections");

  // 8. Progress.
  const Progress progress{ctx, opts.OnProgress};
  if (Error e = progress("open", 0, 0)) return e;

  // 9. The input, wrapped so that every read checks the conversion.
  if (!in || in->Size() <= 0) return errEmptyDocumentInput();
  auto wrapped = std::make_shared<Input>(std::make_shared<convertReader>(ctx, in), in->Size());

  // 10. The input format.
  std::string inName = Normalise(opts.InputFormat);
  if (inName.empty()) {
    auto sniffed = detectFormatContext(ctx, wrapped.get(), compat);
    if (!sniffed.ok()) return sniffed.error();
    inName = *sniffed;
  }
  if (inName == "openxps") inName = "oxps";
  rep.InputFormat = inName;

  // 11. Input-specific refusals.
  const bool isPDF = inName == "pdf";
  const bool isXPS = inName == "xps" || inName == "oxps";
  if (!isPDF && !isXPS && inName != "ofd") return errUnsupportedInputFormat();
  if (isPDF && (opts.DocumentIndex != 0 || !opts.VersionID.empty() || opts.PrimaryVersion))
    return Error::New("PDF input does not support document index or version selection");
  if (isXPS && (!opts.VersionID.empty() || opts.PrimaryVersion))
    return Error::New("XPS input does not support version selection");

  // 12-13. Selection flags and the need for an output.
  const bool docSelection =
      !isPDF && (opts.ExtractDocument || opts.DocumentIndex > 0 || !opts.VersionID.empty() || opts.PrimaryVersion);
  const bool skipAll = opts.SkipUnchanged && !docSelection && opts.FontMode == 0 && opts.Compression.Mode == 0 &&
                       inName == outName && !opts.Pages && IsBlank(opts.PageRange);
  if (!skipAll && !out && !opts.PageOutput) return Error::New("missing output writer");

  // 15. Dispatch.
  if (isPDF && outName == "pdf" && !opts.Pages && IsBlank(opts.PageRange)) return Unavailable("PDF reader");
  if (isXPS && (outName == "xps" || outName == "oxps")) return Unavailable("XPS conversion");
  if (isPDF) return Unavailable("PDF import");
  if (isXPS) {
    if (outName != "ofd") return Unavailable("OFD rendering");
    ImportOptions io;
    io.Runtime = runtime;
    io.InputFormat = inName;
    io.DocumentIndex = opts.DocumentIndex;
    io.ExtractDocument = opts.ExtractDocument || opts.DocumentIndex > 0;
    io.RendererOptions = opts.RendererOptions;
    io.Strict = opts.Strict;
    io.FallbackRasterDPI = opts.FallbackRasterDPI;
    io.Compression = opts.Compression;
    io.OnProgress = [progress](const std::string& stage, int64_t done, int64_t total) {
      return progress(stage, done, total);
    };
    std::vector<int64_t> pageList;
    if (opts.Pages) pageList = *opts.Pages;
    bool selected = false;
    ImportReport imported;
    auto ed = importXPSForConvert(ctx, wrapped, pageList, opts.PageRange, io, &selected, &imported);
    rep.Warnings = imported.Warnings;
    if (!ed.ok()) return ed.error();
    std::unique_ptr<Editor> editor = std::move(ed).value();
    platform::ScopeExit closeEditor([&] { varnel::closeEditor(editor.get()).Ignore(); });
    rep.Pages = static_cast<int>(editor->Pages().size());
    if (!docSelection && !opts.Pages && imported.Documents > 1 && rep.Pages < imported.Pages)
      rep.Pages = imported.Pages;
    if (Error e = progress("write", 0, 0)) return e;
    convertWriter counted(ctx, out, &rep.Bytes);
    auto written = WriteToWithOptions(*editor, ctx, &counted, opts.Compression);
    if (!written.ok()) return written.error();
    return {};
  }

  // OFD input: open the reader. The settings of this conversion come last,
  // so they win over the caller's own reader options.
  std::vector<ReaderOption> readerOpts;
  if (opts.Credentials) readerOpts.push_back(WithCredentials(*opts.Credentials));
  readerOpts.insert(readerOpts.end(), opts.ReaderOptions.begin(), opts.ReaderOptions.end());
  if (opts.DocumentIndex != 0) readerOpts.push_back(WithDocumentIndex(opts.DocumentIndex));
  if (!opts.VersionID.empty()) readerOpts.push_back(WithVersion(opts.VersionID));
  else if (opts.PrimaryVersion) readerOpts.push_back(WithVersion(""));
  auto opened = NewReaderContext(ctx, wrapped, readerOpts);
  if (!opened.ok()) return opened.error();
  std::unique_ptr<Reader> reader = std::move(opened).value();
  // The conversion's outcome is what the caller learns; closing a reader
  // only drops its holds on the package.
  platform::ScopeExit closeReader([&] { reader->Close().Ignore(); });

  auto count = reader->DocumentPageCountContext(ctx, reader->selectedDocumentIndex());
  if (!count.ok()) return count.error();
  const int64_t n = *count;

  // The page list. Only a conversion without any page selection counts the
  // pages of every document.
  const bool pageSelection = opts.Pages.has_value() || !IsBlank(opts.PageRange);
  if (!IsBlank(opts.PageRange)) {
    auto parsed = ParsePageRange(opts.PageRange, n);
    if (!parsed.ok()) return parsed.error();
    opts.Pages = *parsed;
  }
  if (!opts.Pages || opts.Pages->empty()) {
    // Every page: counted, never listed, so that a document naming millions
    // of pages costs no list of their numbers.
    if (n == 0) return Error::New("no pages found");
    rep.Pages = static_cast<int>(std::min<int64_t>(n, std::numeric_limits<int>::max()));
  } else {
    auto pageList = exportPageIndices(n, *opts.Pages);
    if (!pageList.ok()) return pageList.error();
    rep.Pages = static_cast<int>(pageList->size());
  }
  if (outName == "ofd" && !docSelection && !pageSelection && reader->documentCount() > 1) {
    int64_t total = 0;
    for (int64_t i = 0; i < reader->documentCount(); ++i) {
      auto c = reader->DocumentPageCountContext(ctx, static_cast<int64_t>(i));
      if (!c.ok()) return c.error();
      total += *c;
    }
    rep.Pages = static_cast<int>(total);
  }

  // The output stage.
  if (outName != "ofd") return Unavailable("OFD rendering");
  const bool needEditor = docSelection || opts.Pages || opts.FontMode != 0 || opts.Compression.Mode != 0;
  if (needEditor) return Unavailable("opening OFD packages for editing");
  if (opts.SkipUnchanged) {
    rep.Unchanged = true;
    return {};
  }
  if (Error e = progress("write", 0, 0)) return e;
  convertWriter counted(ctx, out, &rep.Bytes);
  if (Error e = CopyInput(*wrapped, counted)) return e;
  rep.Unchanged = true;
  return {};
}

}  // namespace varnel
