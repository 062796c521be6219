// XML tokenizer and decoder.
//
// A pull tokenizer over a memory buffer or a byte stream, modelled on Go's
// encoding/xml Decoder in its strict mode, because the system's readers and
// their messages are written against that behaviour:
//
//  - tokens: start element (prefix resolved to a namespace, attributes
//    likewise), end element, character data (CDATA sections included),
//    comment, processing instruction and directive;
//  - attribute values and character data have their references decoded and
//    CR / CRLF turned into LF; attribute values are NOT white-space
//    normalised (tabs and line feeds stay as they are);
//  - only UTF-8: a declaration naming another encoding calls the charset hook,
//    or fails when there is none;
//  - only the five predefined entities and character references; a DOCTYPE
//    is delivered as a directive and its entity declarations are never used;
//  - repeated attributes are delivered as written; an unbound prefix stands
//    as its own namespace; text outside the root and several roots are
//    accepted (callers that want one root check it themselves);
//  - every token carries the byte offsets before and after it, and its raw
//    bytes are at hand (Decoder::Raw);
//  - an element written as <a/> yields a start element and then an end
//    element that consumes no input.
//
// Errors use Go's texts: syntax errors read "XML syntax error on line N: ..."
// (payload SyntaxError), for instance "unexpected EOF", "element <a> closed
// by </b>" or "invalid character entity &foo;".
//
// Lifetime of token contents: every view in a Token (names, namespaces,
// values, data) and the attribute list stay valid until the next call that
// reads from the same decoder (Next, Skip, InnerXML, ReadText,
// DecodeElement ...). Over a memory buffer, names, undecoded values and Raw()
// point into the caller's buffer, which must outlive the decoder. Copy what
// must be kept (StartElementCopy, std::string).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace platform::xml {

// The namespace the "xml" prefix is bound to.
inline constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
// The pseudo-namespace of prefixed namespace declarations (xmlns:p="..."):
// such an attribute is delivered with this space and the prefix as local name.
inline constexpr std::string_view kXMLNSPrefix = "xmlns";

// Default bound on element nesting: deep enough for any real document, small
// enough that recursive record decoders cannot exhaust the stack.
inline constexpr int kDefaultMaxDepth = 10000;

struct Name {
  std::string_view space;  // resolved namespace (raw mode: the prefix as written)
  std::string_view local;
  friend bool operator==(const Name&, const Name&) = default;
};

struct Attr {
  Name name;
  std::string_view value;
};

struct StartElement {
  Name name;
  std::span<const Attr> attr;

  // The first attribute in no namespace with this local name, or null.
  const Attr* Find(std::string_view local) const;
  // The last such attribute (the one a field binding keeps), or null.
  const Attr* FindLast(std::string_view local) const;
  // Whether any attribute carries a namespace (a prefixed attribute or a
  // prefixed namespace declaration).
  bool HasNamespacedAttr() const;
};

enum class Kind : uint8_t { kNone, kStartElement, kEndElement, kCharData, kComment, kProcInst, kDirective };

struct Token {
  Kind kind = Kind::kNone;
  Name name;                   // start and end elements
  std::span<const Attr> attr;  // start elements
  // Character data (decoded), comment text, directive text (after "<!",
  // comments inside replaced by a blank) or the instruction of a processing
  // instruction (after the target and its white space, up to "?>").
  std::string_view data;
  std::string_view target;     // processing instruction target
  bool cdata = false;          // character data from a CDATA section
  bool empty = false;          // start: written as <a/>; end: the implied end of such an element
  int64_t begin = 0;           // input offset before the token
  int64_t end = 0;             // input offset after it

  bool is_start() const { return kind == Kind::kStartElement; }
  bool is_end() const { return kind == Kind::kEndElement; }
  bool is_text() const { return kind == Kind::kCharData; }
  StartElement start() const { return {name, attr}; }
};

// An owned copy of a start element, for keeping it past the next token.
class StartElementCopy {
 public:
  StartElementCopy() = default;
  explicit StartElementCopy(const StartElement& s);
  StartElementCopy(const StartElementCopy& o) : StartElementCopy(o.view()) {}
  StartElementCopy& operator=(const StartElementCopy& o);
  StartElementCopy(StartElementCopy&&) noexcept;
  StartElementCopy& operator=(StartElementCopy&&) noexcept;

