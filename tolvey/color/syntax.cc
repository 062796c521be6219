#include "tolvey/color/syntax.h"

#include <charconv>
#include <cmath>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// The two namespaces whose elements carry colours.
constexpr std::string_view kXPS10Namespace = "http://schemas.microsoft.com/xps/2005/06";
constexpr std::string_view kOpenXPSNamespace = "http://schemas.openxps.org/oxps/v1.0";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a part reference may hold without a full URI parse.
struct PathBytes {
  bool ok[256] = {};
  constexpr PathBytes() {
    for (int c = 'a'; c <= 'z'; c++) ok[c] = true;
    for (int c = 'A'; c <= 'Z'; c++) ok[c] = true;
    for (int c = '0'; c <= '9'; c++) ok[c] = true;
    for (char c : std::string_view("-._~!$&'()*+,;=:@/")) ok[uint8_t(c)] = true;
  }
};
constexpr PathBytes kPathBytes;

Error invalidReference(std::string_view ref) {
  return Errorf("%w: invalid brush part reference %q", ErrInvalidDocument(), ref);
}

// A URI reference without a scheme, authority, query or fragment: a scheme
// (letters first, then letters, digits, "+", "-", "."; then ":"), a colon
// in the first segment of a relative path, or a malformed percent escape
// make it something other than a package part.
bool plainPathReference(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') return false;  // a scheme, or an empty one
    break;
  }
  if (s.empty() || s[0] != '/') {
    const std::string_view first = s.substr(0, s.find('/'));
    if (first.find(':') != std::string_view::npos) return false;
  }
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
    i += 2;
  }
  return true;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string String(ColorSpace s) {
  switch (s) {
    case ColorSpace::kUnknown: return "Unknown";
    case ColorSpace::kSRGB: return "sRGB";
    case ColorSpace::kSCRGB: return "scRGB";
    case ColorSpace::kContextColor: return "ContextColor";
  }
  return platform::Sprintf("ColorSpace(%d)", int(s));
}

bool isColorDecimal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') i++;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, digits++;
  if (i < s.size() && s[i] == '.') {
    i++;
    size_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++, frac++;
    if (frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  return i == s.size();
}

bool parseColorDouble(std::string_view s, double* value) {
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (r.ec == std::errc::result_out_of_range) {
    // Out of range is an underflow when no integer digit is non-zero.
    const size_t dot = s.find('.');
    for (char c : s.substr(0, dot))
      if (c >= '1' && c <= '9') return false;
    *value = !s.empty() && s[0] == '-' ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

bool parseColorHexUint32(std::string_view digits, uint32_t* value) {
  uint32_t v = 0;
  for (char c : digits) {
    const int h = hexValue(c);
    if (h < 0) return false;
    v = v * 16 + uint32_t(h);
  }
  *value = v;
  return true;
}

Result<std::vector<double>> colorComponents(std::string_view text, int least, int greatest) {
  int count = 1;
  for (char c : text) count += c == ',';
  if (count < least || count > greatest)
    return Errorf("%w: invalid color component count %d", ErrInvalidDocument(), count);
  std::vector<double> out;
  out.reserve(size_t(count));
  size_t start = 0;
  for (int i = 0; i < count; i++) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                        : comma - start));
    start = comma + 1;
    if (!isColorDecimal(piece)) return Errorf("%w: invalid color decimal %q", ErrInvalidDocument(), piece);
    double v;
    if (!parseColorDouble(piece, &v)) return Errorf("%w: non-finite color component %q", ErrInvalidDocument(), piece);
    out.push_back(v);
  }
  return out;
}

