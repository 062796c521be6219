// The Editor: the system's mutable, in-memory OFD document.
//
// The XPS and PDF importers create an empty editor (NewEditor), add pages
// and image resources, pass every page object through the preparation gate
// (editorValidation::prepareObject) and place the prepared copies on the
// pages; the writer then saves the editor as a package and the owner closes
// it. An editor belongs to one conversion thread and has no lock; parallel
// importers give each worker an editor of its own.
//
// Object identifiers are the decimal texts of unsigned 32-bit numbers from 1
// to 4294967295, handed out by nextID from maxID (the document's
// MaxUnitID). Identifiers are compared in canonical form
// (varnel/model/resource_id.h), so "07" and "7" name one resource.
//
// Every setting drops exactly the derived state it makes stale, and that
// state is rebuilt on next use; setting an equal value changes nothing. Every
// edit of the document records one change (recordChangeScope), which
// advances the revision that caches compare against. The editor keeps no
// undo history.
//
// The editor's state is private: the document it holds (pages, resources,
// information) is read through const accessors and changed only through its
// operations, and its bookkeeping (caches, counters, deduplication maps) is
// not visible at all. The only copy is a fork.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/file/file.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "varnel/backend/backend.h"
#include "varnel/model/document.h"
#include "varnel/model/ofd_xml.h"
#include "varnel/model/res.h"
#include "varnel/page/page_model.h"
#include "varnel/model/options.h"
#include "varnel/runtime/render_cache.h"
#include "varnel/runtime/runtime.h"
#include "varnel/serialize/output.h"

namespace varnel {

// Records owned by subsystems that build on the editor; the editor holds
// them by reference only.
struct editorSource;     // an opened package being edited
struct fontSourceCache;  // system font lookup caches shared with renderers
struct FontResource;     // the opened program of a registered font
class FontFS;            // a file system searched for fonts
struct decodedImage;     // pixels of an image decoded by an importer
struct editorColorProfile;    // an ICC profile registered with a colour space
struct editorDrawParamIndex;  // draw parameters by content, for deduplication
struct editorRGBA;            // a display colour (below)
class Reader;                 // a read-only view of an OFD package

using sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of the bytes.
sha256Digest sha256Of(std::string_view data);

// ---- errors ----

// The reason code of an editing error that callers classify.
using EditReason = std::string;

inline constexpr std::string_view kReasonUnsupportedColor = "unsupportedColor";
inline constexpr std::string_view kReasonUnsupportedStyle = "unsupportedStyle";
inline constexpr std::string_view kReasonFontUnavailable = "fontUnavailable";
inline constexpr std::string_view kReasonMissingGlyphs = "missingGlyphs";
inline constexpr std::string_view kReasonInvalidObject = "invalidObject";

// The payload of an editing error with a reason code. Its text is the text
// of Err when there is one, else Code; unwrapping the error gives Err.
struct EditError {
  EditReason Code;
  platform::Error Err;

  std::string Error() const { return Err ? Err.Text() : Code; }
};

// An error carrying an EditError payload and wrapping err (which may be
// empty).
platform::Error newEditError(std::string_view code, platform::Error err);

// The payload of a missing-glyph error: the font and each missing character
// once, in order of first appearance.
struct MissingGlyphError {
  std::string FontID;
  std::u32string Characters;
};

// No error for an empty list; else an error with a MissingGlyphError payload
// whose text is "font %q does not contain %s", the characters written as
// "U+%04X" and joined by ", ".
platform::Error missingGlyphError(std::string_view fontID, std::u32string_view characters);

// The reason of an error: "missingGlyphs" when a MissingGlyphError is in its
// chain, else the Code of the first EditError in the chain, else
// "invalidObject".
EditReason editReason(const platform::Error& err);

// ---- resources ----

// The deduplication key of an added resource: the SHA-256 of its content,
// -1 for images and colour spaces (0 for fonts), and for colour spaces
// "ColorSpace/" and the space's type (empty otherwise).
struct editorResourceKey {
  sha256Digest checksum{};
  int64_t index = 0;
  std::string kind;

