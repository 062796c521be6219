#include "varnel/serialize/number_forms_testing.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "internal/platform/text/fields.h"
#include "internal/platform/text/strconv.h"

namespace varnel::testing {

namespace ptext = platform::text;

namespace {

// Written for clarity, not speed: every field is parsed with the general
// number reader, every number printed with six decimals and trimmed.

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const ptext::TextField f = ptext::NextField(s, pos, true);
    if (f.text.empty()) break;
    out.push_back(f.text);
    pos = f.next;
  }
  return out;
}

bool FiniteNumber(std::string_view field, double* v) {
  return ptext::ScanFloat(field, 64, v) == ptext::NumStatus::kOk && std::isfinite(*v);
}

size_t DecimalDigits(int64_t n) {
  size_t d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

void appendReferenceNumber(std::string& dst, double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e12) {
    ptext::AppendShortestDecimal(dst, v);
    return;
  }
  const double r = std::round(v * 1e6) / 1e6;
  if (r == 0) {
    dst += '0';
    return;
  }
  const size_t start = dst.size();
  ptext::AppendFloat(dst, r, 'f', 6);
  size_t end = dst.size();
  while (end > start && dst[end - 1] == '0') --end;
  if (end > start && dst[end - 1] == '.') --end;
  dst.resize(end);
}

}  // namespace

std::string ofdCompactNumber(double v) {
  std::string s;
  appendReferenceNumber(s, v);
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
    appendReferenceNumber(out, v);
  }
  return out;
}

std::string ofdCompactCTM(std::string_view text, bool omit_identity) {
  if (text.empty()) return {};
  double m[6];
  size_t n = 0;
  for (size_t pos = 0;;) {
    const ptext::TextField f = ptext::NextField(text, pos, true);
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
    ptext::AppendShortestDecimal(out, m[i]);
    out += ' ';
  }
  appendReferenceNumber(out, m[4]);
  out += ' ';
  appendReferenceNumber(out, m[5]);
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
      if (ptext::ScanInt(tokens[i + 1], 10, 64, &c) != ptext::NumStatus::kOk || c <= 0) return std::string(text);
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
      ptext::AppendInt(out, r.count);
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

}  // namespace varnel::testing
