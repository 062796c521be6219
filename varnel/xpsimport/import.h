// XPS and OpenXPS import: an import session opens the package through the
// XPS library, decides which FixedDocuments and pages become which OFD
// documents and pages, creates the pages in a new Editor, converts each
// page's scene into OFD objects, carries over document properties,
// outlines and links, and hands the filled Editor back with its report.
//
// A session is driven by one thread at a time. The XPS reader reads the
// package through an input wrapper whose cancellation context each step
// replaces, so reads made on behalf of a cancelled step stop too.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "tolvey/document/reader.h"
#include "tolvey/visitor/source/source.h"
#include "tolvey/visitor/walk.h"
#include "varnel/editor/editor.h"
#include "varnel/importer/importer.h"
#include "varnel/model/action.h"
#include "varnel/reader/input.h"
#include "varnel/renderer/renderer.h"
#include "varnel/xpsimport/fonts.h"
#include "varnel/xpsimport/stage.h"

namespace varnel {

// Reads the opened input under a context that can be replaced while the XPS
// reader keeps using it.
class xpsImportInput final : public platform::ReaderAt {
 public:
  xpsImportInput(platform::Context ctx, std::shared_ptr<Input> input) : ctx_(std::move(ctx)), input_(std::move(input)) {}
  void setContext(const platform::Context& ctx);
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override;
  int64_t Size() const override { return input_->Size(); }

 private:
  mutable std::shared_mutex mu_;
  platform::Context ctx_;
  std::shared_ptr<Input> input_;
};

class xpsSceneConverter;
// Converters of glyph runs and image fills that a page walk hands events to.
using xpsGlyphsHook =
    std::function<platform::Error(xpsSceneConverter&, const platform::Context&, const tolvey::WalkGlyphsEvent&)>;
using xpsImageHook =
    std::function<platform::Error(xpsSceneConverter&, const platform::Context&, const tolvey::WalkImageEvent&)>;

struct xpsImporter;
// Installs the glyph-run and image conversions as the importer's hooks.
void installXPSConverters(xpsImporter& imp);

// The progress function of a session: a stage, a done count and a total.
using xpsProgressFunc = std::function<platform::Error(const std::string&, int64_t, int64_t)>;

// The state of the conversion of one XPS document (or one page selection)
// into one Editor.
struct xpsImporter {
  std::shared_ptr<Runtime> runtime;
  platform::Context ctx;
  std::shared_ptr<xpsImportInput> inputReader;  // the main importer only
  std::shared_ptr<tolvey::Reader> reader;
  // Colours, profiles and element rasterising of the package; released
  // before the reader it refers to.
  std::shared_ptr<tolvey::SceneSource> source;
  // Without a glyph converter glyph runs are rasterised; without an image
  // converter image fills reach the path conversion and are rasterised.
  xpsGlyphsHook glyphsHook;
  xpsImageHook imageHook;
  std::unique_ptr<Editor> editor;
  std::shared_ptr<Renderer> renderer;
  std::string format;  // "xps" or "oxps"
  int64_t docIndex = 0;
  bool allDocuments = false;
  int64_t pageOffset = 0;
  int64_t pageCount = 0;
  // Selection mode only.
  std::vector<int64_t> sourcePages, sourceDocs, involvedDocs;
  std::unordered_map<int64_t, int64_t> globalToLocal;
  bool selectedOnly = false;

  std::unordered_map<std::string, int64_t> pagePartIndex;
  std::vector<std::string> pageIDs;
  std::vector<tolvey::PageReference> pageRefs;
  std::vector<bool> pageHeadersDone;
  double rasterDPI = 96;
  bool strict = false;
  CompressionOptions compression;
  std::map<std::string, std::string> imageByHash;    // SHA-256 of encoded bytes → image ID
  std::unordered_map<std::string, std::string> images;  // image part, NUL, profile part → image ID
  std::map<std::string, std::string> colorSpaces;    // SHA-256 of model and profile → colour space ID

