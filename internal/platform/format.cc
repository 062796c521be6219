#include "internal/platform/format.h"

#include "internal/platform/strings.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace platform {
namespace {


const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintRune(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kHexLower[(r >> 4) & 0xF];
    out += kHexLower[r & 0xF];
  } else if (r < 0x10000) {
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4) out += kHexLower[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kHexLower[(r >> s) & 0xF];
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    i += DecodeRuneAt(s, i).second;
    ++n;
  }
  return n;
}

struct Spec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 0;
};

void Pad(std::string& out, std::string_view body, const Spec& sp, bool zero_ok = true) {
  const size_t n = RuneCount(body);
  if (sp.width < 0 || n >= static_cast<size_t>(sp.width)) {
    out += body;
    return;
  }
  const size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) {
    out += body;
    out.append(fill, ' ');
  } else if (sp.zero && zero_ok) {
    // Zero padding goes after a sign.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(fill, '0');
    out += body.substr(sign);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

std::string FormatInteger(bool neg, uint64_t mag, const Spec& sp, int base, bool upper) {
  std::string digits;
  const char* hex = upper ? kHexUpper : kHexLower;
  if (mag == 0) digits = "0";
  while (mag > 0) {
    digits += hex[mag % base];
    mag /= base;
  }
  if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec))
    digits.append(static_cast<size_t>(sp.prec) - digits.size(), '0');
  if (sp.prec == 0 && digits == "0") digits.clear();
  std::string s;
  if (neg)
    s += '-';
  else if (sp.plus)
    s += '+';
  else if (sp.space)
    s += ' ';
  if (sp.sharp && base == 16) s += upper ? "0X" : "0x";
  if (sp.sharp && base == 8 && (digits.empty() || digits.back() != '0')) digits += '0';
  s.append(digits.rbegin(), digits.rend());
  return s;
}

void FormatString(std::string& out, std::string_view s, const Spec& sp) {
  switch (sp.verb) {
    case 'q':
      Pad(out, Quote(sp.prec >= 0 ? s.substr(0, std::min(s.size(), static_cast<size_t>(sp.prec))) : s), sp);
      return;
    case 'x':
    case 'X': {
      std::string h;
      const char* hex = sp.verb == 'X' ? kHexUpper : kHexLower;
      for (unsigned char c : s) {
        h += hex[c >> 4];
        h += hex[c & 0xF];
      }
      Pad(out, h, sp);
      return;
    }
    default: {
      if (sp.prec >= 0) {
        // Precision truncates to that many runes.
        size_t i = 0;
        for (int k = 0; k < sp.prec && i < s.size(); ++k) i += DecodeRuneAt(s, i).second;
        Pad(out, s.substr(0, i), sp, false);
      } else {
        Pad(out, s, sp, false);
      }
    }
  }
}

void FormatFloatArg(std::string& out, double v, bool f32, const Spec& sp) {
  char verb = sp.verb;
  int prec = sp.prec;
  switch (verb) {
    case 'v':
      verb = 'g';
      prec = -1;
      break;
    case 'g':
    case 'G':
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
      if (prec < 0) prec = 6;
      if (verb == 'F') verb = 'f';
      break;
    default:
      verb = 'g';
      prec = -1;
  }
  std::string num = FormatFloat(v, verb, prec, f32 ? 32 : 64);
  if (std::isnan(v)) {
    if (sp.plus) num = "+" + num;
    else if (sp.space) num = " " + num;
    Pad(out, num, sp, false);
    return;
  }
  if (num[0] != '-' && num[0] != '+') {
    if (sp.plus) num = "+" + num;
    else if (sp.space) num = " " + num;
  } else if (num[0] == '+' && !sp.plus) {
    // +Inf keeps its sign, as Go prints it.
  }
  Pad(out, num, sp, !std::isinf(v));
}

