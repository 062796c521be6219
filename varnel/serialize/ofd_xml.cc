#include "varnel/serialize/ofd_xml.h"

#include <array>
#include <cmath>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/pool.h"
#include "internal/platform/text/strconv.h"
#include "varnel/page/text_code.h"
#include "varnel/serialize/ofd_numbers.h"

namespace varnel {

namespace xml = platform::xml;
using platform::Error;

namespace {

constexpr size_t kInitialBuffer = 4096;
constexpr size_t kFlushThreshold = 16384;
constexpr size_t kKeptBuffer = 262144;
constexpr size_t kInitialAttrs = 24;
constexpr size_t kKeptAttrs = 128;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Per byte: 0 copied as it is, 1 a byte of a multi-byte sequence to check,
// 2 replaced by U+FFFD, 3 an escape from kEscapes.
enum : uint8_t { kCopy = 0, kCheck = 1, kReplace = 2, kEscape = 3 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kReplace;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kCheck;
  for (const char c : {'\t', '\n', '\r', '"', '&', '\'', '<', '>'}) t[static_cast<unsigned char>(c)] = kEscape;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

std::string_view EscapeOf(unsigned char c) {
  switch (c) {
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    case '\r':
      return "&#xD;";
    case '"':
      return "&#34;";
    case '&':
      return "&amp;";
    case '\'':
      return "&#39;";
    case '<':
      return "&lt;";
    default:
      return "&gt;";
  }
}

// Length of the UTF-8 sequence at p (lead byte >= 0x80): positive for a
// valid character that may be copied, negative for a valid character that
// must become U+FFFD (U+FFFE and U+FFFF, outside the XML character range),
// 0 for a byte that begins no valid sequence (invalid, truncated, overlong
// or a surrogate), which is replaced alone.
int Sequence(const unsigned char* p, const unsigned char* e) {
  const unsigned char c = p[0];
  const size_t left = static_cast<size_t>(e - p);
  auto cont = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogates
    if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return -3;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

template <bool kTextCode>
void Escape(std::string& out, std::string_view s) {
  const auto* const b = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const e = b + s.size();
  const auto* p = b;
  const auto* run = b;
  while (p < e) {
    const unsigned char c = *p;
    uint8_t cls = kClasses[c];
    if constexpr (kTextCode) {
      if (c == ' ' && (p == b || p + 1 == e || p[-1] == ' ' || p[1] == ' ')) {
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        out.append("&#x20;");
        run = ++p;
        continue;
      }
    }
    if (cls == kCopy) {
      ++p;
      continue;
    }
    size_t width = 1;
    if (cls == kCheck) {
      const int n = Sequence(p, e);
      if (n > 0) {
        p += n;
        continue;
      }
      if (n < 0) width = static_cast<size_t>(-n);
      cls = kReplace;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    out.append(cls == kReplace ? kReplacement : EscapeOf(c));
    p += width;
    run = p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(e - run));
}

platform::Pool<ofdXML>& WriterPool() {
  static platform::Pool<ofdXML> pool([] { return std::make_unique<ofdXML>(); });
  return pool;
}

// Names of the tokens handed to a reference scan: the "xmlns:ofd"
// declaration as a decoder delivers it, every other attribute unprefixed.
xml::Name HookAttrName(std::string_view name) {
  if (name == "xmlns:ofd") return {xml::kXMLNSPrefix, "ofd"};
  return {"", name};
}

}  // namespace

void writeEscaped(std::string& out, std::string_view s) { Escape<false>(out, s); }
void writeEscapedTextCode(std::string& out, std::string_view s) { Escape<true>(out, s); }

// ---- attributes ----

void ofdAttrs::clear() {
  for (size_t i = 0; i < n_; ++i) items_[i].value.clear();
  n_ = 0;
  err_ = Error();
}

void ofdAttrs::release() {
  std::vector<entry>().swap(items_);
  n_ = 0;
  err_ = Error();
}

std::string& ofdAttrs::append(std::string_view name) {
  if (n_ == items_.size()) items_.emplace_back();
  entry& e = items_[n_++];
  e.name = name;
  e.value.clear();
  return e.value;
}

void ofdAttrs::add(std::string_view name, std::string_view value) { append(name).assign(value); }

void ofdAttrs::refuse(std::string_view name, double v) {
  if (!err_) err_ = platform::Errorf("non-finite number %v in attribute %s", v, name);
}

void ofdAttrs::number(std::string_view name, double v) {
  if (v == 0) return;
  exact(name, v);
}

void ofdAttrs::compactNumber(std::string_view name, double v) {
  if (v == 0) return;
  if (!std::isfinite(v)) return refuse(name, v);
  appendCompactNumber(append(name), v);
}

void ofdAttrs::exact(std::string_view name, double v) {
  if (!std::isfinite(v)) return refuse(name, v);
  platform::text::AppendShortestDecimal(append(name), v);
}

void ofdAttrs::integer(std::string_view name, int64_t v) { platform::text::AppendInt(append(name), v); }

void ofdAttrs::alphaDefault(const std::optional<int64_t>& alpha) {
  if (!alpha || *alpha == 255) return;
  integer("Alpha", *alpha);
}

void shadingAttrs(ofdAttrs& a, std::string_view mapType, std::string_view extend, std::string_view startPoint,
                  std::string_view endPoint, double mapUnit) {
  a.text("MapType", mapType);
  a.number("MapUnit", mapUnit);
  a.text("Extend", extend);
  a.text("StartPoint", startPoint);
  a.text("EndPoint", endPoint);
}

// ---- life cycle ----

ofdXML::ofdXML() {
  attrs_.reserve(kInitialAttrs);
  owned_.reserve(kInitialBuffer);
}

void ofdXML::bind(platform::Writer* w, bool declaration) {
  w_ = w;
  references_ = nullptr;
  ctx_.reset();
  err_ = Error();
  depth_ = 0;
  attrs_.clear();
  if (auto* mem = dynamic_cast<memoryBuffer*>(w); mem != nullptr) {
    direct_ = true;
    buf_ = &mem->bytes;
    if (buf_->capacity() < kInitialBuffer) buf_->reserve(kInitialBuffer);
  } else {
    direct_ = false;
    owned_.clear();
    if (owned_.capacity() < kInitialBuffer) owned_.reserve(kInitialBuffer);
    buf_ = &owned_;
  }
  if (declaration) buf_->append(kOFDXMLDeclaration);
}

void ofdXML::reset() {
  w_ = nullptr;
  buf_ = nullptr;
  direct_ = false;
  references_ = nullptr;
  ctx_.reset();
  err_ = Error();
  depth_ = 0;
  attrs_.clear();
  if (attrs_.capacity() > kKeptAttrs) {
    attrs_.release();
  }
  owned_.clear();
  if (owned_.capacity() > kKeptBuffer) std::string().swap(owned_);
  hookAttrs_.clear();
  hookName_.clear();
  if (numScratch_.capacity() > kKeptBuffer) std::string().swap(numScratch_);
  if (glyphOrder_.capacity() > kKeptBuffer) std::vector<const CGTransform*>().swap(glyphOrder_);
  if (codeCounts_.capacity() > kKeptBuffer) std::vector<int64_t>().swap(codeCounts_);
}

std::unique_ptr<ofdXML> acquireOFDXML(platform::Writer* w, bool declaration) {
  std::unique_ptr<ofdXML> x = WriterPool().Get();
  x->pooled_ = true;
  x->bind(w, declaration);
  return x;
}

void releaseOFDXML(std::unique_ptr<ofdXML> x) {
  if (!x) return;
  if (!x->pooled_) return;
  x->reset();
  WriterPool().Put(std::move(x));
}

std::unique_ptr<ofdXML> newOFDXML(platform::Writer* w) {
  auto x = std::make_unique<ofdXML>();
  x->pooled_ = false;
  x->bind(w, true);
  return x;
}

Error ofdXML::finish() {
  check();
  if (err_) return err_;
  if (direct_ || buf_ == nullptr || buf_->empty()) return {};
  Error e = w_->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf_->data()), buf_->size()));
  buf_->clear();
  if (e) err_ = e;
  return e;
}

platform::Result<std::string> encodeOFDXMLContext(const platform::Context& ctx,
                                                  const std::function<void(ofdXML&)>& build) {
  memoryBuffer out;
  std::unique_ptr<ofdXML> x = acquireOFDXML(&out, true);
  x->setContext(ctx);
  Error e = ctx.Err();
  if (!e) {
    build(*x);
    e = x->finish();
  }
  releaseOFDXML(std::move(x));
  if (e) return e;
  return std::move(out.bytes);
}

bool ofdXML::check() {
  if (!err_ && ctx_) err_ = ctx_->Err();
  return !err_;
}

bool ofdXML::enter() {
  // Far beyond what the decoders admit (64 nested blocks, 32 nested clips,
  // 4 nested patterns), far below what would exhaust the stack.
  constexpr int kMaxNesting = 512;
  if (++depth_ > kMaxNesting) {
    fail(platform::Errorf("object nesting exceeds limit %d", kMaxNesting));
    --depth_;
    return false;
  }
  return true;
}

void ofdXML::flushIfNeeded() {
  if (direct_ || err_ || buf_->size() < kFlushThreshold) return;
  Error e = w_->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf_->data()), buf_->size()));
  buf_->clear();
  if (e) err_ = e;
}