  friend bool operator==(const editorResourceKey&, const editorResourceKey&) = default;
  friend auto operator<=>(const editorResourceKey&, const editorResourceKey&) = default;
};

// One resource added by the editor: a font, an image, a colour space, a
// draw parameter or a vector unit, with the package file it is stored in.
struct editorResource {
  std::string name;  // package path of the resource file, e.g. Doc_0/Res/Images/Image_7.png
  std::string data;  // the file's bytes
  std::shared_ptr<Font> font;
  std::shared_ptr<MultiMedia> image;
  std::shared_ptr<varnel::ColorSpace> space;
  std::string composite;  // identifier of the vector unit this file declares
  sha256Digest vectorKey{};
  std::map<std::string, std::string> objectIDs;
  std::vector<std::string> references;  // identifiers the file refers to, sorted
  std::shared_ptr<DrawParam> draw;
  std::string drawSource;
  bool upgradedSource = false;  // the entry upgrades a font of the source package
  bool pinned = false;          // kept even when no page uses it
  std::shared_ptr<const editorColorProfile> profile;  // parsed ICC profile of `space`
};

// A font registration carried between editor states with the fonts; no
// operation fills it yet: it is copied, compared by id and zeroed.
struct editorFontRegistration {
  sha256Digest checksum{};
  std::string name;
  int64_t index = 0;
  std::string id;

  friend bool operator==(const editorFontRegistration&, const editorFontRegistration&) = default;
};

struct imageSize {
  int64_t width = 0;
  int64_t height = 0;

  friend bool operator==(const imageSize&, const imageSize&) = default;
};

// Where a preserved object of a loaded source page came from. Source pages
// fill it; the editor reads the object as decoded at load.
struct editorObjectOrigin {
  GraphicObject object;
};

// The scope of one recorded change.
struct EditorChanges {
  bool All = false;              // the change may affect every page
  std::vector<int64_t> Pages;    // page indexes changed, ignored with All
  bool FontsChanged = false;     // fonts were added, replaced or upgraded
};

// The package names in use and the numbering reached per name (packageName).
struct editorNameCache {
  size_t resourceCount = 0;  // resources whose names are in `used`
  std::unordered_set<std::string> used;
  std::unordered_map<std::string, int64_t> counters;
};

// Path data already validated, shared by the editor and the importers'
// workers: byte-bounded and accounted in the editor's Runtime.
using pathValidationCacheT = renderCache<std::string, bool>;

// A whole document the edited package carries beside the one the editor
// edits (ImportDocumentsContext): its information and its parts, already
// placed under a folder of their own. Never changed once made; editors and
// their forks share it.
struct editorCarriedDocument {
  DocInfo info;
  std::string root;  // package path of its Document.xml
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> parts;  // package path, bytes
};

// ---- the editor ----

// Progress of a save: stage, done, total; an error stops the save.
using editorWriteProgress = std::function<platform::Error(std::string_view stage, int64_t done, int64_t total)>;

// The editor's state: its bookkeeping (caches, counters and deduplication
// maps its operations keep and drop) and the document it holds. Private to
// the Editor (it derives from this record privately); the editor's folder
// reaches another Editor's through editorInternal (editor_internal.h), and
// everything else reads the document through the Editor's accessors.
struct editorState {
  editorFontRegistration fontRegistration;
  std::vector<std::string> fontDirs;
  std::optional<std::vector<std::shared_ptr<const FontFS>>> fontFS;
  std::shared_ptr<Renderer> fontRenderer;
  std::shared_ptr<fontSourceCache> fontSourcesCache;
  std::unordered_map<std::string, std::shared_ptr<const FontMetrics>> fontMetrics;
  RenderBackends backends;
  std::optional<std::map<sha256Digest, CompressionOptions>> optimizedImages;
  std::map<editorResourceKey, std::string> resourceID;
  std::unordered_map<std::string, std::string> promoted;
  uint64_t revision = 0;
  uint64_t serial = 0;
  std::shared_ptr<pathValidationCacheT> validatedPaths;
  // Object positions by page ID, built on demand by the object builders.
  std::shared_ptr<void> objectIndices;
  std::shared_ptr<editorNameCache> nameCache;
  std::shared_ptr<uint64_t> identityCounter;
  std::unordered_map<std::string, uint64_t> docTokens;
  std::unordered_map<std::string, uint64_t> verTokens;
  // Draw parameters registered so far, by content (addEditorDrawParam).
  std::shared_ptr<editorDrawParamIndex> drawParamIndex;
  // Documents carried beside the edited one, in package order without it,
  // and the edited document's position among all of them.
  std::vector<std::shared_ptr<const editorCarriedDocument>> carriedDocs;
  int64_t editedDocIndex = 0;

