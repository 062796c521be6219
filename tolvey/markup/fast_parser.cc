// The fast parser: one forward pass over a whole UTF-8 text in memory,
// without a tokenizer. Names, values and texts that need no rewriting are
// views into the text the arena holds, so a typical page costs no
// allocation beyond the arena's chunks. It declines CDATA sections and
// non-ASCII names, which the token parser then reads.
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/markup/builder.h"
#include "tolvey/markup/encoding.h"
#include "tolvey/markup/values.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;

namespace {

enum : uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4 };

struct CharTable {
  uint8_t c[256] = {};
  constexpr CharTable() {
    for (int b = 0; b < 256; ++b) {
      uint8_t v = 0;
      const bool alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
      if (alpha || b == '_') v |= kNameStart | kNameChar;
      if ((b >= '0' && b <= '9') || b == '.' || b == '-') v |= kNameChar;
      if (b == ' ' || b == '\t' || b == '\r' || b == '\n') v |= kSpace;
      c[b] = v;
    }
  }
};
constexpr CharTable kChars{};

inline bool isSpace(char c) { return kChars.c[static_cast<unsigned char>(c)] & kSpace; }

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;
inline uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}
// Non-zero when some byte of x equals b.
inline uint64_t hasByte(uint64_t x, uint8_t b) {
  const uint64_t y = x ^ (kOnes * b);
  return (y - kOnes) & ~y & kHighs;
}
// Non-zero when some byte of x is below 0x20.
inline uint64_t hasControl(uint64_t x) { return (x - kOnes * 0x20) & ~x & kHighs; }

// The first byte of [p, e) that is the quote, '<', '&' or below 0x20 (TAB,
// LF, CR: the text holds no other control character), or e.
const char* findValueSpecial(const char* p, const char* e, char quote) {
  while (e - p >= 8) {
    const uint64_t x = load8(p);
    if (hasByte(x, static_cast<uint8_t>(quote)) | hasByte(x, '<') | hasByte(x, '&') | hasControl(x)) break;
    p += 8;
  }
  for (; p < e; ++p) {
    const char c = *p;
    if (c == quote || c == '<' || c == '&' || static_cast<unsigned char>(c) < 0x20) return p;
  }
  return e;
}

// The first '&', CR or ']' of [p, e), or e.
const char* findTextSpecial(const char* p, const char* e) {
  while (e - p >= 8) {
    const uint64_t x = load8(p);
    if (hasByte(x, '&') | hasByte(x, '\r') | hasByte(x, ']')) break;
    p += 8;
  }
  for (; p < e; ++p) {
    const char c = *p;
    if (c == '&' || c == '\r' || c == ']') return p;
  }
  return e;
}

uint32_t fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// A parse outcome inside the parser: an error, a decline, or going on.
struct Status {
  Error err;
  bool declined = false;
  bool ok() const { return !err && !declined; }
  static Status Fail(Error e) { return {std::move(e), false}; }
  static Status Decline() { return {{}, true}; }
};

class FastParser {
 public:
  FastParser(xmlArena& arena, xmlBuildScratch& scratch, std::string_view text, std::string_view encoding,
             const Limits& limits)
      : arena_(arena),
        scratch_(scratch),
        b_(text.data()),
        e_(text.data() + text.size()),
        encoding_(encoding),
        builder_(arena, scratch, limits, true, true) {}

  struct Outcome {
    const xmlElement* root = nullptr;
    Error err;
    bool handled = false;
  };
  Outcome Run(const platform::Context* ctx);

 private:
  Status name(const char*& p, std::string_view* prefix, std::string_view* local);
  Status reference(const char* p, const char* e, const char** after, char32_t* cp);
  Status decodeInto(const char* p, const char* e, bool attr);
  Status attrValue(const char*& p, char quote, std::string_view* value);
  Status text(const char* p, const char* e);
  Status comment(const char*& p);
  Status instruction(const char*& p, bool first);
  Status endTag(const char*& p);
  Status startTag(const char*& p);
  std::string_view intern(std::string_view decoded);

  xmlArena& arena_;
  xmlBuildScratch& scratch_;
  const char* const b_;
  const char* const e_;
  std::string_view encoding_;
  xmlTreeBuilder builder_;
  std::string_view cache_[128];
};

