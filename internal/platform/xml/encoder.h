// XML encoder: writes tokens and self-encoding records, with the escaping and
// namespace-prefix rules of Go's encoding/xml Encoder, which the system's
// writers are specified against:
//
//  - text and attribute values: "&amp;" "&lt;" "&gt;" "&#34;" "&#39;"
//    "&#x9;" "&#xA;" "&#xD;"; characters outside the XML character range and
//    bytes that are not valid UTF-8 become U+FFFD; character data written as
//    a token keeps its line feeds;
//  - an element in a namespace is written unprefixed with its namespace as a
//    default declaration (xmlns="...") on its own start tag;
//  - an attribute in a namespace gets a prefix declared on the same tag just
//    before it and in scope for the element's content: the last segment of
//    the namespace name, "_" when that is no name, "_" in front when it
//    begins with "xml", "_1", "_2"... appended when already taken; the XML
//    namespace is always "xml";
//  - an attribute in the "xmlns" pseudo-namespace, as the decoder delivers a
//    prefixed declaration, is written back as the declaration "xmlns:p";
//  - empty elements are written as a start tag followed by an end tag.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/platform/io.h"
#include "internal/platform/xml/xml.h"

namespace platform::xml {

// Appends s escaped for an attribute value or element text.
void AppendEscaped(std::string& out, std::string_view s);
// As AppendEscaped, but line feeds stay as they are (character data tokens).
void AppendEscapedCharData(std::string& out, std::string_view s);
std::string Escape(std::string_view s);

class Encoder;

// A record encodes itself with a member
//   Error MarshalXML(xml::Encoder&, const xml::StartElement&) const;
template <class T>
concept SelfEncoding = requires(const T& v, Encoder& e, const StartElement& s) {
  { v.MarshalXML(e, s) } -> std::same_as<Error>;
};

class Encoder {
 public:
  // Buffered output to w; Flush (or Close) writes the rest.
  explicit Encoder(Writer& w);
  // Output appended straight to *out.
  explicit Encoder(std::string* out);
  ~Encoder() = default;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Writes one token: start and end elements, character data (escaped,
  // line feeds kept), comments, processing instructions and directives,
  // refusing tokens that would not read back as the same token.
  Error EncodeToken(const Token& t);

  Error Start(const StartElement& s);
  Error End(const Name& n);
  // Character data, escaped (line feeds kept).
  Error CharData(std::string_view text);
  Error Comment(std::string_view text);
  Error ProcInst(std::string_view target, std::string_view inst);
  Error Directive(std::string_view text);
  // Markup written verbatim (inner markup kept from a decoder, for instance).
  Error Raw(std::string_view markup);
  // A whole element holding text: start tag, the text escaped (line feeds
  // too), end tag.
  Error TextElement(const StartElement& s, std::string_view text);

  // A record's element through its MarshalXML, or a text element for a string.
  template <class T>
  Error EncodeElement(const T& v, const StartElement& start) {
    if constexpr (SelfEncoding<T>) {
      VARNEL_RETURN_IF_ERROR(v.MarshalXML(*this, start));
    } else {
      static_assert(std::is_convertible_v<const T&, std::string_view>, "type has no MarshalXML");
      VARNEL_RETURN_IF_ERROR(TextElement(start, std::string_view(v)));
    }
    return Flush();
  }

  // Writes buffered output to the writer.
  Error Flush();
  // Flushes and reports an element left open ("unclosed tag <a>"); later
  // writes fail.
  Error Close();

  int Depth() const { return static_cast<int>(ntags_); }

 private:
  Error Check();
  Error Written();
  std::string_view AttrPrefix(std::string_view url);

  Writer* w_ = nullptr;
  std::string own_;
  std::string* out_;  // own_ when writing to w_
  Error err_;
  bool closed_ = false;
  bool wrote_ = false;

  struct Tag {
    std::string space, local;
    size_t prefix_mark = 0;
  };
  std::vector<Tag> tags_;  // open elements (entries beyond ntags_ kept for reuse)
  size_t ntags_ = 0;
  // Prefixes declared for attribute namespaces, innermost last.
  std::vector<std::pair<std::string, std::string>> prefixes_;  // (prefix, url)
  int seq_ = 0;
};

}  // namespace platform::xml