  // The document (read through the Editor's accessors).
  DocInfo info;
  std::vector<PageContent> pages;
  std::vector<editorResource> resources;
  std::shared_ptr<Runtime> runtime;
  std::unordered_map<std::string, std::shared_ptr<const FontResource>> fonts;
  std::unordered_map<std::string, imageSize> images;
  uint64_t maxID = 0;
  std::shared_ptr<editorSource> source;
  std::unordered_map<std::string, std::shared_ptr<const editorObjectOrigin>> origins;
  std::unordered_map<std::string, bool> removedPages;
  std::string outlines;
  varnel::Outlines outlineEntries;
  // Replaced as a whole, never changed in place: forks keep theirs.
  std::shared_ptr<const std::unordered_map<std::string, std::string>> previewPages;
  CompatibilityOptions compatibility;
  std::optional<file::FileInfo> sourceFile;
  editorWriteProgress writeProgress;
};

class Editor : private editorState {
 public:
  Editor() = default;

  // ---- the document, read ----

  // The document information (SetInfo replaces it).
  const DocInfo& Info() const { return info; }
  // The pages in document order.
  const std::vector<PageContent>& Pages() const { return pages; }
  // The resources the editor added, in order of addition.
  const std::vector<editorResource>& Resources() const { return resources; }
  // The budget the editor accounts its memory in (SetRuntime moves it).
  const std::shared_ptr<varnel::Runtime>& SharedRuntime() const { return runtime; }
  // Opened font programs by canonical font identifier.
  const std::unordered_map<std::string, std::shared_ptr<const FontResource>>& Fonts() const { return fonts; }
  // Pixel sizes of the image resources by identifier.
  const std::unordered_map<std::string, imageSize>& Images() const { return images; }
  // The largest object identifier handed out so far (the document's
  // MaxUnitID).
  uint64_t MaxID() const { return maxID; }
  // The opened package being edited; null for a document built new.
  const editorSource* Source() const { return source.get(); }
  // Provenance of the preserved objects of loaded source pages, by object
  // identifier.
  const std::unordered_map<std::string, std::shared_ptr<const editorObjectOrigin>>& Origins() const { return origins; }
  // Identifiers of removed source pages.
  const std::unordered_map<std::string, bool>& RemovedPages() const { return removedPages; }
  // The bytes of the edited Outlines element of an opened package; empty
  // while not edited.
  const std::string& OutlinesXML() const { return outlines; }
  // The outline tree of a new document (AddOutline), written into
  // Document.xml by the save.
  const varnel::Outlines& OutlineEntries() const { return outlineEntries; }
  // Serialised page XML by page ID, kept for in-memory read-back; null when
  // none is kept. The map is never changed in place: a fork keeps its own.
  const std::shared_ptr<const std::unordered_map<std::string, std::string>>& PreviewPages() const {
    return previewPages;
  }
  // The compatibility options renderers and read-backs of this document use.
  const CompatibilityOptions& Compatibility() const { return compatibility; }
  // Status of the file the document was read from, when there is one: a
  // save refuses to write into that very file.
  const std::optional<file::FileInfo>& SourceFile() const { return sourceFile; }
  // Progress of a save: stage, done, total; an error stops the save. Empty
  // when nobody listens.
  const editorWriteProgress& WriteProgress() const { return writeProgress; }

  // ---- the document, changed ----

