// Float formatting with Go's strconv.AppendFloat rules. Decimal digits come
// from std::to_chars (shortest round-trip digits, or exactly rounded digits
// for a given precision); the layout of those digits into 'e', 'f' and 'g'
// forms is done here, because to_chars' own shortest fixed form prefers the
// exact binary expansion of large values (1e23 as 99999999999999991611392)
// where Go pads the shortest digits with zeros.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "internal/platform/text/strconv.h"

namespace platform::text {
namespace {

struct FloatInfo {
  int mantbits;
  int expbits;
  int bias;
};
constexpr FloatInfo kFloat64Info{52, 11, -1023};
constexpr FloatInfo kFloat32Info{23, 8, -127};

// Decimal digits d[0..nd) with the point at dp: value = 0.d1d2... × 10^dp.
// A zero value has nd == 0 and dp == 0.
struct DecimalSlice {
  const char* d = nullptr;
  int nd = 0;
  int dp = 0;
};

// Reads the digits and exponent of a to_chars scientific text
// ("-d.ddde+XX") into `digits`, dropping trailing zeros as Go's digit
// generators do.
DecimalSlice SplitScientific(const char* first, const char* last, bool zero, char* digits) {
  DecimalSlice ds;
  ds.d = digits;
  if (zero) return ds;
  const char* p = first;
  if (p < last && *p == '-') ++p;
  int nd = 0;
  for (; p < last && *p != 'e'; ++p)
    if (*p != '.') digits[nd++] = *p;
  int exp = 0;
  if (p < last) {
    ++p;  // 'e'
    const bool eneg = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) ++p;
    for (; p < last; ++p) exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;
  }
  while (nd > 0 && digits[nd - 1] == '0') --nd;
  ds.nd = nd;
  ds.dp = exp + 1;
  return ds;
}

void AppendExponent(std::string& dst, int exp) {
  // At least two digits, as Go writes them.
  dst += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) {
    dst += '0';
    dst += static_cast<char>('0' + exp);
  } else if (exp < 100) {
    dst += static_cast<char>('0' + exp / 10);
    dst += static_cast<char>('0' + exp % 10);
  } else {
    dst += static_cast<char>('0' + exp / 100);
    dst += static_cast<char>('0' + (exp / 10) % 10);
    dst += static_cast<char>('0' + exp % 10);
  }
}

// %e: -d.ddddde±dd
void FmtE(std::string& dst, bool neg, const DecimalSlice& d, int prec, char fmt) {
  if (neg) dst += '-';
  dst += d.nd != 0 ? d.d[0] : '0';
  if (prec > 0) {
    dst += '.';
    int i = 1;
    const int m = std::min(d.nd, prec + 1);
    if (i < m) {
      dst.append(d.d + i, static_cast<size_t>(m - i));
      i = m;
    }
    if (i <= prec) dst.append(static_cast<size_t>(prec - i + 1), '0');
  }
  dst += fmt;
  AppendExponent(dst, d.nd == 0 ? 0 : d.dp - 1);
}

// %f: -ddddddd.ddddd
void FmtF(std::string& dst, bool neg, const DecimalSlice& d, int prec) {
  if (neg) dst += '-';
  if (d.dp > 0) {
    const int m = std::min(d.nd, d.dp);
    dst.append(d.d, static_cast<size_t>(m));
    if (m < d.dp) dst.append(static_cast<size_t>(d.dp - m), '0');
  } else {
    dst += '0';
  }
  if (prec > 0) {
    dst += '.';
    for (int i = 1; i <= prec; ++i) {
      const int j = d.dp + i - 1;
      dst += (j >= 0 && j < d.nd) ? d.d[j] : '0';
    }
  }
}

void FormatDigits(std::string& dst, bool shortest, bool neg, const DecimalSlice& d, int prec,
                  char fmt) {
  switch (fmt) {
    case 'e':
    case 'E':
      FmtE(dst, neg, d, prec, fmt);
      return;
    case 'f':
      FmtF(dst, neg, d, prec);
      return;
    case 'g':
    case 'G': {
      int eprec = prec;
      if (eprec > d.nd && d.nd >= d.dp) eprec = d.nd;
      // The shortest form switches to an exponent from 1e+06 on (or below 1e-4).
      if (shortest) eprec = 6;
      const int exp = d.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > d.nd) prec = d.nd;
        FmtE(dst, neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
        return;
      }
      if (prec > d.dp) prec = d.nd;
      FmtF(dst, neg, d, std::max(prec - d.dp, 0));
      return;
    }
    default:
      dst += '%';
      dst += fmt;
  }
}

// %b: -ddddp±ddd, the mantissa and binary exponent in decimal.
void FmtB(std::string& dst, bool neg, uint64_t mant, int exp, const FloatInfo& flt) {
  if (neg) dst += '-';
  AppendUint(dst, mant, 10);
  dst += 'p';
  exp -= flt.mantbits;
  if (exp >= 0) dst += '+';
  AppendInt(dst, exp, 10);
}

