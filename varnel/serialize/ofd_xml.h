// The OFD XML writer: every XML part and fragment the system writes into an
// OFD package goes through one streaming writer, ofdXML, in one fixed form:
//
//  - every element carries the prefix "ofd:", attributes carry none;
//  - a part's root declares the prefix (xmlns:ofd) with the 2016 namespace
//    of GB/T 33190;
//  - no white space between elements; the only line break of a part is the
//    one after the XML declaration;
//  - an element without content is a start tag followed by its end tag;
//  - attributes in fixed orders with defaults left out, numbers in the
//    compact forms (positions at most six decimals, no exponents, identity
//    CTMs omitted, repeated glyph advances folded into "g" runs), so that
//    re-saving a document does not inflate it.
//
// Text is appended straight to the output (or to a buffer passed on in
// pieces of at least 16 KiB); there is no tree. The writer records its
// first error (a write failure, a cancelled context, a refused value) and
// writes nothing after it; callers learn it from finish() and discard the
// part. A number that is not finite is never written: the attribute
// builders record an error instead (a model holding NaN or an infinity is
// faulty, and such text would not read back as a number).
//
// Writers come from a process-wide pool (acquireOFDXML / releaseOFDXML) or
// encodeOFDXMLContext runs the whole cycle around a callback. A writer
// belongs to one thread while in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/xml.h"
#include "varnel/geometry/geom.h"
#include "varnel/model/action.h"
#include "varnel/model/res.h"
#include "varnel/page/page_model.h"
#include "varnel/serialize/output.h"

namespace varnel {

// The 2016 namespace of GB/T 33190, declared on every root.
inline constexpr std::string_view kOFDXMLNamespace = "http://www.ofdspec.org/2016";
inline constexpr std::string_view kOFDXMLDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Appends s escaped for an attribute value or element text: tab, LF, CR,
// quotation mark, ampersand, apostrophe, less-than and greater-than as
// "&#x9;" "&#xA;" "&#xD;" "&#34;" "&amp;" "&#39;" "&lt;" "&gt;"; other
// bytes below 0x20, bytes that begin no valid UTF-8 sequence and the
// characters U+FFFE and U+FFFF as U+FFFD; everything else unchanged.
void writeEscaped(std::string& out, std::string_view s);
// The same, and a space as "&#x20;" when it is the first or last byte or
// has a space beside it, so that no space of a text code is lost to a
// reader's white-space handling.
void writeEscapedTextCode(std::string& out, std::string_view s);

// One attribute handed to start() in place: a name and its value.
struct ofdAttrView {
  std::string_view name;
  std::string_view value;
};

// A reusable attribute list. Names are views (literals, or texts that
// outlive the list's use); values are owned and keep their storage when
// the list is emptied, so building attribute lists allocates nothing once
// the list has grown. The builders append at most one attribute each.
class ofdAttrs {
 public:
  struct entry {
    std::string_view name;
    std::string value;
  };

  // Empties the list (keeping storage) and forgets a recorded error.
  void clear();
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const entry& operator[](size_t i) const { return items_[i]; }
  size_t capacity() const { return items_.capacity(); }
  void reserve(size_t n) { items_.reserve(n); }
  // Drops all storage.
  void release();

  void add(std::string_view name, std::string_view value);
  // Drops the last attribute.
  void pop() {
    if (n_ > 0) items_[--n_].value.clear();
  }
  // A new attribute whose value the caller appends to.
  std::string& append(std::string_view name);
  // The value when it is not empty.
  void text(std::string_view name, std::string_view value) {
    if (!value.empty()) add(name, value);
  }
  // Omitted at zero (either sign); else the shortest exact decimal form.
  void number(std::string_view name, double v);
  // Omitted at zero; else the compact form (a value that rounds to zero is "0").
  void compactNumber(std::string_view name, double v);
  // Always written, in the shortest exact decimal form.
  void exact(std::string_view name, double v);
  // Always written, as a decimal integer.
  void integer(std::string_view name, int64_t v);
  // "Alpha", omitted when absent or 255.
  void alphaDefault(const std::optional<int64_t>& alpha);

  // The first value refused by a builder (a number that is not finite);
  // start() records it in the writer instead of writing the element.
  const platform::Error& err() const { return err_; }