  // The fonts of glyph runs; the scene source (made from the reader when
  // absent).
  xpsFontTable fontTable;
  tolvey::SceneSource* sceneSource();
  // The font of a glyph run: loaded and embedded once per font key, and
  // once per distinct program.
  platform::Result<std::shared_ptr<const xpsImportedFont>> loadFont(const platform::Context& ctx,
                                                                   std::string_view reference, uint32_t index,
                                                                   bool hasIndex);

  // Worker copies of a parallel run only: the page stage every new
  // resource goes to, the run's shared parse cache, and the backends fonts
  // are opened with (worker copies have no editor).
  std::unique_ptr<xpsPageStage> stage;
  std::shared_ptr<xpsSharedParseCache> shared;
  RenderBackends workerBackends;
  // The editor's backends, or a worker copy's.
  const RenderBackends& fontBackends() const { return editor ? editor->renderBackends() : workerBackends; }

  // Encoded image bytes (a raster fallback, a pattern cell) as an image
  // resource: found by content, staged on a worker page, else registered.
  // `decoded` (may be null) spares the editor decoding the bytes again.
  platform::Result<std::string> registerEncodedImage(const platform::Context& ctx, std::string_view bytes,
                                                     std::shared_ptr<const platform::image::NRGBA> decoded);
  // Pixels drawn by the rasteriser (a raster fallback, a pattern cell) as a
  // PNG image resource, marked opaque when every pixel is.
  platform::Result<std::string> registerRenderedImage(const platform::Context& ctx,
                                                      const platform::image::NRGBA& img);

  // Converts the pages (local indices) and commits them to the editor in
  // list order on this thread, calling `committed` (may be empty) after
  // each. Pages are converted on worker threads when more than one worker
  // is granted and the font backends are the default ones, else one by
  // one. A failing page stops the run when its turn comes; earlier pages
  // stay committed.
  platform::Error convertPagesParallel(const platform::Context& ctx, const std::vector<int64_t>& pages,
                                       const std::function<platform::Error(int64_t)>& committed);
  // Registers a worker page's staged resources, rewrites its placeholders,
  // appends its objects and merges its counters and warnings.
  platform::Error commitStagedPage(const platform::Context& ctx, int64_t i, std::vector<GraphicObject>& objects,
                                   xpsPageStage* pageStage, xpsSharedParseCache* cache,
                                   const ImportReport& pageReport);

  std::mutex mu;  // guards report and warningSeen
  ImportReport report;
  std::set<std::tuple<int, int, int64_t, std::string, std::string, std::string>> warningSeen;

  // Records a warning once; an empty message is dropped.
  void addWarning(int document, int page, int64_t offset, const std::string& part, const std::string& element,
                  const std::string& message);
  void addWarning(const Diagnostic& d) { addWarning(d.Document, d.Page, d.Offset, d.Part, d.Element, d.Message); }
  // Sets the context of this importer and of its input wrapper.
  void setContext(const platform::Context& ctx);

  // Package-wide index of local page i.
  int64_t globalPage(int64_t i) const;
  // 0-based XPS document of local page i.
  int64_t pageDocument(int64_t i) const;

  // Page set-up, page headers and page conversion.
  platform::Error setUpPages(const platform::Context& ctx, const xpsProgressFunc& progress);
  platform::Error applyPageHeader(const platform::Context& ctx, int64_t i, const tolvey::PageHeader* header,
                                  const platform::Error& readErr);
  platform::Error convertReaderPage(const platform::Context& ctx, int64_t i);

