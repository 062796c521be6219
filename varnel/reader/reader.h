// Reader: the read-only view of one OFD package (GB/T 33190) and of one
// selected document in it.
//
// A Reader is opened over an Input (NewReaderContext): the ZIP archive is
// read, every file entry is indexed under its clean package path, OFD.xml is
// decoded and a document is selected by its index in OFD.xml's DocBody list.
// Every part is then read through one fixed lookup order: pending in-memory
// parts first, then archive entries (later: entries of an encrypted package
// after them; pages the editor holds in memory serve page reads). Every
// uncompressed entry is bounded by the Runtime's MaxEntryBytes.
//
// The document is loaded lazily: its structure (Document.xml and the
// document's resource files) at first need, its annotations and seal stamps
// page by page or all at once (docContext). Pages are read through a
// byte-bounded page-content cache and a page-header store, both shared with
// forks and views and accounted in the Runtime.
//
// Threads: a Reader is used by one thread at a time. Parallel work uses
// forks (Fork), which share the archive, the index, OFD.xml and the
// self-guarding caches (page contents, page headers, seal images, largest
// identifiers) and own copies of everything they write to; Fork itself runs
// on the thread that owns the parent. The part reads (readFile,
// readFileView*, openFile, hasPackageFile, resolvePackagePath) only read
// immutable shared state and may run on many threads at once. The Input must
// stay open while the Reader or any fork is used; closing the Reader leaves
// the Input open.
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
#include "varnel/page/page_model.h"
#include "varnel/reader/annotations.h"
#include "varnel/model/options.h"
#include "varnel/reader/input.h"
#include "varnel/reader/package_path.h"
#include "varnel/reader/page_headers.h"
#include "varnel/reader/reader_caches.h"
#include "varnel/reader/resource_files.h"
#include "varnel/reader/stamps.h"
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

// "document content is incomplete": the page is not among the pages the
// Reader was told are ready.
const platform::Error& errDocumentContentIncomplete();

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

  // Wipes every credential's password (see Credentials).
  void wipeCredentials() {
    for (const auto& c : credentials)
      if (c) wipeBytes(c->Password);
  }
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

// ---- the reader's state ----
//
// Private to the Reader: it derives from this record privately, and only the
// reader's own folder reaches the fields of another Reader (through
// readerInternal, reader_internal.h). Fields of later stages (encrypted
// packages, fonts, colour profiles, images) join it as those stages are
// built. Root initialisation resets the per-document state; SetCompatibility
// what is looked up by name.
struct readerState {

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

  // Page headers: the editor's headers by package path (they override the
  // store; copied, not shared, by forks) and the store shared with forks.
  stringMap<PageContent> pageHeaderCache;
  std::shared_ptr<pageHeaderStore> pageHeaders;
  // Pages the editor holds in memory, by package path, and, when present,
  // the IDs of the pages whose content may be read. Set by the editor;
  // shared read-only by forks.
  std::shared_ptr<const stringMap<PageContent>> memPages;
  std::shared_ptr<const stringSet> pageReady;

  // Annotations. A page key is the page's ID as Document.xml writes it.
  bool annotIndexLoaded = false;
  stringMap<annotationList> annots;                        // page key to its annotations
  stringMap<std::vector<std::string>> annotationFiles;     // annotation file to page IDs
  stringMap<std::vector<std::string>> pageAnnotFiles;      // page ID to annotation files
  stringSet pageAnnotsLoaded;                              // page keys and IDs asked for, loaded
  std::optional<stringMap<std::string>> pageAnnotCanon;    // canonical ID to key of pageAnnotFiles
  std::optional<stringMap<std::string>> annotCanon;        // canonical ID to key of annots
  int64_t annotCanonLen = 0;                               // keys of annots when annotCanon was built

  // Seal stamps, by page ID as the page list writes it.
  bool sigIndexLoaded = false;
  stringMap<std::vector<Stamp>> stamps;         // completed pages
  stringMap<std::vector<Stamp>> pendingStamps;  // indexed, pictures not loaded
  stringSet pageStampsLoaded;
  std::optional<stringMap<std::vector<std::string>>> pendingStampKeys;
  std::optional<stringMap<std::string>> stampCanon;
  int64_t stampCanonLen = 0;
};

