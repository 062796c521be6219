// The XPS reader: the front door an importer talks to. It opens a package
// (strict or lenient), reads its fixed-document structure (sequence,
// documents, page references, link indexes) and serves documents, page
// headers, pages, document structure, links and core properties to any
// number of threads under its read-write lock until it is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tolvey/base/rect.h"
#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "tolvey/base/rect.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/document/caches.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/document/resources.h"
#include "tolvey/font/usage/usage.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/markup/content.h"
#include "tolvey/markup/tree.h"
#include "tolvey/package/opc.h"
#include "tolvey/resources/graph.h"
#include "tolvey/scene/element.h"

namespace tolvey {

struct PageReference {
  std::string Part;
  double Width = 0;
  double Height = 0;
  std::vector<std::string> LinkTargets;
  bool operator==(const PageReference&) const = default;
};

struct Document {
  std::string Part;
  std::vector<PageReference> Pages;
  bool operator==(const Document&) const = default;
};

struct PageHeader {
  std::string Part;
  double Width = 0, Height = 0;
  Rect ContentBox, BleedBox;
  bool HasContentBox = false, HasBleedBox = false;
  std::string Language;
  std::string Name;
  std::vector<Diagnostic> Diagnostics;
};

// A fully loaded page: its header fields and its scene. `root` is the page
// markup after markup compatibility processing and `resources` its resource
// graph; `Elements` and `Resources` are the scene (tolvey/scene/element.h).
struct Page {
  Format PageFormat = Format::kUnknown;
  std::string Part;
  double Width = 0, Height = 0;
  std::string Language, Name;
  Rect ContentBox, BleedBox;
  bool HasContentBox = false, HasBleedBox = false;
  std::vector<std::string> LinkTargets;
  std::vector<Diagnostic> Diagnostics;
  std::vector<ElementRef> Elements;                     // the page's top-level drawing elements
  std::shared_ptr<const ResourceDictionary> Resources;  // FixedPage.Resources, absent when none
  xmlElementRef root;
  std::shared_ptr<const resourceGraph> resources;
};

// Document structure (outline and stories).
struct OutlineEntry {
  int32_t Level = 1;
  std::string Target;
  std::string Description;
  std::optional<std::string> Language;
};
struct DocumentOutline {
  std::string Language;
  std::vector<OutlineEntry> Entries;
};
struct StoryFragmentReference {
  int64_t PageNumber = 0;
  std::optional<std::string> FragmentName;
};
struct Story {
  std::string Name;
  std::vector<StoryFragmentReference> Fragments;
};
struct DocumentStructure {
  std::string Part;
  std::optional<DocumentOutline> Outline;
  std::vector<Story> Stories;
};

// Story fragments of a page.
enum class FragmentType : uint8_t { kContent = 1, kHeader = 2, kFooter = 3 };
std::string FragmentTypeString(FragmentType t);
enum class StructureKind : uint8_t {
  kSection = 1, kParagraph, kTable, kRowGroup, kRow, kCell, kList, kListItem, kFigure, kNamedElement
};
std::string StructureKindString(StructureKind k);
struct ContentStructure {
  StructureKind Kind = StructureKind::kSection;
  std::string NameReference;
  std::optional<std::string> Marker;
  int32_t RowSpan = 0, ColumnSpan = 0;
  std::vector<ContentStructure> Children;
};
struct StoryFragment {
  std::optional<std::string> StoryName, FragmentName;
  FragmentType Type = FragmentType::kContent;
  bool BreakBefore = false, BreakAfter = false;
  std::vector<ContentStructure> Content;
};
struct StoryFragments {
  std::string Part;
  std::vector<StoryFragment> Fragments;
};

// Where a link points.
struct LinkTarget {
  std::string URI;
  std::string Part;
  int64_t Page = -1;
  std::string Name;
  bool External = false;
};

// Core properties.
struct CoreKeyword {
  std::string Value;
  std::optional<std::string> Language;
  bool IsText = false;
  bool operator==(const CoreKeyword&) const = default;
};
struct CoreProperties {
  std::string Part;
  std::optional<std::string> Category, ContentStatus, ContentType, Created, Creator, Description, Identifier, Keywords;
  std::vector<CoreKeyword> KeywordValues;
  std::optional<std::string> Language;
  std::map<std::string, std::string> Languages;
  std::optional<std::string> LastModifiedBy, LastPrinted, Modified, Revision, Subject, Title, Version;
  std::vector<Diagnostic> Diagnostics;