  // Document information, outlines and links.
  platform::Error importMetadata(const platform::Context& ctx);
  platform::Error importOutlines(const platform::Context& ctx);
  platform::Error applyDocumentOutline(const platform::Context& ctx, int64_t doc, const std::string& part,
                                       const tolvey::DocumentOutline& outline);
  // No action, or one: a go-to on an imported page, or a URI action for
  // http, https and mailto links (other schemes are dropped with a warning
  // on `page`, 1-based, 0 for none).
  std::vector<Action> resolveLinkAction(const platform::Context& ctx, const std::string& base,
                                        const std::string& link, int page = 0);
};

// What both importer constructors share.
struct xpsImporterConfig {
  std::shared_ptr<tolvey::Reader> reader;
  std::shared_ptr<Renderer> renderer;
  xpsProgressFunc progress;  // may be absent
  double rasterDPI = 96;
  const ImportOptions* options = nullptr;
};

platform::Result<std::unique_ptr<xpsImporter>> newXPSSelectedImporter(const platform::Context& ctx,
                                                                      const xpsImporterConfig& cfg,
                                                                      const std::vector<int64_t>& pages,
                                                                      const std::string& pageRange);
platform::Result<std::unique_ptr<xpsImporter>> newXPSDocumentImporter(const platform::Context& ctx,
                                                                      const xpsImporterConfig& cfg, int64_t doc,
                                                                      bool allDocuments);

// The import session.
class xpsImport {
 public:
  ~xpsImport();
  platform::Error ConvertPage(const platform::Context& ctx, int64_t index);
  // Converts what is left and hands the editor over (with a copy of the
  // report); after success the caller owns the editor.
  platform::Result<std::unique_ptr<Editor>> Finish(const platform::Context& ctx, ImportReport* report);
  platform::Error Close();

  // For tests: the main importer.
  xpsImporter* importerForTesting() const { return importer.get(); }

 private:
  friend platform::Result<std::unique_ptr<xpsImport>> newXPSImportWithConfig(const platform::Context&,
                                                                             std::shared_ptr<Input>,
                                                                             const std::vector<int64_t>&,
                                                                             const std::string&, ImportOptions);
  platform::Error appendRemainingDocuments(const platform::Context& ctx);
  platform::Error startActiveSubDocument(const platform::Context& ctx, int64_t doc);
  platform::Error mergeActiveSubDocument(const platform::Context& ctx);
  // Converts the active sub-document's pages from activeSubPageIdx on,
  // reporting progress "convert" against `total` after each.
  platform::Error convertSubDocumentPages(const platform::Context& ctx, const xpsProgressFunc& progress,
                                          int64_t total);
  void closeActiveSubDocument();
  int64_t sessionTotal() const;
  xpsProgressFunc contextProgress(const platform::Context& ctx) const;

  std::shared_ptr<Input> input;
  std::unique_ptr<xpsImporter> importer;
  ImportOptions options;
  std::vector<bool> ready;
  int64_t nextDocIndex = 1;
  std::unique_ptr<xpsImporter> activeSubDoc;
  int64_t activeSubDocIdx = 0;
  int64_t activeSubPageIdx = 0;
  platform::Error err;
  bool finished = false;
};

platform::Result<std::unique_ptr<xpsImport>> newXPSImportWithConfig(const platform::Context& ctx,
                                                                   std::shared_ptr<Input> input,
                                                                   const std::vector<int64_t>& pages,
                                                                   const std::string& pageRange,
                                                                   ImportOptions options);

// The conversion entry's road: builds the session, finishes it and closes it.
// `selected` is true when a page list or a non-blank range was given (also
// on failure); on failure the editor is absent and the report zero.
platform::Result<std::unique_ptr<Editor>> importXPSForConvert(const platform::Context& ctx,
                                                             std::shared_ptr<Input> input,
                                                             const std::vector<int64_t>& pages,
                                                             const std::string& pageRange,
                                                             const ImportOptions& options, bool* selected,
                                                             ImportReport* report);

// True when the error is, or wraps, a cancellation or deadline error, or
// the context is done.
bool xpsContextError(const platform::Context& ctx, const platform::Error& err);

// The OFD date (yyyy-mm-dd) of a core-properties date, or "" when the date
// is not accepted.
std::string xpsCoreDate(std::string_view text);
// Maps core properties onto document information (absent: dates cleared).
void applyXPSCoreProperties(DocInfo& info, const tolvey::CoreProperties* props);

// Outline levels deeper than this attach at this depth.
inline constexpr int kXPSMaxOutlineDepth = 64;

}  // namespace varnel