// ---- the reader ----

class Reader : private readerState {
 public:
  Reader() = default;
  // A Reader is shared with another thread only through Fork and the
  // derived views, never copied.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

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

  // ---- a reader over parts held in memory ----

  // A Reader without an archive, reading only the parts added with addPart
  // (a read-back of a document that was never written to a file). Run
  // initRootContext once the parts are in.
  static std::unique_ptr<Reader> overParts(std::shared_ptr<Runtime> rt, const CompatibilityOptions& c);
  // Adds or replaces a pending part under its clean package path.
  void addPart(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> bytes);
  // Files the header of a pending part in the shared header store, so that
  // the part is never read for its header; nothing for a part that is not
  // pending or a reader without a store.
  void storePageHeader(const std::string& name, PageContent header);

  // ---- selection ----

  // The position of the selected document in OFD.xml's DocBody list.
  int64_t selectedDocumentIndex() const { return documentIndex; }
  // The number of documents OFD.xml lists (0 before it was read).
  int64_t documentCount() const { return ofd ? static_cast<int64_t>(ofd->DocBody.size()) : 0; }

  // ---- compatibility ----

  // Changes the options of an open reader; switching IgnorePathCase resets
  // what was looked up by name. Not validated.
  void SetCompatibility(const CompatibilityOptions& c);
  // The options the reader runs with.
  const CompatibilityOptions& Compatibility() const { return compatibility; }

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

  // ---- document loading ----

  // The complete document: the structure and, on first call, the
  // annotations and seal stamps of every page, all loaded on a working copy
  // that is committed only when everything succeeded. Errors: the
  // structure load's, the annotations' and the stamps' (unchanged), the
  // context's.
  platform::Result<std::shared_ptr<Document>> docContext(const platform::Context& ctx);
  // A new Reader on the document at `index` of the same package, sharing the
  // archive, the pending parts, the page caches and the runtime, with its
  // root chosen and its complete document loaded; a new view also for this
  // Reader's own index. The caller closes it. Errors: the context's,
  // "document index %d out of range", root initialisation's and docContext's.
  platform::Result<std::unique_ptr<Reader>> DocumentContext(const platform::Context& ctx, int64_t index);
  // Decodes the XML part at a document-relative location into `decode`'s
  // target, reading through a stream that tests the context before every
  // read, and returns the part's package path. Errors: the read's
  // (unchanged), "failed to unmarshal %s: %w" (the part's last path
  // element), the context's.
  platform::Result<std::string> readDocumentPartContext(
      const platform::Context& ctx, std::string_view location,
      const std::function<platform::Error(platform::xml::Decoder&)>& decode);
  template <class T>
  platform::Result<std::string> readDocumentPartContext(const platform::Context& ctx, std::string_view location,
                                                        T& target) {
    return readDocumentPartContext(ctx, location,
                                   [&target](platform::xml::Decoder& d) { return d.Decode(target); });
  }

  // ---- forks and derived views ----

  // A Reader for another thread: it shares the archive, the index, OFD.xml
  // and the self-guarding caches (page contents, page headers, seal images,
  // largest identifiers) with this one and owns copies of everything it
  // writes to. Loads the structure first and installs the shared caches on
  // this Reader when missing, so it must be called by the thread that owns
  // this Reader. Errors: the structure load's, the context's.
  platform::Result<std::unique_ptr<Reader>> Fork(const platform::Context& ctx);
  // A new Reader over the same archive and shared caches for another
  // document and version, optionally with other pending parts laid over the
  // package; none of the document state is taken over and the root is not
  // chosen yet (run initRootContext or copy what is needed).
  std::unique_ptr<Reader> deriveView(const stringMap<partBytes>* pending, int64_t index,
                                     std::optional<std::string> version) const;
  // Fills the caches `dst` owns with copies of this Reader's (records
  // referenced from several caches stay one record in the copy).
  void cloneMutableState(Reader& dst) const;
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

  // ---- page headers ----