  StartElement view() const { return {{space_, local_}, attrs_}; }
  Name name() const { return {space_, local_}; }

 private:
  void Rebuild();
  std::string space_, local_;
  std::vector<std::string> text_;  // space, local, value per attribute
  std::vector<Attr> attrs_;
};

// A syntax error's details (Go's *xml.SyntaxError), found with As<SyntaxError>().
struct SyntaxError {
  std::string msg;
  int line = 0;
};

// Sentinel wrapped by the nesting-depth error ("exceeded max depth").
const Error& ErrMaxDepth();

// Called when an XML declaration names an encoding other than UTF-8 (any
// letter case). Returning no error accepts the declaration and the bytes go
// on being read as UTF-8 (for callers that converted the input already);
// an error fails the decoder with `xml: opening charset "X": <error>`.
using CharsetHook = std::function<Error(std::string_view label)>;

struct Options {
  // Raw mode: names as written (prefix in Name::space), no namespace
  // resolution, no end-tag matching, end of input with open elements is a
  // plain Eof.
  bool raw = false;
  // Bound on the number of open elements; exceeding it fails with
  // ErrMaxDepth. Values < 1 mean the default.
  int max_depth = kDefaultMaxDepth;
  // Without a hook a declared non-UTF-8 encoding fails with
  // `xml: encoding "X" declared but Decoder.CharsetReader is nil`.
  CharsetHook charset;
  // Namespace of unprefixed elements when no default namespace is declared.
  std::string default_space;
  // Stream input: bytes asked from the reader per read (at least).
  size_t read_size = 64 * 1024;
};

// A source of tokens. A Decoder is one; filters implement it to hand a
// decoder a modified token stream.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // The next token, or Eof() at the end of input. Views stay valid until the
  // next call.
  virtual Result<const Token*> Next() = 0;
};

class Decoder;

// The decoding contract: a record decodes its own element with a member
//   Error UnmarshalXML(xml::Decoder&, const xml::StartElement&);
// which consumes tokens up to and including the element's end tag. Records
// with only simple bindings can instead declare them with a member
//   void XMLFields(xml::Fields&);
// (see Fields below).
template <class T>
concept SelfDecoding = requires(T& v, Decoder& d, const StartElement& s) {
  { v.UnmarshalXML(d, s) } -> std::same_as<Error>;
};

class Fields;
template <class T>
concept FieldDecoding = requires(T& v, Fields& f) { v.XMLFields(f); };

class Decoder final : public TokenSource {
 public:
  // Over a memory buffer, which must outlive the decoder.
  explicit Decoder(std::string_view data, Options opts = {});
  explicit Decoder(std::span<const uint8_t> data, Options opts = {});
  // Over a byte stream, read ahead in chunks of at least opts.read_size; only
  // the current token (and an open InnerXML capture) is kept in memory.
  // Reader errors other than Eof are returned unchanged.
  explicit Decoder(Reader& r, Options opts = {});
  // Over a substitute token source whose tokens already carry resolved
  // names; the decoder adds end-tag matching, depth accounting and the
  // decoding helpers. Offsets, Raw() and InnerXML are not available.
  explicit Decoder(TokenSource& src, Options opts = {});
  ~Decoder() override;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The next token; Eof() at the end of input. Errors are sticky.
  Result<const Token*> Next() override;

  // Consumes tokens up to and including the end tag of the element whose
  // start tag was read last (Go's Skip).
  Error Skip();

  // Consumes the rest of the current element up to and including its end tag
  // and returns the bytes between the start tag's ">" and the end tag's "<"
  // exactly as written (nothing decoded or normalised); empty for <a/>.
  Result<std::string_view> InnerXML();

  // Consumes the rest of the current element and appends its direct
  // character data (text and CDATA, references decoded, nested elements
  // skipped with their content) to *out: what a text field receives.
  Error ReadText(std::string* out);

