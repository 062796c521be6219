// Opening a Reader, its options, root initialisation and the part reads.

#include "varnel/reader/reader.h"
#include "internal/platform/scope.h"

#include <openssl/crypto.h>

#include <atomic>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/strings.h"
#include "internal/platform/xml/xml.h"
#include "varnel/reader/document_scan.h"
#include "varnel/reader/entry_read.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace zip = platform::zip;

const Error& errUnsupportedEncryption() {
  static const Error e = Error::New("unsupported document encryption");
  return e;
}

const Error& errDocumentVersionsUnsupported() {
  static const Error e = Error::New("document versions not supported");
  return e;
}

void wipeBytes(std::span<uint8_t> b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

// ---- options ----

ReaderOption WithRuntime(std::shared_ptr<Runtime> rt) {
  return [rt = std::move(rt)](readerOptions& o) { o.runtime = rt; };
}

ReaderOption WithDocumentIndex(int64_t index) {
  return [index](readerOptions& o) {
    o.documentIndex = index;
    o.hasDocumentIndex = true;
  };
}

ReaderOption WithVersion(std::string id) {
  return [id = std::move(id)](readerOptions& o) { o.versionID = id; };
}

ReaderOption WithCompatibility(CompatibilityOptions c) {
  return [c](readerOptions& o) { o.compatibility = c; };
}

ReaderOption WithCredentials(const Credentials& c) {
  // The copy wipes its secret bytes when the last holder lets it go.
  std::shared_ptr<Credentials> copy(new Credentials(c), [](Credentials* p) {
    wipeBytes(p->Password);
    delete p;
  });
  return [copy](readerOptions& o) { o.credentials.push_back(copy); };
}

// ---- the byte views handed out ----

struct entryBytesAccess {
  static pooledBytes fromPending(std::shared_ptr<const std::vector<uint8_t>> bytes) {
    pooledBytes p;
    p.view_ = std::span<const uint8_t>(bytes->data(), bytes->size());
    p.keep_ = std::move(bytes);
    return p;
  }
  static pooledBytes fromBuffer(entryBuffer buf) {
    pooledBytes p;
    const size_t len = buf.len;
    // The bytes stay charged to the conversion's memory while they are held.
    auto charge = std::make_shared<memoryCharge>(std::move(buf.charge));
    if (buf.tier() >= 0) {
      p.buf_ = buf.releasePooled(&p.tier_);
      p.view_ = std::span<const uint8_t>(p.buf_.get(), len);
      if (charge->counting()) p.keep_ = std::move(charge);
    } else {
      auto owned = std::make_shared<chargedBytes>(chargedBytes{std::move(buf).takeVector(), std::move(*charge)});
      p.view_ = std::span<const uint8_t>(owned->bytes.data(), owned->bytes.size());
      p.keep_ = std::move(owned);
    }
    return p;
  }

  // Bytes read from the package together with their charge.
  struct chargedBytes {
    std::vector<uint8_t> bytes;
    memoryCharge charge;
  };
  // The bytes of a read as a shared view that keeps them charged.
  static std::shared_ptr<const std::vector<uint8_t>> shared(entryBuffer buf) {
    memoryCharge charge = std::move(buf.charge);
    auto owned = std::make_shared<chargedBytes>(chargedBytes{std::move(buf).takeVector(), std::move(charge)});
    return std::shared_ptr<const std::vector<uint8_t>>(owned, &owned->bytes);
  }
};

namespace {

partView viewOf(std::shared_ptr<const std::vector<uint8_t>> bytes) {
  partView v;
  v.data = std::span<const uint8_t>(bytes->data(), bytes->size());
  v.keep = std::move(bytes);
  return v;
}

// A stream over pending bytes; closing it does nothing.
class pendingStream final : public zip::ReadCloser {
 public:
  explicit pendingStream(std::shared_ptr<const std::vector<uint8_t>> b) : bytes_(std::move(b)), r_(*bytes_) {}
  Result<size_t> Read(std::span<uint8_t> buf) override { return r_.Read(buf); }
  Error Close() override { return {}; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  platform::BytesReader r_;
};

std::atomic<uint64_t> archiveCounter{0};

// OFD.xml nests a handful of levels; anything far deeper is hostile.
constexpr int kOFDXMLMaxDepth = 256;

}  // namespace

// ---- part reads ----

struct Reader::readData {
  std::shared_ptr<const std::vector<uint8_t>> pending;  // set when the bytes are a pending part
  entryBuffer buf;
};

int64_t Reader::maxEntryBytes() const { return runtime ? runtime->options().MaxEntryBytes : kDefaultMaxEntryBytes; }

Result<Reader::readData> Reader::readFileData(const platform::Context& ctx, std::string_view name, bool pooled) const {
  const std::string resolved = resolvePackagePath(name);
  readData out;
  if (auto it = files.find(resolved); it != files.end()) {
    out.pending = it->second;
    return out;
  }
  // In-memory pages are served here, after the pending parts.
  if (fileIndex) {
    if (auto it = fileIndex->find(resolved); it != fileIndex->end()) {
      const zip::File& f = *it->second;
      const int64_t budget = maxEntryBytes();
      // What the read holds is charged to the conversion's memory.
      const memoryCharge memory(runtime ? runtime->pool() : nullptr);
      if (f.method == zip::kStore || f.method == zip::kDeflate) {
        auto b = readZipFileInternal(ctx, f, resolved, budget, pooled, memory);
        if (!b.ok()) return b.error();
        out.buf = std::move(b).value();
        return out;
      }
      auto rc = f.Open();
      if (!rc.ok()) return rc.error();
      std::unique_ptr<zip::ReadCloser> s = std::move(rc).value();
      auto b = readZipStreamBoundedInternal(ctx, *s, f, resolved, budget, pooled, memory);
      (void)s->Close();
      if (!b.ok()) return b.error();
      out.buf = std::move(b).value();
      return out;
    }
  }
  // Entries of an opened encrypted package are read here, after the archive.
  return platform::Errorf("file not found: %s: %w", resolved, file::ErrNotExist());
}

Result<std::vector<uint8_t>> Reader::readFile(std::string_view name) const {
  auto d = readFileData(platform::Context(), name, false);
  if (!d.ok()) return d.error();
  if (d->pending) return std::vector<uint8_t>(*d->pending);
  return std::move(d->buf).takeVector();
}

Result<partView> Reader::readFileView(std::string_view name) const {
  auto d = readFileData(platform::Context(), name, false);
  if (!d.ok()) return d.error();
  if (d->pending) return viewOf(std::move(d->pending));
  return viewOf(entryBytesAccess::shared(std::move(d->buf)));
}

Result<partView> Reader::readFileViewContext(const platform::Context& ctx, std::string_view name) const {
  if (Error e = ctx.Err()) return e;
  auto d = readFileData(ctx, name, false);
  if (!d.ok()) return d.error();
  if (d->pending) return viewOf(std::move(d->pending));
  return viewOf(entryBytesAccess::shared(std::move(d->buf)));
}

Result<pooledBytes> Reader::readFileViewPooledContext(const platform::Context& ctx, std::string_view name) const {
  if (Error e = ctx.Err()) return e;
  auto d = readFileData(ctx, name, true);
  if (!d.ok()) return d.error();
  if (d->pending) return entryBytesAccess::fromPending(std::move(d->pending));
  return entryBytesAccess::fromBuffer(std::move(d->buf));
}

Result<std::unique_ptr<zip::ReadCloser>> Reader::openFile(std::string_view name) const {
  const std::string resolved = resolvePackagePath(name);
  if (auto it = files.find(resolved); it != files.end())
    return std::unique_ptr<zip::ReadCloser>(std::make_unique<pendingStream>(it->second));
  if (fileIndex) {
    if (auto it = fileIndex->find(resolved); it != fileIndex->end()) {
      auto rc = it->second->Open();
      if (!rc.ok()) return rc.error();
      std::unique_ptr<zip::ReadCloser> s = std::move(rc).value();
      const int64_t budget = maxEntryBytes();
      if (budget > 0) s = std::make_unique<limitedEntryReader>(std::move(s), resolved, budget);
      return s;
    }
  }
  return platform::Errorf("file not found: %s: %w", resolved, file::ErrNotExist());
}

bool Reader::hasPackageFile(std::string_view name) const {
  const std::string resolved = resolvePackagePath(name);
  if (resolved.empty() || resolved == ".") return false;
  if (files.find(resolved) != files.end()) return true;
  return fileIndex && fileIndex->find(resolved) != fileIndex->end();
}

std::function<Result<std::vector<uint8_t>>(std::string_view)> Reader::fileReader() const {
  return [this](std::string_view name) { return readFile(name); };
}

std::function<Result<partView>(std::string_view)> Reader::fileViewReader() const {
  return [this](std::string_view name) { return readFileView(name); };
}

// ---- opening ----

Result<std::unique_ptr<Reader>> NewReaderContext(const platform::Context& ctx, std::shared_ptr<Input> in,
                                                 const std::vector<ReaderOption>& opts) {
  if (Error e = ctx.Err()) return e;
  if (!in) return Error::New("missing input");
  const int64_t size = in->Size();
  auto zr = zip::Reader::Open(std::shared_ptr<const platform::ReaderAt>(in), size);
  if (!zr.ok()) return zr.error();
  auto r = std::make_unique<Reader>();
  r->path = in->path();
  r->zip = std::make_shared<const zip::Reader>(std::move(zr).value());
  r->sourceFile = in->info();
  if (Error e = r->openContext(ctx, opts)) return e;
  return r;
}

Error Reader::openContext(const platform::Context& ctx, const std::vector<ReaderOption>& opts) {
  if (Error e = ctx.Err()) return e;
  readerOptions o;
  for (const ReaderOption& opt : opts)
    if (opt) opt(o);
  // Passwords are wiped on every way out, the early ones included: nothing
  // after opening needs them, and a refused option must not leave them
  // behind.
  platform::ScopeExit wipe([&] { o.wipeCredentials(); });
  if (Error e = o.compatibility.Validate()) return e;
  runtime = o.runtime;
  compatibility = o.compatibility;
  // On failure from here on, an encryption hold taken while opening is
  // released and the encryption state forgotten.

  if (Error e = indexPackageContext(ctx)) return e;
  if (hasPackageFile("Encryptions.xml")) return errUnsupportedEncryption();
  // A root error of an encrypted package (other than bad credentials,
  // cancellation, an oversize entry or unsupported encryption) reads as bad
  // credentials once encrypted packages open.
  if (Error e = initRootContext(ctx)) return e;
  if (o.hasDocumentIndex) {
    const auto count = static_cast<int64_t>(ofd ? ofd->DocBody.size() : 0);
    if (o.documentIndex < 0 || o.documentIndex >= count)
      return platform::Errorf("document index %d out of range", o.documentIndex);
    documentIndex = o.documentIndex;
  }
  if (o.versionID) {
    selectedVersion = *o.versionID;
    auto root = DocumentRootContext(ctx);
    if (!root.ok()) return root.error();
  }
  closer = std::move(o.closer);
  return {};
}

Error Reader::initRootContext(const platform::Context& ctx) {
  if (!runtime) {
    auto rt = NewRuntime({});
    if (!rt.ok()) return rt.error();
    runtime = std::move(rt).value();
  }

  // Everything is prepared on a copy, so that a failure leaves this Reader
  // as it was.
  Reader work = *this;
  if (Error e = work.indexPackageContext(ctx)) return e;
  auto view = work.readFileViewPooledContext(ctx, "OFD.xml");
  if (!view.ok()) return platform::Errorf("failed to read ofd.xml: %w", view.error());
  auto decoded = std::make_shared<OFD>();
  {
    auto window = chargeForDecoding(memoryCharge(runtime ? runtime->pool() : nullptr), view->data().size());
    if (!window.ok()) return platform::Errorf("failed to unmarshal ofd.xml: %w", window.error());
    platform::BytesReader bytes(view->data());
    platform::ContextReader guarded(ctx, bytes);
    platform::xml::Options xo;
    xo.max_depth = kOFDXMLMaxDepth;
    platform::xml::Decoder d(guarded, xo);
    Error e = d.Decode(*decoded);
    view->release();
    if (e && platform::Is(e, platform::xml::ErrMaxDepth()))
      e = platform::Errorf("%w of %d nested elements", e, kOFDXMLMaxDepth);
    if (e) return platform::Errorf("failed to unmarshal ofd.xml: %w", e);
  }
  if (Error e = ctx.Err()) return e;

  fileIndex = std::move(work.fileIndex);
  fileNames = std::move(work.fileNames);
  archiveLower = std::move(work.archiveLower);
  if (zip && archiveID == 0) archiveID = archiveCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!pageContents) pageContents = newPageContentCache(runtime);

  ofd = std::move(decoded);
  documentRoot.clear();
  versionInfo.reset();
  resetDocumentState();
  pageHeaders = std::make_shared<pageHeaderStore>();
  stampSeals = newStampSealCache(runtime);
  return {};
}

Error Reader::Close() {
  // The encryption hold of an opened encrypted package is released here.
  // The package state goes too, so that a closed Reader that lives on holds
  // neither the Input nor the decoded parts; copies keep their own
  // references, and reads on this Reader now find nothing.
  zip.reset();
  fileIndex.reset();
  fileNames.reset();
  archiveLower.reset();
  files.clear();
  ofd.reset();
  doc.reset();
  resFileCache.clear();
  resetResourceScope();
  pageContents.reset();
  stampSeals.reset();
  pageHeaders.reset();
  pageHeaderCache.clear();
  memPages.reset();
  pageReady.reset();
  resetAnnotationState();
  resetStampState();
  pdfDests.reset();
  versionInfo.reset();
  if (!closer) return {};
  auto c = std::move(closer);
  closer = nullptr;
  return c();
}

// ---- compatibility ----

void Reader::SetCompatibility(const CompatibilityOptions& c) {
  const bool previous = compatibility.IgnorePathCase;
  compatibility = c;
  if (c.IgnorePathCase) ensureArchiveLower();
  // A reader holding in-memory pages keeps its caches as well.
  if (previous == c.IgnorePathCase || (memPages && !memPages->empty())) return;
  // Everything looked up by name may now resolve differently.
  pageContents = newPageContentCache(runtime);
  pageHeaderCache.clear();
  if (pageHeaders) pageHeaders = std::make_shared<pageHeaderStore>();
  if (stampSeals) stampSeals = newStampSealCache(runtime);
  // Resource files, annotations and signatures are read again under the new
  // rule.
  resFileCache.clear();
  resourcesRead.clear();
  resetAnnotationState();
  resetStampState();
  if (doc) {
    // A separately stored attachment list is read again, and the related
    // parts are loaded again.
    if (!platform::TrimSpace(doc->Attachments.Path).empty()) {
      doc->Attachments.Attachment.clear();
      doc->Attachments.listRead = false;
    }
    relatedPending = true;
    // Changing options cannot fail: a resource file that no longer reads
    // under the new rule fails again, with its error, when a page needs it.
    if (ofd && !documentRoot.empty()) reloadDocumentResourcesContext(platform::Context(), *doc).Ignore();
  }
}

// ---- document root ----

Result<std::string> Reader::DocumentRootContext(const platform::Context& ctx) {
  if (!documentRoot.empty()) return documentRoot;
  if (Error e = ctx.Err()) return e;
  if (!ofd || documentIndex < 0 || documentIndex >= static_cast<int64_t>(ofd->DocBody.size()))
    return Error::New("no docbody found");
  const DocBody& body = ofd->DocBody[static_cast<size_t>(documentIndex)];
  // An empty version ID asks for the document's own root whatever versions
  // it records; anything about versions proper is the version subsystem's.
  const bool ownRoot = selectedVersion ? selectedVersion->empty() : !body.versioned;
  if (!ownRoot) {
    if (selectedVersion) return platform::Errorf("document version %s: %w", *selectedVersion,
                                                 errDocumentVersionsUnsupported());
    return errDocumentVersionsUnsupported();
  }
  documentRoot = resolveResourcePath("OFD.xml", "", body.DocRoot);
  versionInfo.reset();
  return documentRoot;
}

Result<std::string> Reader::documentEntryContext(const platform::Context& ctx, int64_t index) {
  if (index == documentIndex) return DocumentRootContext(ctx);
  Reader other = *this;
  other.documentIndex = index;
  other.documentRoot.clear();
  other.selectedVersion.reset();
  other.versionInfo.reset();
  return other.DocumentRootContext(ctx);
}

}  // namespace varnel
