// The package reader of the XPS library: an XPS or OpenXPS package (a ZIP
// archive under the Open Packaging Conventions) opened under strict rules
// and read within budgets. Opening checks the archive layout and every entry
// record against the raw bytes, every entry name as a part name or a piece
// of an interleaved part, and the content types of every part. Afterwards
// the reader serves bounded part reads, part streams, parsed XML parts,
// content types and relationships to any number of threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"
#include "tolvey/package/partname.h"
#include "tolvey/package/zipcheck.h"

namespace tolvey {

// Namespaces and content types of the published XPS, OpenXPS and OPC standards.
inline constexpr char kXPSNamespace[] = "http://schemas.microsoft.com/xps/2005/06";
inline constexpr char kOpenXPSNamespace[] = "http://schemas.openxps.org/oxps/v1.0";
inline constexpr char kContentTypesNamespace[] = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr char kRelationshipsNamespace[] = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr char kRelationshipsContentType[] = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr char kCorePropertiesContentType[] = "application/vnd.openxmlformats-package.core-properties+xml";
inline constexpr char kFixedDocumentSequenceContentType[] =
    "application/vnd.ms-package.xps-fixeddocumentsequence+xml";
inline constexpr char kFixedDocumentContentType[] = "application/vnd.ms-package.xps-fixeddocument+xml";
inline constexpr char kFixedPageContentType[] = "application/vnd.ms-package.xps-fixedpage+xml";
inline constexpr char kResourceDictionaryContentType[] = "application/vnd.ms-package.xps-resourcedictionary+xml";
inline constexpr char kContentTypesPartName[] = "/[Content_Types].xml";
inline constexpr char kContentTypesKey[] = "/[content_types].xml";

struct Relationship {
  std::string ID;
  std::string Type;
  std::string Target;      // as written, never resolved
  std::string TargetMode;  // "Internal" or "External"
  bool operator==(const Relationship&) const = default;
};

// A failure opening, reading or closing an archive entry; its text is the
// wrapped error's.
struct packageReadError {
  platform::Error Err;
};
platform::Error newPackageReadError(platform::Error cause);

class partStream;

// The opened package. Its tables are filled once by opening and only read
// afterwards; copies share them (and differ only in callback, limits and
// hooks).
class packageReader {
 public:
  struct Tables {
    platform::zip::Reader zip;
    std::string comment;
    std::unordered_map<std::string, std::vector<const platform::zip::File*>> parts;  // key -> entries (pieces in order)
    std::unordered_map<std::string, std::string> names;                              // key -> part name
    std::unordered_map<std::string, std::string> exactKeys;  // part name and key -> key
    std::unordered_map<std::string, std::vector<uint8_t>> data;  // parts held in memory
    packageZIPLayout zipLayout;
    std::vector<packageZIPLocal> zipRecords;
    std::unordered_map<std::string, std::string> defaults;   // extension -> content type
    std::unordered_map<std::string, std::string> overrides;  // key -> content type
  };

  std::shared_ptr<const Tables> tables;
  std::shared_ptr<const platform::ReaderAt> source;
  Limits limits;
  WarningFunc warning;  // present: lenient reading
  std::vector<Diagnostic> diagnostics;  // collected while opening
  // Optional hooks; nothing in the printer installs them.
  std::function<platform::Result<int64_t>(const std::string& key, uint64_t size, int64_t limit)> beforeRead;
  std::function<void(const std::string& key)> missing;
  std::function<platform::Result<bool>(const std::string& source, std::vector<Relationship>* out)> relation;

  const std::vector<platform::zip::File>& files() const { return tables->zip.Files(); }

  struct CanonicalKey {
    std::string name;
    std::string key;
  };
  // The name to report and the part key for a name as a caller gives it.
  platform::Result<CanonicalKey> resolveCanonicalKey(std::string_view name) const;

  // Content types.
  std::string declaredContentType(std::string_view name) const;
  std::string declaredContentTypeKey(const std::string& key) const;
  platform::Result<std::string> contentType(std::string_view name) const;
  bool isSkippedUntypedPart(std::string_view name, bool lenient) const;
  platform::Result<uint64_t> partSize(const std::string& key) const;
  bool hasPart(const std::string& key) const { return tables->parts.contains(key) || tables->data.contains(key); }

  // Whole-part reads.
  platform::Result<std::vector<uint8_t>> readPartContext(const platform::Context& ctx, std::string_view name) const;
  platform::Result<std::vector<uint8_t>> readItemsContext(const platform::Context& ctx, const std::string& key,
                                                          int64_t limit) const;
  // A forward-only stream of the part's bytes.
  platform::Result<std::unique_ptr<partStream>> openPartStream(const platform::Context& ctx, const std::string& key,
                                                               int64_t limit) const;

