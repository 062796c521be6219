// Reader: the read-only view of one OFD package (GB/T 33190) and of one
// selected document in it.
//
// A Reader is opened over an Input (NewReaderContext): the ZIP archive is
// read, every file entry is indexed under its clean package path, OFD.xml is
// decoded and a document is selected by its index in OFD.xml's DocBody list.
// Every part is then read through one fixed lookup order: pending in-memory
// parts first, then archive entries (later: in-memory pages before the
// archive, entries of an encrypted package after it). Every uncompressed
// entry is bounded by the Runtime's MaxEntryBytes.
//
// Threads: opening, root initialisation, SetCompatibility and Close run on
// one thread. The part reads (readFile, readFileView*, openFile,
// hasPackageFile, resolvePackagePath) only read immutable shared state and
// may run on many threads at once, on one Reader or on copies of it. The
// Input must stay open while the Reader or any copy is used; closing the
// Reader leaves the Input open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/file/file.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"
#include "varnel/model/ofd_xml.h"
#include "varnel/reader/compatibility.h"
#include "varnel/reader/input.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/reader_caches.h"
#include "varnel/runtime/runtime.h"

namespace varnel {

// Records defined by the subsystems that fill them; the Reader only carries
// them.
struct DocumentVersionInfo;  // a document version's description
struct pdfDestinations;      // destinations kept for PDF round trips
class PrivateKeyDecrypter;   // a private key held outside the process

// ---- sentinels that callers test, also when wrapped ----

// "package entry exceeds size limit"
const platform::Error& errEntryTooLarge();
// "unsupported document encryption": the package is encrypted in a way (for
// now: any way) this reader cannot open.
const platform::Error& errUnsupportedEncryption();
// "document versions not supported": root selection met a versioned document
// or a requested version, which need the version subsystem.
const platform::Error& errDocumentVersionsUnsupported();

// The per-entry budget of a reader without a Runtime: 512 MiB.
inline constexpr int64_t kDefaultMaxEntryBytes = 536870912;

// ---- options ----

// Credentials for an encrypted package. Passwords are bytes, never text, and
// are wiped as soon as opening no longer needs them.
struct Credentials {
  std::string UserName;
  std::vector<uint8_t> Password;
  std::vector<uint8_t> Certificate;
  std::shared_ptr<PrivateKeyDecrypter> Decrypter;
};

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipeBytes(std::span<uint8_t> b);

struct readerOptions {
  std::shared_ptr<Runtime> runtime;
  // Each entry is shared with the option that added it, so wiping it here
  // also wipes the option's copy.
  std::vector<std::shared_ptr<Credentials>> credentials;
  // The cryptographic provider of encrypted packages joins the options here.
  // Closed once by Reader::Close; no public option sets it.
  std::function<platform::Error()> closer;
  int64_t documentIndex = 0;
  bool hasDocumentIndex = false;
  std::optional<std::string> versionID;
  CompatibilityOptions compatibility;
};

// An option changes the options record; options apply in the order given.
using ReaderOption = std::function<void(readerOptions&)>;

ReaderOption WithRuntime(std::shared_ptr<Runtime> rt);
// Selects the document at this position of OFD.xml's DocBody list.
ReaderOption WithDocumentIndex(int64_t index);
// Selects a document version by ID; an empty ID selects the document's own
// root rather than a version.
ReaderOption WithVersion(std::string id);
// Validated when the reader opens.
ReaderOption WithCompatibility(CompatibilityOptions c);
// Appends a private copy of the credentials (fresh password and certificate
// bytes); the copy is wiped when an opening using the option ends.
ReaderOption WithCredentials(const Credentials& c);

// ---- part bytes ----

// A read-only view of a part's bytes and the storage that keeps them alive
// (the reader's own pending bytes, or bytes read for this call).
struct partView {
  std::span<const uint8_t> data;
  std::shared_ptr<const void> keep;

  std::string_view str() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

// Bytes that may lie in a pooled buffer. release() gives the buffer back to
// its pool, after which the bytes must not be used; calling it again, or on
// bytes that were not pooled, does nothing. The destructor releases.
class pooledBytes {
 public:
  pooledBytes() = default;
  pooledBytes(pooledBytes&& o) noexcept;
  pooledBytes& operator=(pooledBytes&& o) noexcept;
  pooledBytes(const pooledBytes&) = delete;
  pooledBytes& operator=(const pooledBytes&) = delete;
  ~pooledBytes() { release(); }

  std::span<const uint8_t> data() const { return view_; }
  std::string_view str() const { return {reinterpret_cast<const char*>(view_.data()), view_.size()}; }
  void release();
  // Whether the bytes lie in a buffer of the pools.
  bool pooled() const { return tier_ >= 0; }

 private:
  friend struct entryBytesAccess;
  std::unique_ptr<uint8_t[]> buf_;  // a pooled buffer (tier_ >= 0)
  int tier_ = -1;
  std::shared_ptr<const void> keep_;  // storage that is not pooled
  std::span<const uint8_t> view_;
};

// ---- the reader ----

class Reader {
 public:
  Reader() = default;
  // Copies are shallow: the archive, the index and the shared caches are
  // shared; the rest is copied.
  Reader(const Reader&) = default;
  Reader& operator=(const Reader&) = default;

  // ---- opening (NewReaderContext runs these) ----

