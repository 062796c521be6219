#include "internal/platform/text/strconv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/platform/format.h"

namespace platform::text {

const Error& ErrSyntax() {
  static const Error e = Error::New("invalid syntax");
  return e;
}

const Error& ErrRange() {
  static const Error e = Error::New("value out of range");
  return e;
}

namespace {

// ASCII lower case for letters; other bytes change in ways no caller tests.
inline char Lower(char c) { return static_cast<char>(c | 0x20); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Error MakeNumError(const char* func, std::string_view num, Error inner) {
  std::string text = "strconv.";
  text += func;
  text += ": parsing ";
  text += Quote(num);
  text += ": ";
  text += inner.Text();
  return Error::WithPayload(std::move(text), NumError{func, std::string(num), inner}, inner);
}

Error StatusError(NumStatus st, const char* func, std::string_view num, int base, int bit_size) {
  switch (st) {
    case NumStatus::kOk:
      return {};
    case NumStatus::kSyntax:
      return MakeNumError(func, num, ErrSyntax());
    case NumStatus::kRange:
      return MakeNumError(func, num, ErrRange());
    case NumStatus::kInvalidBase:
      return MakeNumError(func, num, Error::New("invalid base " + FormatInt(base)));
    case NumStatus::kInvalidBitSize:
      return MakeNumError(func, num, Error::New("invalid bit size " + FormatInt(bit_size)));
  }
  return MakeNumError(func, num, ErrSyntax());
}

// Underscores may stand only between digits, or between a base prefix and a
// digit; a sign may precede everything.
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// ---------------------------------------------------------------------------
// Floats

// The words for infinity and not-a-number. Returns the bytes taken (0: none).
size_t Special(std::string_view s, double* out) {
  if (s.empty()) return 0;
  auto prefix_len = [](std::string_view a, std::string_view word) {
    size_t n = 0;
    while (n < a.size() && n < word.size() && Lower(a[n]) == word[n]) ++n;
    return n;
  };
  size_t nsign = 0;
  double sign = 1;
  char c = s[0];
  if (c == '+' || c == '-') {
    if (c == '-') sign = -1;
    nsign = 1;
    s.remove_prefix(1);
    c = s.empty() ? '\0' : s[0];
    // A sign may precede only the infinity words.
    if (Lower(c) != 'i') return 0;
  }
  if (Lower(c) == 'i') {
    size_t n = prefix_len(s, "infinity");
    // Anything between "inf" and "infinity" takes only "inf".
    if (n > 3 && n < 8) n = 3;
    if (n == 3 || n == 8) {
      *out = sign * std::numeric_limits<double>::infinity();
      return nsign + n;
    }
    return 0;
  }
  if (Lower(c) == 'n' && prefix_len(s, "nan") == 3) {
    *out = std::numeric_limits<double>::quiet_NaN();
    return 3;
  }
  return 0;
}

// The syntax of a finite float text, read as far as it goes.
struct FloatSyntax {
  uint64_t mantissa = 0;  // the first significant digits (19 decimal or 16 hex)
  int64_t exp = 0;        // binary exponent of `mantissa` (hex only)
  int64_t dp = 0;         // decimal point position: value = 0.d1d2... × 10^dp (decimal)
  size_t mant_begin = 0;  // where the digits start (after sign and prefix)
  size_t n = 0;           // bytes read
  bool neg = false;
  bool trunc = false;     // non-zero digits beyond `mantissa` were dropped
  bool hex = false;
  bool underscores = false;
  size_t exp_digits = 0;  // digits in the exponent
  bool ok = false;
};

FloatSyntax ReadFloat(std::string_view s) {
  FloatSyntax r;
  size_t i = 0;
  if (i >= s.size()) return r;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    r.neg = true;
    ++i;
  }
  uint64_t base = 10;
  int max_mant_digits = 19;  // 10^19 fits in 64 bits
  char exp_char = 'e';
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    base = 16;
    max_mant_digits = 16;
    i += 2;
    exp_char = 'p';
    r.hex = true;
  }
  r.mant_begin = i;
  bool saw_dot = false, saw_digits = false;
  int64_t nd = 0, nd_mant = 0, dp = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      r.underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      dp = nd;
      continue;
    }
    if (IsDigit(c)) {
      saw_digits = true;
      if (c == '0' && nd == 0) {  // leading zeros move the point only
        --dp;
        continue;
      }
      ++nd;
      if (nd_mant < max_mant_digits) {
        r.mantissa = r.mantissa * base + static_cast<uint64_t>(c - '0');
        ++nd_mant;
      } else if (c != '0') {
        r.trunc = true;
      }
      continue;
    }
    if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
      saw_digits = true;
      ++nd;
      if (nd_mant < max_mant_digits) {
        r.mantissa = r.mantissa * 16 + static_cast<uint64_t>(Lower(c) - 'a' + 10);
        ++nd_mant;
      } else {
        r.trunc = true;
      }
      continue;
    }
    break;
  }
  if (!saw_digits) {
    r.n = i;
    return r;
  }
  if (!saw_dot) dp = nd;
  if (base == 16) {
    dp *= 4;
    nd_mant *= 4;
  }
  if (i < s.size() && Lower(s[i]) == exp_char) {
    ++i;
    if (i >= s.size()) {
      r.n = i;
      return r;
    }
    int64_t esign = 1;
    if (s[i] == '+') {
      ++i;
    } else if (s[i] == '-') {
      ++i;
      esign = -1;
    }
    if (i >= s.size() || !IsDigit(s[i])) {
      r.n = i;
      return r;
    }
    // A huge exponent only has to move the point far enough: cap it.
    int64_t e = 0;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        r.underscores = true;
        continue;
      }
      ++r.exp_digits;
      if (e < 10000) e = e * 10 + (s[i] - '0');
    }
    dp += e * esign;
  } else if (base == 16) {
    r.n = i;  // a hexadecimal float needs its binary exponent
    return r;
  }
  r.dp = dp;
  if (r.mantissa != 0) r.exp = dp - nd_mant;
  r.n = i;
  if (r.underscores && !UnderscoreOK(s.substr(0, i))) return r;
  r.ok = true;
  return r;
}

