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
#include "varnel/model/document.h"
#include "varnel/model/ofd_xml.h"
#include "varnel/reader/compatibility.h"
#include "varnel/reader/input.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/reader_caches.h"
#include "varnel/reader/resource_files.h"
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

  // ---- document structure and page counts ----
  //
  // The structure (the decoded Document.xml with the document's public and
  // document resource files applied) is loaded once, at first need, on a
  // working copy that is committed only when everything succeeded: a failed
  // or cancelled load leaves this Reader as it was.

  // The loaded Document. Errors: "no docbody found", the root's and the
  // read's (unchanged), "failed to unmarshal document.xml: %w", the resource
  // files', the context's.
  platform::Result<std::shared_ptr<Document>> docStructureContext(const platform::Context& ctx);
  // Merges a working copy's structure and resource state into this Reader.
  void commitDocumentStructure(Reader& work);
  // Pages of the selected document (loads the structure, never cancelled).
  platform::Result<int64_t> PageCount();
  // Pages of the document at `index`, from the loaded page list when it is
  // the selected one, else by reading only that document's page list
  // (counted by the fast scanner without decoding anything). Changes
  // nothing but the cached root of the selected document. Errors: the
  // context's, "document index %d out of range", the root's and the read's,
  // "failed to unmarshal document.xml: %w".
  platform::Result<int64_t> DocumentPageCountContext(const platform::Context& ctx, int64_t index);
  // Builds the map from canonical page ID to page ID as written, when the
  // loaded document or its number of pages changed.
  void ensureDocPageIDs();
  // The page ID as written in Document.xml for a canonical page ID (the
  // first page of that canonical ID), if any.
  std::optional<std::string> resolveDocPageIDByCanon(std::string_view canon);

  // A new Reader on the document at `index` of the same package, sharing the
  // archive, the pending parts, the page caches and the runtime, with its
  // root chosen and its structure loaded; a new view also for this Reader's
  // own index. The caller closes it. Errors: the context's, "document index
  // %d out of range", root initialisation's and the structure load's.
  platform::Result<std::unique_ptr<Reader>> DocumentContext(const platform::Context& ctx, int64_t index);
  // A new Reader over the same package for another document and version,
  // with none of this Reader's document state; its root is not chosen yet.
  std::unique_ptr<Reader> deriveView(int64_t index, std::optional<std::string> version) const;
  // A fresh decoding of the selected Document.xml alone (no resources); this
  // Reader does not change apart from its cached root.
  platform::Result<std::shared_ptr<Document>> parseDocumentOnlyContext(const platform::Context& ctx);
  // The signature-list location of the selected version as "/" followed by
  // its package path; empty when none is named or the path is not valid.
  std::string versionSignaturesContext(const platform::Context& ctx, std::string_view signatures);

  // ---- resource files ----

  // The package path of a document-relative reference ("/" makes it
  // package-absolute); empty for an empty reference. Determines rootDir
  // when it is still empty.
  std::string ResPath(std::string_view reference);
  // The stored form of a file named inside the resource file `resPath`
  // (resolved against its folder and BaseLoc `base`): relative to the
  // document root when it lies below it, else "/" and the package path.
  std::string resourceLocation(std::string_view resPath, std::string_view base, std::string_view reference);
  // The decoded resource file; none without error for an empty path, "."
  // and a missing file. Errors: "failed to read resource %s: %w", "failed
  // to unmarshal resource %s: %w", the context's.
  platform::Result<std::shared_ptr<parsedRes>> parseResFileContext(const platform::Context& ctx, std::string_view path);
  // Applies one document-level resource file to the document scope, at most
  // once per path; a missing file contributes nothing.
  platform::Error loadResContext(const platform::Context& ctx, std::string_view reference,
                                 resourceOverrideState& state);
  void applyParsedRes(const std::shared_ptr<parsedRes>& res, resourceOverrideState& state);
  // The page scope of a page part: its PageRes files in order, each resolved
  // against the page part's folder; missing files are left out.
  platform::Result<std::vector<std::shared_ptr<parsedRes>>> collectPageResourcesContext(
      const platform::Context& ctx, std::string_view pagePath, std::span<const std::string> pageRes);
  // Rebuilds the document scope from a Document's resource lists (the cache
  // of decoded files is kept). Stops at the first error.
  platform::Error reloadDocumentResourcesContext(const platform::Context& ctx, const Document& d);
  // The document-level resource file that declares an ID: of one kind
  // ("Audio", "Image" and "Video" mean "MultiMedia"), or with an empty kind
  // the first of Font, MultiMedia, ColorSpace, DrawParam,
  // CompositeGraphicUnit that does.
  std::optional<std::string> resourceFileByKind(std::string_view kind, std::string_view id) const;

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

  // Document structure. Reset by root initialisation.
  std::shared_ptr<Document> doc;  // the loaded Document.xml, absent until loaded
  bool relatedPending = false;    // annotations and stamps of doc not loaded yet
  std::string rootDir;            // folder of the selected Document.xml
  // Canonical page ID to page ID as written, and what it was built from.
  std::shared_ptr<const stringMap<std::string>> docPageIDs;
  const Document* docPageIDsDoc = nullptr;
  int64_t docPageIDsLen = 0;

  // Resource files: every file decoded by this Reader, by clean path; the
  // paths applied to the document scope; kind to (ID to declaring file).
  stringMap<std::shared_ptr<parsedRes>> resFileCache;
  stringSet resourcesRead;
  stringMap<resourceIDMap<std::string>> resourceFilesByKind;
  // The document scope, one index per kind, merged from the applied files.
  resourceIndex<std::shared_ptr<ColorSpace>> docColorSpaces;
  resourceIndex<MultiMedia> docMedias;
  resourceIndex<std::string> docResPaths;
  resourceIndex<std::shared_ptr<Font>> docFonts;
  resourceIndex<std::shared_ptr<DrawParam>> docDrawParams;
  resourceIndex<std::shared_ptr<CompositeGraphicUnit>> docComposites;
  // Flat maps from ID to value, merged the same way; the editor and the
  // importers add entries of their own.
  resourceIDMap<std::shared_ptr<ColorSpace>> colorSpaceCache;
  resourceIDMap<MultiMedia> mediaCache;
  resourceIDMap<std::string> resMap;
  resourceIDMap<std::shared_ptr<Font>> fontCache;
  resourceIDMap<std::shared_ptr<DrawParam>> drawParamCache;
  resourceIDMap<std::shared_ptr<CompositeGraphicUnit>> compositeGraphicUnitCache;
  // Shared with forks and derived views.
  std::shared_ptr<archiveMaxIDCache> maxIDCache;

 private:
  void resetDocumentState();
  void resetResourceScope();
  struct readData;
  platform::Result<readData> readFileData(const platform::Context* ctx, std::string_view name, bool pooled) const;
};