  // The page at a valid index, for building its content in place. The
  // caller records the change (recordChange) when the page was on the
  // document already.
  PageContent& MutablePage(int64_t index) { return pages[static_cast<size_t>(index)]; }
  // Appends a resource entry made outside the editor's own builders (an
  // owned template page, a resource file of the caller's making).
  void AddResource(editorResource r) { resources.push_back(std::move(r)); }
  // Installs the serialised pages of a read-back (null drops them all).
  void SetPreviewPages(std::shared_ptr<const std::unordered_map<std::string, std::string>> p) {
    previewPages = std::move(p);
  }
  void SetCompatibility(const CompatibilityOptions& c) { compatibility = c; }
  void SetSourceFile(std::optional<file::FileInfo> f) { sourceFile = std::move(f); }
  void SetWriteProgress(editorWriteProgress p) { writeProgress = std::move(p); }

  // A fork holding copies of the listed pages (valid indexes) in the listed
  // order, under a document identifier of its own, without the cover, which
  // is a part of this document's package, and without the carried documents:
  // the fork is the edited document's pages alone. Resources stay: a save
  // leaves out what no kept page uses.
  std::unique_ptr<Editor> ForkPages(std::span<const int64_t> indexes) const;

  // Test hooks, called only by tests: documents a test cannot build
  // through the operations (an exhausted identifier range, invalid
  // information, a document without pages).
  void SetMaxIDForTesting(uint64_t id) { maxID = id; }
  DocInfo& InfoForTesting() { return info; }
  std::vector<PageContent>& PagesForTesting() { return pages; }

  // ---- settings ----

  // Replaces the font file systems. Lists are the same when they have one
  // length and each position is empty in both or holds in both the same
  // compiled-in font set (registerEmbeddedFontFS); then nothing happens.
  // Otherwise the list is stored and the font renderer, the font source
  // caches and the font metrics are dropped.
  void SetFontFS(std::optional<std::vector<std::shared_ptr<const FontFS>>> fs);
  // The font folders and the shared font-source cache an importer takes
  // over from its renderer.
  // The render backends the editor prepares text with, for importers that
  // load font programs through the same backends.
  const RenderBackends& renderBackends() const { return backends; }
  // Records the metrics of an embedded font under its resource identifier.
  void setFontMetrics(const std::string& id, std::shared_ptr<const FontMetrics> metrics) {
    fontMetrics[id] = std::move(metrics);
  }
  void setFontSources(std::vector<std::string> dirs, std::shared_ptr<fontSourceCache> cache) {
    fontDirs = std::move(dirs);
    fontSourcesCache = std::move(cache);
  }

  // Installs a backend set. An equal set (sameBackends) changes nothing. A
  // new font-resource backend drops the opened fonts and the font
  // registration; any change drops the font renderer; a new font backend
  // drops the font metrics.
  void SetRenderBackends(RenderBackends b);

  // Moves the editor onto a budget (a new default one when rt is null). The
  // budget already in use changes nothing; another drops the font renderer,
  // the font source caches and the validated path data.
  void SetRuntime(std::shared_ptr<Runtime> rt);

  // Replaces the document information with a copy of `info` and records a
  // whole-document change, unless it equals the current one.
  void SetInfo(const DocInfo& info);

  // ---- identifiers and pages ----

  // The next object identifier, or "varnel: MaxUnitID exceeds uint32 range"
  // once 4294967295 has been handed out (maxID then stays unchanged).
  platform::Result<std::string> nextID();

  // The geometry backend of the backend set, or "geometry: render backend
  // unavailable" (wrapping ErrRenderBackendUnavailable) when the slot is
  // empty.
  platform::Result<std::shared_ptr<const GeometryBackend>> Geometry() const;

  // The page at an index: the context's error, or "page index %d out of
  // range".
  platform::Result<PageContent*> pageContext(const platform::Context& ctx, int64_t index);

  // None when every index addresses a page and none repeats; else "page
  // index %d out of range" or "duplicate page index %d" for the first
  // offending index.
  platform::Error validatePageIndexes(std::span<const int64_t> indexes) const;

  // Releases what the editor holds beyond its document: caches, source and
  // identity tokens. Pages, resources, Info and the deduplication maps stay.
  // Returns the error of closing an owned reader (none yet).
  platform::Error Close();

