// Internal to the markup folder: the tree builder both parsers drive, so
// that they make identical trees (element counting and budgets, namespace
// tables and their sharing, attribute checks, text and children), and the
// parsers' own entry points.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <algorithm>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// One attribute as written. Its strings must outlive the tree: owned by the
// arena, or static.
struct xmlRawAttr {
  std::string_view prefix;
  std::string_view local;
  std::string_view value;
};

// A set of indices into a caller's list, looked up by the list entries'
// keys: open addressing over one array, no allocation per entry.
class xmlIndexSet {
 public:
  // Empties the set, sized for about `expected` entries.
  void Reset(size_t expected);
  // Inserts index i whose key hashes to h; false (and nothing inserted) when
  // an equal key is present. eq(j) tells whether entry j's key equals i's;
  // hashOf(j) gives entry j's hash when the table grows.
  template <class Eq, class HashOf>
  bool Insert(size_t h, uint32_t i, Eq eq, HashOf hashOf);
  size_t Size() const { return size_; }
  size_t Capacity() const { return slots_.size(); }
  void Drop() { std::vector<uint32_t>().swap(slots_), size_ = 0; }

 private:
  std::vector<uint32_t> slots_;  // entry + 1, 0 for a free slot
  size_t size_ = 0;
};

template <class Eq, class HashOf>
bool xmlIndexSet::Insert(size_t h, uint32_t i, Eq eq, HashOf hashOf) {
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<uint32_t> old;
    old.swap(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), 0);
    const size_t mask = slots_.size() - 1;
    for (uint32_t v : old) {
      if (v == 0) continue;
      size_t k = hashOf(v - 1) & mask;
      while (slots_[k] != 0) k = (k + 1) & mask;
      slots_[k] = v;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t k = h & mask;
  while (slots_[k] != 0) {
    if (eq(slots_[k] - 1)) return false;
    k = (k + 1) & mask;
  }
  slots_[k] = i + 1;
  ++size_;
  return true;
}

// Reusable working memory of one parse, pooled between parses.
struct xmlBuildScratch {
  struct Frame {
    xmlElement* node = nullptr;
    std::string_view rawPrefix;
    std::string_view rawLocal;
    std::string_view firstText;  // the first text run when the arena owns it
    std::string textBuf;         // later runs (or a first run the arena does not own)
    bool hasText = false;
    size_t childStart = 0;
  };

  std::vector<Frame> frames;
  size_t depth = 0;  // frames in use
  std::vector<const xmlElement*> children;
  std::vector<xmlRawAttr> attrs;  // the fast parser's start-tag attributes
  std::string decodeBuf;          // the fast parser's rewritten values and texts
  xmlIndexSet seen;  // attribute names of a long start tag
  std::vector<std::string_view> summary;
  xmlIndexSet summarySet;  // over summary, once it is long

  // Drops references and large buffers so that a pooled scratch pins
  // nothing of a finished parse and no huge allocation.
  void Release();
};

std::unique_ptr<xmlBuildScratch> acquireXMLScratch();
void releaseXMLScratch(std::unique_ptr<xmlBuildScratch> s);

class xmlTreeBuilder {
 public:
  // `namesChecked`: the caller's scanner admits only names that are valid
  // XML names, so expansion need not test them again.
  xmlTreeBuilder(xmlArena& arena, xmlBuildScratch& scratch, const Limits& limits, bool build,
                 bool namesChecked = false);

  // The binding budget: 0 means the default, negative is refused.
  platform::Error Init();
  // A start tag: counts it, attaches it, checks and expands its attributes
  // and namespaces. A self-closing tag is closed at once.
  platform::Result<xmlElement*> Start(std::string_view prefix, std::string_view local,
                                      std::span<const xmlRawAttr> attrs, bool selfClosing);
  // Character data inside an element; `owned` text is kept by view.
  void Text(std::string_view text, bool owned);
  // An end tag: must match the innermost open element.
  platform::Result<xmlElement*> End(std::string_view prefix, std::string_view local);
  // End of input.
  platform::Result<xmlElement*> Finish();

  bool HasRoot() const { return root_ != nullptr; }
  size_t Depth() const { return scratch_.depth; }
  xmlElement* Current() const { return scratch_.depth ? scratch_.frames[scratch_.depth - 1].node : nullptr; }

 private:
  void record(std::string_view uri);
  bool insertSummary(uint32_t i);
  platform::Error checkWrittenUnique(std::span<const xmlRawAttr> attrs, size_t i);
  xmlElement* close(xmlBuildScratch::Frame& f);
  platform::Result<xmlName> expand(const xmlNamespaces& ns, std::string_view prefix, std::string_view local,
                                   bool isElement) const;

  xmlArena& arena_;
  xmlBuildScratch& scratch_;
  Limits limits_;
  bool build_;
  bool namesChecked_;
  int64_t budget_ = 0;
  int64_t bindings_ = 0;
  int64_t count_ = 0;
  bool hasMCE_ = false;
  xmlElement* root_ = nullptr;
};

// The input of the token parser: a UTF-8 text in memory (views into it must
// stay valid as long as the arena: the arena owns or keeps it), or a stream.
struct xmlTokenInput {
  std::string_view data;
  platform::Reader* reader = nullptr;
};

// The token parser over the platform tokenizer in raw mode.
platform::Result<xmlElementRef> parseXMLTokens(std::shared_ptr<xmlArena> arena, const xmlTokenInput& input,
                                               std::string_view encoding, const xmlSpanVisitor& visitor, bool build,
                                               const Limits& limits);

// The fast parser's outcome: a tree, a failure, or a decline (neither).
struct xmlFastResult {
  xmlElementRef root;
  platform::Error err;
  bool handled = false;
};
// Parses a whole UTF-8 text held by the arena (or kept alive by it).
xmlFastResult parseFastUTF8XML(std::shared_ptr<xmlArena> arena, std::string_view text, std::string_view encoding,
                               const platform::Context* ctx, const Limits& limits);

// Whether the context can be cancelled at all.
bool xmlCancellable(const platform::Context& ctx);

}  // namespace tolvey
