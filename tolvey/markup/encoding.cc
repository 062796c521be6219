#include "tolvey/markup/encoding.h"

#include <cstring>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/xml/xml.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

using uchar = unsigned char;

bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Error forbidden(char32_t c) {
  return Errorf("%w: forbidden XML character U+%04X", ErrInvalidDocument(), static_cast<uint32_t>(c));
}
Error invalidUTF8() { return Errorf("%w: invalid UTF-8", ErrInvalidDocument()); }
Error decodedTooLong() { return Errorf("%w: decoded XML exceeds MaxPartBytes", ErrResourceLimitExceeded()); }

// Eight bytes of which none is at or above 0x80 nor below 0x20.
inline bool plainWord(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  constexpr uint64_t kLow = 0x2020202020202020ull;
  return ((x & kHigh) | ((x - kLow) & ~x & kHigh)) == 0;
}

// Scans UTF-8 bytes. `firstFault` stops at the first fault of either kind;
// otherwise an invalid sequence anywhere wins over an earlier forbidden
// character (validity is decided for the whole text before the characters
// are judged).
Error scanUTF8(std::string_view data, bool firstFault) {
  const uchar* p = reinterpret_cast<const uchar*>(data.data());
  const uchar* const e = p + data.size();
  bool haveForbidden = false;
  char32_t firstForbidden = 0;
  while (p < e) {
    if (e - p >= 8) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      if (plainWord(x)) {
        p += 8;
        continue;
      }
    }
    const uchar c = *p;
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        if (firstFault) return forbidden(c);
        if (!haveForbidden) haveForbidden = true, firstForbidden = c;
      }
      ++p;
      continue;
    }
    char32_t r;
    const int n = platform::DecodeUTF8Sequence(p, e, &r);
    if (n == 0) return invalidUTF8();
    if (r == 0xFFFE || r == 0xFFFF) {
      if (firstFault) return forbidden(r);
      if (!haveForbidden) haveForbidden = true, firstForbidden = r;
    }
    p += n;
  }
  if (haveForbidden) return forbidden(firstForbidden);
  return {};
}

// Converts UTF-16 units (mark already skipped) to UTF-8. Records the first
// forbidden character instead of failing on it, so that conversion errors
// keep their precedence.
Error convertUTF16(std::string_view data, bool bigEndian, int64_t limit, std::string& out, bool* haveForbidden,
                   char32_t* firstForbidden) {
  if (data.size() % 2 != 0) return Errorf("%w: truncated UTF-16", ErrInvalidDocument());
  const uchar* p = reinterpret_cast<const uchar*>(data.data());
  const size_t units = data.size() / 2;
  const size_t max = limit > 0 ? static_cast<size_t>(limit) : std::numeric_limits<size_t>::max();
  // Written through a pointer; the buffer starts at the input's length and
  // grows only for text whose UTF-8 form is longer.
  out.resize(data.size() + 16);
  char* base = out.data();
  char* o = base;
  char* oend = base + out.size();
  auto unit = [&](size_t i) -> char16_t {
    return bigEndian ? static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1])
                     : static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  };
  // Four units of plain ASCII (no control character) at once.
  constexpr uint64_t kHighMask = 0xFF80FF80FF80FF80ull;
  constexpr uint64_t kLane = 0x0001000100010001ull;
  size_t i = 0;
  while (i < units) {
    if (oend - o < 16) {
      const size_t used = static_cast<size_t>(o - base);
      out.resize(out.size() + out.size() / 2 + 16);
      base = out.data();
      o = base + used;
      oend = base + out.size();
    }
    if (i + 4 <= units) {
      uint64_t x;
      std::memcpy(&x, p + 2 * i, 8);
      if (bigEndian) x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
      const bool ascii = (x & kHighMask) == 0;
      const bool control = ((x - kLane * 0x20) & ~x & (kLane * 0x8000)) != 0;
      if (ascii && !control) {
        o[0] = static_cast<char>(x);
        o[1] = static_cast<char>(x >> 16);
        o[2] = static_cast<char>(x >> 32);
        o[3] = static_cast<char>(x >> 48);
        o += 4;
        i += 4;
        if (static_cast<size_t>(o - base) > max) {
          // The limit was passed inside these four characters.
          return decodedTooLong();
        }
        continue;
      }
    }
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= units) return Errorf("%w: incomplete UTF-16 surrogate", ErrInvalidDocument());
      const char32_t lo = unit(i + 1);
      if (lo < 0xDC00 || lo > 0xDFFF) return Errorf("%w: invalid UTF-16 surrogate", ErrInvalidDocument());
      c = 0x10000 + (c - 0xD800) * 0x400 + (lo - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return Errorf("%w: invalid UTF-16 surrogate", ErrInvalidDocument());
    }
    ++i;
    if (!*haveForbidden && !xmlAcceptedChar(c)) *haveForbidden = true, *firstForbidden = c;
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (static_cast<size_t>(o - base) > max) return decodedTooLong();
  }
  out.resize(static_cast<size_t>(o - base));
  return {};
}