  // Relationships of a part ("/" for the package).
  platform::Result<std::vector<Relationship>> relationshipsContext(const platform::Context& ctx,
                                                                   std::string_view source) const;
  platform::Result<std::vector<Relationship>> readRelationshipsContext(const platform::Context& ctx,
                                                                       const std::string& source,
                                                                       const std::string& relsName) const;

  // XML parts parsed into element trees.
  platform::Result<xmlElementRef> readXMLPart(std::string_view name, const platform::Context& ctx) const;
  platform::Result<xmlElementRef> readXMLPartLimits(std::string_view name, const platform::Context& ctx,
                                                    const xmlSpanVisitor& visitor, const Limits& limits) const;

  // Fills the content-type tables from the stream (used by opening).
  platform::Error parseContentTypesContext(const platform::Context& ctx, std::string_view data, Tables& t) const;

 private:
  platform::Result<int64_t> allowance(const std::string& key, uint64_t size, int64_t limit) const;
};

// Opens a package. `warning` makes the reading lenient: an untyped part
// becomes a diagnostic (collected in `diagnostics`) instead of an error.
platform::Result<std::shared_ptr<packageReader>> newPackageReaderWithWarning(
    const platform::Context& ctx, std::shared_ptr<const platform::ReaderAt> src, int64_t size, WarningFunc warning,
    const Limits& limits);

struct opcPiece {
  std::string part;  // the name of the part the entry belongs to
  int64_t index = -1;  // -1: no piece
  bool last = false;
};
platform::Result<opcPiece> opcPieceName(std::string_view entryName);

// A forward-only reader of a part's bytes that delivers exactly the part's
// declared size, walking an interleaved part's pieces one entry after
// another; any disagreement is a failure naming the part. After the first
// failure or the end every read repeats that outcome.
class partStream final : public platform::Reader {
 public:
  ~partStream() override;
  platform::Result<size_t> Read(std::span<uint8_t> p) override;
  platform::Error Close();

 private:
  friend class packageReader;
  partStream() = default;
  platform::Error streamError(platform::Error cause);
  void closeInput();

  std::mutex mu_;
  std::shared_ptr<const packageReader::Tables> tables_;
  std::string key_;
  std::string name_;
  platform::Context ctx_;
  const std::vector<uint8_t>* memory_ = nullptr;
  size_t memoryPos_ = 0;
  std::unique_ptr<platform::zip::ReadCloser> input_;
  const std::vector<const platform::zip::File*>* entries_ = nullptr;
  size_t index_ = 0;
  uint64_t partBytes_ = 0;
  uint64_t pieceRead_ = 0;
  bool closed_ = false;
  platform::Error terminal_;
};

// ---- content types ----

// The text before the first ";" with surrounding white space removed.
std::string opcMediaTypeBase(std::string_view contentType);
// A Default extension in normal form, or nullopt when it is invalid.
bool opcNormalizeExtension(std::string_view ext, std::string* out);
// Whether the part is package metadata (relationships, content types, core properties).
bool opcMetadataPart(std::string_view name, std::string_view contentType);

// ---- OPC metadata markup ----

using opcMetadataVisitor = std::function<platform::Error(
    const xmlName& name, std::span<const xmlAttr> attrs, const std::map<std::string, std::string>& plain)>;
platform::Error opcMetadataContext(const platform::Context& ctx, std::string_view data, const std::string& ns,
                                   std::string_view root, const Limits& limits, const opcMetadataVisitor& visitor);
platform::Error opcMetadataElements(const xmlElement& root, const std::string& ns, std::string_view rootName,
                                    const opcMetadataVisitor& visitor);
platform::Result<std::map<std::string, std::string>> opcMetadataAttributes(const xmlElement& e, const std::string& ns);
platform::Error opcAttributes(const std::map<std::string, std::string>& plain,
                              std::initializer_list<std::string_view> allowed);

// One relationship element.
platform::Result<Relationship> parseRelationship(std::string_view source, const xmlName& name,
                                                 const std::map<std::string, std::string>& plain,
                                                 std::vector<std::string>* seenIDs);

// ---- standard content types ----

bool standardXPSContentType(Format f, std::string_view contentType);
// The one comparison by which readers test a declared content type.
bool matchStandardContentType(Format f, std::string_view declared, std::string_view expected);
// Whether a content type fits a kind of required resource (1 font, 2 image,
// 3 colour profile, 4 remote resource dictionary, 5 3D model).
bool requiredResourceMedia(int kind, std::string_view contentType);

// ---- media types ----

struct MediaType {
  std::string type;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names lower case
};
// Parses a media type as mail and web tools do: type "/" subtype, then
// ";" name "=" value parameters (tokens or quoted strings).
platform::Result<MediaType> parseMediaType(std::string_view v);

}  // namespace tolvey
