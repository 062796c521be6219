#include "varnel/serialize/ofd_numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/platform/text/fields.h"
#include "internal/platform/text/strconv.h"

namespace varnel {

namespace text = platform::text;

namespace {

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain decimals ("-12.5", "0.000001", "7.") with at most 15 significant
// digits and 22 decimals: the digits as an exact integer divided by an
// exact power of ten is the correctly rounded value, the one the general
// reader gives. False for anything else (exponents, long mantissas, words,
// hexadecimal forms), which the general reader handles.
bool PlainDecimal(std::string_view f, double* v) {
  size_t i = 0;
  bool neg = false;
  if (i < f.size() && (f[i] == '-' || f[i] == '+')) neg = f[i++] == '-';
  uint64_t m = 0;
  int digits = 0, frac = 0;
  bool sawDigit = false, sawDot = false;
  for (; i < f.size(); ++i) {
    const char c = f[i];
    if (c >= '0' && c <= '9') {
      sawDigit = true;
      if (sawDot) ++frac;
      if (m == 0 && c == '0') continue;
      if (++digits > 15) return false;
      m = m * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.' && !sawDot) {
      sawDot = true;
    } else {
      return false;
    }
  }
  if (!sawDigit || frac > 22) return false;
  const double x = static_cast<double>(m) / kPow10[frac];
  *v = neg ? -x : x;
  return true;
}

bool FiniteNumber(std::string_view field, double* v) {
  if (PlainDecimal(field, v)) return true;
  return text::ScanFloat(field, 64, v) == text::NumStatus::kOk && std::isfinite(*v);
}

// Six decimals, halves away from zero, trailing zeros dropped; values that
// round to zero give "0"; non-finite values and magnitudes from 1e12 on keep
// their shortest exact decimal text.
void AppendPlainCompactNumber(std::string& dst, double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e12) {
    text::AppendShortestDecimal(dst, v);
    return;
  }
  const double r = std::round(v * 1e6) / 1e6;
  if (r == 0) {
    dst += '0';
    return;
  }
  const size_t start = dst.size();
  text::AppendFloat(dst, r, 'f', 6);
  size_t end = dst.size();
  while (end > start && dst[end - 1] == '0') --end;
  if (end > start && dst[end - 1] == '.') --end;
  dst.resize(end);
}

bool AsciiSeparator(unsigned char c) { return c == ' ' || c == ',' || (c >= '\t' && c <= '\r'); }

// The next field as NextField(s, pos, true) gives it, ASCII text split
// here and anything holding other bytes left to NextField.
text::TextField Next(std::string_view s, size_t pos) {
  const size_t n = s.size();
  for (; pos < n; ++pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) return text::NextField(s, pos, true);
    if (!AsciiSeparator(c)) break;
  }
  if (pos >= n) return {std::string_view(), n};
  size_t end = pos + 1;
  for (; end < n; ++end) {
    const auto c = static_cast<unsigned char>(s[end]);
    if (c >= 0x80) return text::NextField(s, pos, true);
    if (AsciiSeparator(c)) break;
  }
  return {s.substr(pos, end - pos), end};
}

size_t DecimalDigits(int64_t n) {
  size_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

void AppendDigits(std::string& dst, uint64_t u) {
  char tmp[20];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (k > 0) dst += tmp[--k];
}

// A run of equal compact advances: its text lives at the front of the
// scratch string.
struct Run {
  size_t len = 0;
  int64_t count = 0;
};

void EmitRun(std::string& dst, std::string_view value, int64_t count, bool first) {
  if (!first) dst += ' ';
  const auto len = static_cast<unsigned __int128>(value.size());
  const auto n = static_cast<unsigned __int128>(count);
  if (count >= 3 && DecimalDigits(count) + len + 3 < n * (len + 1) - 1) {
    dst += "g ";
    text::AppendInt(dst, count);
    dst += ' ';
    dst.append(value);
    return;
  }
  for (int64_t k = 0; k < count; ++k) {
    if (k > 0) dst += ' ';
    dst.append(value);
  }
}

}  // namespace

