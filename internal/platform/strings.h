// Text helpers with Go's semantics (Unicode white space, simple case folding),
// since the system's rules are stated in those terms.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Trims leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);
// Case-insensitive comparison under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Case-insensitive comparison of ASCII letters only (protocol tokens, names).
bool AsciiEqualFold(std::string_view a, std::string_view b);
// Unicode lower case (rune by rune); invalid bytes are kept.
std::string ToLower(std::string_view s);

// Decodes the multi-byte UTF-8 sequence at p (p < e, *p >= 0x80): its length,
// setting *r, or 0 for an invalid, overlong, surrogate, too large or cut
// sequence. Inline: the XML scanners call it per non-ASCII character.
inline int DecodeUTF8Sequence(const unsigned char* p, const unsigned char* e, char32_t* r) {
  const unsigned char b0 = p[0];
  const ptrdiff_t avail = e - p;
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) {
    if (avail < 2 || (p[1] & 0xC0) != 0x80) return 0;
    *r = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    return 2;
  }
  if (b0 < 0xF0) {
    if (avail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    *r = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    return 3;
  }
  if (b0 < 0xF5) {
    if (avail < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (b0 == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    *r = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
         (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// Decodes one UTF-8 rune at s[i]: an invalid sequence (an overlong form, a
// surrogate, a value above U+10FFFF, a cut or stray byte) gives U+FFFD,
// width 1. An encoded U+FFFD has width 3.
std::pair<char32_t, size_t> DecodeRuneAt(std::string_view s, size_t i);
// Whether the whole text is valid UTF-8 by DecodeRuneAt's rules. The one
// validity check of the system.
bool ValidUTF8(std::string_view s);
void AppendRune(std::string& out, char32_t r);

}  // namespace platform
