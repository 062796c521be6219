// The fast Document.xml scanner and the one entry through which Document.xml
// is decoded.

#include "varnel/reader/document_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/io.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/xml_values.h"
#include "varnel/reader/entry_read.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace xml = platform::xml;

namespace {

// Cancellation is tested every this many steps of the scan.
constexpr uint64_t kScanCheckEvery = 4096;
// At most this many attributes per tag; a tag with more leaves the subset.
constexpr size_t kMaxFastAttrs = 8;
// Deepest subtree the scanner skips (the skipped element included).
constexpr size_t kMaxSkipDepth = 256;
// Below this the text cannot hold a document worth scanning.
constexpr size_t kMinFastBytes = 10;
// Reservations for the page list, from the size of the text after <Pages>.
constexpr size_t kReserveAbove = 256;
constexpr size_t kBytesPerPageGuess = 56;
constexpr size_t kMaxReservedSpans = 1048576;
constexpr size_t kMaxReservedText = 33554432;

// Byte classes of the scanner, looked up in one table so that the loops
// over names and values test each byte once.
enum : uint8_t {
  kWS = 1,             // blank, tab, line feed, carriage return
  kNameEnd = 2,        // ends an element name: white space, "/", ">"
  kNameBad = 4,        // never in an element name: "<", quotes, "=", controls
  kAttrNameEnd = 8,    // ends an attribute name: white space, "=", "/", ">"
  kAttrNameBad = 16,   // never in an attribute name: "<", quotes, controls
  kValueBad = 32,      // never in an attribute value: "<", controls but tab, LF, CR
  kNameStart = 64,     // ASCII letters, "_" and every byte from 0x80
  kAttrSpecial = 128,  // "&", CR or a byte from 0x80: a value needs decoding or a UTF-8 check
};

constexpr std::array<uint8_t, 256> makeByteClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t v = 0;
    const bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (ws) v |= kWS | kNameEnd | kAttrNameEnd;
    if (c == '/' || c == '>') v |= kNameEnd | kAttrNameEnd;
    if (c == '=') v |= kAttrNameEnd | kNameBad;
    if (c == '<' || c == '"' || c == '\'' || c < 0x20) v |= kNameBad | kAttrNameBad;
    if (c == '<' || (c < 0x20 && !ws)) v |= kValueBad;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80) v |= kNameStart;
    if (c == '&' || c == '\r' || c >= 0x80) v |= kAttrSpecial;
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kByteClass = makeByteClasses();

inline uint8_t byteClass(char c) { return kByteClass[static_cast<unsigned char>(c)]; }
inline bool isWS(char c) { return (byteClass(c) & kWS) != 0; }
inline bool nameStart(char c) { return (byteClass(c) & kNameStart) != 0; }

std::string_view trimRightWS(std::string_view s) {
  while (!s.empty() && isWS(s.back())) s.remove_suffix(1);
  return s;
}

bool asciiLowerEquals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool hasHighByte(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Appends an attribute value as the general decoder delivers it: CR LF and a
// lone CR become LF, references are decoded, everything else (tabs and line
// feeds included) is copied. A value with bytes of 0x80 and above must be
// valid UTF-8. On failure the buffer is left as it was.
bool appendDecodedAttr(std::string& buf, std::string_view raw) {
  if (raw.empty()) return true;
  bool special = false;
  for (char c : raw) special |= (byteClass(c) & kAttrSpecial) != 0;
  if (!special) {
    buf.append(raw);
    return true;
  }
  if (hasHighByte(raw) && !platform::ValidUTF8(raw)) return false;
  if (raw.find('&') == std::string_view::npos && raw.find('\r') == std::string_view::npos) {
    buf.append(raw);
    return true;
  }
  const size_t mark = buf.size();
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '\r') {
      buf.push_back('\n');
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
    } else if (c == '&') {
      const platform::text::XMLEntity e = platform::text::decodeXMLEntity(raw.substr(i));
      if (!e.ok) {
        buf.resize(mark);
        return false;
      }
      platform::AppendRune(buf, e.rune);
      i += e.consumed;
    } else {
      buf.push_back(c);
      ++i;
    }
  }
  return true;
}