void FormatArg(std::string& out, const FmtArg& a, const Spec& sp, std::vector<Error>* wrapped) {
  using K = FmtArg::Kind;
  switch (a.kind()) {
    case K::kString:
      FormatString(out, a.str(), sp);
      return;
    case K::kError:
      if (sp.verb == 'w' && wrapped && a.err()) wrapped->push_back(a.err());
      if (!a.err()) {
        FormatString(out, "<nil>", Spec{.minus = sp.minus, .width = sp.width, .verb = 's'});
        return;
      }
      FormatString(out, a.err().Text(), sp.verb == 'w' ? Spec{.minus = sp.minus, .width = sp.width, .verb = 's'} : sp);
      return;
    case K::kBool:
      FormatString(out, a.b() ? "true" : "false", Spec{.minus = sp.minus, .width = sp.width, .verb = 's'});
      return;
    case K::kInt:
    case K::kUint: {
      const bool neg = a.kind() == K::kInt && a.i() < 0;
      const uint64_t mag = a.kind() == K::kInt
                               ? (neg ? static_cast<uint64_t>(0) - static_cast<uint64_t>(a.i())
                                      : static_cast<uint64_t>(a.i()))
                               : a.u();
      switch (sp.verb) {
        case 'x': Pad(out, FormatInteger(neg, mag, sp, 16, false), sp, sp.prec < 0); return;
        case 'X': Pad(out, FormatInteger(neg, mag, sp, 16, true), sp, sp.prec < 0); return;
        case 'o': Pad(out, FormatInteger(neg, mag, sp, 8, false), sp, sp.prec < 0); return;
        case 'b': Pad(out, FormatInteger(neg, mag, sp, 2, false), sp, sp.prec < 0); return;
        case 'c': {
          std::string s;
          AppendRune(s, mag > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(mag));
          Pad(out, s, sp, false);
          return;
        }
        case 'q':
          Pad(out, QuoteRune(mag > 0x10FFFF ? 0xFFFD : static_cast<char32_t>(mag)), sp, false);
          return;
        case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': {
          // Go prints %!f(int=...) here; render the number plainly instead.
          Pad(out, FormatInteger(neg, mag, sp, 10, false), sp);
          return;
        }
        default: Pad(out, FormatInteger(neg, mag, sp, 10, false), sp, sp.prec < 0); return;
      }
    }
    case K::kFloat:
      FormatFloatArg(out, a.d(), a.f32(), sp);
      return;
    case K::kPointer: {
      Spec s = sp;
      s.sharp = true;
      Pad(out, FormatInteger(false, a.u(), s, 16, false), sp);
      return;
    }
  }
}

std::string FormatImpl(std::string_view f, std::initializer_list<FmtArg> args,
                       std::vector<Error>* wrapped) {
  std::string out;
  out.reserve(f.size() + 16 * args.size());
  auto it = args.begin();
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    ++i;
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    for (; i < f.size(); ++i) {
      const char fc = f[i];
      if (fc == '-') sp.minus = true;
      else if (fc == '+') sp.plus = true;
      else if (fc == '#') sp.sharp = true;
      else if (fc == ' ') sp.space = true;
      else if (fc == '0') sp.zero = !sp.minus;
      else break;
    }
    auto read_num = [&](int& dst) {
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (it != args.end()) {
          dst = static_cast<int>(it->kind() == FmtArg::Kind::kInt ? it->i() : static_cast<int64_t>(it->u()));
          ++it;
        }
        return;
      }
      int n = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        n = (n < 0 ? 0 : n) * 10 + (f[i] - '0');
        if (n > 1000000) n = 1000000;
        ++i;
      }
      if (n >= 0) dst = n;
    };
    read_num(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      sp.prec = 0;
      read_num(sp.prec);
    }
    if (sp.width < 0 && sp.width != -1) {
      sp.minus = true;
      sp.width = -sp.width;
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    auto [verb, vw] = DecodeRuneAt(f, i);
    i += vw;
    if (verb == '%') {
      out += '%';
      continue;
    }
    sp.verb = verb < 0x80 ? static_cast<char>(verb) : '?';
    if (it == args.end()) {
      out += "%!";
      AppendRune(out, verb);
      out += "(MISSING)";
      continue;
    }
    FormatArg(out, *it, sp, wrapped);
    ++it;
  }
  if (it != args.end()) {
    out += "%!(EXTRA ";
    bool first = true;
    for (; it != args.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      Spec sp;
      sp.verb = 'v';
      FormatArg(out, *it, sp, nullptr);
    }
    out += ")";
  }
  return out;
}

}  // namespace

bool IsPrintRune(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  if (r > 0x10FFFF) return false;
  const int8_t t = u_charType(static_cast<UChar32>(r));
  switch (t) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION: case U_START_PUNCTUATION: case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION: case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = DecodeRuneAt(s, i);
    if (w == 1 && r == 0xFFFD) {
      out += "\\x";
      out += kHexLower[static_cast<unsigned char>(s[i]) >> 4];
      out += kHexLower[static_cast<unsigned char>(s[i]) & 0xF];
    } else {
      AppendEscapedRune(out, r, '"');
    }
    i += w;
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out += '\'';
  return out;
}

