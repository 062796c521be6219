#include "internal/platform/text/fields.h"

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

}  // namespace platform::text
