// The one child walk behind every hand-written decoder of an OFD element.
//
// OFD parts are written by many producers: some put everything in the 2016
// namespace, some in the older one without the year, some in no namespace at
// all, and some mix in elements of their own. Every document-level record
// (and, later, the page-content records) therefore walks its children
// through decodeOFDChildren, which decides once, for the whole library,
// which child elements are OFD:
//
//  - a child in no namespace or in either OFD namespace is OFD;
//  - a child in any other namespace is OFD only when its parent is in that
//    same namespace (a document written wholly in a private namespace still
//    reads); otherwise it is skipped with everything inside it;
//  - an accepted child reaches its decoding without its namespaced
//    attributes (prefixed attributes and prefixed namespace declarations),
//    so a producer's "x:ID" can never stand in for "ID".
//
// The routines work on the token stream of platform::xml::Decoder, build no
// tree and keep no state between calls. Their callbacks receive views that
// stay valid only until the next read from the decoder: read the attributes
// before decoding the children.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/xml.h"

namespace varnel {

// The namespace of GB/T 33190 in its current form and in the older form
// without the year. Compared as exact strings.
inline constexpr std::string_view kOFDNamespace = "http://www.ofdspec.org/2016";
inline constexpr std::string_view kOFDNamespaceLegacy = "http://www.ofdspec.org";

inline bool isOFDNamespace(std::string_view ns) { return ns == kOFDNamespace || ns == kOFDNamespaceLegacy; }

// Whether a child element in namespace `child` is read as OFD inside a parent
// in namespace `parent`.
inline bool ofdChildAccepted(std::string_view child, std::string_view parent) {
  return child.empty() || isOFDNamespace(child) || child == parent;
}

// An owned element name (namespace and local name), for records that keep
// the name of their root as read.
struct ElementName {
  std::string Space;
  std::string Local;

  friend bool operator==(const ElementName&, const ElementName&) = default;
};

inline ElementName ownedName(const platform::xml::Name& n) { return {std::string(n.space), std::string(n.local)}; }

// An owned attribute (namespace, local name, value), for records that keep
// attributes as read.
struct XMLAttr {
  ElementName Name;
  std::string Value;

  friend bool operator==(const XMLAttr&, const XMLAttr&) = default;
};

// The value of the first attribute in no namespace with this local name, or
// the empty text.
inline std::string_view firstAttr(const platform::xml::StartElement& s, std::string_view local) {
  const platform::xml::Attr* a = s.Find(local);
  return a != nullptr ? a->value : std::string_view();
}

// ---- the child walk ----

// Copies the start element's attributes that carry no namespace into *kept
// and points the returned element at them; an element without namespaced
// attributes is returned unchanged.
platform::xml::StartElement withoutNamespacedAttrs(const platform::xml::StartElement& s,
                                                   std::vector<platform::xml::Attr>* kept);

// Walks the children of the element whose start tag `parent` was just read,
// up to and including its end tag. Every accepted child is handed to
//   fn(platform::xml::Decoder&, const platform::xml::StartElement&) -> platform::Error
// with its namespaced attributes removed; a child the callback leaves
// unfinished (or does not touch at all) is skipped to its end. Children in
// foreign namespaces, character data, comments, processing instructions and
// directives are passed over. The first error of the decoder or of the
// callback is returned unchanged.
template <class Fn>
platform::Error decodeOFDChildren(platform::xml::Decoder& d, const platform::xml::StartElement& parent, Fn&& fn) {
  namespace xml = platform::xml;
  // Only a foreign parent namespace widens the rule; keep a copy of it, since
  // the parent's views die with the next token.
  std::string foreign;
  if (!parent.name.space.empty() && !isOFDNamespace(parent.name.space)) foreign.assign(parent.name.space);
  const int depth = d.Depth();
  std::vector<xml::Attr> kept;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) return t.error();
    const xml::Token& tok = **t;
    if (tok.kind == xml::Kind::kStartElement) {
      if (!ofdChildAccepted(tok.name.space, foreign)) {
        VARNEL_RETURN_IF_ERROR(d.Skip());
        continue;
      }
      const xml::StartElement child = withoutNamespacedAttrs(tok.start(), &kept);
      VARNEL_RETURN_IF_ERROR(fn(d, child));
      while (d.Depth() > depth) VARNEL_RETURN_IF_ERROR(d.Skip());
      if (d.Depth() < depth) return platform::Error::New("xml: child decoding consumed its parent's end tag");
    } else if (tok.kind == xml::Kind::kEndElement) {
      if (d.Depth() < depth) return {};
    }
  }
}