  // The opening sequence: options, index, encryption detection, root,
  // document index and version.
  platform::Error openContext(const platform::Context& ctx, const std::vector<ReaderOption>& opts);
  // (Re)reads OFD.xml and resets the per-document state; the Reader is left
  // unchanged when it fails (apart from a default Runtime it may create).
  platform::Error initRootContext(const platform::Context& ctx);
  // Closes the closer handed over at opening and releases the package: the
  // archive (and with it this Reader's hold on the Input), the index, the
  // pending parts, OFD.xml and the caches. Copies made before keep their own
  // references. Later calls return no error; reads afterwards find nothing.
  platform::Error Close();

  // ---- package index ----

  // Builds fileIndex, fileNames and, with IgnorePathCase, archiveLower. On
  // failure the previous index stays.
  platform::Error indexPackageContext(const platform::Context& ctx);
  // Builds archiveLower when it is missing.
  void ensureArchiveLower();
  // The name under which a part is looked up (see the index rules).
  std::string resolvePackagePath(std::string_view name) const;
  // resolvePackagePath as a plain name-mapping function (holds this Reader).
  std::function<std::string(std::string_view)> packagePathResolver() const;

  // ---- part reads ----

  // A private copy the caller may change.
  platform::Result<std::vector<uint8_t>> readFile(std::string_view name) const;
  // A view the caller must not change; no cancellation.
  platform::Result<partView> readFileView(std::string_view name) const;
  // A view, read under cancellation.
  platform::Result<partView> readFileViewContext(const platform::Context& ctx, std::string_view name) const;
  // A view that may lie in a pooled buffer (see pooledBytes).
  platform::Result<pooledBytes> readFileViewPooledContext(const platform::Context& ctx, std::string_view name) const;
  // A stream of the part under the entry budget.
  platform::Result<std::unique_ptr<platform::zip::ReadCloser>> openFile(std::string_view name) const;
  // Whether the package holds the part.
  bool hasPackageFile(std::string_view name) const;
  // readFile and readFileView as plain read functions (holding this Reader).
  std::function<platform::Result<std::vector<uint8_t>>(std::string_view)> fileReader() const;
  std::function<platform::Result<partView>(std::string_view)> fileViewReader() const;

  // The uncompressed-size budget of one entry; 0 or less means no limit.
  int64_t maxEntryBytes() const;

  // ---- compatibility ----

  // Changes the options of an open reader; switching IgnorePathCase resets
  // what was looked up by name. Not validated.
  void SetCompatibility(const CompatibilityOptions& c);

  // ---- document root ----

  // Package path of the selected document's Document.xml, cached in
  // documentRoot. Versioned documents and requested versions need the
  // version subsystem and fail with errDocumentVersionsUnsupported.
  // Errors: "no docbody found", the context's.
  platform::Result<std::string> DocumentRootContext(const platform::Context& ctx);
  // Package path of the Document.xml of the document at `index`, without
  // changing this Reader unless `index` is the selected one.
  platform::Result<std::string> documentEntryContext(const platform::Context& ctx, int64_t index);

  // ---- fields ----
  // Fields owned by later stages of the reader (document loading, resources,
  // page headers and content, annotations, stamps, forks, encrypted
  // packages, in-memory pages) join this record as those stages are built;
  // root initialisation and SetCompatibility reset them where marked.

  std::string path;  // the Input's path (empty for an Input over bytes)
  // The package archive, and the Input it reads (kept alive with it).
  std::shared_ptr<const platform::zip::Reader> zip;
  std::function<platform::Error()> closer;  // closed once by Close
  std::shared_ptr<const OFD> ofd;           // the decoded OFD.xml
  std::optional<file::FileInfo> sourceFile;  // the Input's status, for same-file checks when saving
  // Process-unique number of the opened archive (part of the page-content
  // cache keys); 0 until the root is first initialised and for readers
  // without an archive.
  uint64_t archiveID = 0;
  std::shared_ptr<Runtime> runtime;  // never null after root initialisation
  std::shared_ptr<pdfDestinations> pdfDests;  // destinations prepared for PDF output
  std::shared_ptr<stampSealCache> stampSeals;  // seal images, shared across forks
  std::shared_ptr<pageContentCache> pageContents;  // decoded pages, shared across forks

  int64_t documentIndex = 0;  // position of the selected document in OFD.xml
  std::string documentRoot;   // package path of its Document.xml, once known
  std::optional<std::string> selectedVersion;
  std::shared_ptr<const DocumentVersionInfo> versionInfo;

  // The package index: every file entry of the archive under its clean name;
  // the names of the archive's file entries and of the pending parts; and,
  // while IgnorePathCase is on, lower-case path to path (kAmbiguousLowerPath
  // for a form shared by two paths). Immutable once published, shared by
  // copies.
  std::shared_ptr<const stringMap<const platform::zip::File*>> fileIndex;
  std::shared_ptr<const stringSet> fileNames;
  std::shared_ptr<const stringMap<std::string>> archiveLower;
  // Pending parts: clean package path to bytes, read before the archive.
  stringMap<std::shared_ptr<const std::vector<uint8_t>>> files;

  CompatibilityOptions compatibility;

 private:
  struct readData;
  platform::Result<readData> readFileData(const platform::Context* ctx, std::string_view name, bool pooled) const;
};

// Opens the OFD package held by `in`. Errors: the context's, "missing
// input", the ZIP reader's (unchanged), the index's ("invalid package path:
// %q", "ambiguous package paths: %q and %q"), the compatibility check's,
// errUnsupportedEncryption, "failed to read ofd.xml: %w", "failed to
// unmarshal ofd.xml: %w", "document index %d out of range", root selection's.
platform::Result<std::unique_ptr<Reader>> NewReaderContext(const platform::Context& ctx, std::shared_ptr<Input> in,
                                                           const std::vector<ReaderOption>& opts = {});

}  // namespace varnel
