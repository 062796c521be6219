// The byte-level scanner behind the fast page decoder (page_fast.h).
//
// Page parts are the most numerous and largest XML parts of a package and
// nearly all are plain UTF-8 written by programs. The scanner reads such a
// part straight from its bytes, one start tag at a time, without building
// tokens: names and raw attribute values are views into the input, decoded
// only when a decoder reads them. It accepts a narrow subset of XML and
// *declines* (sets `failed` and returns false) whenever it meets anything
// outside it or anything it cannot represent exactly; the caller then decodes
// the part again from its first byte with the general decoder, which reports
// real faults in its own words. Only the two nesting limits and cancellation
// end a fast decode with an error.
//
// What the subset leaves out: DOCTYPE and entity declarations, encodings
// other than UTF-8, unbound element prefixes, any "<!" other than comments
// and CDATA sections, and content after the root other than white space,
// comments and processing instructions. Text between children is passed
// over unexamined; inside elements whose text is read (text codes, boxes,
// path data) references must decode and child elements are refused. Every
// string handed out is a copy; no record refers into the input.
//
// This header is internal to the page package (tests use it too).
#pragma once

#include <array>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/xml/xml.h"
#include "varnel/page/arena.h"
#include "varnel/page/page_internal.h"
#include "varnel/page/page_model.h"
#include "varnel/page/unit_attrs.h"

namespace varnel {

// A namespace declaration in scope. The prefix views the input; the URI is
// an interned copy that stays put for the whole decode.
struct fastXMLNSBinding {
  std::string_view prefix;  // empty for a default-namespace declaration
  const std::string* uri = nullptr;
};

// An unprefixed attribute of the start tag parsed last: name and the raw
// bytes between the quotes, both views into the input.
struct fastXMLAttr {
  std::string_view local;
  std::string_view val;
};

struct fastXMLStartTag {
  size_t start = 0;         // offset of the tag's "<"
  std::string_view name;    // the qualified name as written
  std::string_view prefix;  // before the colon, or empty
  std::string_view local;   // after the colon, or the whole name
  std::string_view space;   // the namespace the prefix resolves to
  bool selfClosing = false;
  size_t nsLen = 0;  // depth of the namespace stack before this tag's declarations
  // Valid only until the next start tag is parsed.
  std::span<const fastXMLAttr> attrs;
};

// The element handed to the general decoder: called with the decoder just
// after the element's start tag and the start element (prefixed attributes
// removed); it must consume the element through its end tag.
using fastSubtreeCallback = std::function<platform::Error(platform::xml::Decoder&, const platform::xml::StartElement&)>;

class fastXMLScanner {
 public:
  // ---- state of one decode ----
  platform::Context ctx;  // of the decode in progress; the background one between decodes
  std::string_view data;
  size_t pos = 0;
  std::vector<fastXMLNSBinding> ns;
  std::vector<fastXMLAttr> attrPool;
  graphicObjectArena arena;
  std::array<std::string, 24> intern;
  size_t internLen = 0;
  // Matrices repeat more than any other attribute; interning them with
  // their numbers reads each distinct text once per decode.
  std::array<MatrixAttr, 16> matrixIntern;
  size_t matrixInternLen = 0;
  std::vector<TextCode> scratchCodes;
  std::vector<pendingTransform> scratchPending;
  std::vector<CGTransform> scratchCG;
  std::vector<int64_t> scratchOffsets;
  std::vector<int64_t> scratchLengths;
  int64_t steps = 0;
  int64_t clipDepth = 0;
  // Elements open at the scan position, root included. The general decoder
  // refuses to open more than platform::xml::kDefaultMaxDepth elements; the
  // scanner declines at the same point, so that it never accepts a part the
  // general decoder rejects for its depth.
  int64_t openDepth = 0;
  bool failed = false;
  platform::Error err;
  // Distinct namespace URIs of this decode (bindings point at them).
  std::vector<std::unique_ptr<std::string>> nsStrings;

  fastXMLScanner();

  // Prepares the scanner for a part (scanning from `start`) and a context.
  void reset(const platform::Context& c, std::string_view part, size_t start);
  // Drops everything of the decode; whether the scanner may go back to the
  // pool (its retained capacity is small enough).
  bool release();

  // ---- scanning (declines set `failed` and return false) ----
  bool decline() {
    failed = true;
    return false;
  }
  // Fails the whole decode with an error.
  bool fail(platform::Error e) {
    err = std::move(e);
    failed = true;
    return false;
  }

