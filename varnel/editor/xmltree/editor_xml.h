// The editor's XML tree: an XML part parsed once into element nodes that
// record where each start tag, content and end tag lie in the part's bytes,
// and byte-range patches that change only the bytes that must change.
//
// Parts the editor only touches in a few places are never serialised again:
// everything not patched (prefixes, quoting, white space, comments, entity
// references, the declaration) stays byte for byte as it was. The tree does
// not hold the bytes; every operation that takes a node also takes the bytes
// it was parsed from. A tree is never changed after parsing (callers parse
// the patched bytes again) and may be read by several threads at once.
//
// Offsets of an element: start tag [start, open), content [open, close),
// end tag [close, end). A self-closing element has open == close == end (all
// just past "/>"); an empty start and end pair has open == close < end.
//
// Standard escaping (editorXMLEscape), used wherever these operations write a
// value: & < > " ' as "&amp;" "&lt;" "&gt;" "&#34;" "&#39;", tab, line feed
// and carriage return as "&#x9;" "&#xA;" "&#xD;", and every character outside
// the XML character range or byte that is not valid UTF-8 as U+FFFD.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace varnel {

// An expanded name: the namespace bound to the prefix (the prefix text itself
// when nothing binds it, empty when there is no namespace) and the local name.
struct editorXMLName {
  std::string space;
  std::string local;

  friend bool operator==(const editorXMLName&, const editorXMLName&) = default;
};

// An attribute with its references resolved. A prefix declaration xmlns:p
// has space "xmlns" and local name p; a default declaration has no space and
// local name "xmlns"; the prefix "xml" resolves to the XML namespace.
struct editorXMLAttr {
  editorXMLName name;
  std::string value;

  friend bool operator==(const editorXMLAttr&, const editorXMLAttr&) = default;
};

// One element node. Nodes are owned by their tree; the root keeps the whole
// tree alive (see parseEditorXMLContext).
struct editorXML {
  editorXMLName name;
  std::vector<editorXMLAttr> attrs;  // document order, repeated ones kept
  int64_t start = 0;  // the "<" of the start tag
  int64_t open = 0;   // just past the start tag's ">"
  int64_t close = 0;  // the "<" of the end tag
  int64_t end = 0;    // just past the end tag's ">"
  std::vector<const editorXML*> children;  // child elements in document order
  const editorXML* parent = nullptr;       // null for the root

  bool selfClosing() const { return open == end; }

  // The value of the first attribute in no namespace with this local name.
  const std::string* attr(std::string_view local) const;

  // The OFD child with this local name at `index` (0 for the first), counting
  // only children that pass the OFD child rule (editorXMLOFDChild); null when
  // there are fewer.
  const editorXML* childAt(std::string_view local, size_t index) const;

  // One new element built from this node's namespace: with a namespace,
  // "ofd:" + local carrying `attrs` and then xmlns:ofd bound to the
  // namespace; without one, the plain local name carrying `attrs` and then an
  // empty default declaration (xmlns=""). `inner` goes unchanged between the
  // start and the end tag (never self-closing); attribute values get the
  // standard escaping. Fails only for an empty name.
  platform::Result<std::string> containerXML(std::string_view local,
                                             std::span<const std::pair<std::string_view, std::string_view>> attrs,
                                             std::string_view inner) const;

  // containerXML with no attributes and `text` under the standard escaping
  // as content.
  platform::Result<std::string> textXML(std::string_view local, std::string_view text) const;
};

// The namespaces of GB/T 33190: the current one and the older one without
// the year.
inline constexpr std::string_view kEditorOFDNamespace = "http://www.ofdspec.org/2016";
inline constexpr std::string_view kEditorOFDNamespaceLegacy = "http://www.ofdspec.org";

// The OFD child rule: a node counts as an OFD child of its parent when its
// namespace is empty, one of the two OFD namespaces, or exactly the
// parent's; a node without a parent counts when its namespace is empty or
// an OFD namespace.
bool editorXMLOFDChild(const editorXML& node);