  // Writes the record as a core-properties document; checks everything
  // before the first byte is written.
  platform::Error MarshalXML(std::string* out) const;
  bool operator==(const CoreProperties&) const = default;
};
struct CorePropertiesOptions {
  bool RelaxInvalidDates = false;
};

class Reader {
 public:
  // Opens a package. Without options (or without a warning callback) the
  // reader is strict.
  static platform::Result<std::unique_ptr<Reader>> NewReader(const platform::Context& ctx,
                                                             std::shared_ptr<const platform::ReaderAt> source,
                                                             int64_t size, const ReaderOptions* options);
  ~Reader();

  // Closes the reader: waits for running operations; later ones fail with
  // "reader is closed". A second call does nothing.
  platform::Error Close();
  Format format() const { return format_; }
  platform::Result<tolvey::Document> Document(int64_t index);
  int64_t DocumentCount() const { return static_cast<int64_t>(documents_.size()); }
  int64_t PageCount() const { return static_cast<int64_t>(pages_.size()); }
  platform::Result<std::vector<uint8_t>> ReadPart(const platform::Context& ctx, std::string_view name);

  platform::Result<tolvey::PageHeader> PageHeader(const platform::Context& ctx, int64_t index);
  platform::Result<tolvey::Page> Page(const platform::Context& ctx, int64_t index);
  platform::Result<std::optional<tolvey::DocumentStructure>> DocumentStructure(const platform::Context& ctx,
                                                                               int64_t index);
  platform::Result<LinkTarget> ResolveLink(const platform::Context& ctx, std::string_view source, std::string_view link);
  struct LinkBounds {
    LinkTarget target;
    Rect bounds;
    bool hasBounds = false;
  };
  platform::Result<LinkBounds> ResolveLinkBounds(const platform::Context& ctx, std::string_view source,
                                                 std::string_view link);
  platform::Result<std::optional<CoreProperties>> CorePropertiesWithOptions(const platform::Context& ctx,
                                                                            const CorePropertiesOptions* options);
  // The face a font URI names (resolved against the package root), with
  // its names, metrics, embedding class and a private copy of its bytes.
  platform::Result<FontResource> Font(const platform::Context* ctx, std::string_view uri);
  // The glyphs every font part and face of the package's markup draws.
  platform::Result<std::vector<tolvey::FontUsage>> FontUsage(const platform::Context* ctx,
                                                             const FontUsageBudgets* budgets);

  // ---- for the library's own readers ----

  // The read lock, held by the returned guard; fails for a closed or unusable reader.
  platform::Result<std::shared_lock<std::shared_mutex>> readLock() const;
  const packageReader* pkg() const { return pkg_.get(); }
  const Limits& limits() const { return limits_; }
  const WarningFunc& warning() const { return warning_; }
  const std::vector<tolvey::Document>& documents() const { return documents_; }
  const std::vector<PageReference>& pages() const { return pages_; }
  const std::string& sequence() const { return sequence_; }
  readerFontCache* fontCache() const { return fontCache_.get(); }
  readerImageExtentCache* imageExtentCache() const { return imageExtentCache_.get(); }