// Character data between tags: controls other than tab, LF and CR leave the
// subset, so do "]]>" and any reference that does not decode.
bool validFastXMLCharData(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return false;
    if (u == ']' && s.substr(i, 3) == "]]>") return false;
    if (u == '&') {
      const platform::text::XMLEntity e = platform::text::decodeXMLEntity(s.substr(i));
      if (!e.ok) return false;
      i += e.consumed;
      continue;
    }
    ++i;
  }
  return true;
}

struct fastXMLNSBinding {
  std::string_view prefix;  // into the scanned text
  std::string uri;          // decoded
};

// What parsing one start tag yields. Views point into the scanned text; the
// namespace is read through the scanner while the tag's declarations are in
// scope.
struct fastDocTag {
  std::string_view raw;     // qualified name as written
  std::string_view prefix;  // empty without a colon
  std::string_view local;
  // The binding the prefix resolved to: an index into the namespace stack,
  // kNoNamespace or kXMLNamespace.
  static constexpr int kNoNamespace = -1;
  static constexpr int kXMLNamespace = -2;
  int nsBinding = kNoNamespace;
  bool selfClosing = false;
  size_t nsMark = 0;
  std::string_view id, baseLoc;
  bool hasID = false, hasBaseLoc = false;
};

struct fastPageSpan {
  uint32_t idOff = 0, idLen = 0, locOff = 0, locLen = 0;
};

class fastDocScanner {
 public:
  fastDocScanner(const platform::Context& ctx, std::string_view data) : ctx_(ctx), d_(data) { ns_.reserve(8); }

  size_t pos = 0;

  std::string_view ns(const fastDocTag& t) const {
    if (t.nsBinding == fastDocTag::kXMLNamespace) return xml::kXMLNamespace;
    if (t.nsBinding < 0) return {};
    return ns_[static_cast<size_t>(t.nsBinding)].uri;
  }

  void popNS(size_t mark) {
    if (mark < ns_.size()) ns_.resize(mark);
  }

  // Skips blanks, tabs, line feeds and carriage returns.
  void skipWS() {
    while (pos < d_.size() && isWS(d_[pos])) ++pos;
  }

  // The root start tag after the prolog.
  bool nextStartTag(bool wantID, fastDocTag& tag) {
    for (;;) {
      skipWS();
      if (pos >= d_.size() || d_[pos] != '<') return false;
      const std::string_view rest = d_.substr(pos);
      if (rest.starts_with("<!--")) {
        pos += 4;
        if (!skipComment()) return false;
        continue;
      }
      if (rest.starts_with("<?")) {
        pos += 2;
        if (!skipPI()) return false;
        continue;
      }
      // A document type declaration or CDATA before the root, or a stray end
      // tag, leaves the subset.
      if (rest.size() < 2 || rest[1] == '/' || rest[1] == '!') return false;
      return parseStartTag(wantID, tag);
    }
  }

  // The next child start tag of the element `parentRaw`, or its end tag
  // (*isEnd).
  bool nextChildOrEnd(std::string_view parentRaw, bool wantID, size_t* childStart, bool* isEnd, fastDocTag& tag) {
    if (!step()) return false;
    for (;;) {
      if (!toNextTag()) return false;
      const std::string_view rest = d_.substr(pos);
      if (rest[1] == '/') {
        if (!endTag(parentRaw)) return false;
        *isEnd = true;
        return true;
      }
      int misc = skipMisc(rest);
      if (misc < 0) return false;
      if (misc > 0) continue;
      *childStart = pos;
      *isEnd = false;
      return parseStartTag(wantID, tag);
    }
  }

  // Skips the content and end tag of the element whose start tag `tag` was
  // just read (not self-closing).
  bool skipElement(const fastDocTag& tag) {
    // Quick form: the end tag follows at once.
    {
      const std::string_view rest = d_.substr(pos);
      if (rest.size() > tag.raw.size() + 2 && rest.starts_with("</") && rest.substr(2, tag.raw.size()) == tag.raw) {
        size_t p = pos + 2 + tag.raw.size();
        while (p < d_.size() && isWS(d_[p])) ++p;
        if (p < d_.size() && d_[p] == '>') {
          pos = p + 1;
          return true;
        }
      }
    }
    skipStack stack;
    stack.push({tag.raw, tag.nsMark});
    while (!stack.empty()) {
      if (!step()) return false;
      if (!toNextTag()) return false;
      const std::string_view rest = d_.substr(pos);
      if (rest[1] == '/') {
        const skipFrame top = stack.top();
        if (!endTag(top.raw)) return false;
        popNS(top.nsMark);
        stack.pop();
        continue;
      }
      const int misc = skipMisc(rest);
      if (misc < 0) return false;
      if (misc > 0) continue;
      fastDocTag t;
      if (!parseStartTag(false, t)) return false;
      if (t.selfClosing) {
        popNS(t.nsMark);
      } else {
        if (stack.size() >= kMaxSkipDepth) return false;
        stack.push({t.raw, t.nsMark});
      }
    }
    return true;
  }