 private:
  void refuse(std::string_view name, double v);
  std::vector<entry> items_;
  size_t n_ = 0;
  platform::Error err_;
};

// The resource-reference scan the writer feeds while it writes (attached
// by the save, rewrite and resource paths). It receives every token just
// written, with element names in the 2016 namespace and the root's prefix
// declaration as an attribute in the "xmlns" space, as a decoder would
// deliver them.
class editorReferenceScan {
 public:
  virtual ~editorReferenceScan() = default;
  // False declines the token: the writer detaches the scan and hands it
  // nothing more.
  virtual bool accept(const platform::xml::Token& tok) = 0;
};

class ofdXML {
 public:
  ofdXML();
  ofdXML(const ofdXML&) = delete;
  ofdXML& operator=(const ofdXML&) = delete;

  // ---- set-up ----
  void setContext(const platform::Context& ctx) { ctx_ = ctx; }
  void setReferences(editorReferenceScan* scan) { references_ = scan; }
  editorReferenceScan* references() const { return references_; }
  // The first error met, if any.
  const platform::Error& err() const { return err_; }
  // Records an error (the first one stays).
  void fail(platform::Error e) {
    if (!err_) err_ = std::move(e);
  }
  bool direct() const { return direct_; }
  // The writer's scratch attribute list, reused by the object writers.
  ofdAttrs& attrs() { return attrs_; }
  size_t ownedCapacity() const { return owned_.capacity(); }
  size_t attrsCapacity() const { return attrs_.capacity(); }

  // Checks cancellation, then returns the recorded error; otherwise, outside
  // direct mode, writes what is still buffered and returns that write's
  // error.
  platform::Error finish();

  // ---- elements (names without prefix) ----

  // The root's start tag: the attributes, then xmlns:ofd, always last.
  void root(std::string_view name, const ofdAttrs& a);
  void root(std::string_view name, std::initializer_list<ofdAttrView> a = {});
  void start(std::string_view name, const ofdAttrs& a);
  void start(std::string_view name, std::initializer_list<ofdAttrView> a = {});
  void end(std::string_view name);
  // Start tag, the escaped value (also when empty), end tag.
  void text(std::string_view name, std::string_view value);
  // A TextCode element: the value in its stored form (textCodeXMLValue)
  // under the text-code escaping.
  void textCode(std::string_view value, const ofdAttrs& a);
  // A token of the platform tokenizer: start and end elements by their
  // local names (no prefix added), character data escaped; other kinds are
  // ignored.
  void token(const platform::xml::Token& tok);

  // ---- page and resource parts ----

  // A whole page part: root "Page", header, content, actions.
  void page(const PageContent& p);
  // The Template, PageRes and Area children of a page.
  void pageHeader(const PageContent& p);
  // A box group (a page's "Area", the "PageArea" of common data).
  void pageArea(std::string_view name, std::string_view physical, std::string_view application,
                std::string_view content, std::string_view bleed);
  void layer(const Layer& l);
  // A whole resource part: root "Res" with BaseLoc "Res", then colour
  // spaces, fonts and media.
  void resources(std::span<const Font* const> fonts, std::span<const MultiMedia* const> media,
                 std::span<const ColorSpace* const> spaces);

  // ---- graphic objects ----

  // One object element. The name chooses the record read: "PathObject" and
  // the clip-area "Path", "TextObject" and "Text", "ImageObject",
  // "CompositeObject"; any other name gives an element with no attribute
  // and no content. With `standalone` the element declares the prefix
  // itself (first attribute). An absent record is written as an empty one.
  void object(bool standalone, std::string_view name, const GraphicObject& g);
  void object(bool standalone, std::string_view name, const PathObject& o);
  void object(bool standalone, std::string_view name, const TextObject& o);
  void object(bool standalone, std::string_view name, const ImageObject& o);
  void object(bool standalone, std::string_view name, const CompositeObject& o);
  // The Clips element of an object whose matrix is `objectMatrix`; with
  // TransFlag the object matrix is folded into every area's CTM.
  void clips(const Clips* c, const Matrix& objectMatrix);
  // A colour element ("FillColor", "StrokeColor", "BorderColor") with its
  // shadings and pattern.
  void color(std::string_view name, const FillColor* c);
  // An axial or radial shading: the attributes (in the scratch list or
  // given) and its segments.
  void shading(std::string_view name, const ofdAttrs& a, std::span<const ShdSegment> segments);
  void meshShading(std::string_view name, int64_t extend, int64_t verticesPerRow, std::span<const ShdPoint> points,
                   const std::optional<ShdColor>& back);
  // An empty colour element.
  void element(std::string_view name, const ShdColor& c);
  void pattern(const Pattern& p);
  void border(const ImageBorder* b);
  // Objects in order with their page blocks rebuilt from the chains, then
  // the blocks that hold no object.
  void graphicObjects(std::span<const GraphicObject> objects, std::span<const PageBlock> blocks);
  void pageBlock(const PageBlock& b);
  void emitEmptyPageBlocks(std::span<const PageBlock> blocks, const std::unordered_set<std::string>* written);