Status FastParser::name(const char*& p, std::string_view* prefix, std::string_view* local) {
  if (p >= e_) return Status::Fail(Errorf("%w: unexpected EOF in XML name", ErrInvalidDocument()));
  const unsigned char c0 = static_cast<unsigned char>(*p);
  if (c0 >= 0x80) return Status::Decline();
  if (!(kChars.c[c0] & kNameStart)) return Status::Fail(Errorf("%w: invalid XML name start", ErrInvalidDocument()));
  const char* start = p;
  const char* colon = nullptr;
  const char* q = p + 1;
  while (q < e_) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (kChars.c[c] & kNameChar) {
      ++q;
      continue;
    }
    if (c >= 0x80) return Status::Decline();
    if (c != ':') break;
    if (colon != nullptr) return Status::Fail(Errorf("%w: multiple colons in XML name", ErrInvalidDocument()));
    if (q + 1 >= e_) return Status::Fail(Errorf("%w: empty XML local name", ErrInvalidDocument()));
    const unsigned char d = static_cast<unsigned char>(q[1]);
    if (d >= 0x80) return Status::Decline();
    if (!(kChars.c[d] & kNameStart))
      return Status::Fail(Errorf("%w: invalid XML local name start", ErrInvalidDocument()));
    colon = q;
    q += 2;
  }
  if (colon != nullptr) {
    *prefix = std::string_view(start, static_cast<size_t>(colon - start));
    *local = std::string_view(colon + 1, static_cast<size_t>(q - colon - 1));
  } else {
    *prefix = {};
    *local = std::string_view(start, static_cast<size_t>(q - start));
  }
  p = q;
  return {};
}

