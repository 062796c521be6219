#include "tolvey/markup/input.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/markup/builder.h"
#include "tolvey/markup/encoding.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr size_t kBufferSize = 32768;

Error budgetError() { return Errorf("%w: forward XML byte budget", ErrResourceLimitExceeded()); }
Error forbiddenError(char32_t c) {
  return Errorf("%w: forbidden XML character U+%04X", ErrInvalidDocument(), static_cast<uint32_t>(c));
}
Error invalidUTF8() { return Errorf("%w: invalid UTF-8", ErrInvalidDocument()); }

// Reads at most `remaining` bytes of another reader (negative: no cap).
class CappedReader final : public platform::Reader {
 public:
  CappedReader(platform::Reader& src, int64_t cap) : src_(src), remaining_(cap) {}
  Result<size_t> Read(std::span<uint8_t> p) override {
    if (remaining_ == 0) return platform::Eof();
    if (remaining_ > 0 && static_cast<int64_t>(p.size()) > remaining_) p = p.first(static_cast<size_t>(remaining_));
    auto n = src_.Read(p);
    if (n.ok() && remaining_ > 0) remaining_ -= static_cast<int64_t>(*n);
    return n;
  }

 private:
  platform::Reader& src_;
  int64_t remaining_;
};

// The length of the UTF-8 sequence a lead byte starts (0 for no lead byte).
int sequenceLength(uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

// ---- buffered input ----

xmlBufferedInput::xmlBufferedInput(platform::Reader& src, size_t size) : src_(src), buf_(size) {}

Error xmlBufferedInput::Ensure(size_t n) {
  n = std::min(n, buf_.size());
  if (end_ - pos_ >= n) return {};
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  int empty = 0;
  while (end_ < n && !eof_) {
    if (err_) return err_;
    auto r = src_.Read(std::span<uint8_t>(buf_.data() + end_, buf_.size() - end_));
    if (!r.ok()) {
      if (platform::Is(r.error(), platform::Eof())) {
        eof_ = true;
        break;
      }
      err_ = r.error();
      return err_;
    }
    if (*r == 0 && ++empty >= 100) {
      err_ = Error::New("multiple Read calls return no data or error");
      return err_;
    }
    end_ += *r;
  }
  if (end_ == pos_ && eof_) return platform::Eof();
  return {};
}

// ---- the UTF-8 stream ----

xmlUTF8Stream::xmlUTF8Stream(xmlBufferedInput& in, const platform::Context& ctx, std::string_view encoding,
                             int64_t limit, int64_t consumed)
    : in_(in),
      ctx_(ctx),
      utf16_(encoding != kEncodingUTF8),
      bigEndian_(encoding == kEncodingUTF16BE),
      limit_(limit),
      consumed_(consumed) {}

Error xmlUTF8Stream::count(int64_t n) {
  consumed_ += n;
  if (consumed_ > limit_) return budgetError();
  return {};
}

Error xmlUTF8Stream::nextUTF8() {
  VARNEL_RETURN_IF_ERROR(in_.Ensure(4));
  const auto a = in_.Available();
  char32_t c = a[0];
  int width = 1;
  bool valid = true;
  if (a[0] >= 0x80) {
    width = platform::DecodeUTF8Sequence(a.data(), a.data() + a.size(), &c);
    if (width == 0) {
      width = 1;
      valid = false;
    }
  }
  std::memcpy(pending_, a.data(), static_cast<size_t>(width));
  in_.Consume(static_cast<size_t>(width));
  VARNEL_RETURN_IF_ERROR(count(width));
  if (!valid) return invalidUTF8();
  if (!xmlAcceptedChar(c)) return forbiddenError(c);
  position_ = 0;
  count_ = width;
  return {};
}

Result<char16_t> xmlUTF8Stream::unit() {
  uint8_t b[2];
  for (int i = 0; i < 2; ++i) {
    Error e = in_.Ensure(1);
    if (e) {
      if (i == 1 && platform::Is(e, platform::Eof())) return platform::UnexpectedEof();
      return e;
    }
    b[i] = in_.Available()[0];
    in_.Consume(1);
    VARNEL_RETURN_IF_ERROR(count(1));
  }
  return bigEndian_ ? static_cast<char16_t>((b[0] << 8) | b[1]) : static_cast<char16_t>(b[0] | (b[1] << 8));
}

Error xmlUTF8Stream::nextUTF16() {
  VARNEL_ASSIGN_OR_RETURN(char16_t u, unit());
  char32_t c = u;
  if (u >= 0xDC00 && u <= 0xDFFF) return Errorf("%w: unmatched UTF-16 low surrogate", ErrInvalidDocument());
  if (u >= 0xD800 && u <= 0xDBFF) {
    auto lo = unit();
    if (!lo.ok()) {
      const Error& e = lo.error();
      if (platform::Is(e, ErrResourceLimitExceeded()) || platform::Is(e, ErrReaderClosed()) ||
          platform::IsContextError(e))
        return e;
      // The input ending inside a pair is an unexpected end: a cause that
      // wraps the plain end of input would read as a clean end to the
      // tokenizer.
      if (e.SameAs(platform::Eof())) return Errorf("%w: UTF-16 surrogate pair: %w", ErrInvalidDocument(), platform::UnexpectedEof());
      return Errorf("%w: UTF-16 surrogate pair: %w", ErrInvalidDocument(), e);
    }
    if (*lo < 0xDC00 || *lo > 0xDFFF) return Errorf("%w: invalid UTF-16 surrogate pair", ErrInvalidDocument());
    c = 0x10000 + (static_cast<char32_t>(u) - 0xD800) * 0x400 + (static_cast<char32_t>(*lo) - 0xDC00);
  }
  if (!xmlAcceptedChar(c)) return forbiddenError(c);
  std::string s;
  platform::AppendRune(s, c);
  std::memcpy(pending_, s.data(), s.size());
  position_ = 0;
  count_ = static_cast<int>(s.size());
  return {};
}

Error xmlUTF8Stream::next() { return utf16_ ? nextUTF16() : nextUTF8(); }

Result<uint8_t> xmlUTF8Stream::ReadByte() {
  if (consumed_ % 4096 == 0) VARNEL_RETURN_IF_ERROR(ctx_.Err());
  if (position_ < count_) return pending_[position_++];
  if (!utf16_) {
    VARNEL_RETURN_IF_ERROR(in_.Ensure(1));
    const uint8_t b = in_.Available()[0];
    if (b < 0x80) {
      in_.Consume(1);
      VARNEL_RETURN_IF_ERROR(count(1));
      if (!xmlAcceptedChar(b)) return forbiddenError(b);
      return b;
    }
  }
  VARNEL_RETURN_IF_ERROR(next());
  return pending_[position_++];
}

// Copies a validated run of UTF-8 straight out of the buffer. Sets
// *fallback when the character path has to take over (end of input, a
// sequence cut off by the window).
Error xmlUTF8Stream::bulk(std::span<uint8_t> p, size_t* handed, bool* fallback) {
  Error e = in_.Ensure(1);
  if (e) {
    if (platform::Is(e, platform::Eof())) {
      *fallback = true;
      return {};
    }
    return e;
  }
  const auto a = in_.Available();
  const int64_t left = limit_ - consumed_;
  if (left <= 0) return budgetError();
  const size_t n = std::min({a.size(), p.size() - *handed, static_cast<size_t>(left)});
  size_t i = 0;
  Error fault;
  bool cut = false;
  while (i < n) {
    const uint8_t c = a[i];
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        fault = forbiddenError(c);
        break;
      }
      ++i;
      continue;
    }
    const int len = sequenceLength(c);
    if (len > 0 && i + static_cast<size_t>(len) > n) {
      cut = true;
      break;
    }
    char32_t r;
    const int w = platform::DecodeUTF8Sequence(a.data() + i, a.data() + n, &r);
    if (w == 0) {
      fault = invalidUTF8();
      break;
    }
    if (r == 0xFFFE || r == 0xFFFF) {
      fault = forbiddenError(r);
      break;
    }
    i += static_cast<size_t>(w);
  }
  if (i > 0) {
    std::memcpy(p.data() + *handed, a.data(), i);
    in_.Consume(i);
    consumed_ += static_cast<int64_t>(i);
    *handed += i;
    return {};
  }
  if (fault) return fault;
  if (cut) *fallback = true;
  return {};
}

