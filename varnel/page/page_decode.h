// Page content through the general XML decoder: the reference decoding of
// every record of page_model.h.
//
// Every record decodes its own element (UnmarshalXML): it reads its
// unprefixed attributes, then walks its children with decodeOFDChildren
// (children in a foreign namespace are skipped unseen, prefixed attributes
// never reach a record). Attribute names compare exactly; attributes and
// children a record does not name are ignored. Any failure ends the
// decoding of the whole part; there is no partial result.
//
// Numbers are converted in one of two ways, chosen per attribute:
//  - strict (parseXMLFloat, parseXMLInt, parseXMLBool): trimmed of white
//    space, then the whole text converted; an empty or malformed value is an
//    error naming the text;
//  - lenient: a value that is blank after trimming is ignored (the field
//    keeps its default), anything else is converted strictly.
//
// Nesting is bounded so that hostile parts cannot exhaust the stack: page
// blocks 64 deep, Clips 32 deep, tiling patterns (a pattern cell holding an
// object whose colour is again a pattern) 4 deep. The deepest nesting
// these limits allow needs about half a MiB of stack in an optimised build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/xml.h"
#include "varnel/page/page_model.h"

namespace varnel {

inline constexpr int kMaxPageBlockDepth = 64;
inline constexpr int kMaxClipDepth = 32;
inline constexpr int kMaxPatternDepth = 4;

// Decodes a page or template part from its first byte with the general XML
// decoder, reading through a stream bound to the context (a cancelled
// context ends the decoding with its error). The part must be UTF-8; a
// declared encoding of another name fails. ID and pageResources stay empty.
platform::Result<PageContent> decodePageContentGeneral(const platform::Context& ctx, std::string_view data);

// The strict conversions: Unicode white space trimmed at both ends, then
// the whole text as a 64-bit float (decimal or hexadecimal notation, inf and
// nan by name; beyond the double range is an error), a base-10 64-bit
// integer with optional sign, or one of 1 t T TRUE true True / 0 f F FALSE
// false False.
platform::Result<double> parseXMLFloat(std::string_view v);
platform::Result<int64_t> parseXMLInt(std::string_view v);
platform::Result<bool> parseXMLBool(std::string_view v);

// The character data directly inside the element whose start tag was just
// read (CDATA included, child elements skipped), untrimmed; the element is
// consumed through its end tag.
platform::Result<std::string> decodeXMLCharData(platform::xml::Decoder& d, const platform::xml::StartElement& start);

// The state container decoding passes down: where new objects go (the
// container's ordered list), where new page blocks go, and the identifiers
// of the enclosing page blocks.
struct objectContext {
  std::vector<GraphicObject>* objects = nullptr;
  std::vector<PageBlock>* blocks = nullptr;
  std::vector<std::string> chain;

  // The context of a container's own lists, with an empty chain.
  static objectContext of(GraphicContainer& c);
};

// Decodes the child when it is one of the four graphic objects: an ordered
// entry holding the new record and a fresh copy of the chain is appended.
// Reports false (nothing consumed) for any other child.
platform::Result<bool> decodeGraphicObject(platform::xml::Decoder& d, const platform::xml::StartElement& child,
                                           objectContext& ctx);

// Decodes a "PageBlock" child into the context (full form: the block's
// Objects holds every descendant, its PageBlock list its direct sub-blocks).
// The 65th nested block fails with "page block nesting depth exceeds limit
// 64".
platform::Error decodePageBlock(platform::xml::Decoder& d, const platform::xml::StartElement& child,
                                objectContext& ctx);

}  // namespace varnel