// Decodes every child named `entry` (exact local name) into a new entry
// appended to `list`: a record through its own decoding, a text as the
// child's direct character data (untrimmed). Other children are skipped. The
// list is not cleared, so repeated containers accumulate; an entry whose
// decoding fails is not appended.
template <class T>
platform::Error decodeOFDCollection(platform::xml::Decoder& d, const platform::xml::StartElement& parent,
                                    std::string_view entry, std::vector<T>& list) {
  return decodeOFDChildren(d, parent,
                           [&](platform::xml::Decoder& dd, const platform::xml::StartElement& c) -> platform::Error {
                             if (c.name.local != entry) return {};
                             T v{};
                             VARNEL_RETURN_IF_ERROR(dd.DecodeElement(v, c));
                             list.push_back(std::move(v));
                             return {};
                           });
}

// The walk of an index part whose root may carry its entries inline, the
// location of a separate index part as its text, or both. Every child named
// `entry` in an accepted namespace is handed, with its attributes as read,
// to fn(decoder, start element) -> error; other children are skipped; the
// character data directly inside the parent is collected in order,
// untrimmed, and stored in *location once the parent's end tag is reached
// (an error leaves *location untouched).
template <class Fn>
platform::Error walkOFDIndex(platform::xml::Decoder& d, const platform::xml::StartElement& parent,
                             std::string_view entry, std::string* location, Fn&& fn) {
  namespace xml = platform::xml;
  std::string foreign;
  if (!parent.name.space.empty() && !isOFDNamespace(parent.name.space)) foreign.assign(parent.name.space);
  const int depth = d.Depth();
  std::string text;
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) return t.error();
    const xml::Token& tok = **t;
    switch (tok.kind) {
      case xml::Kind::kStartElement:
        if (tok.name.local == entry && ofdChildAccepted(tok.name.space, foreign)) {
          VARNEL_RETURN_IF_ERROR(fn(d, tok.start()));
        }
        while (d.Depth() > depth) VARNEL_RETURN_IF_ERROR(d.Skip());
        if (d.Depth() < depth) return platform::Error::New("xml: child decoding consumed its parent's end tag");
        break;
      case xml::Kind::kEndElement:
        if (d.Depth() < depth) {
          *location = std::move(text);
          return {};
        }
        break;
      case xml::Kind::kCharData:
        text.append(tok.data);
        break;
      default:
        break;
    }
  }
}

// decodeDocumentIndex: walkOFDIndex with each entry decoded into a new
// record appended to `list` (not cleared first; a failed entry is not
// appended).
template <class T>
platform::Error decodeDocumentIndex(platform::xml::Decoder& d, const platform::xml::StartElement& parent,
                                    std::string_view entry, std::string* location, std::vector<T>& list) {
  return walkOFDIndex(d, parent, entry, location,
                      [&](platform::xml::Decoder& dd, const platform::xml::StartElement& c) -> platform::Error {
                        T v{};
                        VARNEL_RETURN_IF_ERROR(dd.DecodeElement(v, c));
                        list.push_back(std::move(v));
                        return {};
                      });
}

// Whether the text is a non-empty, valid UTF-8 NCName (an XML 1.0 fifth
// edition name without colons): the test for identifiers and names that
// must be usable as XML names.
bool ofdXMLIDValid(std::string_view s);

// ---- values of elements and attributes ----
//
// Numbers and flags are trimmed of Unicode white space and parsed with Go's
// rules; a value that does not parse fails the decoding of the whole part
// with the parser's own error text.

// Element text, trimmed; stored only when not empty, so a default survives
// an empty element.
platform::Error decodeOFDTrimmedString(platform::xml::Decoder& d, const platform::xml::StartElement& s,
                                       std::string* out);
// Element text, trimmed, in the twelve boolean spellings (1 t T TRUE true
// True, 0 f F FALSE false False); anything else, the empty text included,
// fails and leaves *out unchanged.
platform::Error decodeOFDTrimmedBool(platform::xml::Decoder& d, const platform::xml::StartElement& s, bool* out);
// Element text, trimmed: empty gives 0, otherwise an unsigned decimal of at
// most 64 bits.
platform::Error decodeOFDTrimmedUint64(platform::xml::Decoder& d, const platform::xml::StartElement& s,
                                       uint64_t* out);
// Element text, trimmed, as a 64-bit float; the empty text fails; *out is
// set only on success.
platform::Error decodeOFDTrimmedFloat(platform::xml::Decoder& d, const platform::xml::StartElement& s, double* out);

// Values bound the way Go's encoding/xml binds a plain field: the empty
// text gives the zero value, anything else is trimmed and parsed.
platform::Result<bool> xmlBoolValue(std::string_view v);
platform::Result<int64_t> xmlIntValue(std::string_view v);
platform::Result<double> xmlFloatValue(std::string_view v);

// The element's direct character data, the element consumed (nested
// elements skipped).
platform::Result<std::string> readElementText(platform::xml::Decoder& d);

}  // namespace varnel