void appendCompactNumber(std::string& dst, double v) {
  // Below 2^33 the value rounded to millionths, printed with six decimals,
  // is exactly the rounded count of millionths: print that integer.
  if (!(std::fabs(v) < 1e9)) {
    AppendPlainCompactNumber(dst, v);
    return;
  }
  const auto n = static_cast<int64_t>(std::round(v * 1e6));
  if (n == 0) {
    dst += '0';
    return;
  }
  uint64_t u = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
  if (n < 0) dst += '-';
  AppendDigits(dst, u / 1000000);
  uint64_t frac = u % 1000000;
  if (frac == 0) return;
  int digits = 6;
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  dst += '.';
  char tmp[6];
  for (int i = digits - 1; i >= 0; --i) {
    tmp[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  dst.append(tmp, static_cast<size_t>(digits));
}

void appendCompactList(std::string& dst, std::string_view s) {
  const size_t mark = dst.size();
  bool first = true;
  for (size_t pos = 0;;) {
    const text::TextField f = Next(s, pos);
    if (f.text.empty()) return;
    double v;
    if (!FiniteNumber(f.text, &v)) {
      dst.resize(mark);
      dst.append(s);
      return;
    }
    if (!first) dst += ' ';
    first = false;
    appendCompactNumber(dst, v);
    pos = f.next;
  }
}

void appendCompactCTM(std::string& dst, std::string_view s, bool omitIdentity) {
  if (s.empty()) return;
  double m[6];
  size_t n = 0;
  for (size_t pos = 0;;) {
    const text::TextField f = Next(s, pos);
    if (f.text.empty()) break;
    if (n == 6 || !FiniteNumber(f.text, &m[n])) {
      dst.append(s);
      return;
    }
    ++n;
    pos = f.next;
  }
  if (n < 6) {
    dst.append(s);
    return;
  }
  if (omitIdentity && m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0) return;
  for (int i = 0; i < 4; ++i) {
    text::AppendShortestDecimal(dst, m[i]);
    dst += ' ';
  }
  appendCompactNumber(dst, m[4]);
  dst += ' ';
  appendCompactNumber(dst, m[5]);
}

void appendCompactDelta(std::string& dst, std::string_view s, std::string& scratch) {
  if (s.empty()) return;
  // Walks the values: fn(value, count) for each; false when the text does
  // not read as plain values and well-formed "g count value" repeats.
  auto walk = [&s](auto&& fn) {
    size_t pos = 0;
    auto next = [&]() {
      const text::TextField f = Next(s, pos);
      pos = f.next;
      return f.text;
    };
    for (;;) {
      std::string_view tok = next();
      if (tok.empty()) return true;
      int64_t count = 1;
      if (tok == "g") {
        const std::string_view c = next();
        tok = next();
        if (tok.empty()) return false;
        if (text::ScanInt(c, 10, 64, &count) != text::NumStatus::kOk || count <= 0) return false;
      }
      double v;
      if (!FiniteNumber(tok, &v)) return false;
      fn(v, count);
    }
  };
  if (!walk([](double, int64_t) {})) {
    dst.append(s);
    return;
  }
  scratch.clear();
  Run run;
  bool first = true;
  walk([&](double v, int64_t count) {
    scratch.resize(run.len);
    appendCompactNumber(scratch, v);
    const std::string_view fresh = std::string_view(scratch).substr(run.len);
    const std::string_view current = std::string_view(scratch).substr(0, run.len);
    // A run continues across repeats and plain values; one whose length no
    // longer fits a count starts afresh instead of wrapping.
    if (run.count > 0 && fresh == current && run.count <= std::numeric_limits<int64_t>::max() - count) {
      run.count += count;
      return;
    }
    if (run.count > 0) {
      EmitRun(dst, current, run.count, first);
      first = false;
    }
    scratch.erase(0, run.len);
    run.len = scratch.size();
    run.count = count;
  });
  if (run.count > 0) EmitRun(dst, std::string_view(scratch).substr(0, run.len), run.count, first);
}

}  // namespace varnel