// ---- reference scan hook ----

void ofdXML::hand(const xml::Token& tok) {
  if (references_ == nullptr || err_) return;
  if (!references_->accept(tok)) {
    references_ = nullptr;
    if (ctx_) {
      if (Error e = ctx_->Err()) fail(e);
    }
  }
}

void ofdXML::hookStart(std::string_view name, const ofdAttrs* a, std::initializer_list<ofdAttrView> views,
                       bool declare) {
  hookAttrs_.clear();
  if (a != nullptr) {
    for (size_t i = 0; i < a->size(); ++i) hookAttrs_.push_back({HookAttrName((*a)[i].name), (*a)[i].value});
  }
  for (const ofdAttrView& v : views) hookAttrs_.push_back({HookAttrName(v.name), v.value});
  if (declare) hookAttrs_.push_back({{xml::kXMLNSPrefix, "ofd"}, kOFDXMLNamespace});
  hookName_.assign(name);
  xml::Token tok;
  tok.kind = xml::Kind::kStartElement;
  tok.name = {kOFDXMLNamespace, hookName_};
  tok.attr = hookAttrs_;
  hand(tok);
}

void ofdXML::hookEnd(std::string_view name) {
  hookName_.assign(name);
  xml::Token tok;
  tok.kind = xml::Kind::kEndElement;
  tok.name = {kOFDXMLNamespace, hookName_};
  hand(tok);
}