  // The package path for a part of the document folder (such as
  // Res/Images/Image_7.png): "Doc_0/" and the part, made unique against the
  // names of the editor's resources by inserting "_1", "_2" ... before the
  // extension. Never fails.
  std::string packageName(std::string_view part);

  // ---- change recording ----

  // Records one change: drops the page previews of the scope (all of them
  // with `all`), drops the object index and advances serial and revision.
  void recordChangeScope(bool all, std::span<const int64_t> pages, bool fontsChanged);
  // A change of the given pages; of the whole document when none is given.
  void recordChange(std::span<const int64_t> pages = {});
  // A change with the given scope, or of everything with FontsChanged.
  void recordTransaction(const EditorChanges* changes = nullptr);
  // A page was added at `index`: every preview is stale.
  void recordPageAddition(int64_t index);

  // Operations of an undo history, which this editor never keeps: callers
  // report fonts and resources that an undo would need, and nothing
  // observable follows.
  void markFontChange(std::string_view fontID) {}
  void pinResource(std::string_view name) {}

  // ---- pages and images ----

  // Appends an empty page of the given size in millimetres (one "Body"
  // layer) and returns its index. "page dimensions must be finite and
  // positive"; "MaxUnitID exceeds uint32 range" when fewer than two
  // identifiers remain.
  platform::Result<int64_t> AddPage(double width, double height);

  // Adds encoded image data as an image resource and returns its identifier;
  // identical bytes give the identifier of the first addition.
  platform::Result<std::string> AddImageContext(const platform::Context& ctx, std::string_view data);
  // The same for an importer that decoded the image already.
  platform::Result<std::string> addDecodedImageContext(const platform::Context& ctx, std::string_view data,
                                                       const decodedImage* decoded);

  // Notes that the image resource `id` was recompressed with `opts` (only for
  // lossy recompression, Mode 2).
  void markOptimizedImage(std::string_view id, const CompressionOptions& opts);
  // Whether data with the digest was already recompressed with equivalent
  // options.
  bool imageAlreadyOptimized(const CompressionOptions& opts, const sha256Digest& digest) const;

  // ---- fonts ----

  // Embeds an opened font program as a new font resource (its file
  // Res/Fonts/Font_<id><extension>) and returns the identifier; a key seen
  // before gives the identifier of its first addition. The program is cut
  // down to the glyphs in use when the document is saved. Fails only when
  // no identifier is left.
  platform::Result<std::string> addFontResource(const FontResource& font, const sha256Digest& key);
  // The font-resource backend fonts are opened and subset through (null
  // when the backend set has none).
  std::shared_ptr<const FontResourceBackend> fontResources() const { return backends.FontResources; }

  // ---- resources for preparation ----

  // The editor-wide cache of validated path data, made on first use.
  std::shared_ptr<pathValidationCacheT> pathValidationCache();

  // Usable metrics of a font resource; failures are EditErrors with reason
  // "fontUnavailable".
  platform::Result<std::shared_ptr<const FontMetrics>> editorFont(std::string_view id);
  // The pixel size of an image resource, or "image resource %q not found".
  platform::Result<imageSize> editorImage(std::string_view id) const;
  // Checks that an image resource can mask an image of the given size.
  platform::Error validateImageMask(std::string_view id, imageSize masked) const;
  // The provenance of an object of a loaded source page, or null.
  std::shared_ptr<const editorObjectOrigin> objectOrigin(std::string_view id) const;

  // Validates and normalises a text object in place (fonts, size, glyph
  // transforms, text codes; see editor_prepare.cc).
  platform::Error prepareText(TextObject& text);

  // ---- colour spaces, colours and draw parameters of new objects ----
  // (editor_color.cc, editor_style.cc)