struct FloatInfo {
  int mantbits;
  int expbits;
  int bias;
};
constexpr FloatInfo kFloat64Info{52, 11, -1023};
constexpr FloatInfo kFloat32Info{23, 8, -127};

// Rounds a hexadecimal mantissa and binary exponent to the float format,
// half to even, with `trunc` standing for dropped non-zero bits.
NumStatus HexToFloat(const FloatInfo& flt, uint64_t mantissa, int64_t exp, bool neg, bool trunc,
                     double* out) {
  const int64_t max_exp = (int64_t{1} << flt.expbits) + flt.bias - 2;
  const int64_t min_exp = flt.bias + 1;
  exp += flt.mantbits;  // the mantissa is now implicitly divided by 2^mantbits
  // Bring the leading bit to mantbits+2, leaving two rounding bits below it.
  while (mantissa != 0 && (mantissa >> (flt.mantbits + 2)) == 0) {
    mantissa <<= 1;
    --exp;
  }
  if (trunc) mantissa |= 1;
  while ((mantissa >> (1 + flt.mantbits + 2)) != 0) {
    mantissa = (mantissa >> 1) | (mantissa & 1);
    ++exp;
  }
  // Denormalise a too-small value in the hope that it becomes representable.
  while (mantissa > 1 && exp < min_exp - 2) {
    mantissa = (mantissa >> 1) | (mantissa & 1);
    ++exp;
  }
  uint64_t round = mantissa & 3;
  mantissa >>= 2;
  round |= mantissa & 1;  // ties go to even
  exp += 2;
  if (round == 3) {
    ++mantissa;
    if (mantissa == (uint64_t{1} << (1 + flt.mantbits))) {
      mantissa >>= 1;
      ++exp;
    }
  }
  if ((mantissa >> flt.mantbits) == 0) exp = flt.bias;  // denormal or zero
  NumStatus st = NumStatus::kOk;
  if (exp > max_exp) {
    mantissa = uint64_t{1} << flt.mantbits;
    exp = max_exp + 1;
    st = NumStatus::kRange;
  }
  uint64_t bits = mantissa & ((uint64_t{1} << flt.mantbits) - 1);
  bits |= static_cast<uint64_t>((exp - flt.bias) & ((int64_t{1} << flt.expbits) - 1)) << flt.mantbits;
  if (neg) bits |= uint64_t{1} << flt.mantbits << flt.expbits;
  if (flt.expbits == 8) {
    const auto b32 = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    *out = f;
  } else {
    std::memcpy(out, &bits, sizeof *out);
  }
  return st;
}

