#include "internal/platform/text/compact.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "internal/platform/text/strconv.h"

namespace platform::text {
namespace {

// Byte length of the separator that starts at s[i], or 0. The multi-byte
// white space characters are matched by their UTF-8 encodings: their lead
// bytes never occur inside another character, so no decoding is needed.
size_t SeparatorLen(std::string_view s, size_t i, bool commas) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == ',') return commas ? 1 : 0;
  if (c < 0xC2) return 0;
  const size_t left = s.size() - i;
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  if (c == 0xC2) return left >= 2 && (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (left < 3) return 0;
  if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;  // U+1680
  if (c == 0xE2) {
    if (at(1) == 0x80) {
      const unsigned char b = at(2);
      // U+2000..U+200A, U+2028, U+2029, U+202F
      return (b >= 0x80 && b <= 0x8A) || b == 0xA8 || b == 0xA9 || b == 0xAF ? 3 : 0;
    }
    return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;  // U+205F
  }
  if (c == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const TextField f = NextField(s, pos, true);
    if (f.text.empty()) break;
    out.push_back(f.text);
    pos = f.next;
  }
  return out;
}

bool FiniteNumber(std::string_view field, double* v) {
  return ScanFloat(field, 64, v) == NumStatus::kOk && std::isfinite(*v);
}

size_t DecimalDigits(int64_t n) {
  size_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

}  // namespace

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

TextField NextField(std::string_view s, size_t pos, bool commas) {
  while (pos < s.size()) {
    const size_t n = SeparatorLen(s, pos, commas);
    if (n == 0) break;
    pos += n;
  }
  if (pos >= s.size()) return {std::string_view(), s.size()};
  size_t end = pos + 1;
  while (end < s.size() && SeparatorLen(s, end, commas) == 0) ++end;
  return {s.substr(pos, end - pos), end};
}

void AppendOFDCompactNumber(std::string& dst, double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e12) {
    AppendShortestDecimal(dst, v);
    return;
  }
  const double r = std::round(v * 1e6) / 1e6;
  if (r == 0) {
    dst += '0';
    return;
  }
  const size_t start = dst.size();
  AppendFloat(dst, r, 'f', 6);
  size_t end = dst.size();
  while (end > start && dst[end - 1] == '0') --end;
  if (end > start && dst[end - 1] == '.') --end;
  dst.resize(end);
}

std::string ofdCompactNumber(double v) {
  std::string s;
  AppendOFDCompactNumber(s, v);
  return s;
}

std::string ofdCompactList(std::string_view text) {
  const std::vector<std::string_view> fields = Fields(text);
  std::string out;
  out.reserve(text.size());
  for (const std::string_view f : fields) {
    double v;
    if (!FiniteNumber(f, &v)) return std::string(text);
    if (!out.empty()) out += ' ';
    AppendOFDCompactNumber(out, v);
  }
  return out;
}

std::string ofdCompactCTM(std::string_view text, bool omit_identity) {
  if (text.empty()) return {};
  double m[6];
  size_t n = 0;
  for (size_t pos = 0;;) {
    const TextField f = NextField(text, pos, true);
    if (f.text.empty()) break;
    if (n == 6 || !FiniteNumber(f.text, &m[n])) return std::string(text);
    ++n;
    pos = f.next;
  }
  if (n < 6) return std::string(text);
  if (omit_identity && m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0)
    return {};
  std::string out;
  out.reserve(text.size());
  for (int i = 0; i < 4; ++i) {
    AppendShortestDecimal(out, m[i]);
    out += ' ';
  }
  AppendOFDCompactNumber(out, m[4]);
  out += ' ';
  AppendOFDCompactNumber(out, m[5]);
  return out;
}

std::string ofdCompactDelta(std::string_view text) {
  if (text.empty()) return {};
  struct Run {
    std::string value;
    int64_t count;
  };
  std::vector<Run> runs;
  auto add = [&](std::string value, int64_t count) {
    // A run continues across repeats and plain values; one whose length
    // would no longer fit a count starts afresh instead of wrapping.
    if (!runs.empty() && runs.back().value == value &&
        runs.back().count <= INT64_MAX - count) {
      runs.back().count += count;
      return;
    }
    runs.push_back({std::move(value), count});
  };
  const std::vector<std::string_view> tokens = Fields(text);
  for (size_t i = 0; i < tokens.size(); ++i) {
    int64_t count = 1;
    if (tokens[i] == "g") {
      if (i + 2 >= tokens.size()) return std::string(text);
      int64_t c;
      if (ScanInt(tokens[i + 1], 10, 64, &c) != NumStatus::kOk || c <= 0) return std::string(text);
      count = c;
      i += 2;
    }
    double v;
    if (!FiniteNumber(tokens[i], &v)) return std::string(text);
    add(ofdCompactNumber(v), count);
  }
  std::string out;
  out.reserve(text.size());
  for (const Run& r : runs) {
    const auto len = static_cast<unsigned __int128>(r.value.size());
    const auto n = static_cast<unsigned __int128>(r.count);
    const bool folded = r.count >= 3 && DecimalDigits(r.count) + len + 3 < n * (len + 1) - 1;
    if (!out.empty()) out += ' ';
    if (folded) {
      out += "g ";
      AppendInt(out, r.count);
      out += ' ';
      out += r.value;
      continue;
    }
    for (int64_t k = 0; k < r.count; ++k) {
      if (k > 0) out += ' ';
      out += r.value;
    }
  }
  return out;
}

}  // namespace platform::text