  // Registers a gray, RGB or CMYK colour space with an optional ICC profile
  // and returns its new identifier. Equal profile bytes of one type share
  // one file (Res/ColorSpaces/ColorSpace_<id>.icc); colour spaces are never
  // merged. Nothing changes on failure but, possibly, maxID.
  platform::Result<std::string> AddColorSpace(std::string_view profile, const ColorSpace& space);
  // The display RGB and alpha of a solid colour (absent: opaque black).
  platform::Result<editorRGBA> Color(const FillColor* c) const;
  // Registers a draw parameter as a resource file of its own, or returns
  // the identifier of an equal one registered before.
  platform::Result<std::string> addEditorDrawParam(const DrawParam& d);
  platform::Result<std::string> addEditorDrawParamContext(const platform::Context& ctx, const DrawParam& d);
  // Flattens a loaded object's style: its layer's and its own draw
  // parameters merged into the object (see editor_style.cc).
  platform::Result<GraphicObject> resolveEditorStyle(std::string_view layerDrawParam, const GraphicObject& o);
  platform::Result<GraphicObject> resolveEditorStyleDefaults(const DrawParam& layer, const GraphicObject& o);

  // ---- documents of the package ----
  // (editor_documents.cc)

  // Copies whole documents of `src` (0-based positions in its OFD.xml) into
  // the edited package as new documents from `position` on (0 up to
  // documentCount()), each with every part under its document folder, and
  // returns their new positions. The editor goes on editing its own
  // document. Errors: "document index %d out of range" for the position,
  // "invalid or duplicate document index %d" for a source index, the
  // context's and the progress callback's (stage "documents"), and those of
  // reading the source; nothing changes on failure.
  platform::Result<std::vector<int64_t>> ImportDocumentsContext(const platform::Context& ctx, Reader& src,
                                                                std::span<const int64_t> documents, int64_t position,
                                                                bool allowEncrypted,
                                                                const editorProgress& progress);
  // The number of documents of the edited package (the edited one included)
  // and the position of the edited one.
  int64_t documentCount() const { return static_cast<int64_t>(carriedDocs.size()) + 1; }
  int64_t selectedDocument() const { return editedDocIndex; }
  // The carried documents, in package order without the edited one.
  const std::vector<std::shared_ptr<const editorCarriedDocument>>& carriedDocuments() const { return carriedDocs; }
  // Forgets the carried documents, for a save of some pages of the edited
  // document alone.
  void dropCarriedDocuments() {
    carriedDocs.clear();
    editedDocIndex = 0;
  }

  // ---- forks ----

  // A copy for work on the side (a subset of the pages, a trial edit):
  // lists and maps are copied, what is held by shared pointer (caches, the
  // source package, the carried documents) is shared. The only way to copy
  // an editor.
  std::unique_ptr<Editor> Fork() const;

  // The number of recorded changes; caches keyed by it are stale once it
  // moves.
  uint64_t Revision() const { return revision; }

 private:
  Editor(const Editor&) = default;
  Editor& operator=(const Editor&) = default;
  friend struct editorInternal;
  // `trusted` data skips the structure check and the black-and-white
  // re-encoding (it was produced by the system's own encoders).
  platform::Result<std::string> addImage(const platform::Context& ctx, std::string data, imageSize size,
                                         std::string_view format, const sha256Digest& digest,
                                         bool trusted = false);
};

// A new editor for an empty document: a private Runtime, a random version-4
// DocID, today's CreationDate, the default backend set. Never fails.
std::unique_ptr<Editor> NewEditor();

// Close of an editor that may be absent.
platform::Error closeEditor(Editor* e);

// The geometry backend of an editor that may be absent.
platform::Result<std::shared_ptr<const GeometryBackend>> editorGeometry(const Editor* e);

// Marks a font file system as a set compiled into the program: two font
// lists holding it at the same position count as the same list.
void registerEmbeddedFontFS(const FontFS* fs);

// ---- the preparation gate ----

// A set of texts looked up without building a string.
struct editorTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using editorPathSet = std::unordered_set<std::string, editorTextHash, std::equal_to<>>;

// One validation pass over an editor's resources, created by the caller for
// a batch of objects and passed to every nested check. Its sets remember
// what is being validated (cycle detection) and what was validated already.
struct editorValidation {
  Editor* editor = nullptr;
  std::unordered_set<const void*> patterns;        // patterns being validated
  std::unordered_set<std::string> composites;      // vector units being validated
  std::unordered_set<std::string> vectors;         // vector units validated
  std::shared_ptr<editorPathSet> paths;  // path data validated in this pass