  // What may follow the root element: white space, comments and processing
  // instructions.
  bool skipTrailingMisc() {
    for (;;) {
      skipWS();
      if (pos >= d_.size()) return true;
      if (d_[pos] != '<') return false;
      const std::string_view rest = d_.substr(pos);
      if (rest.starts_with("<!--")) {
        pos += 4;
        if (!skipComment()) return false;
      } else if (rest.starts_with("<?")) {
        pos += 2;
        if (!skipPI()) return false;
      } else {
        return false;
      }
    }
  }

  // The children of `Pages`, whose start tag was just read. In full mode the
  // decoded IDs and locations are collected into *pages.
  // Set when the memory could not hold the page list: the scan then fails
  // with it instead of declining.
  Error memoryErr;

  bool scanPages(bool counting, const fastDocTag& pagesTag, std::string_view pagesNS, std::vector<Page>* pages,
                 int64_t* count, memoryCharge* memory) {
    *count = 0;
    if (pagesTag.selfClosing) return true;
    std::string text;
    std::vector<fastPageSpan> spans;
    const size_t remaining = d_.size() - pos;
    // What the collected records will take as a page list, charged ahead
    // of every growth so that a list of millions of pages fails while it is
    // still small rather than after it took the memory.
    const auto charged = [&](size_t extraPages) {
      if (memory == nullptr) return true;
      const size_t n = spans.size() + extraPages;
      const auto need = static_cast<int64_t>(spans.capacity() * sizeof(fastPageSpan) + text.capacity() +
                                             n * (sizeof(Page) + sizeof(fastPageSpan)) + text.size());
      if (need <= memory->bytes()) return true;
      if (Error e = memory->grow(need - memory->bytes())) {
        memoryErr = platform::Errorf("page list: %w", e);
        return false;
      }
      return true;
    };
    if (!counting && remaining > kReserveAbove) {
      const size_t wantSpans = std::clamp<size_t>(remaining / kBytesPerPageGuess, 8, kMaxReservedSpans);
      const size_t wantText = std::min(remaining / 2 + 64, kMaxReservedText);
      if (memory != nullptr) {
        if (Error e = memory->grow(static_cast<int64_t>(wantSpans * sizeof(fastPageSpan) + wantText))) {
          memoryErr = platform::Errorf("page list: %w", e);
          return false;
        }
      }
      spans.reserve(wantSpans);
      text.reserve(wantText);
    }
    for (;;) {
      size_t childStart = 0;
      bool isEnd = false;
      fastDocTag t;
      if (!nextChildOrEnd(pagesTag.raw, true, &childStart, &isEnd, t)) return false;
      if (isEnd) break;
      const std::string_view childNS = ns(t);
      const bool page = t.local == "Page" && ofdChildAccepted(childNS, pagesNS);
      if (!t.selfClosing && !skipElement(t)) return false;
      popNS(t.nsMark);
      if (!page) continue;
      ++*count;
      if (counting) {
        if (t.hasID && t.id.find('&') != std::string_view::npos && !platform::text::decodeXMLAttrValue(t.id)) {
          return false;
        }
        if (t.hasBaseLoc && t.baseLoc.find('&') != std::string_view::npos &&
            !platform::text::decodeXMLAttrValue(t.baseLoc)) {
          return false;
        }
        continue;
      }
      fastPageSpan s;
      if (!appendXMLAttrToBuilder(text, t.hasID ? t.id : std::string_view(), &s.idOff, &s.idLen)) return false;
      if (!appendXMLAttrToBuilder(text, t.hasBaseLoc ? t.baseLoc : std::string_view(), &s.locOff, &s.locLen))
        return false;
      if ((spans.size() & 4095) == 0 && !charged(4096)) return false;
      spans.push_back(s);
    }
    if (counting || spans.empty()) return true;
    if (!charged(0)) return false;
    pages->reserve(spans.size());
    for (const fastPageSpan& s : spans) {
      Page& p = pages->emplace_back();
      p.ID.assign(text, s.idOff, s.idLen);
      p.BaseLoc.assign(text, s.locOff, s.locLen);
    }
    return true;
  }