  // The header of one page part (its area, template references and page
  // resource files), from the editor's header cache, the shared store or
  // the streaming decoder; stored in the shared store after a read. The page
  // ID is not used. Errors: opening the part's (unchanged), "expected Page
  // root, got %s", the decoder's, the context's.
  platform::Result<PageContent> readPageHeaderContext(const platform::Context& ctx, std::string_view pageID,
                                                      std::string_view reference);
  // Reads the headers of many pages into the shared store ahead of use, in
  // parallel from 32 pages on; a page that fails is left for an on-demand
  // read to report. Errors: the context's only.
  platform::Error preloadPageHeadersContext(const platform::Context& ctx, std::span<const Page> pages);
  platform::Error preloadPageHeaderNamesContext(const platform::Context& ctx, std::span<const std::string> names);
  // The header of a package part by the streaming decoder.
  platform::Result<PageContent> parsePageHeaderStreamContext(const platform::Context& ctx,
                                                             const std::string& path) const;
  // The effective page area: the page's own when it gives a PhysicalBox,
  // else merged with its templates' in order until one gives a PhysicalBox,
  // else with the document's default area.
  platform::Result<PageArea> resolvePageAreaContext(const platform::Context& ctx, std::span<const Template> templates,
                                                    const PageArea& own);
  // ResPath with a shortcut for plain references against `root`.
  std::string resPathFast(std::string_view root, std::string_view reference);

  // ---- page content ----

  // The content of a page: read through the shared page-content cache (or
  // the in-memory page), with its ID, its page scope of resource files and
  // its effective area set and, unless textOnly or templateRead, its
  // annotations and stamps loaded. The result shares its content with the
  // cache and every other reader of the page: treat it as read-only.
  // templateRead reads a template page: no readiness check, no in-memory
  // page, an empty Template list, no annotations or stamps.
  // Errors: errDocumentContentIncomplete, the structure load's, "file not
  // found: %s: %w", the read's, "failed to unmarshal page content: %w", the
  // page scope's, the area's, the annotations' and stamps', the context's.
  platform::Result<PageContent> readPageContent(const platform::Context& ctx, std::string_view pageID,
                                                std::string_view reference, bool textOnly, bool templateRead);
  // The page at a zero-based position of the page list, read-only and not
  // as a template. Errors: the structure load's, "page index %d out of
  // range", readPageContent's.
  platform::Result<PageContent> readPageContentByIndexReadOnly(const platform::Context& ctx, int64_t index,
                                                               bool textOnly);
  // readPageContent with the typed form: a private deep copy whose layers
  // also hold their page-block tree.
  platform::Result<PageContent> readPageContentInternal(const platform::Context& ctx, std::string_view pageID,
                                                        std::string_view reference, bool textOnly,
                                                        bool templateRead, bool typed);
  // The page-content cache, created when missing.
  pageContentCache& ensurePageContents();

  // ---- annotations ----

  // Reads the annotation index of `d` and installs the file maps (replaced
  // whole; the canonical page map is cleared). A document without an index
  // location gives an empty index and changes nothing. Errors: opening the
  // index (unchanged), its decoding (unchanged), the context's.
  platform::Result<varnel::Annotations> annotationIndexContext(const platform::Context& ctx, const Document& d);
  platform::Error parseAnnotations(const platform::Context& ctx, const Document& d);
  // Reads the index once; a missing index is no error.
  platform::Error ensureAnnotationIndexContext(const platform::Context& ctx);
  // The key under which a page's annotations are filed.
  std::string resolveAnnotPageID(std::string_view pageID);
  std::optional<std::string> resolvePageAnnotFileByCanon(std::string_view canon);
  std::optional<std::string> resolveAnnotMapByCanon(std::string_view canon);
  // The annotations of one page, loaded once. Errors: the index's, "open
  // page annotation %s: %w", "parse page annotation %s: %w", the context's.
  platform::Result<annotationList> pageAnnotationsContext(const platform::Context& ctx, std::string_view pageID);
  // Loads the annotations of every page of the index.
  platform::Error ensureAllAnnotationsContext(const platform::Context& ctx);
  // The annotations filed under a page key (empty when none).
  annotationList annotationsOf(std::string_view key) const;

  // ---- seal stamps ----