  // Calls on_child(const StartElement&) -> Error for every child element of
  // the current element and on_text(std::string_view) for its direct
  // character data, up to and including the element's end tag. A child that
  // its handler leaves unfinished is skipped to its end; comments,
  // processing instructions and directives are ignored.
  template <class OnChild, class OnText>
  Error Children(OnChild&& on_child, OnText&& on_text);
  template <class OnChild>
  Error Children(OnChild&& on_child) {
    return Children(std::forward<OnChild>(on_child), [](std::string_view) {});
  }

  // Decodes the element whose start tag `start` was just read into v:
  // UnmarshalXML, XMLFields, or for std::string its text.
  template <class T>
  Error DecodeElement(T& v, const StartElement& start);
  // Reads up to the next start element (Eof() when there is none) and
  // decodes it into v (Go's Decode).
  template <class T>
  Error Decode(T& v);

  // Input offset after the last token (Go's InputOffset).
  int64_t InputOffset() const;
  // Raw bytes of the last token; empty for the implied end of <a/> and for
  // a token source.
  std::string_view Raw() const;
  // Number of open elements.
  int Depth() const { return depth_; }
  // 1-based line of the input offset (counts line feeds).
  int Line() const;
  const Options& options() const { return opts_; }

 private:
  friend class Fields;
  enum class Scan : uint8_t { kOk, kNeedMore, kEof, kError };
  enum class Run : uint8_t { kText, kAttr, kCData };
  struct Frame {
    std::string space_buf, local_buf;  // owned copies when the input is not stable
    std::string_view space, local;     // the name as written (or resolved, for a source)
    uint32_t ns_top = 0;               // binding stack height below this element
  };
  struct Binding {
    std::string prefix, uri;
    int32_t shadowed = -1;  // earlier binding of the same prefix
  };

  void Init();
  Result<const Token*> NextFromSource();
  Scan ScanToken();
  Scan ScanText(size_t p);
  Scan ScanCDATA(size_t p);
  Scan ScanComment(size_t p);
  Scan ScanPI(size_t p);
  Scan ScanDirective(size_t p);
  Scan ScanStart(size_t p);
  Scan ScanEnd(size_t p);
  Scan ScanName(size_t& p, std::string_view& prefix, std::string_view& local, bool& bad_colon);
  // Decodes char data, CDATA or an attribute value in [p, q); on success
  // *out views the decoded text (the input, or scratch_ from *scratch_off
  // when *in_scratch).
  Scan DecodeRun(Run mode, size_t p, size_t q, std::string_view* out, bool* in_scratch, size_t* scratch_off);
  // Checks that [p, q) holds only allowed characters.
  Scan CheckRun(size_t p, size_t q);
  Scan Fail(size_t at, std::string msg);
  Scan FailEof();
  Error Fill();
  Error ProcInstChecks(std::string_view target, std::string_view inst);
  Error Resolve();
  Error PushElement(std::string_view space, std::string_view local);
  void PushBinding(std::string_view prefix, std::string_view uri);
  void IndexBinding(uint32_t i);
  void PopBindings(uint32_t to);
  std::string_view Lookup(std::string_view prefix, bool* found) const;
  void Translate(Name& n, bool element) const;
  int LineAt(size_t pos) const;
  Error DepthError();

  Options opts_;
  TokenSource* source_ = nullptr;
  Reader* reader_ = nullptr;
  bool stable_input_ = true;  // names can point into the input buffer

  // Input window: buf_[0, len_) holds the input from offset base_.
  const char* buf_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  int64_t base_ = 0;
  bool eof_ = true;
  std::vector<char> window_;
  int lines_before_ = 0;  // line feeds before the window
  std::vector<int64_t> pins_;  // offsets that must stay in the window (InnerXML)

  Token tok_;
  size_t tok_pos_ = 0;  // window position of the last token
  std::vector<Attr> attrs_;
  struct PendingValue {
    size_t off = 0, len = 0;
  };
  std::vector<PendingValue> attr_scratch_;  // per attribute: scratch placement, len == npos when in input
  std::string scratch_;                      // decoded text of the current token
  std::vector<std::pair<size_t, size_t>> comment_ranges_;  // comments inside a directive

  // Self-closing element: the implied end element comes next.
  bool need_close_ = false;
  std::string close_space_buf_, close_local_buf_;
  std::string_view close_space_, close_local_;