 private:
  struct skipFrame {
    std::string_view raw;
    size_t nsMark = 0;
  };
  // A stack with room for 8 frames before it allocates.
  class skipStack {
   public:
    void push(skipFrame f) {
      if (size_ < inline_.size()) {
        inline_[size_] = f;
      } else {
        heap_.push_back(f);
      }
      ++size_;
    }
    skipFrame top() const { return size_ <= inline_.size() ? inline_[size_ - 1] : heap_.back(); }
    void pop() {
      if (size_ > inline_.size()) heap_.pop_back();
      --size_;
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }

   private:
    std::array<skipFrame, 8> inline_{};
    std::vector<skipFrame> heap_;
    size_t size_ = 0;
  };

  // Counts one step; fails when the count reaches a multiple of the check
  // interval and the context is done.
  bool step() {
    ++steps_;
    return steps_ % kScanCheckEvery != 0 || !ctx_.Err();
  }

  // Moves to the next "<", checking the character data before it; fails at
  // the end of the text and when the "<" is the last byte.
  bool toNextTag() {
    const size_t q = d_.find('<', pos);
    if (q == std::string_view::npos) return false;
    if (!validFastXMLCharData(d_.substr(pos, q - pos))) return false;
    pos = q;
    return pos + 1 < d_.size();
  }

  // An end tag at pos, whose name must be `raw`.
  bool endTag(std::string_view raw) {
    const size_t gt = d_.find('>', pos + 2);
    if (gt == std::string_view::npos) return false;
    if (trimRightWS(d_.substr(pos + 2, gt - pos - 2)) != raw) return false;
    pos = gt + 1;
    return true;
  }

  // Skips a comment, CDATA section or processing instruction at pos: 1 when
  // one was skipped, 0 when pos holds none of them, -1 on failure (also for
  // any other "<!").
  int skipMisc(std::string_view rest) {
    if (rest.starts_with("<!--")) {
      pos += 4;
      return skipComment() ? 1 : -1;
    }
    if (rest.starts_with("<![CDATA[")) {
      const size_t e = d_.find("]]>", pos + 9);
      if (e == std::string_view::npos) return -1;
      pos = e + 3;
      return 1;
    }
    if (rest[1] == '!') return -1;
    if (rest[1] == '?') {
      pos += 2;
      return skipPI() ? 1 : -1;
    }
    return 0;
  }

  // Called after "<!--".
  bool skipComment() {
    const size_t e = d_.find("-->", pos);
    if (e == std::string_view::npos) return false;
    if (d_.substr(pos, e - pos).find("--") != std::string_view::npos) return false;
    pos = e + 3;
    return true;
  }

  // Called after "<?". An XML declaration may name only UTF-8.
  bool skipPI() {
    const size_t e = d_.find("?>", pos);
    if (e == std::string_view::npos) return false;
    const std::string_view body = d_.substr(pos, e - pos);
    pos = e + 2;
    if (body.size() <= 2 || !asciiLowerEquals(body.substr(0, 3), "xml")) return true;
    if (body.size() > 3 && !isWS(body[3])) return true;
    const size_t enc = body.find("encoding");
    if (enc == std::string_view::npos) return true;
    size_t p = body.find('=', enc + 8);
    if (p == std::string_view::npos) return false;
    ++p;
    while (p < body.size() && isWS(body[p])) ++p;
    if (body.size() - p < 2) return false;
    const char q = body[p];
    if (q != '"' && q != '\'') return false;
    const size_t close = body.find(q, p + 1);
    if (close == std::string_view::npos) return false;
    std::string_view v = body.substr(p + 1, close - p - 1);
    while (!v.empty() && isWS(v.front())) v.remove_prefix(1);
    v = trimRightWS(v);
    return v.empty() || asciiLowerEquals(v, "utf-8") || asciiLowerEquals(v, "utf8");
  }