// A reference at p ('&') within the run [p, e): its code point and the
// position after its semicolon.
Status FastParser::reference(const char* p, const char* e, const char** after, char32_t* cp) {
  const char* semi = static_cast<const char*>(std::memchr(p, ';', static_cast<size_t>(e - p)));
  if (semi == nullptr) return Status::Fail(Errorf("%w: unterminated XML entity", ErrInvalidDocument()));
  const std::string_view body(p + 1, static_cast<size_t>(semi - p - 1));
  *after = semi + 1;
  if (body.empty()) return Status::Fail(Errorf("%w: empty XML entity", ErrInvalidDocument()));
  if (body[0] != '#') {
    if (body == "lt") *cp = '<';
    else if (body == "gt") *cp = '>';
    else if (body == "amp") *cp = '&';
    else if (body == "apos") *cp = '\'';
    else if (body == "quot") *cp = '"';
    else return Status::Fail(Errorf("%w: unknown XML entity &%s;", ErrInvalidDocument(), body));
    return {};
  }
  uint32_t v = 0;
  if (body.size() >= 2 && body[1] == 'x') {
    if (body.size() == 2) return Status::Fail(Errorf("%w: empty XML hex character reference", ErrInvalidDocument()));
    for (char c : body.substr(2)) {
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else return Status::Fail(Errorf("%w: invalid XML hex character reference", ErrInvalidDocument()));
      if (v <= 0x10FFFF) v = v * 16 + d;
    }
  } else {
    if (body.size() == 1) return Status::Fail(Errorf("%w: empty XML character reference", ErrInvalidDocument()));
    for (char c : body.substr(1)) {
      if (c < '0' || c > '9')
        return Status::Fail(Errorf("%w: invalid XML decimal character reference", ErrInvalidDocument()));
      if (v <= 0x10FFFF) v = v * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  const bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
                       (v >= 0x10000 && v <= 0x10FFFF);
  if (!allowed) return Status::Fail(Errorf("%w: forbidden XML character reference", ErrInvalidDocument()));
  *cp = v;
  return {};
}

// Rewrites [p, e) into decodeBuf: references decoded; in attribute values
// TAB, LF and CR (CR LF as one) become a space, in text CR and CR LF become LF.
Status FastParser::decodeInto(const char* p, const char* e, bool attr) {
  std::string& out = scratch_.decodeBuf;
  out.clear();
  while (p < e) {
    const char c = *p;
    if (c == '&') {
      const char* after = e;
      char32_t cp = 0;
      if (Status s = reference(p, e, &after, &cp); !s.ok()) return s;
      platform::AppendRune(out, cp);
      p = after;
      continue;
    }
    if (c == '\r') {
      out.push_back(attr ? ' ' : '\n');
      ++p;
      if (p < e && *p == '\n') ++p;
      continue;
    }
    if (attr && (c == '\t' || c == '\n')) {
      out.push_back(' ');
      ++p;
      continue;
    }
    out.push_back(c);
    ++p;
  }
  return {};
}

// Decoded texts are kept once per parse for equal short values.
std::string_view FastParser::intern(std::string_view decoded) {
  if (decoded.empty()) return {};
  if (decoded.size() > 128) return arena_.Copy(decoded);
  std::string_view& slot = cache_[fnv1a(decoded) & 127];
  if (slot != decoded) slot = arena_.Copy(decoded);
  return slot;
}

Status FastParser::attrValue(const char*& p, char quote, std::string_view* value) {
  const char* const vs = p;
  const char* special = findValueSpecial(vs, e_, quote);
  if (special < e_ && *special == quote) {
    *value = std::string_view(vs, static_cast<size_t>(special - vs));
    p = special + 1;
    return {};
  }
  const char* close = static_cast<const char*>(std::memchr(special, quote, static_cast<size_t>(e_ - special)));
  if (close == nullptr) return Status::Fail(Errorf("%w: incomplete XML attribute", ErrInvalidDocument()));
  if (std::memchr(vs, '<', static_cast<size_t>(close - vs)) != nullptr)
    return Status::Fail(Errorf("%w: unescaped < in XML attribute", ErrInvalidDocument()));
  if (Status s = decodeInto(vs, close, true); !s.ok()) return s;
  *value = intern(scratch_.decodeBuf);
  p = close + 1;
  return {};
}

Status FastParser::text(const char* p, const char* e) {
  if (builder_.Depth() == 0) {
    for (const char* q = p; q < e; ++q)
      if (!isSpace(*q)) return Status::Fail(Errorf("%w: text outside XML root", ErrInvalidDocument()));
    return {};
  }
  const char* special = findTextSpecial(p, e);
  if (special == e) {
    builder_.Text(std::string_view(p, static_cast<size_t>(e - p)), true);
    return {};
  }
  bool rewrite = false;
  for (const char* q = special; q < e; ++q) {
    if (*q == ']' && e - q >= 3 && q[1] == ']' && q[2] == '>')
      return Status::Fail(Errorf("%w: forbidden ]]> in XML character data", ErrInvalidDocument()));
    if (*q == '&' || *q == '\r') rewrite = true;
  }
  if (!rewrite) {
    builder_.Text(std::string_view(p, static_cast<size_t>(e - p)), true);
    return {};
  }
  if (Status s = decodeInto(p, e, false); !s.ok()) return s;
  builder_.Text(scratch_.decodeBuf, false);
  return {};
}

Status FastParser::comment(const char*& p) {
  const char* body = p + 4;
  const void* close = memmem(body, static_cast<size_t>(e_ - body), "-->", 3);
  if (close == nullptr) return Status::Fail(Errorf("%w: unclosed XML comment", ErrInvalidDocument()));
  const char* end = static_cast<const char*>(close);
  const size_t n = static_cast<size_t>(end - body);
  if (memmem(body, n, "--", 2) != nullptr || (n > 0 && end[-1] == '-'))
    return Status::Fail(Errorf("%w: invalid -- in XML comment", ErrInvalidDocument()));
  p = end + 3;
  return {};
}

Status FastParser::instruction(const char*& p, bool first) {
  const char* body = p + 2;
  const void* close = memmem(body, static_cast<size_t>(e_ - body), "?>", 2);
  if (close == nullptr) return Status::Fail(Errorf("%w: unclosed XML processing instruction", ErrInvalidDocument()));
  const char* end = static_cast<const char*>(close);
  const char* t = body;
  while (t < end && !isSpace(*t)) ++t;
  const std::string_view target(body, static_cast<size_t>(t - body));
  if (!xmlNCName(target)) return Status::Fail(Errorf("%w: invalid XML processing instruction", ErrInvalidDocument()));
  if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
    if (!first || target != "xml") return Status::Fail(Errorf("%w: misplaced XML declaration", ErrInvalidDocument()));
    const char* d = t;
    while (d < end && isSpace(*d)) ++d;
    if (Error err = xmlDeclaration(std::string_view(d, static_cast<size_t>(end - d)), encoding_); err)
      return Status::Fail(err);
  }
  p = end + 2;
  return {};
}

Status FastParser::endTag(const char*& p) {
  const char* q = p + 2;
  std::string_view prefix, local;
  if (Status s = name(q, &prefix, &local); !s.ok()) return s;
  while (q < e_ && isSpace(*q)) ++q;
  if (q >= e_ || *q != '>') return Status::Fail(Errorf("%w: unclosed XML end tag", ErrInvalidDocument()));
  auto closed = builder_.End(prefix, local);
  if (!closed.ok()) return Status::Fail(closed.error());
  p = q + 1;
  return {};
}

Status FastParser::startTag(const char*& p) {
  const char* q = p + 1;
  std::string_view prefix, local;
  if (Status s = name(q, &prefix, &local); !s.ok()) return s;
  auto& attrs = scratch_.attrs;
  attrs.clear();
  bool selfClosing = false;
  for (;;) {
    const char* before = q;
    while (q < e_ && isSpace(*q)) ++q;
    if (q >= e_) return Status::Fail(Errorf("%w: incomplete start tag", ErrInvalidDocument()));
    if (*q == '>') {
      ++q;
      break;
    }
    if (*q == '/') {
      if (q + 1 >= e_ || q[1] != '>') return Status::Fail(Errorf("%w: malformed empty XML element", ErrInvalidDocument()));
      q += 2;
      selfClosing = true;
      break;
    }
    if (q == before)
      return Status::Fail(Errorf("%w: missing whitespace between XML attributes", ErrInvalidDocument()));
    xmlRawAttr a;
    if (Status s = name(q, &a.prefix, &a.local); !s.ok()) return s;
    while (q < e_ && isSpace(*q)) ++q;
    if (q >= e_ || *q != '=') return Status::Fail(Errorf("%w: missing XML attribute assignment", ErrInvalidDocument()));
    ++q;
    while (q < e_ && isSpace(*q)) ++q;
    if (q >= e_ || (*q != '"' && *q != '\'')) return Status::Fail(Errorf("%w: unquoted XML attribute", ErrInvalidDocument()));
    const char quote = *q++;
    if (Status s = attrValue(q, quote, &a.value); !s.ok()) return s;
    attrs.push_back(a);
  }
  auto el = builder_.Start(prefix, local, attrs, selfClosing);
  if (!el.ok()) return Status::Fail(el.error());
  p = q;
  return {};
}

FastParser::Outcome FastParser::Run(const platform::Context* ctx) {
  Outcome r;
  if (Error e = builder_.Init(); e) {
    r.err = e;
    r.handled = true;
    return r;
  }
  auto fail = [&](Status s) {
    Outcome out;
    if (s.declined) return out;
    out.err = std::move(s.err);
    out.handled = true;
    return out;
  };
  const char* p = b_;
  size_t nextCheck = 0;
  bool first = true;
  while (p < e_) {
    if (ctx != nullptr && static_cast<size_t>(p - b_) >= nextCheck) {
      if (Error e = ctx->Err(); e) return fail(Status::Fail(e));
      nextCheck = static_cast<size_t>(p - b_) + 4096;
    }
    Status s;
    if (*p != '<') {
      const char* q = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(e_ - p)));
      if (q == nullptr) q = e_;
      s = text(p, q);
      p = q;
    } else if (p + 1 >= e_) {
      s = Status::Fail(Errorf("%w: unexpected EOF after <", ErrInvalidDocument()));
    } else if (p[1] == '!') {
      if (e_ - p >= 4 && p[2] == '-' && p[3] == '-') {
        s = comment(p);
      } else if (e_ - p >= 9 && std::memcmp(p, "<![CDATA[", 9) == 0) {
        s = Status::Decline();
      } else {
        s = Status::Fail(Errorf("%w: XML document type declarations are forbidden", ErrInvalidDocument()));
      }
    } else if (p[1] == '/') {
      s = endTag(p);
    } else if (p[1] == '?') {
      s = instruction(p, first);
    } else {
      s = startTag(p);
    }
    if (!s.ok()) return fail(std::move(s));
    first = false;
  }
  auto root = builder_.Finish();
  if (!root.ok()) return fail(Status::Fail(root.error()));
  r.handled = true;
  r.root = *root;
  return r;
}

}  // namespace

xmlFastResult parseFastUTF8XML(std::shared_ptr<xmlArena> arena, std::string_view text, std::string_view encoding,
                               const platform::Context* ctx, const Limits& limits) {
  auto scratch = acquireXMLScratch();
  FastParser::Outcome o;
  {
    FastParser parser(*arena, *scratch, text, encoding, limits);
    o = parser.Run(ctx);
  }
  releaseXMLScratch(std::move(scratch));
  xmlFastResult r;
  r.handled = o.handled;
  r.err = std::move(o.err);
  if (o.root != nullptr) r.root = xmlRootOf(std::move(arena), o.root);
  return r;
}

}  // namespace tolvey
