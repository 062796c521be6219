// The element tree every XML part of a package is read into, the arena that
// owns a tree's nodes and texts, and the parse entry points.
//
// A tree is immutable once built. Its nodes, attribute lists, child lists,
// namespace tables and texts all live in one `xmlArena`; the root handle
// (`xmlElementRef`) shares ownership of that arena, so every pointer and view
// reached from the root stays valid for as long as some handle to the tree
// is held. Code that keeps a subtree keeps an aliasing handle to it
// (`xmlSubtree`), never a bare pointer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "internal/platform/xml/xml.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

// Namespace names the parser itself must know.
inline constexpr std::string_view kXMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXMLNSNamespaceURI = "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view kMCENamespaceURI = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// An expanded name in a tree (Space is the namespace URI), or a raw name in
// a token (Space is the prefix as written).
struct xmlName {
  std::string_view Space;
  std::string_view Local;
  bool operator==(const xmlName&) const = default;
};

struct xmlAttr {
  xmlName Name;
  std::string_view Value;
  bool operator==(const xmlAttr&) const = default;
};

// The prefix bindings in scope at an element: prefix to URI, the default
// namespace under the empty prefix, "xml" always bound. Shared by every
// element below its owner that declares nothing; read-only once built.
// Lookups are constant time also for tables with very many bindings.
class xmlNamespaces {
 public:
  struct Binding {
    std::string_view Prefix;
    std::string_view URI;
  };

  size_t size() const { return size_; }
  std::span<const Binding> Bindings() const { return {entries_, size_}; }
  // The URI bound to the prefix, or null when the prefix is unbound.
  const std::string_view* Lookup(std::string_view prefix) const;
  // Same bindings, whatever their order.
  bool SameBindings(const xmlNamespaces& other) const;

 private:
  friend class xmlArena;
  Binding* entries_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cap_ = 0;
  uint32_t* index_ = nullptr;  // open addressing over entries_, slot = entry + 1; null for small tables
  uint32_t indexMask_ = 0;
};

struct xmlElement;

// The summary a parse leaves on the root of a fresh tree.
struct xmlDecodedMeta {
  // Some name or declaration of the document is in the markup-compatibility namespace.
  bool hasMCE = false;
  // Every other namespace URI met, once each, in the order first met; the
  // empty text stands for an element in no namespace.
  std::span<const std::string_view> namespaces;
};

// One element. Trivially destructible: everything it refers to lives in the
// tree's arena.
struct xmlElement {
  xmlName Name;                                   // expanded name
  std::span<const xmlAttr> Attr;                  // document order, declarations included
  std::span<const xmlElement* const> Children;    // document order
  std::string_view Text;                          // direct character data, concatenated
  const xmlNamespaces* Namespaces = nullptr;      // bindings in scope (shared)
  std::span<const xmlElement* const> PreservedElements;
  std::span<const xmlAttr> PreservedAttributes;
  const xmlElement* namespaceOwner = nullptr;     // the element whose declarations made Namespaces
  const xmlDecodedMeta* decoded = nullptr;        // on the root of a fresh parse only

  // The first attribute with this expanded name, or null.
  const xmlAttr* FindAttr(std::string_view space, std::string_view local) const;
};
static_assert(std::is_trivially_destructible_v<xmlElement>);

// Owns the nodes and texts of one or more trees. Allocation is by bump
// pointer from chunks; nothing is freed before the arena. Not thread-safe
// while building; immutable and freely shared afterwards.
class xmlArena {
 public:
  // `sizeHint` sizes the first chunk (bytes of markup the arena will hold).
  explicit xmlArena(size_t sizeHint = 0);
  ~xmlArena();
  xmlArena(const xmlArena&) = delete;
  xmlArena& operator=(const xmlArena&) = delete;

  void* Allocate(size_t bytes, size_t align);
  template <class T>
  T* New() {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (Allocate(sizeof(T), alignof(T))) T();
  }
  template <class T>
  std::span<T> NewArray(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    T* p = static_cast<T*>(Allocate(sizeof(T) * n, alignof(T)));
    for (size_t i = 0; i < n; ++i) new (p + i) T();
    return {p, n};
  }
  template <class T>
  std::span<const T> CopyArray(std::span<const T> from) {
    std::span<T> to = NewArray<T>(from.size());
    for (size_t i = 0; i < from.size(); ++i) to[i] = from[i];
    return to;
  }
  // A copy of the bytes owned by the arena.
  std::string_view Copy(std::string_view s);
  // Takes over a buffer (the arena keeps it; views into it stay valid).
  std::string_view Adopt(std::string&& s);
  // A new element with an empty name.
  xmlElement* NewElement() { return New<xmlElement>(); }
  // An empty namespace table with room for `capacity` bindings, holding a
  // copy of `parent`'s bindings when given.
  xmlNamespaces* NewNamespaces(const xmlNamespaces* parent, size_t capacity);
  // Binds prefix to uri in a table that is still being built; true when the
  // prefix was not bound before. The strings must be owned by the arena or
  // be static.
  bool Bind(xmlNamespaces* ns, std::string_view prefix, std::string_view uri);
  // Keeps another owner alive as long as this arena (for trees that share
  // nodes with trees of another arena).
  void Keep(std::shared_ptr<const void> other);
  // Bytes of memory the arena holds.
  int64_t Bytes() const { return bytes_; }

 private:
  struct Chunk {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };
  std::vector<Chunk> chunks_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_ = 0;
  int64_t bytes_ = 0;
  std::vector<std::unique_ptr<std::string>> adopted_;
  std::vector<std::shared_ptr<const void>> kept_;
};

// The root of a tree (or any element of it) with shared ownership of its arena.
using xmlElementRef = std::shared_ptr<const xmlElement>;
// A handle to an element of the tree `owner` belongs to.
inline xmlElementRef xmlSubtree(const xmlElementRef& owner, const xmlElement* element) {
  return xmlElementRef(owner, element);
}
// A handle to an element built in `arena`.
inline xmlElementRef xmlRootOf(std::shared_ptr<xmlArena> arena, const xmlElement* element) {
  return xmlElementRef(std::move(arena), element);
}

// The raw token handed to visitors: names carry the prefix in Space;
// start-tag attribute values are normalised and decoded; character data is
// decoded. Its views are valid during the call only.
using xmlToken = platform::xml::Token;
// Visitor of the token parser: the token, its element (the new one for a
// start tag, the closed one for an end tag, the innermost open element or
// null otherwise) and, in the span form, the token's byte range in the
// UTF-8 text. Elements passed to a visitor are valid during the parse only
// (until the entry point returns) unless the tree is built and kept.
using xmlVisitor = std::function<platform::Error(const xmlToken&, const xmlElement*)>;
using xmlSpanVisitor = std::function<platform::Error(const xmlToken&, const xmlElement*, int64_t, int64_t)>;

// The plain parse of a whole part: encoding detection and conversion under
// MaxPartBytes, the fast parser, the token parser when the fast one declines.
platform::Result<xmlElementRef> decodeXMLContext(std::string_view data, const platform::Context& ctx,
                                                 const Limits& limits);
// Parses with a visitor (the token parser), or without one as the plain
// parse does but without cancellation.
platform::Result<xmlElementRef> decodeXMLVisit(std::string_view data, const xmlVisitor& visitor,
                                               const Limits& limits);
platform::Result<xmlElementRef> decodeXMLVisitSpan(std::string_view data, const xmlSpanVisitor& visitor,
                                                   const Limits& limits);

inline std::string_view xmlBytes(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace tolvey