  // A view whose warnings are buffered until `flush` (for operations that
  // deliver warnings only when they succeed).
  struct BufferedView {
    std::unique_ptr<Reader> view;
    std::function<void()> flush;
  };
  BufferedView bufferedWarningView();
  // A view for one operation that reads pages (by part name), fonts and
  // image headers under other limits and with another warning callback
  // (empty: none; strict only when this reader is strict). It shares the
  // caches but holds no document or page lists, so that making one costs
  // the same for a page of a thousand-page job as for a single page. It
  // must not outlive this reader. Call it under the read lock.
  std::unique_ptr<Reader> limitedView(const Limits& limits, WarningFunc warning) const;

  // Fixed structure (used by the opener and by link resolution's auxiliary scopes).
  platform::Error readSequenceContext(const platform::Context& ctx);
  platform::Error readFixedRepresentationContext(const platform::Context& ctx);
  platform::Result<std::vector<std::string>> readDocumentReferencesContext(const platform::Context& ctx);
  platform::Result<tolvey::Document> readDocumentContext(const platform::Context& ctx, const std::string& part,
                                                         std::set<std::string>& seenPages);
  void buildLinkIndexes();
  platform::Result<xmlElementRef> readFixedPartLoader(const std::string& part, std::string_view kind,
                                                      std::string_view rootName, const platform::Context& ctx) const;

  // Pages.
  platform::Result<tolvey::PageHeader> readPageHeaderStream(const platform::Context& ctx, std::string_view part) const;
  platform::Result<tolvey::Page> readPageHeader(int64_t index, const platform::Context& ctx) const;
  platform::Result<tolvey::Page> readPagePartHeader(const std::string& part, const platform::Context& ctx) const;
  platform::Result<tolvey::Page> readPageSceneLoaders(int64_t index, const platform::Context& ctx) const;
  // The scene step of a page read by readPageHeader: resource graph, scene
  // elements. `shareSolidBrushes` makes identical colour attributes of one
  // part one brush (for the page walk).
  platform::Error readPageSceneContentMode(tolvey::Page& page, bool shareSolidBrushes,
                                           const platform::Context& ctx) const;
  // A remote resource dictionary part: content type, bounded parse, markup
  // compatibility, root and Name rules. Errors name the part.
  platform::Result<xmlElementRef> readResourceDictionaryLoader(const std::string& part,
                                                               const platform::Context& ctx) const;

  // The bytes of the ICC profile part a colour or image brush names:
  // `reference` resolved against `base` ("/" when empty); the part must be
  // declared as an ICC profile. Takes the read lock for the whole read.
  platform::Result<std::vector<uint8_t>> ColorProfileFrom(const platform::Context& ctx, std::string_view base,
                                                          std::string_view reference) const;
  // Checks the page's required-resource relationships against what its
  // resource graph refers to; gives the resources the page needs.
  platform::Result<std::vector<requiredResource>> validateRequiredResources(const platform::Context& ctx,
                                                                           std::string_view page,
                                                                           const resourceGraph* graph) const;

  // Document structure and story fragments.
  platform::Result<std::optional<tolvey::DocumentStructure>> readDocumentStructureContext(const platform::Context& ctx,
                                                                                          int64_t index) const;
  struct StructurePart {
    std::string part;
    xmlElementRef root;
    std::optional<Diagnostic> diagnostic;
  };
  platform::Result<StructurePart> readStructurePartContext(const platform::Context& ctx, const std::string& source,
                                                           std::string_view kind, std::string_view rootName) const;
  platform::Result<std::optional<StoryFragments>> readStoryFragmentsContext(const platform::Context& ctx,
                                                                            int64_t index) const;
  struct StoryFragmentsRead {
    std::optional<StoryFragments> fragments;
    std::optional<Diagnostic> diagnostic;
  };
  platform::Result<StoryFragmentsRead> readStoryFragmentsWithDiagnostic(const platform::Context& ctx,
                                                                        int64_t index) const;