Error brushPartReference(std::string_view ref) {
  if (ref.empty() || ref.substr(0, 2) == "//") return invalidReference(ref);
  bool fast = true;
  bool slash = false;
  for (char c : ref) {
    if (!kPathBytes.ok[uint8_t(c)] || (c == ':' && !slash)) {
      fast = false;
      break;
    }
    if (c == '/') slash = true;
  }
  if (!fast) {
    for (size_t i = 0; i < ref.size();) {
      const auto [r, n] = platform::DecodeRuneAt(ref, i);
      if (r == 0xFFFD && n == 1) return invalidReference(ref);
      if (std::string_view("\\?#<>\"{}|^`").find(ref[i]) != std::string_view::npos && n == 1)
        return invalidReference(ref);
      i += n;
    }
    for (size_t i = 0; i < ref.size();) {
      const auto [r, n] = platform::DecodeRuneAt(ref, i);
      if (r < 0x20 || r == 0x7F || r == 0xFFFE || r == 0xFFFF)
        return Errorf("%w: invalid character in brush part reference", ErrInvalidDocument());
      i += n;
    }
    if (!plainPathReference(ref))
      return Errorf("%w: brush reference must identify a package part", ErrInvalidDocument());
  }
  if (endsWith(ref, "/") || endsWith(ref, "/.") || endsWith(ref, "/..") || ref == "." || ref == "..")
    return Errorf("%w: brush reference identifies a directory", ErrInvalidDocument());
  return {};
}

Result<Color> ParseColor(std::string_view raw) {
  const std::string_view s = trim(raw);
  Color c;
  if (!s.empty() && s[0] == '#') {
    if (s.size() != 7 && s.size() != 9)
      return Errorf("%w: sRGB requires six or eight hexadecimal digits", ErrInvalidDocument());
    uint32_t v;
    if (!parseColorHexUint32(s.substr(1), &v)) return Errorf("%w: invalid sRGB color %q", ErrInvalidDocument(), raw);
    c.Space = ColorSpace::kSRGB;
    c.Alpha = s.size() == 9 ? double((v >> 24) & 0xFF) / 255 : 1;
    c.Components = {double((v >> 16) & 0xFF) / 255, double((v >> 8) & 0xFF) / 255, double(v & 0xFF) / 255};
  } else if (s.substr(0, 3) == "sc#") {
    auto values = colorComponents(s.substr(3), 3, 4);
    if (!values.ok()) return values.error();
    std::vector<double>& v = *values;
    c.Space = ColorSpace::kSCRGB;
    if (v.size() == 4) {
      c.Alpha = clamp01(v[0]);
      v.erase(v.begin());
    } else {
      c.Alpha = 1;
    }
    c.Components = std::move(v);
  } else if (s.size() >= 12 && s.substr(0, 12) == "ContextColor") {
    if (s.size() == 12 || !isSpace(s[12])) return Errorf("%w: missing ContextColor separator", ErrInvalidDocument());
    std::string_view rest = s.substr(12);
    while (!rest.empty() && isSpace(rest.front())) rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && !isSpace(rest[end])) end++;
    if (end == rest.size()) return Errorf("%w: missing ContextColor profile or components", ErrInvalidDocument());
    const std::string_view ref = rest.substr(0, end);
    if (Error e = brushPartReference(ref)) return Errorf("ContextColor profile: %w", e);
    auto values = colorComponents(rest.substr(end), 2, 9);
    if (!values.ok()) return values.error();
    std::vector<double>& v = *values;
    for (double& x : v) x = clamp01(x);
    c.Space = ColorSpace::kContextColor;
    c.Alpha = v[0];
    c.Components.assign(v.begin() + 1, v.end());
    c.ProfileURI = std::string(ref);
  } else {
    return Errorf("%w: invalid color %q", ErrInvalidDocument(), raw);
  }
  c.Raw = std::string(raw);
  return c;
}

Result<Color> parseBrushColor(std::string_view text, std::string_view ns) {
  const bool xps10 = ns == kXPS10Namespace;
  if (!xps10 && ns != kOpenXPSNamespace) return Errorf("%w: invalid color namespace", ErrInvalidDocument());
  auto c = ParseColor(text);
  if (!c.ok()) return c.error();
  if (xps10 && c->Space == ColorSpace::kContextColor && c->Components.size() < 3)
    return Errorf("%w: XPS ContextColor requires three to eight channels", ErrInvalidDocument());
  return c;
}

}  // namespace tolvey