  explicit editorValidation(Editor* e) : editor(e) {}

  // Validates an object and returns its prepared copy with identifier `id`;
  // the caller's object is never changed. See editor_prepare.cc.
  platform::Result<GraphicObject> prepareObject(std::string_view id, const GraphicObject& obj);
  // prepareObject, then an independent deep copy of the result.
  platform::Result<GraphicObject> prepareObjectCopy(std::string_view id, const GraphicObject& obj);
  platform::Error validateObjectClips(const Clips* clips);
  // Path data through the pass's set and the editor's cache.
  platform::Error creationPath(std::string_view data);

  // Colours, draw parameters, borders and vector units of new objects.
  platform::Error editorColor(const FillColor* c);
  platform::Error editorMeshColor(const FillColor& c);
  platform::Error validateImageBorder(const ImageBorder* b);
  platform::Error validateVector(std::string_view id);
};

// New path data: the path reader's error, or "empty path" when it holds no
// segment.
platform::Error creationPath(std::string_view data);

// The stroke settings every new object passes: join, width and miter limit,
// cap, dash offset, dash pattern.
struct editorStroke {
  std::string_view Join;
  std::string_view Cap;
  double LineWidth = 0;
  double MiterLimit = 0;
  std::optional<double> DashOffset;
  std::string_view DashPattern;
};
platform::Error validateEditorStroke(const editorStroke& s);

// Resolves a draw parameter through the editor's scopes with its Relative
// chain merged; an empty identifier gives an empty draw parameter. A
// reference that is not found or met again fails with an EditError
// "unsupportedStyle" around "invalid draw parameter reference %q".
platform::Result<DrawParam> editorDrawParam(Editor& e, std::string_view id, std::unordered_set<std::string>& visited);

// The solid colour of `c` as 8-bit RGBA (an absent colour is opaque black).
struct editorRGBA {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const editorRGBA&, const editorRGBA&) = default;
};
platform::Result<editorRGBA> editorSolidColor(const Editor& e, const FillColor* c);

// Every action must carry `event` ("expected %s action event"); then the
// actions must be valid.
platform::Error validateActionEvents(const std::vector<Action>& actions, std::string_view event);

// The glyph transforms of a text object against its text codes and a glyph
// limit.
platform::Error validateTextGlyphs(int64_t glyphLimit, const TextObject& text);

// The triangles of a mesh shading as point index triples.
platform::Result<std::vector<std::array<size_t, 3>>> meshTriangleIndices(const std::vector<ShdPoint>& points,
                                                                         int64_t verticesPerRow, int64_t extend);


// ---- building page objects: appending, colours, draw parameters, vector units ----

// Where an object sits on its page: the index of its layer and its index in
// that layer's Objects.
struct editorObjectPosition {
  int64_t layer = 0;
  int64_t index = 0;
  friend bool operator==(const editorObjectPosition&, const editorObjectPosition&) = default;
};
using editorObjectPositions = std::unordered_map<std::string, editorObjectPosition>;

// Puts new objects on a page: each is prepared, numbered from maxID + 1 in
// order and appended to the page's own body layer (a new "Body" layer when
// the page has none it may take). All objects land or none does; the
// caller's list then holds the prepared objects with their identifiers (see
// editor_batch.cc).
platform::Error appendOwnedObjects(editorValidation& v, const platform::Context& ctx, int64_t pageIndex,
                                   std::vector<GraphicObject>& objects);
// Installs a new layer list on a page (a valid index) and records the change.
void replacePreparedLayers(Editor& e, int64_t pageIndex, std::vector<Layer> layers);
// Object identifier (as written) to position, for a page; null for a page
// without layers. The map belongs to the editor's cache, valid until the
// next recorded change.
const editorObjectPositions* objectPositions(Editor& e, const PageContent& page);