void ofdXML::hookText(std::string_view data) {
  xml::Token tok;
  tok.kind = xml::Kind::kCharData;
  tok.data = data;
  hand(tok);
}

// ---- primitives ----

template <class Attrs>
void ofdXML::writeStart(std::string_view name, const Attrs& a, bool declare) {
  std::string& b = *buf_;
  b.append("<ofd:");
  b.append(name);
  for (const auto& at : a) {
    b += ' ';
    b.append(at.name);
    b.append("=\"");
    writeEscaped(b, at.value);
    b += '"';
  }
  if (declare) {
    b.append(" xmlns:ofd=\"");
    b.append(kOFDXMLNamespace);
    b += '"';
  }
  b += '>';
}

namespace {
// Iteration over the filled part of an attribute list.
struct AttrsRange {
  const ofdAttrs& a;
  struct iterator {
    const ofdAttrs* a;
    size_t i;
    const ofdAttrs::entry& operator*() const { return (*a)[i]; }
    iterator& operator++() {
      ++i;
      return *this;
    }
    bool operator!=(const iterator& o) const { return i != o.i; }
  };
  iterator begin() const { return {&a, 0}; }
  iterator end() const { return {&a, a.size()}; }
};
}  // namespace

void ofdXML::root(std::string_view name, const ofdAttrs& a) {
  if (!check()) return;
  if (a.err()) return fail(a.err());
  writeStart(name, AttrsRange{a}, true);
  flushIfNeeded();
  if (references_ != nullptr) hookStart(name, &a, {}, true);
}

void ofdXML::root(std::string_view name, std::initializer_list<ofdAttrView> a) {
  if (!check()) return;
  writeStart(name, a, true);
  flushIfNeeded();
  if (references_ != nullptr) hookStart(name, nullptr, a, true);
}

void ofdXML::start(std::string_view name, const ofdAttrs& a) {
  if (!check()) return;
  if (a.err()) return fail(a.err());
  writeStart(name, AttrsRange{a}, false);
  flushIfNeeded();
  if (references_ != nullptr) hookStart(name, &a, {}, false);
}

void ofdXML::start(std::string_view name, std::initializer_list<ofdAttrView> a) {
  if (!check()) return;
  writeStart(name, a, false);
  flushIfNeeded();
  if (references_ != nullptr) hookStart(name, nullptr, a, false);
}

void ofdXML::end(std::string_view name) {
  if (!check()) return;
  std::string& b = *buf_;
  b.append("</ofd:");
  b.append(name);
  b += '>';
  flushIfNeeded();
  if (references_ != nullptr) hookEnd(name);
}

void ofdXML::text(std::string_view name, std::string_view value) {
  if (!check()) return;
  std::string& b = *buf_;
  b.append("<ofd:");
  b.append(name);
  b += '>';
  writeEscaped(b, value);
  b.append("</ofd:");
  b.append(name);
  b += '>';
  flushIfNeeded();
  if (references_ != nullptr) {
    hookStart(name, nullptr, {}, false);
    hookText(value);
    hookEnd(name);
  }
}

void ofdXML::textCode(std::string_view value, const ofdAttrs& a) {
  if (!check()) return;
  if (a.err()) return fail(a.err());
  // Only a value holding the "\0020" escape changes in its stored form.
  std::string stored;
  std::string_view v = value;
  if (value.find("\\0020") != std::string_view::npos) {
    stored = textCodeXMLValue(value);
    v = stored;
  }
  writeStart("TextCode", AttrsRange{a}, false);
  std::string& b = *buf_;
  writeEscapedTextCode(b, v);
  b.append("</ofd:TextCode>");
  flushIfNeeded();
  if (references_ != nullptr) {
    hookStart("TextCode", &a, {}, false);
    hookText(v);
    hookEnd("TextCode");
  }
}

void ofdXML::token(const xml::Token& tok) {
  if (!check()) return;
  std::string& b = *buf_;
  switch (tok.kind) {
    case xml::Kind::kStartElement:
      b += '<';
      b.append(tok.name.local);
      for (const xml::Attr& at : tok.attr) {
        b += ' ';
        b.append(at.name.local);
        b.append("=\"");
        writeEscaped(b, at.value);
        b += '"';
      }
      b += '>';
      break;
    case xml::Kind::kEndElement:
      b.append("</");
      b.append(tok.name.local);
      b += '>';
      break;
    case xml::Kind::kCharData:
      writeEscaped(b, tok.data);
      break;
    default:
      return;
  }
  flushIfNeeded();
  hand(tok);
}

}  // namespace varnel