// Small mantissas with small decimal exponents convert with one exactly
// rounded multiplication or division: both operands are exact in F.
template <class F>
bool ExactDecimalToFloat(const FloatSyntax& syn, double* out) {
  constexpr int kMantBits = std::numeric_limits<F>::digits - 1;
  constexpr int kMaxIntExp = sizeof(F) == 8 ? 15 : 7;    // 10^k exact integers
  constexpr int kMaxPow10 = sizeof(F) == 8 ? 22 : 10;    // 10^k exact powers of ten
  static constexpr F kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (syn.trunc || (syn.mantissa >> kMantBits) != 0) return false;
  F f = static_cast<F>(syn.mantissa);
  if (syn.neg) f = -f;
  int64_t exp = syn.exp;
  if (exp == 0) {
    *out = f;
    return true;
  }
  if (exp > 0 && exp <= kMaxIntExp + kMaxPow10) {
    if (exp > kMaxPow10) {  // move surplus zeros into the integer part
      f *= kPow10[exp - kMaxPow10];
      exp = kMaxPow10;
    }
    if (f > kPow10[kMaxIntExp] || f < -kPow10[kMaxIntExp]) return false;  // exponent really too large
    *out = f * kPow10[exp];
    return true;
  }
  if (exp < 0 && exp >= -kMaxPow10) {
    *out = f / kPow10[-exp];
    return true;
  }
  return false;
}

template <class F>
NumStatus DecimalToFloat(std::string_view s, const FloatSyntax& syn, double* out) {
  const double sign = syn.neg ? -1.0 : 1.0;
  if (syn.mantissa == 0) {  // no non-zero digit at all
    *out = sign * 0.0;
    return NumStatus::kOk;
  }
  constexpr int64_t kMaxDp = std::numeric_limits<F>::max_exponent10 + 2;
  constexpr int64_t kMinDp = std::numeric_limits<F>::min_exponent10 - 30;
  auto overflow = [&] {
    *out = sign * std::numeric_limits<double>::infinity();
    return NumStatus::kRange;
  };
  auto underflow = [&] {
    *out = sign * 0.0;
    return NumStatus::kOk;
  };
  if (ExactDecimalToFloat<F>(syn, out)) return NumStatus::kOk;
  if (syn.dp > kMaxDp) return overflow();
  if (syn.dp < kMinDp) return underflow();

  F v{};
  std::from_chars_result r{};
  const std::string_view body = s.substr(syn.mant_begin, syn.n - syn.mant_begin);
  // Go caps a long exponent while it reads it; such texts, and texts with
  // digit separators, go through a rebuilt form that carries Go's exponent.
  if (!syn.underscores && syn.exp_digits < 5) {
    r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) r.ec = std::errc::invalid_argument;
  } else {
    // Digits without separators, then the exponent that puts the point back.
    std::string norm;
    norm.reserve(body.size() + 24);
    int64_t nd = 0;
    for (const char c : body) {
      if (Lower(c) == 'e') break;
      if (!IsDigit(c) || (c == '0' && nd == 0)) continue;
      norm += c;
      ++nd;
    }
    norm += 'e';
    norm += std::to_string(syn.dp - nd);
    r = std::from_chars(norm.data(), norm.data() + norm.size(), v, std::chars_format::general);
    if (r.ptr != norm.data() + norm.size()) r.ec = std::errc::invalid_argument;
  }
  if (r.ec == std::errc::result_out_of_range) return syn.dp > 0 ? overflow() : underflow();
  if (r.ec != std::errc()) {
    // The syntax was checked above; the converter must agree with it.
    *out = 0;
    return NumStatus::kSyntax;
  }
  if (std::isinf(v)) return overflow();
  *out = sign * static_cast<double>(v);
  return NumStatus::kOk;
}

}  // namespace

NumStatus ScanFloat(std::string_view s, int bit_size, double* out) {
  *out = 0;
  double special = 0;
  if (const size_t n = Special(s, &special); n != 0) {
    if (n != s.size()) return NumStatus::kSyntax;
    *out = special;
    return NumStatus::kOk;
  }
  const FloatSyntax syn = ReadFloat(s);
  if (!syn.ok || syn.n != s.size()) return NumStatus::kSyntax;
  const bool f32 = bit_size == 32;
  if (syn.hex) {
    return HexToFloat(f32 ? kFloat32Info : kFloat64Info, syn.mantissa, syn.exp, syn.neg, syn.trunc,
                      out);
  }
  return f32 ? DecimalToFloat<float>(s, syn, out) : DecimalToFloat<double>(s, syn, out);
}