// Parses an XML part into its tree. The context is tested before every
// token, a cancelled context ending the parse with its own error. Fails with "empty XML document" when there is no
// element and "multiple XML roots" when a second element begins after the
// root; tokenizer errors (malformed XML, a declared encoding other than
// UTF-8, an undefined entity, invalid UTF-8) are returned unchanged. The
// returned pointer owns the whole tree.
platform::Result<std::shared_ptr<const editorXML>> parseEditorXMLContext(const platform::Context& ctx,
                                                                         std::string_view data);

// The byte source of a cancellable parse.
class editorXMLReader final : public platform::Reader {
 public:
  editorXMLReader(std::string_view data, platform::Context ctx) : data_(data), ctx_(std::move(ctx)) {}

  // Tests the context whenever the offset is a multiple of 4,096 (0
  // included); the byte at the offset, or Eof at the end.
  platform::Result<uint8_t> ReadByte();
  // Tests the context on every call; copies what fits and advances; Eof
  // with no bytes at the end.
  platform::Result<size_t> Read(std::span<uint8_t> buf) override;

  int64_t offset() const { return offset_; }

 private:
  std::string_view data_;
  int64_t offset_ = 0;
  platform::Context ctx_;
};

// A buffered reader that can peek at bytes before consuming them, for
// probing package entries.
class editorPeekReader final : public platform::Reader {
 public:
  explicit editorPeekReader(platform::Reader& src, size_t size = 4096);

  // The next n bytes without consuming them (n is capped at the buffer
  // size). Fewer than n come with the error that stopped the filling (Eof at
  // the end of input).
  std::pair<std::span<const uint8_t>, platform::Error> Peek(size_t n);
  // Consumes n buffered or unbuffered bytes; returns how many were consumed.
  size_t Discard(size_t n);
  size_t Buffered() const { return end_ - pos_; }
  platform::Result<size_t> Read(std::span<uint8_t> buf) override;

 private:
  platform::Error Fill();
  platform::Reader& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  platform::Error sticky_;
};

// Whether markup follows: a UTF-8 byte-order mark and white space (space,
// tab, LF, CR) are skipped and the next byte tested for "<". The reader is
// left at the first byte that is not white space. The end of input gives
// false without error; other read errors are returned with false.
platform::Result<bool> editorXMLPrefix(editorPeekReader& r);

// A replacement of bytes [start, end) by data; start == end inserts, empty
// data deletes.
struct editorXMLPatch {
  int64_t start = 0;
  int64_t end = 0;
  std::string data;

  friend bool operator==(const editorXMLPatch&, const editorXMLPatch&) = default;
};

// Applies patches together: sorted by start then end (stably), a patch is
// kept only when 0 <= start <= end <= size and it does not begin before the
// end of the last kept one; the others are dropped silently. Touching
// patches and several insertions at one offset (in their given order) are
// all kept. With no patches the result is a copy.
std::string editorPatchXML(std::string_view data, std::span<const editorXMLPatch> patches);

// The patch that gives an element new content: {open, close, content} for a
// start and end pair; for a self-closing element the whole element becomes
// its start tag without "/>", ">", the content and an end tag with the
// qualified name exactly as written.
editorXMLPatch editorXMLContent(std::string_view data, const editorXML& node, std::string_view content);

// The patch over the start tag [start, open) that sets (or, with no value,
// removes) the first unprefixed attribute with the given local name. The tag
// is rendered again: names as written, values re-escaped in double quotes,
// white space between attributes dropped; a self-closing tag stays
// self-closing; a new attribute goes last. Removing a missing attribute and
// setting the value it already has give the unchanged start tag.
platform::Result<editorXMLPatch> editorXMLAttributeChange(std::string_view data, const editorXML& node,
                                                          std::string_view local,
                                                          std::optional<std::string_view> value);

// The standard escaping of values written by the editor.
void appendEditorXMLEscaped(std::string& out, std::string_view s);
std::string editorXMLEscape(std::string_view s);

// The text directly inside an element: the content bytes as they are when
// the element has content, no child element and no "&", "<" or carriage
// return in it; otherwise the element's bytes decoded and its direct
// character data collected (references resolved, child elements' text left
// out). Decoding errors end the collection quietly. Never fails.
std::string editorImportText(std::string_view data, const editorXML& node);

}  // namespace varnel