  bool nextStartTag(fastXMLStartTag* root);
  // The next child of the open element, or false: with `failed` clear the
  // element's end tag (which must be `endName`) was consumed. With `skip`
  // on, PathObject and ImageObject children are passed over unparsed.
  bool nextChildOrEndSkip(std::string_view endName, bool skip, fastXMLStartTag* child);
  bool nextChildOrEnd(std::string_view endName, fastXMLStartTag* child) {
    return nextChildOrEndSkip(endName, false, child);
  }
  // At a "<": skips a PathObject or ImageObject element without parsing it.
  // *handled tells whether the element was one; the result whether all went
  // well.
  bool tryFastSkipPathOrImage(bool* handled);
  bool parseStartTag(size_t p, fastXMLStartTag* tag);
  // The namespace bound to a prefix, or null when it is not bound (the empty
  // prefix without a default declaration gives the empty namespace).
  const std::string* lookupNS(std::string_view prefix) const;
  void popNS(size_t depth) {
    if (ns.size() >= depth) ns.resize(depth);
  }
  void skipWS();
  bool skipElement(const fastXMLStartTag& tag);
  bool readCharData(const fastXMLStartTag& tag, std::string* out);
  bool decodeSubtreeViaStd(const fastSubtreeCallback& fn, const fastXMLStartTag& tag);
  // Copies a short repeated value through the intern table; false (without
  // declining) when it does not decode.
  bool decodeAttrIntern(std::string_view raw, std::string* out);
  // The same for a CTM, with its matrix.
  bool decodeMatrixIntern(std::string_view raw, MatrixAttr* out);
  bool skipComment();
  bool skipPI();
  bool skipTrailingMisc();

  // ---- page decoding ----
  bool decodePageChildren(PageContent* page, bool textOnly, bool typed, const fastXMLStartTag& tag);
  bool decodePageArea(PageArea* area, const fastXMLStartTag& tag);
  bool decodeContent(Content* content, bool textOnly, bool typed, const fastXMLStartTag& tag);
  bool decodeLayer(Layer* layer, bool textOnly, bool typed, const fastXMLStartTag& tag);
  bool decodeLayerChildren(std::vector<GraphicObject>* objects, std::vector<PageBlock>* blocks,
                           const PageBlockChain& chain, bool textOnly, bool typed, const fastXMLStartTag& tag);
  bool decodeTextObject(TextObject* obj, bool textOnly, const fastXMLStartTag& tag);
  bool decodeCGTransform(const fastXMLStartTag& tag, CGTransform* out);
  bool decodePathObject(PathObject* obj, const fastXMLStartTag& tag);
  bool decodeImageObject(ImageObject* obj, const fastXMLStartTag& tag);
  bool decodeCompositeObject(CompositeObject* obj, bool textOnly, const fastXMLStartTag& tag);
  // Reads the attributes of an object of any kind (unit_attrs.h): false when
  // a value does not convert.
  template <class Object>
  bool decodeAttrs(Object* obj, const fastXMLStartTag& tag, unitAttrRule rule);
  bool decodeFillColor(const fastXMLStartTag& tag, Ref<FillColor>* out);
  bool decodeClips(const fastXMLStartTag& tag, Ref<Clips>* out);

 private:
  bool checkCancel();
  bool decodeClip(const fastXMLStartTag& tag, Clip* out);
  bool decodeClipArea(const fastXMLStartTag& tag, ClipArea* out);
  bool decodeTextCode(const fastXMLStartTag& tag, TextCode* out);
  bool handOverActions(const fastXMLStartTag& tag, std::vector<Action>* actions);
  bool childAccepted(const fastXMLStartTag& child, const fastXMLStartTag& parent) const;
  const std::string* internNS(std::string uri);
};

// Whether a name equals a literal, compared with a length known at compile
// time (inlined, unlike a general string comparison).
template <size_t N>
inline bool is(std::string_view s, const char (&lit)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// The raw-value conversions of the scanner: a value holding "&" is decoded
// first; then white space is trimmed and the text converted exactly as the
// general decoder's strict conversions do. False for empty or malformed
// values.
bool parseFastXMLFloat(std::string_view raw, double* out);
bool parseFastXMLInt(std::string_view raw, int64_t* out);
bool parseFastXMLBool(std::string_view raw, bool* out);

// The process-wide pool of scanners.
std::unique_ptr<fastXMLScanner> takeFastXMLScanner();
void returnFastXMLScanner(std::unique_ptr<fastXMLScanner> s);
// Idle scanners in the pool (for tests).
size_t fastXMLScannerPoolIdle();

}  // namespace varnel