  // Decodes a namespace declaration's value the way the general decoder
  // delivers attribute values, so that both resolve names alike.
  bool pushNS(std::string_view prefix, std::string_view raw) {
    std::string uri;
    if (!appendDecodedAttr(uri, raw)) return false;
    ns_.push_back({prefix, std::move(uri)});
    return true;
  }

  // Resolves a prefix: "xml" is fixed; otherwise the innermost declaration;
  // an undeclared empty prefix is no namespace, any other fails.
  bool lookupNS(std::string_view prefix, int* binding) const {
    if (prefix == "xml") {
      *binding = fastDocTag::kXMLNamespace;
      return true;
    }
    for (size_t i = ns_.size(); i-- > 0;) {
      if (ns_[i].prefix == prefix) {
        *binding = static_cast<int>(i);
        return true;
      }
    }
    *binding = fastDocTag::kNoNamespace;
    return prefix.empty();
  }

  static bool refsDecode(std::string_view v) {
    return v.find('&') == std::string_view::npos || platform::text::decodeXMLAttrValue(v).has_value();
  }

  bool parseStartTag(bool wantID, fastDocTag& tag) {
    const size_t n = d_.size();
    size_t p = pos + 1;
    if (p >= n || !nameStart(d_[p])) return false;
    const size_t nameBegin = p;
    size_t colon = std::string_view::npos;
    for (; p < n; ++p) {
      const char c = d_[p];
      const uint8_t k = byteClass(c);
      if ((k & kNameEnd) != 0) break;
      if ((k & kNameBad) != 0) return false;
      if (c == ':') {
        if (colon != std::string_view::npos) return false;
        colon = p;
      }
    }
    if (p >= n) return false;
    tag.raw = d_.substr(nameBegin, p - nameBegin);
    tag.prefix = {};
    tag.selfClosing = false;
    tag.hasID = tag.hasBaseLoc = false;
    tag.id = tag.baseLoc = {};
    if (colon != std::string_view::npos) {
      tag.prefix = d_.substr(nameBegin, colon - nameBegin);
      tag.local = d_.substr(colon + 1, p - colon - 1);
      if (tag.local.empty() || !nameStart(tag.local[0])) return false;
    } else {
      tag.local = tag.raw;
    }
    tag.nsMark = ns_.size();

    // Names seen on this tag, as offsets into the text (no initialisation
    // needed: only the first `count` are read).
    size_t nameOff[kMaxFastAttrs];
    size_t nameLen[kMaxFastAttrs];
    size_t count = 0;
    bool afterValue = false;
    for (;;) {
      const size_t wsStart = p;
      while (p < n && isWS(d_[p])) ++p;
      if (p >= n) return false;
      if (d_[p] == '>') {
        ++p;
        break;
      }
      if (d_[p] == '/') {
        if (p + 1 < n && d_[p + 1] == '>') {
          p += 2;
          tag.selfClosing = true;
          break;
        }
        return false;
      }
      if (afterValue && p == wsStart) return false;
      if (count == kMaxFastAttrs) return false;
      // The attribute's name.
      if (!nameStart(d_[p])) return false;
      const size_t aBegin = p;
      size_t aColon = std::string_view::npos;
      for (; p < n; ++p) {
        const char c = d_[p];
        const uint8_t k = byteClass(c);
        if ((k & kAttrNameEnd) != 0) break;
        if ((k & kAttrNameBad) != 0) return false;
        if (c == ':') {
          if (aColon != std::string_view::npos) return false;
          aColon = p;
        }
      }
      const std::string_view name = d_.substr(aBegin, p - aBegin);
      while (p < n && isWS(d_[p])) ++p;
      if (p >= n || d_[p] != '=') return false;
      ++p;
      while (p < n && isWS(d_[p])) ++p;
      if (p >= n || (d_[p] != '"' && d_[p] != '\'')) return false;
      const char quote = d_[p++];
      const size_t vBegin = p;
      for (; p < n; ++p) {
        const char c = d_[p];
        if (c == quote) break;
        if ((byteClass(c) & kValueBad) != 0) return false;
      }
      if (p >= n) return false;
      const std::string_view value = d_.substr(vBegin, p - vBegin);
      ++p;
      afterValue = true;
      for (size_t i = 0; i < count; ++i)
        if (nameLen[i] == name.size() && d_.compare(nameOff[i], nameLen[i], name) == 0) return false;
      nameOff[count] = aBegin;
      nameLen[count] = name.size();
      ++count;

      if (aColon == std::string_view::npos) {
        if (name == "xmlns") {
          if (!pushNS({}, value)) return false;
        } else if (wantID && name == "ID") {
          tag.id = value;
          tag.hasID = true;
        } else if (wantID && name == "BaseLoc") {
          tag.baseLoc = value;
          tag.hasBaseLoc = true;
        } else if (!refsDecode(value)) {
          return false;
        }
        continue;
      }
      const std::string_view prefix = name.substr(0, aColon - aBegin);
      const std::string_view local = name.substr(aColon - aBegin + 1);
      if (prefix.empty() || local.empty() || !nameStart(local[0])) return false;
      if (prefix == "xmlns") {
        if (!pushNS(local, value)) return false;
      } else if (prefix == "xml") {
        if (!refsDecode(value)) return false;
      } else {
        return false;
      }
    }
    // Declarations on the tag itself apply to its own name.
    if (!lookupNS(tag.prefix, &tag.nsBinding)) return false;
    pos = p;
    return true;
  }