Result<xmlUTF8Text> convert(std::string_view data, int64_t limit, bool checkChars) {
  const xmlEncoding enc = xmlInputEncoding(data);
  if (enc.name == kEncodingUTF8) {
    const std::string_view rest = data.substr(static_cast<size_t>(enc.bomLength));
    if (limit > 0 && static_cast<int64_t>(rest.size()) > limit) return decodedTooLong();
    if (Error e = checkChars ? scanUTF8(rest, false) : Error(); e) return e;
    if (!checkChars) {
      // Validity alone.
      const uchar* p = reinterpret_cast<const uchar*>(rest.data());
      const uchar* const e = p + rest.size();
      while (p < e) {
        if (*p < 0x80) {
          ++p;
          continue;
        }
        char32_t r;
        const int n = platform::DecodeUTF8Sequence(p, e, &r);
        if (n == 0) return invalidUTF8();
        p += n;
      }
    }
    return xmlUTF8Text::View(rest);
  }
  std::string out;
  bool haveForbidden = false;
  char32_t firstForbidden = 0;
  VARNEL_RETURN_IF_ERROR(convertUTF16(data.substr(static_cast<size_t>(enc.bomLength)), enc.name == kEncodingUTF16BE,
                                      limit, out, &haveForbidden, &firstForbidden));
  if (checkChars && haveForbidden) return forbidden(firstForbidden);
  return xmlUTF8Text::Own(std::move(out));
}

}  // namespace

