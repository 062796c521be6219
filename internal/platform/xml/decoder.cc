#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/scope.h"
#include "internal/platform/xml/chars.h"
#include "internal/platform/xml/xml.h"

#include "internal/platform/strings.h"

namespace platform::xml {

using internal::IsInCharacterRange;
using internal::kBytes;

namespace {

using uchar = unsigned char;

constexpr char kXMLPrefix[] = "xml";

using platform::AsciiEqualFold;

// The value of pseudo-attribute `param` in a declaration's text: the first
// `param=` directly followed by a quote, up to the matching quote. Lenient on
// purpose: producers write sloppy declarations, only the version and the
// encoding matter for reading, and callers that want a strict declaration
// check make it on the instruction's text themselves.
std::string_view ProcInstParam(std::string_view param_name, std::string_view s) {
  std::string param(param_name);
  param += '=';
  const size_t lenp = param.size();
  size_t i = 0;
  char sep = 0;
  while (i < s.size()) {
    std::string_view sub = s.substr(i);
    size_t k = sub.find(param);
    if (k == std::string_view::npos || lenp + k >= sub.size()) return {};
    i += lenp + k + 1;
    const char c = sub[lenp + k];
    if (c == '\'' || c == '"') {
      sep = c;
      break;
    }
  }
  if (sep == 0) return {};
  size_t j = s.find(sep, i);
  if (j == std::string_view::npos) return {};
  return s.substr(i, j - i);
}

const void* MemMem(const char* hay, size_t n, const char* needle, size_t m) {
  return ::memmem(hay, n, needle, m);
}

Error MakeSyntaxError(int line, std::string msg) {
  std::string text = Sprintf("XML syntax error on line %d: %s", line, msg);
  return Error::WithPayload(std::move(text), SyntaxError{std::move(msg), line});
}

}  // namespace

const Error& ErrMaxDepth() {
  static const Error e = Error::New("exceeded max depth");
  return e;
}

// ---- StartElement helpers ----

const Attr* StartElement::Find(std::string_view local) const {
  for (const Attr& a : attr)
    if (a.name.space.empty() && a.name.local == local) return &a;
  return nullptr;
}

const Attr* StartElement::FindLast(std::string_view local) const {
  for (size_t i = attr.size(); i-- > 0;)
    if (attr[i].name.space.empty() && attr[i].name.local == local) return &attr[i];
  return nullptr;
}

bool StartElement::HasNamespacedAttr() const {
  for (const Attr& a : attr)
    if (!a.name.space.empty()) return true;
  return false;
}

StartElementCopy::StartElementCopy(const StartElement& s) : space_(s.name.space), local_(s.name.local) {
  text_.reserve(s.attr.size() * 3);
  for (const Attr& a : s.attr) {
    text_.emplace_back(a.name.space);
    text_.emplace_back(a.name.local);
    text_.emplace_back(a.value);
  }
  Rebuild();
}

StartElementCopy& StartElementCopy::operator=(const StartElementCopy& o) {
  if (this != &o) *this = StartElementCopy(o);
  return *this;
}

StartElementCopy::StartElementCopy(StartElementCopy&& o) noexcept
    : space_(std::move(o.space_)), local_(std::move(o.local_)), text_(std::move(o.text_)) {
  Rebuild();
  o.attrs_.clear();
  o.text_.clear();
}

StartElementCopy& StartElementCopy::operator=(StartElementCopy&& o) noexcept {
  space_ = std::move(o.space_);
  local_ = std::move(o.local_);
  text_ = std::move(o.text_);
  Rebuild();
  o.attrs_.clear();
  o.text_.clear();
  return *this;
}

void StartElementCopy::Rebuild() {
  attrs_.clear();
  for (size_t i = 0; i + 3 <= text_.size(); i += 3) attrs_.push_back(Attr{{text_[i], text_[i + 1]}, text_[i + 2]});
}

// ---- construction ----

Decoder::Decoder(std::string_view data, Options opts) : opts_(std::move(opts)) {
  buf_ = data.data();
  len_ = data.size();
  eof_ = true;
  stable_input_ = true;
  Init();
}

Decoder::Decoder(std::span<const uint8_t> data, Options opts)
    : Decoder(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), std::move(opts)) {}

Decoder::Decoder(Reader& r, Options opts) : opts_(std::move(opts)) {
  reader_ = &r;
  eof_ = false;
  stable_input_ = false;
  Init();
}

Decoder::Decoder(TokenSource& src, Options opts) : opts_(std::move(opts)) {
  source_ = &src;
  stable_input_ = false;
  Init();
}

Decoder::~Decoder() = default;

void Decoder::Init() {
  if (opts_.max_depth < 1) opts_.max_depth = kDefaultMaxDepth;
  if (opts_.read_size < 512) opts_.read_size = 512;
  attrs_.reserve(16);
  attr_scratch_.reserve(16);
}

int64_t Decoder::InputOffset() const { return base_ + static_cast<int64_t>(pos_); }

std::string_view Decoder::Raw() const {
  if (source_ != nullptr || tok_.kind == Kind::kNone) return {};
  const size_t n = static_cast<size_t>(tok_.end - tok_.begin);
  return std::string_view(buf_ + tok_pos_, n);
}