  static bool appendXMLAttrToBuilder(std::string& text, std::string_view raw, uint32_t* off, uint32_t* len) {
    if (raw.empty()) {
      *off = 0;
      *len = 0;
      return true;
    }
    const size_t before = text.size();
    if (!appendDecodedAttr(text, raw)) return false;
    // Spans are 32-bit; a page list beyond that leaves the subset.
    if (text.size() > UINT32_MAX) return false;
    *off = static_cast<uint32_t>(before);
    *len = static_cast<uint32_t>(text.size() - before);
    return true;
  }

  const platform::Context ctx_;
  const std::string_view d_;
  std::vector<fastXMLNSBinding> ns_;
  uint64_t steps_ = 0;
};

// Decodes a whole text with the general decoder, reading through a stream
// that tests the context before every read.
Error decodeGeneral(const platform::Context& ctx, std::string_view data, Document& out) {
  platform::BytesReader bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  platform::ContextReader guarded(ctx, bytes);
  xml::Decoder d(guarded, partDecoderOptions(data.size()));
  return d.Decode(out);
}

}  // namespace

xml::Options partDecoderOptions(size_t partSize) {
  xml::Options o;
  o.read_size = std::clamp<size_t>(partSize + 1, 512, 65536);
  return o;
}

Result<fastDocResult> decodeDocumentFastCore(const platform::Context& ctx, std::string_view data, bool counting,
                                             Document* out, memoryCharge* memory) {
  if (Error e = ctx.Err()) return e;
  const fastDocResult declined;
  if (data.size() < kMinFastBytes) return declined;
  const auto b0 = static_cast<unsigned char>(data[0]);
  const auto b1 = static_cast<unsigned char>(data[1]);
  if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0) return declined;

  fastDocScanner s(ctx, data);
  if (data.starts_with("\xEF\xBB\xBF")) s.pos = 3;
  // A failing step declines, unless the context ended meanwhile.
  auto fail = [&]() -> Result<fastDocResult> {
    if (Error e = ctx.Err()) return e;
    if (s.memoryErr) return s.memoryErr;
    return declined;
  };

  fastDocTag root;
  if (!s.nextStartTag(false, root)) return fail();
  if (root.local != "Document") return declined;
  const std::string rootNS(s.ns(root));
  const std::string rootRaw(root.raw);
  if (root.selfClosing) {
    s.popNS(root.nsMark);
    if (!s.skipTrailingMisc()) return fail();
    if (!counting) {
      *out = Document{};
      out->XMLName = {rootNS, "Document"};
    }
    return fastDocResult{0, true};
  }

  bool havePages = false;
  size_t pagesBegin = 0, pagesEnd = 0;
  int64_t count = 0;
  std::vector<Page> pages;
  for (;;) {
    size_t childStart = 0;
    bool isEnd = false;
    fastDocTag t;
    if (!s.nextChildOrEnd(rootRaw, false, &childStart, &isEnd, t)) return fail();
    if (isEnd) {
      s.popNS(root.nsMark);
      if (!s.skipTrailingMisc()) return fail();
      break;
    }
    const std::string_view childNS = s.ns(t);
    if (t.local == "Pages" && ofdChildAccepted(childNS, rootNS)) {
      // Two page lists: the general decoder decides which one counts.
      if (havePages) return declined;
      havePages = true;
      const std::string pagesNS(childNS);
      if (!s.scanPages(counting, t, pagesNS, &pages, &count, counting ? nullptr : memory)) return fail();
      pagesBegin = childStart;
      pagesEnd = s.pos;
      s.popNS(t.nsMark);
      continue;
    }
    if (!t.selfClosing && !s.skipElement(t)) return fail();
    s.popNS(t.nsMark);
  }

  if (counting) return fastDocResult{count, true};
  if (!havePages) return declined;

  std::string rest;
  rest.reserve(data.size() - (pagesEnd - pagesBegin));
  rest.append(data.substr(0, pagesBegin));
  rest.append(data.substr(pagesEnd));
  Document doc;
  if (decodeGeneral(ctx, rest, doc)) return declined;
  if (Error e = ctx.Err()) return e;
  doc.Pages.Page = std::move(pages);
  *out = std::move(doc);
  return fastDocResult{count, true};
}