// A parsed ICC profile: its header's colour space and class. Display
// conversion through the profile's tables is not available; such colours
// are shown by the device conversion of the profile's colour model.
struct editorColorProfile {
  std::string type;      // "GRAY", "RGB" or "CMYK"
  std::string space;     // the header's colour-space signature, e.g. "RGB "
  std::string deviceClass;
  uint32_t version = 0;
};
// Checks ICC bytes against an OFD colour space type: "ICC source model does
// not match OFD color space %q" unless the data is longer than 131 bytes
// and declares the colour model the type needs; "invalid ICC profile: ..."
// for a damaged header.
platform::Result<std::shared_ptr<const editorColorProfile>> parseColorProfile(std::string_view type,
                                                                              std::string_view data);

// Every resource identifier an object refers to, exactly as written (the
// shapes of its clip areas included), and those of a colour.
void collectObjectReferences(std::unordered_set<std::string>& set, const GraphicObject& o);
void collectPaintReferences(const FillColor* c, std::unordered_set<std::string>& set);

// The draw-parameter scopes of the editor, innermost first ("@editor" for
// the editor's own, then an opened package's page and document files).
struct editorDrawParamScope {
  std::string key;
  std::shared_ptr<const parsedRes> parsed;
};
std::vector<editorDrawParamScope> drawParamScopes(const Editor& e);
const DrawParam* lookupDrawParamInScope(const Editor& e, const editorDrawParamScope& scope, std::string_view id);
platform::Result<DrawParam> editorDrawParamAt(const Editor& e, std::string_view id, size_t start,
                                              const std::vector<editorDrawParamScope>& scopes,
                                              std::unordered_set<std::string>& visited);
// The bytes of a draw-parameter resource file (root Res, BaseLoc ".").
platform::Result<std::string> drawParamResourceXML(const platform::Context& ctx, const DrawParam& d);

// The sorted, canonical list of resource identifiers an XML fragment refers
// to: the reference attributes of OFD elements and the text of Thumbnail
// and Substitution elements.
platform::Result<std::vector<std::string>> editorResourceReferencesContext(const platform::Context& ctx,
                                                                           std::string_view data);

// The editor's resource state before an operation that may fail half-way.
struct editorResourceSnapshot {
  size_t resources = 0;
  uint64_t maxID = 0;
  bool idsReady = false;
  std::unordered_map<std::string, std::string> promoted;
  std::unordered_map<std::string, imageSize> images;
  std::map<editorResourceKey, std::string> resourceID;
};
editorResourceSnapshot snapshotResources(const Editor& e);
void rollbackResources(Editor& e, editorResourceSnapshot s);

// The resource entry of a vector unit from its file's bytes (not appended).
platform::Result<editorResource> compositeResource(Editor& e, std::string_view unitID, std::string data);
// Lifts references into page-scoped resource files to document level; the
// bytes unchanged for a new document.
platform::Result<std::string> promoteScopeXMLToDocument(Editor& e, std::string data,
                                                        const std::vector<std::shared_ptr<parsedRes>>& scope);
platform::Error prepromoteSelfRelativeDrawParams(Editor& e, const std::vector<std::shared_ptr<parsedRes>>& scope);

struct editorXML;
// The loaded definition of a vector unit or of one of its members.
struct editorCompositeNode {
  std::string data;                        // the element as standalone XML
  std::shared_ptr<const editorXML> node;  // its tree; the root is the element
  // The element the node stands for: "CompositeGraphicUnit", "Page", or the
  // name of the kind of `object` (an Appearance stands for a composite
  // object).
  std::string element;
  GraphicObject object;
  std::optional<CompositeGraphicUnit> unit;
};
platform::Result<editorCompositeNode> newEditorCompositeNode(std::string data);
platform::Result<editorCompositeNode> compositeDefinition(const Editor& e, std::string_view unitID);
// Gives every canonical ID of a fragment a fresh identifier, in document
// order: "duplicate object ID %q" when one repeats.
platform::Error collectCompositeIDs(Editor& e, const editorXML& tree, std::map<std::string, std::string>& ids);

// Validates new objects and writes them as a new vector unit of the given
// size in millimetres; returns the unit's identifier, larger than those of
// its objects. The caller's list then holds the validated objects. The
// editor is rolled back on failure.
platform::Result<std::string> addOwnedVector(editorValidation& v, const platform::Context& ctx,
                                             std::vector<GraphicObject>& objects, double width, double height);

}  // namespace varnel