  // ---- actions ----

  // The Actions element; nothing for an empty list. A region command of an
  // unknown type and a destination that Dest::attributes refuses are
  // recorded as errors.
  void actions(std::span<const Action> list);
  void element(std::string_view name, const Dest& d);
  void element(std::string_view name, const GotoBookmark& b);
  void element(std::string_view name, const URI& u);
  void element(std::string_view name, const GotoA& g);
  void element(std::string_view name, const Sound& s);
  void element(std::string_view name, const Movie& m);

 private:
  friend std::unique_ptr<ofdXML> acquireOFDXML(platform::Writer* w, bool declaration);
  friend void releaseOFDXML(std::unique_ptr<ofdXML> x);
  friend std::unique_ptr<ofdXML> newOFDXML(platform::Writer* w);

  void bind(platform::Writer* w, bool declaration);
  void reset();
  // Cancellation check of every element operation: false when an error is
  // recorded.
  bool check();
  void flushIfNeeded();
  template <class Attrs>
  void writeStart(std::string_view name, const Attrs& a, bool declare);
  void hookStart(std::string_view name, const ofdAttrs* a, std::initializer_list<ofdAttrView> views, bool declare);
  void hookEnd(std::string_view name);
  void hookText(std::string_view data);
  void hand(const platform::xml::Token& tok);
  // Guards the writers that recurse (blocks, patterns, clips) against
  // models nested deeper than any decoder builds.
  bool enter();
  void leave() { --depth_; }

  void glyphsAndCodes(const TextObject& o);
  void textCodeAttrs(const TextCode& c, bool laidOut);
  // Where a kind of object puts the common attributes that vary by kind.
  struct unitLayout {
    bool withID = true;           // clip-area paths and texts carry no ID
    bool drawParamFirst = false;  // DrawParam right after Name, else after the kind's own placement attributes
    bool omitIdentityCTM = true;
  };
  // The one encoding of the attributes of the common graphic-unit part, in
  // one order for every kind; ownAttrs(unitSlot) adds the kind's own
  // attributes at each slot.
  enum class unitSlot { afterPlacement, afterLine, afterDash, afterVisible };
  template <class Own>
  void unitAttrs(const GraphicUnit& o, unitLayout layout, Own&& ownAttrs);

  platform::Writer* w_ = nullptr;
  std::string* buf_ = nullptr;
  std::string owned_;
  bool direct_ = false;
  bool pooled_ = false;
  editorReferenceScan* references_ = nullptr;
  std::optional<platform::Context> ctx_;
  ofdAttrs attrs_;
  platform::Error err_;
  int depth_ = 0;
  std::vector<platform::xml::Attr> hookAttrs_;
  std::string hookName_;
  std::string numScratch_;
  std::vector<const CGTransform*> glyphOrder_;
  std::vector<int64_t> codeCounts_;
};

// A writer from the pool bound to `w`: direct mode when `w` is a
// memoryBuffer (grown to hold at least 4 KiB), else its own buffer. With
// `declaration` the XML declaration is written first.
std::unique_ptr<ofdXML> acquireOFDXML(platform::Writer* w, bool declaration);
// Clears a writer and returns it to the pool, without its buffer when that
// grew beyond 256 KiB and without its attribute list when that grew beyond
// 128 entries. Null does nothing; a writer from newOFDXML is dropped.
void releaseOFDXML(std::unique_ptr<ofdXML> x);
// A writer outside the pool, always with the declaration.
std::unique_ptr<ofdXML> newOFDXML(platform::Writer* w);

// Builds one part in memory: a pooled writer in direct mode with the
// declaration, the context attached, `build` called, finish. The bytes, or
// the first error (the context's when it is already cancelled) and no
// bytes.
platform::Result<std::string> encodeOFDXMLContext(const platform::Context& ctx,
                                                  const std::function<void(ofdXML&)>& build);

// The attribute list shared by axial and radial shadings: MapType, MapUnit
// (number), Extend, StartPoint, EndPoint; texts when not empty.
void shadingAttrs(ofdAttrs& a, std::string_view mapType, std::string_view extend, std::string_view startPoint,
                  std::string_view endPoint, double mapUnit);

// Whether a text object was laid out by the system itself: its positions
// are then written as they are instead of in compact form. A text object
// record that carries a `layout` member answers through it.
template <class T>
bool ofdTextLaidOut(const T& o) {
  if constexpr (requires { o.layout; }) {
    return static_cast<bool>(o.layout);
  } else {
    return false;
  }
}

}  // namespace varnel