int Decoder::LineAt(size_t pos) const {
  pos = std::min(pos, len_);
  const char* p = buf_;
  const char* e = buf_ + pos;
  int lines = lines_before_;
  while (p < e) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(e - p));
    if (nl == nullptr) break;
    ++lines;
    p = static_cast<const char*>(nl) + 1;
  }
  return lines + 1;
}

int Decoder::Line() const { return LineAt(pos_); }

Decoder::Scan Decoder::Fail(size_t at, std::string msg) {
  err_ = MakeSyntaxError(LineAt(at), std::move(msg));
  return Scan::kError;
}

Decoder::Scan Decoder::FailEof() { return Fail(len_, "unexpected EOF"); }

Error Decoder::DepthError() {
  err_ = ErrMaxDepth();
  return err_;
}

// ---- stream input ----

Error Decoder::Fill() {
  // Everything before the current token (or an active capture) is done with.
  size_t keep = pos_;
  if (!pins_.empty()) {
    const int64_t pin = pins_.front();
    keep = std::min(keep, static_cast<size_t>(std::max<int64_t>(0, pin - base_)));
  }
  if (keep > 0) {
    lines_before_ += static_cast<int>(std::count(window_.data(), window_.data() + keep, '\n'));
    std::memmove(window_.data(), window_.data() + keep, len_ - keep);
    len_ -= keep;
    pos_ -= keep;
    tok_pos_ = tok_pos_ >= keep ? tok_pos_ - keep : 0;
    base_ += static_cast<int64_t>(keep);
  }
  // Read at least as much as is already buffered, so that rescanning a long
  // token after each refill stays linear overall.
  const size_t want = std::max(opts_.read_size, len_);
  if (window_.size() < len_ + want) window_.resize(len_ + want);
  buf_ = window_.data();
  // Fill the whole request even from a reader that returns little at a
  // time, so that the window at least doubles between rescans.
  size_t got = 0;
  int empty_reads = 0;
  while (got < want) {
    auto n = reader_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(window_.data() + len_ + got), want - got));
    if (!n.ok()) {
      len_ += got;
      if (Is(n.error(), Eof())) {
        eof_ = true;
        return {};
      }
      return n.error();
    }
    // A reader that keeps returning nothing would otherwise hang the decoder.
    if (*n == 0 && ++empty_reads >= 100) {
      len_ += got;
      return Error::New("multiple Read calls return no data or error");
    }
    got += std::min(*n, want - got);
  }
  len_ += got;
  return {};
}

// ---- token scanning ----

