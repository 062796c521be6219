// Saving an Editor as an OFD package.
//
// WriteTo is the one way every document the system builds leaves it: it
// refuses the file the document was read from, validates the document and
// lays out the package: OFD.xml, Doc_0/Document.xml, Doc_0/DocumentRes.xml,
// the pages, then the resource parts, in that order (writePartsWithOptions).
// Only resources that something written refers to go into the package
// (usedResources); template pages the editor owns are written only while a
// page uses them.
//
// Without compression settings, or in Mode 0, every part is handed to the
// ZIP archive the moment it is produced: XML deflated at the default level,
// images and other compressed data stored. In Modes 1 and 2 a new document
// is written by the streaming compressed writer: each page goes out as soon
// as its references are known, the other parts in name order after it.
//
// All of this runs on the thread that owns the editor; only the parallel
// ZIP writer compresses on worker threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/flate.h"
#include "varnel/packaging/entry_compression.h"
#include "varnel/editor/editor.h"
#include "varnel/model/document.h"
#include "varnel/reader/reader.h"
#include "varnel/model/options.h"
#include "varnel/serialize/ofd_xml.h"
#include "varnel/serialize/output.h"

namespace varnel {

// ---- the selection of used resources ----

struct editorResourceSelection {
  const Editor* owner = nullptr;  // the editor it was made for (cache key)
  std::vector<editorResource> fonts;
  std::vector<editorResource> images;
  std::vector<ColorSpace> spaces;
  std::set<std::string> files;                 // resource parts listed from Document.xml
  std::map<std::string, std::string> extra;    // newly made resource parts
};

// ---- the record of one save with compression settings ----

struct packageScanSnapshot {
  std::vector<std::string> stagedFiles;  // temporary files to delete after the save
};

// The save's record: its settings, the package write the entry writers
// work on (context, progress, store-only flag, the level-9 compressor) and
// what the save's analyses fill.
struct outputOptimization {
  CompressionOptions options;
  outputWriteState write;
  std::map<std::string, bool> images;                 // image parts that may be re-encoded lossily
  std::map<std::string, imageSize> sizes;             // placement size of image parts
  bool protectionReady = false;
  bool protectedPackage = false;                      // signed content that must stay untouched
  std::set<int64_t> protectedDocs;
  std::set<std::string> protectedFiles;
  std::shared_ptr<editorResourceSelection> resources;
  std::shared_ptr<packageScanSnapshot> scan;

  // Sets the settings and what they make of the package write.
  void setOptions(const CompressionOptions& o) {
    options = o;
    write.optimize = o.Mode != 0;
  }
  // Deletes the staged temporary files and empties the list.
  void cleanupStaged();
};

// One save in progress: what the save makes while it runs, kept apart from
// the editor it saves, which the save only reads. A plain save has no
// record; a save with compression settings (or one a test sets up) carries
// one.
struct saveSession {
  std::shared_ptr<outputOptimization> output;
  // The editor's progress callback, wrapped with the save's context.
  editorProgress progress;

  // The cancellation context of the save (Background without a record).
  platform::Context context() const { return output ? output->write.ctx : platform::Context::Background(); }
};

// A session without record reporting through the editor's progress callback.
saveSession plainSession(const Editor& e);

// The output of a save with a cancellation context: every write first
// tests the context, counts what the output accepted, turns a short write
// into an error and tests the context again.
class contextOutputWriter final : public platform::Writer, public outputWrapper {
 public:
  contextOutputWriter(platform::Context ctx, platform::Writer* w) : ctx_(std::move(ctx)), w_(w) {}
  platform::Error Write(std::span<const uint8_t> data) override;
  platform::Writer* wrappedOutput() const override { return w_; }
  int64_t count() const { return count_; }