  std::deque<Frame> frames_;  // open elements (frames beyond depth_ are kept for reuse)
  int depth_ = 0;
  std::deque<Binding> bindings_;  // namespace bindings (beyond ns_top_ kept for reuse)
  uint32_t ns_top_ = 0;
  std::unordered_map<std::string_view, int32_t> latest_;  // prefix -> top binding, while indexed_
  bool indexed_ = false;

  Error err_;
};

// Field bindings for simple records, matched by local name as Go's struct
// tags do: an attribute binding takes every attribute with that local name
// (any namespace; the last one wins), a child binding every child element
// with that local name (any namespace; when two bindings name the same
// child, the first takes it); unbound children are skipped. Numbers and
// flags are bound with the AttrFn / ChildWith forms and the caller's parser.
class Fields {
 public:
  using AttrFn = std::function<Error(std::string_view value)>;
  using ChildFn = std::function<Error(Decoder&, const StartElement&)>;

  Fields& Attr(std::string_view local, std::string* out);
  Fields& Attr(std::string_view local, AttrFn fn);
  // A text child: its direct character data (the last child wins).
  Fields& Child(std::string_view local, std::string* out);
  // A record child, decoded with DecodeElement.
  template <class T>
  Fields& Child(std::string_view local, T* out) {
    return ChildWith(local, [out](Decoder& d, const StartElement& s) { return d.DecodeElement(*out, s); });
  }
  // Every such child appended to a list.
  template <class T>
  Fields& Children(std::string_view local, std::vector<T>* out) {
    return ChildWith(local, [out](Decoder& d, const StartElement& s) {
      T v{};
      VARNEL_RETURN_IF_ERROR(d.DecodeElement(v, s));
      out->push_back(std::move(v));
      return Error{};
    });
  }
  Fields& ChildWith(std::string_view local, ChildFn fn);
  // All direct character data of the element, concatenated.
  Fields& CharData(std::string* out);
  // The element's inner markup as written.
  Fields& InnerXML(std::string* out);

  // Applies the bindings to the element whose start tag was just read,
  // consuming it through its end tag.
  Error Decode(Decoder& d, const StartElement& start) const;

 private:
  struct AttrBinding {
    std::string_view local;
    std::string* out;
    AttrFn fn;
  };
  struct ChildBinding {
    std::string_view local;
    std::string* out;
    ChildFn fn;
  };
  std::vector<AttrBinding> attrs_;
  std::vector<ChildBinding> children_;
  std::string* chardata_ = nullptr;
  std::string* innerxml_ = nullptr;
};

// ---- template implementations ----

template <class OnChild, class OnText>
Error Decoder::Children(OnChild&& on_child, OnText&& on_text) {
  const int depth = depth_;
  for (;;) {
    auto t = Next();
    if (!t.ok()) return t.error();
    const Token& tok = **t;
    switch (tok.kind) {
      case Kind::kStartElement: {
        Error e = on_child(tok.start());
        if (e) return e;
        while (depth_ > depth) VARNEL_RETURN_IF_ERROR(Skip());
        if (depth_ < depth) return Error::New("xml: child handler consumed its parent's end tag");
        break;
      }
      case Kind::kEndElement:
        if (depth_ < depth) return {};
        break;
      case Kind::kCharData:
        on_text(tok.data);
        break;
      default:
        break;
    }
  }
}

template <class T>
Error Decoder::DecodeElement(T& v, const StartElement& start) {
  if constexpr (SelfDecoding<T>) {
    return v.UnmarshalXML(*this, start);
  } else if constexpr (FieldDecoding<T>) {
    Fields f;
    v.XMLFields(f);
    return f.Decode(*this, start);
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.clear();
    return ReadText(&v);
  } else {
    static_assert(SelfDecoding<T>, "type has neither UnmarshalXML nor XMLFields");
    return {};
  }
}

template <class T>
Error Decoder::Decode(T& v) {
  for (;;) {
    auto t = Next();
    if (!t.ok()) return t.error();
    if ((*t)->kind == Kind::kStartElement) return DecodeElement(v, (*t)->start());
  }
}

// Decodes the first element of data into v (Go's Unmarshal).
template <class T>
Error Unmarshal(std::string_view data, T& v, Options opts = {}) {
  Decoder d(data, std::move(opts));
  return d.Decode(v);
}

}  // namespace platform::xml
