// Page headers: the children of a page part's root up to its Content
// element (the page area, the template references and the page resource
// files), read without decoding the content.
//
// Two readers give the same header:
//  - the streaming decoder reads the part through the XML tokenizer and
//    stops at the Content start tag, so the content is never decoded;
//  - the fast recogniser looks at the first 4,096 decompressed bytes of a
//    stored or DEFLATE entry and, when they hold the whole header in a plain
//    form, either answers "no header" outright (the root's first child is
//    Content) or lets the streaming decoder read just that prefix. Any doubt
//    (a comment, a processing instruction, a namespace declaration on the
//    content element, a header longer than the prefix) falls back to the
//    streaming decoder.
// The fast path serves preloading only; a header asked for on demand is
// always read by the streaming decoder.
//
// Headers are kept in a store shared by a Reader, its forks and its derived
// views. A stored header stays valid only while its part comes from the
// same source: read from the archive, or from the very in-memory bytes the
// Reader holds for the part.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/flate.h"
#include "varnel/model/page_area.h"
#include "varnel/page/page_model.h"
#include "varnel/reader/package_path.h"

namespace varnel {

class Reader;

// The prefix the fast recogniser looks at.
inline constexpr size_t kPageHeaderPrefix = 4096;
// Preloading starts at this many pages; workers claim blocks of this size.
inline constexpr size_t kPageHeaderPreloadMin = 32;
// At most one preload worker per this many pages.
inline constexpr size_t kPageHeaderPagesPerWorker = 16;

// In-memory bytes of a part (a pending part of the Reader), or none.
using partBytes = std::shared_ptr<const std::vector<uint8_t>>;

// One stored header and the in-memory bytes it was read from (none when it
// was read from the archive).
struct pageHeaderEntry {
  PageContent content;
  partBytes source;
};

// The headers of one package, shared by a Reader, its forks and its views.
// Header records are copied in and out.
class pageHeaderStore {
 public:
  pageHeaderStore() = default;
  explicit pageHeaderStore(size_t reserve) { items_.reserve(reserve); }

  // The stored header of `path` when it was read from the same source:
  // `held` tells whether the Reader holds the part in memory, `mem` its
  // bytes then.
  std::optional<PageContent> get(std::string_view path, const partBytes& mem, bool held) const;
  void put(const std::string& path, partBytes mem, PageContent header);
  // Stores every header whose done flag is set, each with the part's bytes
  // in `files` as its source (none for archive parts). A store without
  // entries first makes room for all paths.
  void putBatch(const std::vector<std::string>& paths, std::vector<PageContent>& headers,
                const stringMap<partBytes>& files, const std::vector<uint8_t>& done);
  size_t size() const;

 private:
  // The read lock of preloading's filter.
  friend class Reader;
  mutable std::shared_mutex mu_;
  stringMap<pageHeaderEntry> items_;
};

// Whether a stored entry's source is the part's current source.
bool sameHeaderSource(const partBytes& stored, const partBytes& mem, bool held);

// The answer of the fast recogniser.
struct fastPageHeader {
  bool complete = false;  // the prefix holds the whole header
  bool noChild = false;   // the root has no child before Content or its end
};

// The fast recogniser over a byte prefix of a page part.
fastPageHeader scanFastPageHeader(std::string_view prefix);

// The ">" that closes the tag scanned from `start`: the position after it
// and whether the byte before it is "/" (never for a ">" at `start`).
// Quoted values are skipped; a "<" outside or inside quotes, or a missing
// closing quote, means not found.
struct xmlTagEnd {
  size_t next = 0;
  bool selfClosing = false;
  bool found = false;
};
xmlTagEnd scanXMLTagEnd(std::string_view b, size_t start);

// Reads until `buf` is full, the stream ends or a read fails; the bytes
// read and the failure (none at the end of the stream).
std::pair<size_t, platform::Error> readHeaderPrefix(platform::Reader& r, std::span<uint8_t> buf);

// The streaming header decoder: the first element must be a Page (any
// namespace: "expected Page root, got %s"); its accepted children Area,
// Template and PageRes are read until Content, the root's end or the end of
// the stream. The context is tested before every token. On any error the
// header is empty.
platform::Result<PageContent> parsePageHeaderReaderContext(const platform::Context& ctx, platform::Reader& r);

// Scratch state of one thread of header reading: a DEFLATE decompressor
// reset for every entry and the prefix buffer, both made at first use.
class pageHeaderScanner {
 public:
  pageHeaderScanner() = default;
  pageHeaderScanner(const pageHeaderScanner&) = delete;
  pageHeaderScanner& operator=(const pageHeaderScanner&) = delete;
  ~pageHeaderScanner() { close(); }

  // The header of a page part, by the fast path where it can.
  platform::Result<PageContent> parse(const platform::Context& ctx, const Reader& r, const std::string& path);
  void close();

  // How many headers this scanner took from the fast path (for tests).
  int64_t fastHits() const { return fastHits_; }

 private:
  std::unique_ptr<platform::zip::FlateReader> inflater_;
  std::unique_ptr<std::array<uint8_t, kPageHeaderPrefix>> prefix_;
  int64_t fastHits_ = 0;
};

// The own area's boxes where they are not blank, the fallback's otherwise.
PageArea mergePageArea(const PageArea& own, const PageArea& fallback);

// The number of preload workers for `names` paths and P processors (0 or 1:
// preload on the calling thread).
size_t pageHeaderWorkers(size_t names, size_t processors);

// Processors available to the process.
size_t availableProcessors();

}  // namespace varnel