xmlEncoding xmlInputEncoding(std::string_view data) {
  const uchar* b = reinterpret_cast<const uchar*>(data.data());
  if (data.size() >= 2) {
    if (b[0] == 0xFF && b[1] == 0xFE) return {kEncodingUTF16LE, 2};
    if (b[0] == 0xFE && b[1] == 0xFF) return {kEncodingUTF16BE, 2};
    if (b[0] == 0x3C && b[1] == 0x00) return {kEncodingUTF16LE, 0};
    if (b[0] == 0x00 && b[1] == 0x3C) return {kEncodingUTF16BE, 0};
  }
  if (data.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return {kEncodingUTF8, 3};
  return {kEncodingUTF8, 0};
}

Result<xmlUTF8Text> xmlUTF8WithLimit(std::string_view data, int64_t limit) { return convert(data, limit, false); }

Result<xmlDecodedText> xmlDecodedUTF8WithLimit(std::string_view data, int64_t limit) {
  const xmlEncoding enc = xmlInputEncoding(data);
  if (enc.name != kEncodingUTF8 && enc.bomLength == 0)
    return Errorf("%w: UTF-16 requires a byte order mark", ErrInvalidDocument());
  VARNEL_ASSIGN_OR_RETURN(xmlUTF8Text text, convert(data, limit, true));
  return xmlDecodedText{std::move(text), enc.name};
}

Error validateUTF8XMLBytes(std::string_view data) { return scanUTF8(data, true); }

Error xmlDeclaredEncoding(std::string_view label, std::string_view inputEncoding) {
  const bool inputUTF16 = inputEncoding != kEncodingUTF8;
  if (platform::AsciiEqualFold(label, "utf-16")) {
    if (inputUTF16) return {};
    return Errorf("%w: XML encoding declaration differs from input", ErrInvalidDocument());
  }
  if (platform::AsciiEqualFold(label, "utf-8")) {
    if (!inputUTF16) return {};
    return Errorf("%w: XML encoding declaration differs from input", ErrInvalidDocument());
  }
  return Errorf("%w: XML encoding %q", ErrUnsupportedFeature(), label);
}

Error xmlDeclaration(std::string_view content, std::string_view encoding) {
  if (content.find_first_of("&<>") != std::string_view::npos)
    return Errorf("%w: invalid XML declaration syntax", ErrInvalidDocument());
  std::string tag = "<declaration ";
  tag.append(content);
  tag.append("/>");
  VARNEL_ASSIGN_OR_RETURN(auto normalized, normalizeXMLStart(tag));
  (void)normalized;  // only the syntax checks matter here
  platform::xml::Options opts;
  opts.raw = true;
  platform::xml::Decoder dec(std::string_view(tag), opts);
  auto tok = dec.Next();
  if (!tok.ok() || (*tok)->kind != platform::xml::Kind::kStartElement)
    return Errorf("%w: XML declaration", ErrInvalidDocument());
  const auto attrs = (*tok)->attr;
  if (attrs.empty() || !attrs[0].name.space.empty() || attrs[0].name.local != "version" || attrs[0].value != "1.0")
    return Errorf("%w: XML version declaration", ErrInvalidDocument());
  bool sawEncoding = false, sawStandalone = false;
  for (size_t i = 1; i < attrs.size(); ++i) {
    const auto& a = attrs[i];
    if (!a.name.space.empty()) return Errorf("%w: XML declaration attribute", ErrInvalidDocument());
    if (a.name.local == "encoding") {
      if (sawEncoding || sawStandalone) return Errorf("%w: XML declaration order", ErrInvalidDocument());
      sawEncoding = true;
      VARNEL_RETURN_IF_ERROR(xmlDeclaredEncoding(a.value, encoding));
    } else if (a.name.local == "standalone") {
      if (sawStandalone || (a.value != "yes" && a.value != "no"))
        return Errorf("%w: XML standalone declaration", ErrInvalidDocument());
      sawStandalone = true;
    } else {
      return Errorf("%w: unknown XML declaration attribute", ErrInvalidDocument());
    }
  }
  return {};
}

Result<std::optional<std::string>> normalizeXMLStart(std::string_view tag) {
  size_t i = 1;
  while (i < tag.size() && !isXMLSpace(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  std::optional<std::string> out;
  size_t copied = 0;  // bytes of tag already in *out
  for (;;) {
    const size_t before = i;
    while (i < tag.size() && isXMLSpace(tag[i])) ++i;
    if (i >= tag.size()) return Errorf("%w: incomplete start tag", ErrInvalidDocument());
    if (tag[i] == '/' || tag[i] == '>') break;
    if (i == before) return Errorf("%w: missing whitespace between XML attributes", ErrInvalidDocument());
    while (i < tag.size() && !isXMLSpace(tag[i]) && tag[i] != '=') ++i;
    while (i < tag.size() && isXMLSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return Errorf("%w: missing XML attribute assignment", ErrInvalidDocument());
    ++i;
    while (i < tag.size() && isXMLSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\''))
      return Errorf("%w: unquoted XML attribute", ErrInvalidDocument());
    const char quote = tag[i++];
    const size_t close = tag.find(quote, i);
    if (close == std::string_view::npos) return Errorf("%w: incomplete XML attribute", ErrInvalidDocument());
    for (size_t k = i; k < close; ++k) {
      const char c = tag[k];
      if (c != '\t' && c != '\r' && c != '\n') continue;
      if (!out) out.emplace().reserve(tag.size());
      out->append(tag.substr(copied, k - copied));
      out->push_back(' ');
      if (c == '\r' && k + 1 < close && tag[k + 1] == '\n') ++k;
      copied = k + 1;
    }
    i = close + 1;
  }
  if (out) out->append(tag.substr(copied));
  return out;
}

Result<std::string> restoreXMLEncoding(std::string_view source, std::string_view rewritten, int64_t maxBytes,
                                       const platform::Context& ctx) {
  if (Error e = ctx.Err(); e) return e;
  const xmlEncoding enc = xmlInputEncoding(source);
  auto budget = [] { return Errorf("%w: encoded XML byte budget", ErrResourceLimitExceeded()); };
  if (enc.name == kEncodingUTF8) {
    if (static_cast<int64_t>(rewritten.size()) + enc.bomLength > maxBytes) return budget();
    std::string out;
    out.reserve(rewritten.size() + static_cast<size_t>(enc.bomLength));
    out.append(source.substr(0, static_cast<size_t>(enc.bomLength)));
    out.append(rewritten);
    return out;
  }
  if (enc.bomLength > maxBytes) return budget();
  const bool big = enc.name == kEncodingUTF16BE;
  std::string out;
  out.reserve(source.size());
  out.append(source.substr(0, static_cast<size_t>(enc.bomLength)));
  auto put = [&](char16_t u) {
    if (big) {
      out.push_back(static_cast<char>(u >> 8));
      out.push_back(static_cast<char>(u & 0xFF));
    } else {
      out.push_back(static_cast<char>(u & 0xFF));
      out.push_back(static_cast<char>(u >> 8));
    }
  };
  const uchar* p = reinterpret_cast<const uchar*>(rewritten.data());
  const uchar* const e = p + rewritten.size();
  const uchar* const start = p;
  size_t nextCheck = 0;
  while (p < e) {
    const size_t passed = static_cast<size_t>(p - start);
    if (passed >= nextCheck) {
      if (Error err = ctx.Err(); err) return err;
      nextCheck = passed + 2048;
    }
    char32_t c;
    if (*p < 0x80) {
      c = *p++;
    } else {
      const int n = platform::DecodeUTF8Sequence(p, e, &c);
      if (n == 0) {
        c = 0xFFFD;
        ++p;
      } else {
        p += n;
      }
    }
    const int units = c >= 0x10000 ? 2 : 1;
    if (static_cast<int64_t>(out.size()) + 2 * units > maxBytes) return budget();
    if (units == 2) {
      put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  if (Error err = ctx.Err(); err) return err;
  return out;
}

}  // namespace tolvey