NumResult<double> ParseFloat(std::string_view s, int bit_size) {
  NumResult<double> r;
  const NumStatus st = ScanFloat(s, bit_size, &r.value);
  if (st != NumStatus::kOk) r.err = StatusError(st, "ParseFloat", s, 0, bit_size);
  return r;
}

// ---------------------------------------------------------------------------
// Integers

NumStatus ScanUint(std::string_view s, int base, int bit_size, uint64_t* out) {
  *out = 0;
  if (s.empty()) return NumStatus::kSyntax;
  const bool base0 = base == 0;
  const std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return NumStatus::kInvalidBase;
  }
  if (bit_size == 0) {
    bit_size = 64;
  } else if (bit_size < 0 || bit_size > 64) {
    return NumStatus::kInvalidBitSize;
  }
  const uint64_t ubase = static_cast<uint64_t>(base);
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / ubase + 1;  // n*base overflows from here
  const uint64_t max_val = bit_size == 64 ? std::numeric_limits<uint64_t>::max()
                                          : (uint64_t{1} << bit_size) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    uint64_t d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    }
    if (IsDigit(c)) {
      d = static_cast<uint64_t>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<uint64_t>(Lower(c) - 'a' + 10);
    } else {
      return NumStatus::kSyntax;
    }
    if (d >= ubase) return NumStatus::kSyntax;
    if (n >= cutoff) {
      *out = max_val;
      return NumStatus::kRange;
    }
    n *= ubase;
    const uint64_t n1 = n + d;
    if (n1 < n || n1 > max_val) {
      *out = max_val;
      return NumStatus::kRange;
    }
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return NumStatus::kSyntax;
  *out = n;
  return NumStatus::kOk;
}

NumStatus ScanInt(std::string_view s, int base, int bit_size, int64_t* out) {
  *out = 0;
  if (s.empty()) return NumStatus::kSyntax;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un = 0;
  const NumStatus st = ScanUint(s, base, bit_size, &un);
  if (st != NumStatus::kOk && st != NumStatus::kRange) return st;
  if (bit_size == 0) bit_size = 64;
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  if (!neg && un >= cutoff) {
    *out = static_cast<int64_t>(cutoff - 1);
    return NumStatus::kRange;
  }
  if (neg && un > cutoff) {
    *out = static_cast<int64_t>(0 - cutoff);
    return NumStatus::kRange;
  }
  *out = neg ? static_cast<int64_t>(0 - un) : static_cast<int64_t>(un);
  return NumStatus::kOk;
}

NumResult<uint64_t> ParseUint(std::string_view s, int base, int bit_size) {
  NumResult<uint64_t> r;
  const NumStatus st = ScanUint(s, base, bit_size, &r.value);
  if (st != NumStatus::kOk) r.err = StatusError(st, "ParseUint", s, base, bit_size);
  return r;
}

NumResult<int64_t> ParseInt(std::string_view s, int base, int bit_size) {
  NumResult<int64_t> r;
  const NumStatus st = ScanInt(s, base, bit_size, &r.value);
  if (st != NumStatus::kOk) r.err = StatusError(st, "ParseInt", s, base, bit_size);
  return r;
}

NumResult<int64_t> Atoi(std::string_view s) {
  NumResult<int64_t> r;
  const NumStatus st = ScanInt(s, 10, 64, &r.value);
  if (st != NumStatus::kOk) r.err = StatusError(st, "Atoi", s, 10, 64);
  return r;
}

NumResult<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return {true, {}};
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False")
    return {false, {}};
  return {false, MakeNumError("ParseBool", s, ErrSyntax())};
}

// ---------------------------------------------------------------------------
// Integer formatting

void AppendUint(std::string& dst, uint64_t v, int base) {
  if (base < 2 || base > 36) base = 10;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  char buf[64];
  size_t i = sizeof buf;
  do {
    buf[--i] = kDigits[v % static_cast<uint64_t>(base)];
    v /= static_cast<uint64_t>(base);
  } while (v != 0);
  dst.append(buf + i, sizeof buf - i);
}

void AppendInt(std::string& dst, int64_t v, int base) {
  if (v < 0) {
    dst += '-';
    AppendUint(dst, 0 - static_cast<uint64_t>(v), base);
  } else {
    AppendUint(dst, static_cast<uint64_t>(v), base);
  }
}

std::string FormatInt(int64_t v, int base) {
  std::string s;
  AppendInt(s, v, base);
  return s;
}

std::string FormatUint(uint64_t v, int base) {
  std::string s;
  AppendUint(s, v, base);
  return s;
}

}  // namespace platform::text