Result<Document> decodeDocumentXMLContext(const platform::Context& ctx, std::string_view data,
                                          memoryCharge* memory) {
  Document doc;
  auto fast = decodeDocumentFastCore(ctx, data, false, &doc, memory);
  if (!fast.ok()) return fast.error();
  // What stays charged is the page list as built (the general decoder's list
  // can only be charged once it exists).
  const auto settle = [memory](const Document& d) -> Error {
    if (memory == nullptr) return {};
    const int64_t held = pageListBytes(d.Pages.Page);
    if (held < memory->bytes()) {
      memory->shrink(memory->bytes() - held);
    } else if (Error e = memory->grow(held - memory->bytes())) {
      return platform::Errorf("page list: %w", e);
    }
    return {};
  };
  if (fast->handled) {
    if (Error e = settle(doc)) return e;
    return doc;
  }
  Document general;
  {
    memoryCharge none;
    auto window = chargeForDecoding(memory != nullptr ? memory->sibling() : std::move(none), data.size());
    if (!window.ok()) return window.error();
    if (Error e = decodeGeneral(ctx, data, general)) return e;
  }
  if (Error e = ctx.Err()) return e;
  if (Error e = settle(general)) return e;
  return general;
}

Result<memoryCharge> chargeForDecoding(memoryCharge memory, size_t size) {
  // Small parts cannot make the window large enough to matter.
  constexpr size_t kUncharged = 1 << 20;
  if (size > kUncharged) {
    if (Error e = memory.grow(static_cast<int64_t>(2 * size)))
      return platform::Errorf("decoding %d bytes: %w", static_cast<int64_t>(size), e);
  }
  return memory;
}

int64_t pageListBytes(const std::vector<Page>& pages) {
  int64_t n = static_cast<int64_t>(pages.capacity() * sizeof(Page));
  // Strings past the small-string buffer live on the heap.
  for (const Page& p : pages) {
    if (p.ID.capacity() > 15) n += static_cast<int64_t>(p.ID.capacity());
    if (p.BaseLoc.capacity() > 15) n += static_cast<int64_t>(p.BaseLoc.capacity());
  }
  return n;
}

Error documentPageCount::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Document") return platform::Errorf("expected Document root, got %s", start.name.local);
  count = 0;
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local != "Pages") return {};
    // The last page list counts, as the page list decoder keeps the last.
    int64_t n = 0;
    Error e = decodeOFDChildren(dd, c, [&n](xml::Decoder&, const xml::StartElement& p) -> Error {
      if (p.name.local == "Page") ++n;
      return {};
    });
    if (!e) count = n;
    return e;
  });
}

Error documentPageList::UnmarshalXML(xml::Decoder& d, const xml::StartElement& start) {
  if (start.name.local != "Document") return platform::Errorf("expected Document root, got %s", start.name.local);
  Pages.Page.clear();
  return decodeOFDChildren(d, start, [this](xml::Decoder& dd, const xml::StartElement& c) -> Error {
    if (c.name.local == "Pages") return dd.DecodeElement(Pages, c);
    return {};
  });
}

}  // namespace varnel