// ---- scoped resource lookups ----
//
// The resource an ID names for a page: the page's own resource files from
// the last to the first, then the document scope of `r`, then its flat maps;
// IDs match by exact text and then by canonical ID. `r` may be null (only
// the page scope is searched). Nothing found: null, or an empty location.
std::shared_ptr<ColorSpace> resolveColorSpaceScoped(const Reader* r, pageResourceScope scope, std::string_view id);
std::shared_ptr<Font> resolveFontScoped(const Reader* r, pageResourceScope scope, std::string_view id);
std::shared_ptr<CompositeGraphicUnit> resolveCompositeScoped(const Reader* r, pageResourceScope scope,
                                                             std::string_view id);
std::shared_ptr<DrawParam> resolveDrawParamScoped(const Reader* r, pageResourceScope scope, std::string_view id);
// The location of a multimedia file (in resourceLocation form: pass it
// through ResPath before opening it).
std::string resolveResPathScoped(const Reader* r, pageResourceScope scope, std::string_view id);
std::optional<MultiMedia> resolveMediaScoped(const Reader* r, pageResourceScope scope, std::string_view id);

// Opens the OFD package held by `in`. Errors: the context's, "missing
// input", the ZIP reader's (unchanged), the index's ("invalid package path:
// %q", "ambiguous package paths: %q and %q"), the compatibility check's,
// errUnsupportedEncryption, "failed to read ofd.xml: %w", "failed to
// unmarshal ofd.xml: %w", "document index %d out of range", root selection's.
platform::Result<std::unique_ptr<Reader>> NewReaderContext(const platform::Context& ctx, std::shared_ptr<Input> in,
                                                           const std::vector<ReaderOption>& opts = {});

}  // namespace varnel