  // Indexes the document's signature list once: every stamp of a seal
  // signature becomes pending under the page it names. A missing list is
  // no error. Errors: the structure load's, "parse signatures %s: %w",
  // "open signature %s: %w", "parse signature %s: %w", the context's.
  platform::Error ensureSignatureIndexContext(const platform::Context& ctx);
  platform::Error parseSignatures(const platform::Context& ctx, const Document& d);
  // The key under which a page's stamps are filed.
  std::string resolveStampPageID(std::string_view pageID);
  std::optional<std::string> resolveStampMapByCanon(std::string_view canon);
  std::vector<std::string> pendingStampCandidates(std::string_view canon);
  // Completes a page's stamps once (loading their seal pictures through the
  // shared seal cache). Errors: the index's, the seal loading's
  // (errSealImagesUnsupported for a seal picture that must be extracted),
  // the context's.
  platform::Error ensurePageStampsContext(const platform::Context& ctx, std::string_view pageID);
  platform::Error ensureAllStampsContext(const platform::Context& ctx);

  // ---- document information, attachments and custom tags ----

  // A copy of the selected document's DocInfo from OFD.xml. Errors: "no
  // docbody found".
  platform::Result<varnel::DocInfo> DocInfo() const;
  // A copy of the DocBody at a position of OFD.xml's list. Errors: "no
  // docbody found".
  platform::Result<varnel::DocBody> docBodyAt(int64_t index) const;
  // The package path of every part the package holds (archive entries and
  // pending parts), sorted.
  std::vector<std::string> packagePartNames() const;
  // The attachment list (copies), read from its list part once.
  platform::Result<std::vector<Attachment>> Attachments();
  // The attachment list: copies, or with `shared` the Reader's own list
  // (valid until the document is dropped; read it only). Errors: the
  // structure load's, the list part's ("failed to unmarshal %s: %w"), the
  // context's.
  platform::Result<std::vector<Attachment>> attachmentsContext(const platform::Context& ctx);
  platform::Result<const std::vector<Attachment>*> sharedAttachmentsContext(const platform::Context& ctx);
  // A stream of the attachment with this ID (exact text): every read first
  // tests the context; bounded by the entry budget. Errors: the list's,
  // opening the entry's (unchanged), "attachment not found: %s", the
  // context's.
  platform::Result<std::unique_ptr<platform::zip::ReadCloser>> OpenAttachmentContext(const platform::Context& ctx,
                                                                                     std::string_view id);
  // The attachment's whole file. Errors: OpenAttachmentContext's, the read's
  // (the entry budget's included), the context's.
  platform::Result<std::vector<uint8_t>> AttachmentDataContext(const platform::Context& ctx, std::string_view id);
  // The custom-tag list (copies), read from its list part once; no list and
  // no error when the document has none.
  platform::Result<std::optional<std::vector<CustomTag>>> CustomTagsContext(const platform::Context& ctx);

 private:
  void resetDocumentState();
  void resetAnnotationState();
  void resetStampState();
  void takeRelatedState(Reader& work);
  void resetResourceScope();
  struct readData;
  platform::Result<readData> readFileData(const platform::Context& ctx, std::string_view name, bool pooled) const;
  // Makes this Reader a shallow copy of `o`: the archive, the index and the
  // shared caches are shared, the rest is copied. Working copies that are
  // committed only on success start here.
  void copyStateFrom(const Reader& o) { static_cast<readerState&>(*this) = o; }
  friend struct readerInternal;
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

// Whether a ZIP archive is an OFD package: it holds OFD.xml or
// Encryptions.xml under the index rules of the options. Errors: the index's.
platform::Result<bool> holdsOFDPackage(std::shared_ptr<const platform::zip::Reader> zip,
                                       const CompatibilityOptions& compat);

// Opens the OFD package held by `in`. Errors: the context's, "missing
// input", the ZIP reader's (unchanged), the index's ("invalid package path:
// %q", "ambiguous package paths: %q and %q"), the compatibility check's,
// errUnsupportedEncryption, "failed to read ofd.xml: %w", "failed to
// unmarshal ofd.xml: %w", "document index %d out of range", root selection's.
platform::Result<std::unique_ptr<Reader>> NewReaderContext(const platform::Context& ctx, std::shared_ptr<Input> in,
                                                           const std::vector<ReaderOption>& opts = {});

}  // namespace varnel