Decoder::Scan Decoder::ScanToken() {
  if (pos_ >= len_) return eof_ ? Scan::kEof : Scan::kNeedMore;
  if (buf_[pos_] != '<') return ScanText(pos_);
  if (pos_ + 1 >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
  const char c = buf_[pos_ + 1];
  switch (c) {
    case '/':
      return ScanEnd(pos_ + 2);
    case '?':
      return ScanPI(pos_ + 2);
    case '!': {
      if (pos_ + 2 >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
      const char d = buf_[pos_ + 2];
      if (d == '-') return ScanComment(pos_ + 3);
      if (d == '[') return ScanCDATA(pos_ + 3);
      return ScanDirective(pos_ + 2);
    }
    default:
      return ScanStart(pos_ + 1);
  }
}

// Decodes [p, q): references (not in CDATA), CR and CRLF to LF, character
// validation. The result views the input when nothing changed, else
// scratch_ from *scratch_off.
Decoder::Scan Decoder::DecodeRun(Run mode, size_t p, size_t q, std::string_view* out, bool* in_scratch,
                                 size_t* scratch_off) {
  const uchar* const base = reinterpret_cast<const uchar*>(buf_);
  const uchar* s = base + p;
  const uchar* const e = base + q;
  const uchar* const wend = base + len_;
  const uint8_t mask = mode == Run::kCData  ? internal::kCDataSpecial
                       : mode == Run::kAttr ? internal::kAttrSpecial
                                            : internal::kTextSpecial;
  bool copying = false;
  const size_t out_start = scratch_.size();
  const uchar* seg = s;  // start of the bytes not yet copied while copying
  // The first invalid character is reported once the run is complete, as the
  // decoded text is checked as a whole; structural errors come first.
  const uchar* bad_at = nullptr;
  char32_t bad_rune = 0;
  bool bad_utf8 = false;

  auto copy_upto = [&](const uchar* upto) {
    if (!copying) {
      copying = true;
      scratch_.reserve(scratch_.size() + static_cast<size_t>(e - seg));
    }
    scratch_.append(reinterpret_cast<const char*>(seg), static_cast<size_t>(upto - seg));
  };

  while (s < e) {
    const uchar c = *s;
    if (!(kBytes.c[c] & mask)) {
      ++s;
      continue;
    }
    if (c >= 0x80) {
      char32_t r;
      const int n = DecodeUTF8Sequence(s, e, &r);
      if (n == 0) {
        if (bad_at == nullptr) bad_at = s, bad_utf8 = true;
        ++s;
      } else {
        if (!IsInCharacterRange(r) && bad_at == nullptr) bad_at = s, bad_rune = r;
        s += n;
      }
      continue;
    }
    if (c == '\r') {
      copy_upto(s);
      scratch_.push_back('\n');
      ++s;
      if (s < e && *s == '\n') ++s;
      seg = s;
      continue;
    }
    if (c == ']') {  // only flagged in char data
      if (e - s >= 3 && s[1] == ']' && s[2] == '>')
        return Fail(static_cast<size_t>(s + 3 - base), "unescaped ]]> not in CDATA section");
      ++s;
      continue;
    }
    if (c == '<') {  // only flagged in attribute values
      return Fail(static_cast<size_t>(s + 1 - base), "unescaped < inside quoted string");
    }
    if (c != '&') {  // a control character
      if (bad_at == nullptr) bad_at = s, bad_rune = c;
      ++s;
      continue;
    }
    // A reference. Reading stops at the first byte that cannot continue it;
    // the byte after the run ('<' or the quote) never can.
    copy_upto(s);
    const uchar* const ent = s;
    const uchar* t = s + 1;
    auto at = [&](const uchar* x) -> int { return x < wend ? *x : -1; };
    char32_t value = 0;
    int b = at(t);
    if (b < 0) return FailEof();
    if (b == '#') {
      ++t;
      int radix = 10;
      b = at(t);
      if (b < 0) return FailEof();
      if (b == 'x') {
        radix = 16;
        ++t;
        b = at(t);
        if (b < 0) return FailEof();
      }
      const uchar* const digits = t;
      uint64_t v = 0;
      bool overflow = false;
      for (;;) {
        int d;
        if (b >= '0' && b <= '9') {
          d = b - '0';
        } else if (radix == 16 && b >= 'a' && b <= 'f') {
          d = b - 'a' + 10;
        } else if (radix == 16 && b >= 'A' && b <= 'F') {
          d = b - 'A' + 10;
        } else {
          break;
        }
        if (v > 0x10FFFF) overflow = true;  // stop growing; the value is refused anyway
        if (!overflow) v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
        ++t;
        b = at(t);
        if (b < 0) return FailEof();
      }
      const std::string ref(reinterpret_cast<const char*>(ent), static_cast<size_t>(t - ent));
      if (b != ';') return Fail(static_cast<size_t>(t - base), "invalid character entity " + ref + " (no semicolon)");
      // Surrogates are no characters: refused rather than read as U+FFFD.
      if (t == digits || overflow || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return Fail(static_cast<size_t>(t + 1 - base), "invalid character entity " + ref + ";");
      ++t;
      value = static_cast<char32_t>(v);
    } else {
      const uchar* const name = t;
      if (b >= 0x80 || internal::IsNameByte(static_cast<uchar>(b))) {
        for (;;) {
          ++t;
          b = at(t);
          if (b < 0) return FailEof();
          if (b < 0x80 && !internal::IsNameByte(static_cast<uchar>(b))) break;
        }
      }
      const std::string_view nm(reinterpret_cast<const char*>(name), static_cast<size_t>(t - name));
      if (b != ';')
        return Fail(static_cast<size_t>(t - base), "invalid character entity &" + std::string(nm) + " (no semicolon)");
      ++t;
      if (nm == "lt") {
        value = '<';
      } else if (nm == "gt") {
        value = '>';
      } else if (nm == "amp") {
        value = '&';
      } else if (nm == "apos") {
        value = '\'';
      } else if (nm == "quot") {
        value = '"';
      } else {
        return Fail(static_cast<size_t>(t - base), "invalid character entity &" + std::string(nm) + ";");
      }
    }
    if (!IsInCharacterRange(value) && bad_at == nullptr) bad_at = ent, bad_rune = value;
    AppendRune(scratch_, value);
    s = t;
    seg = s;
  }
  if (bad_at != nullptr) {
    scratch_.resize(out_start);
    // Reported where the run ends (after an attribute's closing quote).
    const size_t at = q + (mode == Run::kAttr && q < len_ ? 1 : 0);
    if (bad_utf8) return Fail(at, "invalid UTF-8");
    return Fail(at, Sprintf("illegal character code U+%04X", static_cast<uint32_t>(bad_rune)));
  }
  if (copying) {
    scratch_.append(reinterpret_cast<const char*>(seg), static_cast<size_t>(e - seg));
    *in_scratch = true;
    *scratch_off = out_start;
    *out = std::string_view(scratch_.data() + out_start, scratch_.size() - out_start);
  } else {
    *in_scratch = false;
    *out = std::string_view(buf_ + p, q - p);
  }
  return Scan::kOk;
}

Decoder::Scan Decoder::CheckRun(size_t p, size_t q) {
  const uchar* s = reinterpret_cast<const uchar*>(buf_) + p;
  const uchar* const e = reinterpret_cast<const uchar*>(buf_) + q;
  while (s < e) {
    const uchar c = *s;
    if (!(kBytes.c[c] & internal::kPlainSpecial)) {
      ++s;
      continue;
    }
    if (c < 0x80) return Fail(q, Sprintf("illegal character code U+%04X", static_cast<uint32_t>(c)));
    char32_t r;
    const int n = DecodeUTF8Sequence(s, e, &r);
    if (n == 0) return Fail(q, "invalid UTF-8");
    if (!IsInCharacterRange(r)) return Fail(q, Sprintf("illegal character code U+%04X", static_cast<uint32_t>(r)));
    s += n;
  }
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanText(size_t p) {
  const void* lt = std::memchr(buf_ + p, '<', len_ - p);
  if (lt == nullptr && !eof_) return Scan::kNeedMore;
  const size_t q = lt ? static_cast<size_t>(static_cast<const char*>(lt) - buf_) : len_;
  scratch_.clear();
  std::string_view data;
  bool in_scratch;
  size_t off;
  if (Scan s = DecodeRun(Run::kText, p, q, &data, &in_scratch, &off); s != Scan::kOk) return s;
  tok_.kind = Kind::kCharData;
  tok_.data = data;
  tok_.cdata = false;
  pos_ = q;
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanCDATA(size_t p) {
  static constexpr char kCDATA[] = "CDATA[";
  for (int i = 0; i < 6; ++i, ++p) {
    if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    if (buf_[p] != kCDATA[i]) return Fail(p + 1, "invalid <![ sequence");
  }
  const void* end = MemMem(buf_ + p, len_ - p, "]]>", 3);
  if (end == nullptr) {
    if (!eof_) return Scan::kNeedMore;
    return Fail(len_, "unexpected EOF in CDATA section");
  }
  const size_t q = static_cast<size_t>(static_cast<const char*>(end) - buf_);
  scratch_.clear();
  std::string_view data;
  bool in_scratch;
  size_t off;
  if (Scan s = DecodeRun(Run::kCData, p, q, &data, &in_scratch, &off); s != Scan::kOk) return s;
  tok_.kind = Kind::kCharData;
  tok_.data = data;
  tok_.cdata = true;
  pos_ = q + 3;
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanComment(size_t p) {
  // p follows "<!-".
  if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
  if (buf_[p] != '-') return Fail(p + 1, "invalid sequence <!- not part of <!--");
  const size_t start = p + 1;
  size_t k = start;
  for (;;) {
    const void* dash = k < len_ ? std::memchr(buf_ + k, '-', len_ - k) : nullptr;
    if (dash == nullptr) return eof_ ? FailEof() : Scan::kNeedMore;
    k = static_cast<size_t>(static_cast<const char*>(dash) - buf_);
    if (k + 1 >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    if (buf_[k + 1] != '-') {
      ++k;
      continue;
    }
    if (k + 2 >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    if (buf_[k + 2] != '>') return Fail(k + 3, "invalid sequence \"--\" not allowed in comments");
    break;
  }
  if (Scan s = CheckRun(start, k); s != Scan::kOk) return s;
  tok_.kind = Kind::kComment;
  tok_.data = std::string_view(buf_ + start, k - start);
  pos_ = k + 3;
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanName(size_t& p, std::string_view& prefix, std::string_view& local, bool& bad_colon) {
  // Names are read up to the first ASCII byte that cannot be part of one;
  // non-ASCII characters are checked once the name is complete.
  const size_t start = p;
  const uchar* s = reinterpret_cast<const uchar*>(buf_) + p;
  const uchar* const e = reinterpret_cast<const uchar*>(buf_) + len_;
  uchar high = 0;
  while (s < e && (kBytes.c[*s] & internal::kNameScan)) high |= *s++;
  if (s == e) return eof_ ? FailEof() : Scan::kNeedMore;
  p = static_cast<size_t>(reinterpret_cast<const char*>(s) - buf_);
  const bool ascii = high < 0x80;
  prefix = {};
  local = std::string_view(buf_ + start, p - start);
  bad_colon = false;
  if (local.empty()) return Scan::kOk;
  const bool valid = ascii ? (kBytes.c[static_cast<uchar>(local[0])] & internal::kNameStart) != 0 : internal::IsName(local);
  if (!valid) return Fail(p, "invalid XML name: " + std::string(local));
  const size_t colon = local.find(':');
  if (colon != std::string_view::npos) {
    if (local.find(':', colon + 1) != std::string_view::npos) {
      bad_colon = true;
    } else if (colon > 0 && colon + 1 < local.size()) {
      prefix = local.substr(0, colon);
      local = local.substr(colon + 1);
    }
  }
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanPI(size_t p) {
  std::string_view prefix, target;
  bool bad_colon;
  if (Scan s = ScanName(p, prefix, target, bad_colon); s != Scan::kOk) return s;
  if (target.empty()) return Fail(p, "expected target name after <?");
  // The target as written, prefix included.
  target = std::string_view(prefix.empty() ? target.data() : prefix.data(),
                            prefix.empty() ? target.size() : prefix.size() + 1 + target.size());
  while (p < len_ && internal::IsSpaceByte(static_cast<uchar>(buf_[p]))) ++p;
  const void* end = p < len_ ? MemMem(buf_ + p, len_ - p, "?>", 2) : nullptr;
  if (end == nullptr) return eof_ ? FailEof() : Scan::kNeedMore;
  const size_t q = static_cast<size_t>(static_cast<const char*>(end) - buf_);
  if (Scan s = CheckRun(p, q); s != Scan::kOk) return s;
  tok_.kind = Kind::kProcInst;
  tok_.target = target;
  tok_.data = std::string_view(buf_ + p, q - p);
  pos_ = q + 2;
  return Scan::kOk;
}

Error Decoder::ProcInstChecks(std::string_view target, std::string_view inst) {
  if (target != kXMLPrefix) return {};
  const std::string_view ver = ProcInstParam("version", inst);
  if (!ver.empty() && ver != "1.0")
    return Errorf("xml: unsupported version %q; only version 1.0 is supported", ver);
  const std::string_view enc = ProcInstParam("encoding", inst);
  if (!enc.empty() && !AsciiEqualFold(enc, "utf-8")) {
    if (!opts_.charset) return Errorf("xml: encoding %q declared but Decoder.CharsetReader is nil", enc);
    Error e = opts_.charset(enc);
    if (e) return Errorf("xml: opening charset %q: %w", enc, e);
  }
  return {};
}

Decoder::Scan Decoder::ScanDirective(size_t p) {
  // p is the first byte after "<!"; that byte is taken literally. Quoted
  // angle brackets do not count for nesting; comments inside are dropped.
  const size_t start = p;
  if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
  ++p;
  char inquote = 0;
  int depth = 0;
  comment_ranges_.clear();
  for (;;) {
    if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    size_t bpos = p;
    char b = buf_[p++];
    if (inquote == 0 && b == '>' && depth == 0) break;
  handle:
    if (b == inquote) {
      inquote = 0;
    } else if (inquote != 0) {
    } else if (b == '\'' || b == '"') {
      inquote = b;
    } else if (b == '>') {
      --depth;
    } else if (b == '<') {
      const size_t lt = bpos;
      static constexpr char kOpen[] = "!--";
      int i = 0;
      for (; i < 3; ++i) {
        if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
        bpos = p;
        b = buf_[p++];
        if (b != kOpen[i]) break;
      }
      if (i < 3) {
        ++depth;
        goto handle;
      }
      char b0 = 0, b1 = 0;
      for (;;) {
        if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
        b = buf_[p++];
        if (b0 == '-' && b1 == '-' && b == '>') break;
        b0 = b1;
        b1 = b;
      }
      comment_ranges_.emplace_back(lt, p);
    }
  }
  const size_t q = p - 1;  // the closing '>'
  if (Scan s = CheckRun(start, q); s != Scan::kOk) return s;
  if (comment_ranges_.empty()) {
    tok_.data = std::string_view(buf_ + start, q - start);
  } else {
    // Each comment becomes one blank, so that markup on either side of it
    // cannot join into something new when the directive is written again.
    scratch_.clear();
    size_t i = start;
    for (const auto& [from, to] : comment_ranges_) {
      scratch_.append(buf_ + i, from - i);
      scratch_.push_back(' ');
      i = to;
    }
    scratch_.append(buf_ + i, q - i);
    tok_.data = scratch_;
  }
  tok_.kind = Kind::kDirective;
  pos_ = p;
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanEnd(size_t p) {
  std::string_view prefix, local;
  bool bad_colon;
  if (Scan s = ScanName(p, prefix, local, bad_colon); s != Scan::kOk) return s;
  if (local.empty() || bad_colon) return Fail(p, "expected element name after </");
  while (p < len_ && internal::IsSpaceByte(static_cast<uchar>(buf_[p]))) ++p;
  if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
  if (buf_[p] != '>') return Fail(p + 1, "invalid characters between </" + std::string(local) + " and >");
  tok_.kind = Kind::kEndElement;
  tok_.name = {prefix, local};
  tok_.empty = false;
  pos_ = p + 1;
  return Scan::kOk;
}

Decoder::Scan Decoder::ScanStart(size_t p) {
  std::string_view prefix, local;
  bool bad_colon;
  if (Scan s = ScanName(p, prefix, local, bad_colon); s != Scan::kOk) return s;
  if (local.empty() || bad_colon) return Fail(p, "expected element name after <");
  attrs_.clear();
  attr_scratch_.clear();
  scratch_.clear();
  bool empty = false;
  for (;;) {
    while (p < len_ && internal::IsSpaceByte(static_cast<uchar>(buf_[p]))) ++p;
    if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    char b = buf_[p++];
    if (b == '/') {
      if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
      if (buf_[p++] != '>') return Fail(p, "expected /> in element");
      empty = true;
      break;
    }
    if (b == '>') break;
    --p;
    Attr a;
    if (Scan s = ScanName(p, a.name.space, a.name.local, bad_colon); s != Scan::kOk) return s;
    if (a.name.local.empty() || bad_colon) return Fail(p, "expected attribute name in element");
    while (p < len_ && internal::IsSpaceByte(static_cast<uchar>(buf_[p]))) ++p;
    if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    if (buf_[p++] != '=') return Fail(p, "attribute name without = in element");
    while (p < len_ && internal::IsSpaceByte(static_cast<uchar>(buf_[p]))) ++p;
    if (p >= len_) return eof_ ? FailEof() : Scan::kNeedMore;
    const char quote = buf_[p++];
    if (quote != '"' && quote != '\'') return Fail(p, "unquoted or missing attribute value in element");
    const void* close = std::memchr(buf_ + p, quote, len_ - p);
    if (close == nullptr && !eof_) return Scan::kNeedMore;
    const size_t q = close ? static_cast<size_t>(static_cast<const char*>(close) - buf_) : len_;
    bool in_scratch = false;
    size_t off = 0;
    if (Scan s = DecodeRun(Run::kAttr, p, q, &a.value, &in_scratch, &off); s != Scan::kOk) return s;
    if (close == nullptr) return FailEof();
    attr_scratch_.push_back(in_scratch ? PendingValue{off, a.value.size()} : PendingValue{0, std::string_view::npos});
    attrs_.push_back(a);
    p = q + 1;
  }
  // Decoded values were appended to scratch_, which may have moved since.
  for (size_t i = 0; i < attrs_.size(); ++i)
    if (attr_scratch_[i].len != std::string_view::npos)
      attrs_[i].value = std::string_view(scratch_.data() + attr_scratch_[i].off, attr_scratch_[i].len);
  tok_.kind = Kind::kStartElement;
  tok_.name = {prefix, local};
  tok_.attr = attrs_;
  tok_.empty = empty;
  pos_ = p;
  if (empty) {
    need_close_ = true;
    if (stable_input_) {
      close_space_ = prefix;
      close_local_ = local;
    } else {
      close_space_buf_.assign(prefix);
      close_local_buf_.assign(local);
      close_space_ = close_space_buf_;
      close_local_ = close_local_buf_;
    }
  }
  return Scan::kOk;
}

// ---- namespaces and element stack ----

// Few bindings are in scope in real documents and a linear scan finds them
// fastest; a prefix index is kept only while many are, so that documents
// declaring thousands of prefixes cannot make every lookup slow.
constexpr uint32_t kIndexedBindings = 8;

void Decoder::IndexBinding(uint32_t i) {
  Binding& b = bindings_[i];
  auto it = latest_.find(b.prefix);
  if (it != latest_.end()) {
    b.shadowed = it->second;
    latest_.erase(it);
  } else {
    b.shadowed = -1;
  }
  latest_.emplace(std::string_view(b.prefix), static_cast<int32_t>(i));
}

void Decoder::PushBinding(std::string_view prefix, std::string_view uri) {
  if (ns_top_ == bindings_.size()) bindings_.emplace_back();
  Binding& b = bindings_[ns_top_];
  b.prefix.assign(prefix);
  b.uri.assign(uri);
  ++ns_top_;
  if (indexed_) {
    IndexBinding(ns_top_ - 1);
  } else if (ns_top_ > kIndexedBindings) {
    for (uint32_t i = 0; i < ns_top_; ++i) IndexBinding(i);
    indexed_ = true;
  }
}

void Decoder::PopBindings(uint32_t to) {
  // The strings stay in place: the end element just returned may view them.
  if (!indexed_) {
    ns_top_ = std::min(ns_top_, to);
    return;
  }
  while (ns_top_ > to) {
    --ns_top_;
    const Binding& b = bindings_[ns_top_];
    latest_.erase(std::string_view(b.prefix));
    if (b.shadowed >= 0) {
      const Binding& prev = bindings_[static_cast<size_t>(b.shadowed)];
      latest_.emplace(std::string_view(prev.prefix), b.shadowed);
    }
  }
  if (ns_top_ <= kIndexedBindings) {
    latest_.clear();
    indexed_ = false;
  }
}

std::string_view Decoder::Lookup(std::string_view prefix, bool* found) const {
  if (!indexed_) {
    for (uint32_t i = ns_top_; i-- > 0;) {
      if (bindings_[i].prefix == prefix) {
        *found = true;
        return bindings_[i].uri;
      }
    }
    *found = false;
    return {};
  }
  auto it = latest_.find(prefix);
  if (it == latest_.end()) {
    *found = false;
    return {};
  }
  *found = true;
  return bindings_[static_cast<size_t>(it->second)].uri;
}

void Decoder::Translate(Name& n, bool element) const {
  if (n.space == kXMLNSPrefix) return;
  if (n.space.empty() && !element) return;
  if (n.space == kXMLPrefix) {
    n.space = kXMLNamespace;
  } else if (n.space.empty() && n.local == kXMLNSPrefix) {
    return;
  }
  bool found;
  std::string_view v = Lookup(n.space, &found);
  if (found) {
    n.space = v;
  } else if (n.space.empty()) {
    n.space = opts_.default_space;
  }
}

Error Decoder::PushElement(std::string_view space, std::string_view local) {
  if (depth_ >= opts_.max_depth) return DepthError();
  if (static_cast<size_t>(depth_) == frames_.size()) frames_.emplace_back();
  Frame& f = frames_[static_cast<size_t>(depth_)];
  if (stable_input_) {
    f.space = space;
    f.local = local;
  } else {
    f.space_buf.assign(space);
    f.local_buf.assign(local);
    f.space = f.space_buf;
    f.local = f.local_buf;
  }
  ++depth_;
  return {};
}

Error Decoder::Resolve() {
  Token& t = tok_;
  if (t.kind == Kind::kStartElement) {
    const uint32_t mark = ns_top_;
    if (depth_ >= opts_.max_depth) return DepthError();
    for (const Attr& a : attrs_) {
      if (a.name.space == kXMLNSPrefix) {
        PushBinding(a.name.local, a.value);
      } else if (a.name.space.empty() && a.name.local == kXMLNSPrefix) {
        PushBinding("", a.value);
      }
    }
    VARNEL_RETURN_IF_ERROR(PushElement(t.name.space, t.name.local));
    frames_[static_cast<size_t>(depth_ - 1)].ns_top = mark;
    Translate(t.name, true);
    for (Attr& a : attrs_) Translate(a.name, false);
    return {};
  }
  if (t.kind == Kind::kEndElement) {
    if (depth_ == 0) {
      Fail(pos_, "unexpected end element </" + std::string(t.name.local) + ">");
      return err_;
    }
    const Frame& f = frames_[static_cast<size_t>(depth_ - 1)];
    if (f.local != t.name.local) {
      Fail(pos_, "element <" + std::string(f.local) + "> closed by </" + std::string(t.name.local) + ">");
      return err_;
    }
    if (f.space != t.name.space) {
      const std::string ns = t.name.space.empty() ? std::string("\"\"") : std::string(t.name.space);
      Fail(pos_, "element <" + std::string(f.local) + "> in space " + std::string(f.space) + " closed by </" +
                     std::string(t.name.local) + "> in space " + ns);
      return err_;
    }
    Translate(t.name, true);
    --depth_;
    PopBindings(f.ns_top);
  }
  return {};
}

// ---- the token loop ----

Result<const Token*> Decoder::Next() {
  if (err_) return err_;
  if (source_ != nullptr) return NextFromSource();
  // Until a token is complete there is none (Raw() is empty after a failure:
  // the previous token's bytes may be gone from the window).
  tok_.kind = Kind::kNone;
  tok_.name = {};
  tok_.attr = {};
  tok_.target = {};
  tok_.data = {};
  tok_.cdata = false;
  tok_.empty = false;
  if (need_close_) {
    need_close_ = false;
    tok_.kind = Kind::kEndElement;
    tok_.name = {close_space_, close_local_};
    tok_.empty = true;
    tok_.begin = tok_.end = InputOffset();
    tok_pos_ = pos_;
  } else {
    for (;;) {
      const size_t start = pos_;
      Scan s = ScanToken();
      if (s == Scan::kOk) {
        tok_pos_ = start;
        tok_.begin = base_ + static_cast<int64_t>(start);
        tok_.end = InputOffset();
        break;
      }
      if (s == Scan::kError) return err_;
      if (s == Scan::kNeedMore && eof_) {  // cannot happen: every scanner settles at the end
        err_ = Error::New("xml: internal error: tokenizer stalled at end of input");
        return err_;
      }
      if (s == Scan::kEof) {
        tok_.kind = Kind::kNone;
        if (!opts_.raw && depth_ > 0) {
          Fail(len_, "unexpected EOF");
          return err_;
        }
        return Eof();
      }
      if (Error e = Fill(); e) {
        err_ = e;
        return err_;
      }
    }
  }
  if (tok_.kind == Kind::kProcInst) {
    if (Error e = ProcInstChecks(tok_.target, tok_.data); e) {
      err_ = e;
      return err_;
    }
  }
  if (opts_.raw) {
    if (tok_.kind == Kind::kStartElement) {
      if (depth_ >= opts_.max_depth) return DepthError();
      ++depth_;
    } else if (tok_.kind == Kind::kEndElement && depth_ > 0) {
      --depth_;
    }
  } else if (tok_.kind == Kind::kStartElement || tok_.kind == Kind::kEndElement) {
    if (Error e = Resolve(); e) {
      err_ = e;
      return err_;
    }
  }
  return &tok_;
}

Result<const Token*> Decoder::NextFromSource() {
  auto r = source_->Next();
  if (!r.ok()) {
    // A token source has no lines; errors name line 1.
    err_ = Is(r.error(), Eof()) && depth_ > 0 ? MakeSyntaxError(1, "unexpected EOF") : r.error();
    return err_;
  }
  const Token* t = *r;
  if (t->kind == Kind::kStartElement) {
    if (Error e = PushElement(t->name.space, t->name.local); e) return e;
  } else if (t->kind == Kind::kEndElement) {
    auto fail = [&](std::string msg) {
      err_ = MakeSyntaxError(1, std::move(msg));
      return err_;
    };
    if (depth_ == 0) return fail("unexpected end element </" + std::string(t->name.local) + ">");
    const Frame& f = frames_[static_cast<size_t>(depth_ - 1)];
    if (f.local != t->name.local)
      return fail("element <" + std::string(f.local) + "> closed by </" + std::string(t->name.local) + ">");
    if (f.space != t->name.space) {
      const std::string ns = t->name.space.empty() ? std::string("\"\"") : std::string(t->name.space);
      return fail("element <" + std::string(f.local) + "> in space " + std::string(f.space) + " closed by </" +
                  std::string(t->name.local) + "> in space " + ns);
    }
    --depth_;
  }
  return t;
}

// ---- consuming helpers ----

Error Decoder::Skip() {
  int64_t depth = 0;
  for (;;) {
    auto t = Next();
    if (!t.ok()) return t.error();
    const Kind k = (*t)->kind;
    if (k == Kind::kStartElement) {
      ++depth;
    } else if (k == Kind::kEndElement) {
      if (depth == 0) return {};
      --depth;
    }
  }
}

Result<std::string_view> Decoder::InnerXML() {
  if (source_ != nullptr) return Error::New("xml: inner markup is not available from a token source");
  const int64_t begin = InputOffset();
  pins_.push_back(begin);
  int64_t depth = 0;
  Error err;
  int64_t end = begin;
  for (;;) {
    auto t = Next();
    if (!t.ok()) {
      err = t.error();
      break;
    }
    const Token& tok = **t;
    if (tok.kind == Kind::kStartElement) {
      ++depth;
    } else if (tok.kind == Kind::kEndElement) {
      if (depth == 0) {
        end = tok.begin;
        break;
      }
      --depth;
    }
  }
  pins_.pop_back();
  if (err) return err;
  return std::string_view(buf_ + (begin - base_), static_cast<size_t>(end - begin));
}

Error Decoder::ReadText(std::string* out) {
  int64_t depth = 0;
  for (;;) {
    auto t = Next();
    if (!t.ok()) return t.error();
    const Token& tok = **t;
    switch (tok.kind) {
      case Kind::kStartElement:
        ++depth;
        break;
      case Kind::kEndElement:
        if (depth == 0) return {};
        --depth;
        break;
      case Kind::kCharData:
        if (depth == 0) out->append(tok.data);
        break;
      default:
        break;
    }
  }
}

// ---- field bindings ----

Fields& Fields::Attr(std::string_view local, std::string* out) {
  attrs_.push_back({local, out, nullptr});
  return *this;
}

Fields& Fields::Attr(std::string_view local, AttrFn fn) {
  attrs_.push_back({local, nullptr, std::move(fn)});
  return *this;
}

Fields& Fields::Child(std::string_view local, std::string* out) {
  children_.push_back({local, out, nullptr});
  return *this;
}

Fields& Fields::ChildWith(std::string_view local, ChildFn fn) {
  children_.push_back({local, nullptr, std::move(fn)});
  return *this;
}

Fields& Fields::CharData(std::string* out) {
  chardata_ = out;
  return *this;
}

Fields& Fields::InnerXML(std::string* out) {
  innerxml_ = out;
  return *this;
}

Error Fields::Decode(Decoder& d, const StartElement& start) const {
  for (const xml::Attr& a : start.attr) {
    for (const AttrBinding& b : attrs_) {
      if (a.name.local != b.local) continue;
      if (b.out != nullptr) {
        b.out->assign(a.value);
      } else {
        VARNEL_RETURN_IF_ERROR(b.fn(a.value));
      }
    }
  }
  if (chardata_ != nullptr) chardata_->clear();
  const bool capture = innerxml_ != nullptr && d.source_ == nullptr;
  const int64_t begin = d.InputOffset();
  if (capture) d.pins_.push_back(begin);
  ScopeExit unpin([&d, capture] {
    if (capture) d.pins_.pop_back();
  });
  if (innerxml_ != nullptr && !capture) return Error::New("xml: inner markup is not available from a token source");
  const int depth = d.Depth();
  for (;;) {
    auto t = d.Next();
    if (!t.ok()) return t.error();
    const Token& tok = **t;
    switch (tok.kind) {
      case Kind::kStartElement: {
        const ChildBinding* match = nullptr;
        for (const ChildBinding& b : children_) {
          if (b.local == tok.name.local) {
            match = &b;  // the first binding of a name takes the child
            break;
          }
        }
        if (match != nullptr) {
          if (match->out != nullptr) {
            match->out->clear();
            VARNEL_RETURN_IF_ERROR(d.ReadText(match->out));
          } else {
            VARNEL_RETURN_IF_ERROR(match->fn(d, tok.start()));
          }
        }
        while (d.Depth() > depth) VARNEL_RETURN_IF_ERROR(d.Skip());
        if (d.Depth() < depth) return Error::New("xml: child handler consumed its parent's end tag");
        break;
      }
      case Kind::kEndElement:
        if (d.Depth() < depth) {
          if (capture) {
            const int64_t end = tok.begin;
            innerxml_->assign(d.buf_ + (begin - d.base_), static_cast<size_t>(end - begin));
          }
          return {};
        }
        break;
      case Kind::kCharData:
        if (chardata_ != nullptr) chardata_->append(tok.data);
        break;
      default:
        break;
    }
  }
}

}  // namespace platform::xml