// %x: -0x1.yyyyyyp±dd, or -0x0p+00 for zero.
void FmtX(std::string& dst, int prec, char fmt, bool neg, uint64_t mant, int exp,
          const FloatInfo& flt) {
  if (mant == 0) exp = 0;
  // Put the leading 1 (if any) at bit 60.
  mant <<= 60 - flt.mantbits;
  while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    --exp;
  }
  if (prec >= 0 && prec < 15) {
    const unsigned shift = static_cast<unsigned>(prec * 4);
    const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;  // half to even
    mant <<= 60 - shift;
    if ((mant & (uint64_t{1} << 61)) != 0) {  // rounding carried into a new digit
      mant >>= 1;
      ++exp;
    }
  }
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  if (neg) dst += '-';
  dst += '0';
  dst += fmt;
  dst += static_cast<char>('0' + ((mant >> 60) & 1));
  mant <<= 4;  // drop the leading digit
  if (prec < 0 && mant != 0) {
    dst += '.';
    while (mant != 0) {
      dst += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  } else if (prec > 0) {
    dst += '.';
    for (int i = 0; i < prec; ++i) {
      dst += hex[(mant >> 60) & 15];
      mant <<= 4;
    }
  }
  dst += fmt == 'X' ? 'P' : 'p';
  dst += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 100) {
    dst += static_cast<char>('0' + exp / 10);
    dst += static_cast<char>('0' + exp % 10);
  } else if (exp < 1000) {
    dst += static_cast<char>('0' + exp / 100);
    dst += static_cast<char>('0' + (exp / 10) % 10);
    dst += static_cast<char>('0' + exp % 10);
  } else {
    dst += static_cast<char>('0' + exp / 1000);
    dst += static_cast<char>('0' + (exp / 100) % 10);
    dst += static_cast<char>('0' + (exp / 10) % 10);
    dst += static_cast<char>('0' + exp % 10);
  }
}

template <class... P>
std::to_chars_result ToChars(char* first, char* last, bool f32, double v, P... p) {
  if (f32) return std::to_chars(first, last, static_cast<float>(v), p...);
  return std::to_chars(first, last, v, p...);
}

}  // namespace

void AppendFloat(std::string& dst, double v, char fmt, int prec, int bit_size) {
  const bool f32 = bit_size == 32;
  const FloatInfo& flt = f32 ? kFloat32Info : kFloat64Info;
  uint64_t bits;
  if (f32) {
    const float fv = static_cast<float>(v);
    uint32_t b;
    std::memcpy(&b, &fv, sizeof b);
    bits = b;
  } else {
    std::memcpy(&bits, &v, sizeof bits);
  }
  const bool neg = (bits >> (flt.expbits + flt.mantbits)) != 0;
  int exp = static_cast<int>(bits >> flt.mantbits) & ((1 << flt.expbits) - 1);
  uint64_t mant = bits & ((uint64_t{1} << flt.mantbits) - 1);
  if (exp == (1 << flt.expbits) - 1) {
    dst += mant != 0 ? "NaN" : (neg ? "-Inf" : "+Inf");
    return;
  }
  const bool zero = exp == 0 && mant == 0;
  if (exp == 0) {
    ++exp;  // denormal
  } else {
    mant |= uint64_t{1} << flt.mantbits;
  }
  exp += flt.bias;

  switch (fmt) {
    case 'b':
      FmtB(dst, neg, mant, exp, flt);
      return;
    case 'x':
    case 'X':
      FmtX(dst, prec, fmt, neg, mant, exp, flt);
      return;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      break;
    default:
      dst += '%';
      dst += fmt;
      return;
  }

  if (prec < 0) {
    char text[400];  // a fixed text reaches 326 bytes (the smallest denormal)
    // Below 2^53 (2^24 for floats) neighbouring values are at most 1 apart,
    // so to_chars' shortest fixed text already has Go's digits.
    if (fmt == 'f' && std::fabs(v) < (f32 ? 0x1p24 : 0x1p53)) {
      const auto r = ToChars(text, text + sizeof text, f32, v, std::chars_format::fixed);
      dst.append(text, r.ptr);
      return;
    }
    char digits[32];
    const auto r = ToChars(text, text + sizeof text, f32, v, std::chars_format::scientific);
    const DecimalSlice d = SplitScientific(text, r.ptr, zero, digits);
    switch (fmt) {
      case 'e':
      case 'E':
        prec = std::max(d.nd - 1, 0);
        break;
      case 'f':
        prec = std::max(d.nd - d.dp, 0);
        break;
      default:
        prec = d.nd;
    }
    FormatDigits(dst, true, neg, d, prec, fmt);
    return;
  }

  // Exactly rounded digits for a precision; to_chars gives them for any
  // precision as long as the buffer holds the whole text.
  if (fmt == 'f' || fmt == 'e' || fmt == 'E') {
    const size_t need = static_cast<size_t>(prec) + 400;
    char small[512];
    std::vector<char> big;
    char* buf = small;
    if (need > sizeof small) {
      big.resize(need);
      buf = big.data();
    }
    const auto cf = fmt == 'f' ? std::chars_format::fixed : std::chars_format::scientific;
    const auto r = ToChars(buf, buf + need, f32, v, cf, prec);
    if (fmt == 'E')
      for (char* p = buf; p < r.ptr; ++p)
        if (*p == 'e') *p = 'E';
    dst.append(buf, r.ptr);
    return;
  }

  // 'g' / 'G': prec significant digits, trailing zeros dropped.
  if (prec == 0) prec = 1;
  const size_t need = static_cast<size_t>(prec) + 16;
  char small_text[128], small_digits[128];
  std::vector<char> big_text, big_digits;
  char* text = small_text;
  char* digits = small_digits;
  if (need > sizeof small_text) {
    big_text.resize(need);
    big_digits.resize(need);
    text = big_text.data();
    digits = big_digits.data();
  }
  const auto r = ToChars(text, text + need, f32, v, std::chars_format::scientific, prec - 1);
  const DecimalSlice d = SplitScientific(text, r.ptr, zero, digits);
  FormatDigits(dst, false, neg, d, prec, fmt);
}

void AppendShortestDecimal(std::string& dst, double v) { AppendFloat(dst, v, 'f', -1, 64); }

std::string ShortestDecimal(double v) {
  std::string s;
  AppendShortestDecimal(s, v);
  return s;
}

}  // namespace platform::text