  // Links.
  platform::Result<LinkTarget> resolveLinkLocked(const platform::Context& ctx, std::string_view source,
                                                 std::string_view link, namedLinkPageEntryRef* entry) const;
  struct Scope {
    int64_t document = -1;
    int64_t first = 0;
    int64_t count = 0;
  };
  Scope linkScope(const std::string& part) const;
  int64_t lookupNamedLinkPage(const std::string& name, const Scope& scope) const;
  platform::Result<namedLinkPageEntryRef> loadNamedLinkPage(const platform::Context& ctx, int64_t page) const;
  readerLinkCache* linkCache() const { return linkCache_.get(); }
  // Test hook: what a named-link page load reads (default: the page's scene).
  std::function<platform::Result<namedLinkPageEntryRef>(const platform::Context&, int64_t)> loadLinkPageForTesting;

 private:
  Reader() = default;
  platform::Result<LinkTarget> resolveAuxiliaryLink(const platform::Context& ctx, const std::string& source,
                                                    const std::string& link, const std::string& fragment,
                                                    LinkTarget target) const;
  platform::Result<namedLinkPageEntryRef> loadNamedLinkPageEntry(const platform::Context& ctx, int64_t page) const;

  mutable std::shared_mutex mu_;
  std::shared_ptr<packageReader> pkg_;
  bool closed_ = false;
  Format format_ = Format::kUnknown;
  Limits limits_;
  WarningFunc warning_;
  std::string sequence_;
  std::vector<tolvey::Document> documents_;
  std::vector<PageReference> pages_;
  std::optional<std::unordered_map<std::string, int64_t>> namedLinkPage_;
  std::optional<std::vector<std::optional<std::unordered_map<std::string, int64_t>>>> docNamedLinkPage_;
  std::unordered_map<std::string, int64_t> pageIndexByPart_;
  std::unordered_map<std::string, std::pair<int64_t, int64_t>> docRangeByPart_;
  std::shared_ptr<readerFontCache> fontCache_;
  std::shared_ptr<readerLinkCache> linkCache_;
  std::shared_ptr<readerImageExtentCache> imageExtentCache_;

  // Documents of other sequences and documents of the package that links
  // point into, read once per reader.
  struct AuxScope {
    platform::Signal done;
    std::unique_ptr<Reader> reader;
    platform::Error err;
  };
  platform::Result<const Reader*> auxiliaryScope(const platform::Context& ctx, const std::string& part,
                                                 bool sequence) const;
  mutable std::mutex auxMu_;
  mutable std::map<std::string, std::shared_ptr<AuxScope>> aux_;
  mutable std::atomic<int64_t> auxReads_{0};

 public:
  // Auxiliary scopes read so far (each is read once).
  int64_t auxiliaryReadsForTesting() const { return auxReads_.load(); }
};

// The page-box syntax: four comma-separated numbers; negative X and Y only
// for a bleed box.
platform::Result<Rect> parsePageBox(std::string_view text, bool bleed);
// The header fields of a FixedPage root.
platform::Result<tolvey::Page> parsePageHeader(const xmlElementRef& root, const std::string& part, Format f);

// Document-structure value rules shared with writers.
std::string structureURI(std::string_view text);
bool structureName(std::string_view text);
std::vector<std::string> structureNamespaces(Format f, bool lenient);
bool matchStructureNamespace(std::string_view ns, Format f, bool lenient);
platform::Result<tolvey::DocumentStructure> parseDocumentStructure(const xmlElement& root, std::string_view ns,
                                                                   int64_t pageCount);
platform::Result<StoryFragments> parseStoryFragments(const xmlElement& root, std::string_view ns, int64_t depthLimit);

// Whether a link is external (a scheme, or a network path).
bool linkExternal(std::string_view link);
platform::Error validateLinkFragment(Format f, std::string_view contentType, std::string_view fragment, bool indexed);

// Core properties parsing (tree and ordered content of the part).
platform::Result<CoreProperties> parseCorePropertiesWithOptions(const xmlElementRef& root,
                                                                const std::shared_ptr<xmlContentReader>& content,
                                                                const std::string& part, bool relax);

}  // namespace tolvey