Result<size_t> xmlUTF8Stream::Read(std::span<uint8_t> p) {
  if (p.empty()) return size_t{0};
  if (err_) return err_;
  VARNEL_RETURN_IF_ERROR(ctx_.Err());
  size_t handed = 0;
  while (position_ < count_ && handed < p.size()) p[handed++] = pending_[position_++];
  if (handed == p.size()) return handed;
  // A fault met once bytes are out is kept for the next call, which then
  // reports it before reading on.
  auto settle = [&](Error e) -> Result<size_t> {
    if (handed > 0) {
      if (!e.SameAs(platform::Eof())) err_ = e;
      return handed;
    }
    return e;
  };
  if (!utf16_) {
    bool fallback = false;
    if (Error e = bulk(p, &handed, &fallback); e) return settle(e);
    if (!fallback) return handed;
  }
  while (handed < p.size()) {
    if (handed > 0 && handed % 4096 == 0) {
      if (Error e = ctx_.Err(); e) return settle(e);
    }
    if (position_ >= count_) {
      if (Error e = next(); e) return settle(e);
    }
    while (position_ < count_ && handed < p.size()) p[handed++] = pending_[position_++];
  }
  return handed;
}

// ---- the entry point ----

Result<xmlElementRef> decodeXMLInput(platform::Reader* reader, const platform::Context& ctx,
                                     const xmlSpanVisitor& visitor, bool build, const Limits& limits) {
  if (reader == nullptr || limits.MaxPartBytes <= 0 || limits.MaxPackageBytes <= 0 || limits.MaxXMLDepth <= 0 ||
      limits.MaxXMLNodes <= 0)
    return Errorf("%w: forward XML parameters", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  const int64_t budget = std::min(limits.MaxPartBytes, limits.MaxPackageBytes);
  CappedReader capped(*reader, budget > std::numeric_limits<int64_t>::max() - 4 ? -1 : budget + 4);
  xmlBufferedInput in(capped, kBufferSize);
  if (Error e = in.Ensure(4); e && !platform::Is(e, platform::Eof())) return e;
  const auto head = in.Available();
  const xmlEncoding enc =
      xmlInputEncoding(std::string_view(reinterpret_cast<const char*>(head.data()), std::min<size_t>(head.size(), 4)));
  if (enc.name != kEncodingUTF8 && enc.bomLength == 0)
    return Errorf("%w: UTF-16 requires a byte order mark", ErrInvalidDocument());
  in.Consume(static_cast<size_t>(enc.bomLength));

  if (build && !visitor && enc.name == kEncodingUTF8) {
    Error e = in.Ensure(kBufferSize);
    if (e && !platform::Is(e, platform::Eof())) return e;
    const auto all = in.Available();
    if (in.AtEnd() && budget >= static_cast<int64_t>(all.size()) + enc.bomLength) {
      auto text = std::make_shared<const std::string>(reinterpret_cast<const char*>(all.data()), all.size());
      VARNEL_RETURN_IF_ERROR(validateUTF8XMLBytes(*text));
      auto arena = std::make_shared<xmlArena>(text->size());
      arena->Keep(text);
      xmlFastResult fast = parseFastUTF8XML(arena, *text, enc.name, &ctx, limits);
      if (fast.handled) {
        if (fast.err) return fast.err;
        VARNEL_RETURN_IF_ERROR(ctx.Err());
        return fast.root;
      }
      auto tokenArena = std::make_shared<xmlArena>(text->size());
      tokenArena->Keep(text);
      VARNEL_ASSIGN_OR_RETURN(xmlElementRef root,
                              parseXMLTokens(tokenArena, xmlTokenInput{*text, nullptr}, enc.name, nullptr, true, limits));
      VARNEL_RETURN_IF_ERROR(ctx.Err());
      return root;
    }
  }

  if (budget < enc.bomLength) return budgetError();
  xmlUTF8Stream stream(in, ctx, enc.name, budget, enc.bomLength);
  xmlSpanVisitor wrapped;
  if (visitor) {
    wrapped = [&ctx, &visitor](const xmlToken& t, const xmlElement* el, int64_t s, int64_t e) -> Error {
      VARNEL_RETURN_IF_ERROR(ctx.Err());
      return visitor(t, el, s, e);
    };
  }
  VARNEL_ASSIGN_OR_RETURN(xmlElementRef root, parseXMLTokens(std::make_shared<xmlArena>(), xmlTokenInput{{}, &stream},
                                                             enc.name, wrapped, build, limits));
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  return root;
}

}  // namespace tolvey