namespace {

// Shortest round-trip digits and decimal exponent: v = 0.d1d2d3... × 10^dp.
void ShortestDigits(double v, int bit_size, std::string& digits, int& dp) {
  char buf[64];
  std::to_chars_result r = bit_size == 32
                               ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  *r.ptr = '\0';  // atoi below reads the exponent up to the terminator
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  digits.clear();
  for (size_t k = 0; k < e; ++k)
    if (sci[k] >= '0' && sci[k] <= '9') digits += sci[k];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  dp = std::atoi(sci.data() + e + 1) + 1;
  if (digits == "0") dp = 1;
}

// %f layout of digits 0.d1d2... × 10^dp with `frac` digits after the point.
std::string LayoutFixed(bool neg, const std::string& digits, int dp, int frac) {
  std::string out;
  if (neg) out += '-';
  if (dp <= 0) {
    out += '0';
  } else {
    for (int i = 0; i < dp; ++i) out += i < static_cast<int>(digits.size()) ? digits[i] : '0';
  }
  if (frac > 0) {
    out += '.';
    for (int i = 0; i < frac; ++i) {
      const int k = dp + i;
      out += (k >= 0 && k < static_cast<int>(digits.size())) ? digits[k] : '0';
    }
  }
  return out;
}

}  // namespace

std::string FormatFloat(double v, char fmt, int prec, int bit_size) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Large enough for any precision of a double in fixed or scientific form.
  std::vector<char> buf(static_cast<size_t>(std::max(prec, 0)) + 1100);
  auto conv = [&](std::chars_format cf, int p) -> std::string {
    std::to_chars_result r;
    char* b = buf.data();
    char* e = buf.data() + buf.size();
    if (bit_size == 32) {
      const float fv = static_cast<float>(v);
      r = p < 0 ? std::to_chars(b, e, fv, cf) : std::to_chars(b, e, fv, cf, p);
    } else {
      r = p < 0 ? std::to_chars(b, e, v, cf) : std::to_chars(b, e, v, cf, p);
    }
    if (r.ec != std::errc()) return "NaN";
    return std::string(b, r.ptr);
  };
  const bool upper = fmt == 'E' || fmt == 'G';
  auto upcase = [&](std::string s) {
    if (upper)
      for (auto& c : s)
        if (c == 'e') c = 'E';
    return s;
  };
  // The shortest fixed form lays out the shortest digits: to_chars would
  // print the exact binary value above 2^53 (1e23 as 99999999999999991611392).
  auto shortestFixed = [&] {
    std::string digits;
    int dp;
    ShortestDigits(v, bit_size, digits, dp);
    return LayoutFixed(std::signbit(v), digits, dp, std::max(static_cast<int>(digits.size()) - dp, 0));
  };
  switch (fmt) {
    case 'e':
    case 'E':
      return upcase(conv(std::chars_format::scientific, prec));
    case 'f':
      return prec < 0 ? shortestFixed() : conv(std::chars_format::fixed, prec);
    case 'g':
    case 'G': {
      // Decimal digits and exponent of the value rounded as asked.
      std::string sci = conv(std::chars_format::scientific, prec < 0 ? -1 : std::max(prec, 1) - 1);
      const size_t epos = sci.find('e');
      const int exp = std::atoi(sci.c_str() + epos + 1);
      std::string digits;
      for (size_t k = 0; k < epos; ++k)
        if (sci[k] >= '0' && sci[k] <= '9') digits += sci[k];
      while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
      const int nd = static_cast<int>(digits.size());
      const int dp = exp + 1;
      int eprec = prec < 0 ? 6 : std::max(prec, 1);
      if (prec >= 0 && eprec > nd && nd >= dp) eprec = nd;
      if (exp < -4 || exp >= eprec) {
        if (prec < 0) return upcase(sci);
        return upcase(conv(std::chars_format::scientific, nd - 1));
      }
      if (prec < 0) return shortestFixed();
      return conv(std::chars_format::fixed, std::max(nd - dp, 0));
    }
    default:
      // Binary and hexadecimal float forms are not used by the system.
      return "%" + std::string(1, fmt);
  }
}

std::string SprintfList(std::string_view format, std::initializer_list<FmtArg> args) {
  return FormatImpl(format, args, nullptr);
}

Error ErrorfList(std::string_view format, std::initializer_list<FmtArg> args) {
  std::vector<Error> wrapped;
  std::string text = FormatImpl(format, args, &wrapped);
  if (wrapped.empty()) return Error::New(std::move(text));
  if (wrapped.size() == 1) return Error::Wrap(std::move(text), std::move(wrapped.front()));
  return Error::WrapAll(std::move(text), std::move(wrapped));
}

}  // namespace platform
