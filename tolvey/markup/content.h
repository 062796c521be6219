// Ordered content (children and text of every element in document order,
// for code that writes markup back) and in-place attribute rewriting (new
// values spliced into the exact byte ranges of the old ones, every other
// byte and the part's encoding kept).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/markup/tree.h"

namespace tolvey {

// A copy of a text, comment or processing-instruction token.
struct xmlContentToken {
  platform::xml::Kind kind = platform::xml::Kind::kNone;
  std::string data;
  std::string target;  // processing instructions
  bool operator==(const xmlContentToken&) const = default;
};

// One content item of an element: a child element, or a token.
struct xmlContent {
  const xmlElement* element = nullptr;
  xmlContentToken token;
};

// The visitor state of an ordered parse.
class xmlContentReader {
 public:
  xmlContentReader(platform::Context ctx, int64_t limit) : ctx_(std::move(ctx)), limit_(limit) {}

  platform::Error visit(const xmlToken& token, const xmlElement* element);

  // The ordered content of an element seen by the parse (empty for others).
  const std::vector<xmlContent>& Content(const xmlElement* element) const;
  const std::unordered_map<const xmlElement*, std::vector<xmlContent>>& nodes() const { return nodes_; }
  int64_t count() const { return count_; }
  // Hands the map over (the reader is empty afterwards).
  std::unordered_map<const xmlElement*, std::vector<xmlContent>> takeNodes() { return std::move(nodes_); }

 private:
  platform::Context ctx_;
  int64_t limit_;
  int64_t count_ = 0;
  std::unordered_map<const xmlElement*, std::vector<xmlContent>> nodes_;
  std::vector<const xmlElement*> stack_;
};

struct xmlContentTree {
  xmlElementRef root;
  std::shared_ptr<xmlContentReader> content;  // refers into root's tree
};

// Parses a part recording the ordered content of every element.
platform::Result<xmlContentTree> decodeXMLContent(std::string_view data, const platform::Context& ctx,
                                                  const Limits& limits);

// A half-open byte range within the raw bytes of one start tag.
struct xmlAttributeRange {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const xmlAttributeRange&) const = default;
};

struct xmlAttributeRanges {
  std::vector<xmlAttributeRange> whole;  // white space before the name to the closing quote
  std::vector<xmlAttributeRange> values;  // between the quotes
};
platform::Result<xmlAttributeRanges> xmlStartAttributeFullRanges(std::string_view tag);

// A byte-range edit of a whole UTF-8 text.
struct xmlValueReplacement {
  int64_t start = 0;
  int64_t end = 0;
  std::string data;
};

// A byte buffer that refuses to hold more than `maximum` bytes.
class xmlRewriteBuffer {
 public:
  xmlRewriteBuffer(int64_t maximum, const platform::Context& ctx) : maximum_(maximum), ctx_(&ctx) {}
  platform::Result<size_t> Write(std::string_view p);
  const std::string& content() const { return buf_; }
  size_t size() const { return buf_.size(); }
  void Reset() { buf_.clear(); }

 private:
  int64_t maximum_;
  const platform::Context* ctx_;
  std::string buf_;
};

// Writes a value escaped so that it reads back unchanged inside either kind
// of quote (TAB, LF and CR as references).
platform::Error xmlEscapeAttrValue(xmlRewriteBuffer& out, std::string_view value);

// Asked for every token first: a set flag leaves that token's attributes alone.
using xmlRewriteFilter = std::function<platform::Result<bool>(const xmlToken&, const xmlElement*)>;
struct xmlAttrRewrite {
  std::string value;
  bool replace = false;
};
// Asked for every attribute of every start tag: the element, the attribute's
// expanded name (declarations as the tree holds them) and its current value.
using xmlAttrRewriter =
    std::function<platform::Result<xmlAttrRewrite>(const xmlElement&, const xmlName&, std::string_view)>;

struct xmlRewriteResult {
  std::string data;  // in the part's own encoding
  bool changed = false;
};

// Rewrites attribute values in place. `namespaceMap` (may be null) lists the
// namespace declarations that may change: old name to permitted new name.
platform::Result<xmlRewriteResult> rewriteXMLAttributes(std::string_view data, const platform::Context& ctx,
                                                        const std::map<std::string, std::string>* namespaceMap,
                                                        const xmlRewriteFilter& filter,
                                                        const xmlAttrRewriter& rewriter, const Limits& limits);

}  // namespace tolvey