 private:
  platform::Context ctx_;
  platform::Writer* w_;
  int64_t count_ = 0;
};

// ---- validation and saving ----

// The checks of a document before any byte is written: pages, DocID, dates,
// MaxUnitID.
platform::Error validateEditor(const Editor& e);

// Saves the whole document into w and returns the bytes that reached w.
platform::Result<int64_t> WriteTo(Editor& e, platform::Writer* w);
// The same with the count also on failure.
int64_t writeTo(Editor& e, platform::Writer* w, platform::Error* err);
// The same within a session.
int64_t writeTo(Editor& e, const saveSession& s, platform::Writer* w, platform::Error* err);
// The unenciphered save.
int64_t writePlaintext(Editor& e, const saveSession& s, platform::Writer* w, platform::Error* err);

// ---- the part producer ----

// Receives each part: name, bytes, stored flag (the bytes are compressed
// already and must not be deflated again).
using partSink = std::function<platform::Error(const std::string& name, std::string_view data, bool stored)>;

// Pages' Content.xml by page identifier.
using pageCache = std::unordered_map<std::string, std::string>;

// Produces every part of the document in package order. Without `content`
// neither custom tags nor pages; with `pagesElsewhere` no pages (the caller
// writes them). Pages found in `cache` are not encoded again; pages encoded
// here are stored there. A save's record, when given, keeps the selection
// of used resources between the passes of one save.
platform::Error writePartsWithOptions(Editor& e, const platform::Context& ctx, const partSink& sink,
                                      const editorProgress& progress, bool content, bool pagesElsewhere,
                                      pageCache* cache, outputOptimization* save = nullptr);

// The folder of the document's parts ("Doc_0" for a new document).
std::string documentFolder(const Editor& e);
// The package path of a page's Content.xml.
std::string pagePartName(const Editor& e, const PageContent& p);

// Whether a part's bytes are already compressed and are to be stored.
bool precompressedPart(std::string_view name, std::string_view data);

// ---- used resources ----

// The selection is kept in the save's record, when given, for the next pass
// of the same save over the same editor.
platform::Result<editorResourceSelection> usedResources(const Editor& e, const platform::Context& ctx,
                                                        outputOptimization* save = nullptr);
// Whether an entry is the media file of one of the selected images.
bool mediaFileUsed(const editorResource& r, const std::vector<editorResource>& images);


// ---- template pages the editor owns ----

struct ownedTemplate {
  std::string id;
  std::string name;
  std::string baseLoc;
  std::string zOrder;
};
// The decoded marker of an owned template page, or none.
std::optional<ownedTemplate> parseOwnedTemplateResource(const editorResource& r);

// Adds a template page holding prepared copies of the objects and returns
// its identifier. A failure consumes no identifier.
platform::Result<std::string> addOwnedTemplatePage(Editor& e, const platform::Context& ctx,
                                                   const std::vector<GraphicObject>& objects,
                                                   std::string_view zOrder, const PageArea& area,
                                                   std::string_view name);

// The owned template pages that pages use and the set of their part names.
struct usedTemplates {
  std::vector<TemplatePage> pages;
  std::set<std::string> names;
};
usedTemplates usedOwnedTemplates(const Editor& e);

// Font subsetting at save time, counting glyphs of used template pages as
// used: part name to subset bytes.
platform::Result<std::map<std::string, std::string>> subsetFontsWithTemplates(Editor& e, const platform::Context& ctx,
                                                                              const editorProgress& progress);

// Moves objects that several pages share at the start or the end of their
// content into template pages.
platform::Error promoteStaticTemplateEdges(Editor& e, const platform::Context& ctx,
                                           const std::unordered_set<std::string>* stay);

// Whether an edge object may move into a template, and its digest (the
// object as written without its identifier).
struct staticTemplateObject {
  bool eligible = false;
  sha256Digest digest{};
};
platform::Result<staticTemplateObject> editorStaticTemplateObject(const platform::Context& ctx,
                                                                  const std::unordered_set<std::string>* stay,
                                                                  const GraphicObject& g);
sha256Digest editorPageSetDigest(const std::vector<int64_t>& pages);

// ---- read-back ----

// A Reader over the edited document without writing a file.
platform::Result<std::unique_ptr<Reader>> editorReader(Editor& e, const platform::Context& ctx);
platform::Result<std::unique_ptr<Reader>> readerWithOptions(Editor& e, const platform::Context& ctx,
                                                            const editorProgress& progress, bool plainArchive);
// A Reader over the package exactly as WriteTo saves the editor (fonts cut
// down to the glyphs in use), saved into memory under the context: what
// carrying the document into another package copies. The caller closes it.
platform::Result<std::unique_ptr<Reader>> editorSavedReader(Editor& e, const platform::Context& ctx);
// A read-back of OFD.xml, Document.xml and the resource parts only.
platform::Result<std::unique_ptr<Reader>> resourceReader(Editor& e, const platform::Context& ctx);
// Drops the page cache entries that a change made stale.
Editor& invalidatePreviewPages(Editor& e, const EditorChanges& changes);
// Saves only the listed pages, in the listed order.
int64_t writePagesTo(Editor& e, platform::Writer* w, const std::vector<int64_t>& pages, platform::Error* err);
int64_t writePagesTo(Editor& e, const saveSession& s, platform::Writer* w, const std::vector<int64_t>& pages,
                     platform::Error* err);

// ---- converted PDF documents ----

int64_t writeConvertedPDF(Editor& e, const platform::Context& ctx, platform::Writer* w, CompressionOptions opts,
                          platform::Error* err);
// Cleaned part names of image resources that may be re-encoded lossily.
std::set<std::string> convertedLossyImages(const Editor& e);
bool hasUnoptimizedLossyImages(const Editor& e, const std::set<std::string>& images, const CompressionOptions& opts);
// Identifiers of masked images and their masks in one XML part; nullopt
// when the bytes cannot be vouched for.
std::optional<std::vector<std::string>> scanImageMasksFast(std::string_view data);

}  // namespace varnel
