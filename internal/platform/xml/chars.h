// Byte classes, UTF-8 decoding and XML name rules shared by the tokenizer
// and the encoder. Internal to the xml folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::xml::internal {

enum : uint8_t {
  kNameByte = 1,      // ASCII byte that may continue a name (A-Z a-z 0-9 _ : . -)
  kNameStart = 2,     // ASCII byte that may start a name (A-Z a-z _ :)
  kSpace = 4,         // space, tab, CR, LF
  kTextSpecial = 8,   // char data needs a closer look: & CR ] controls, non-ASCII
  kAttrSpecial = 16,  // attribute value needs a closer look: & CR < controls, non-ASCII
  kPlainSpecial = 32, // comment / PI / directive: controls (CR kept), non-ASCII
  kCDataSpecial = 64, // CDATA section: controls, CR, non-ASCII
  kNameScan = 128,    // may be part of a name as read: ASCII name bytes and every non-ASCII byte
};

struct ByteTable {
  uint8_t c[256] = {};
  constexpr ByteTable() {
    for (int b = 0; b < 256; ++b) {
      uint8_t v = 0;
      const bool alpha = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
      if (alpha || b == '_' || b == ':') v |= kNameStart | kNameByte;
      if ((b >= '0' && b <= '9') || b == '.' || b == '-') v |= kNameByte;
      if (b == ' ' || b == '\t' || b == '\r' || b == '\n') v |= kSpace;
      const bool control = b < 0x20 && b != '\t' && b != '\n' && b != '\r';
      if (control || b >= 0x80 || b == '&' || b == '\r' || b == ']') v |= kTextSpecial;
      if (control || b >= 0x80 || b == '&' || b == '\r' || b == '<') v |= kAttrSpecial;
      if (control || b >= 0x80) v |= kPlainSpecial;
      if (control || b >= 0x80 || b == '\r') v |= kCDataSpecial;
      if ((v & kNameByte) || b >= 0x80) v |= kNameScan;
      c[b] = v;
    }
  }
};
inline constexpr ByteTable kBytes{};

inline bool IsSpaceByte(unsigned char b) { return kBytes.c[b] & kSpace; }
inline bool IsNameByte(unsigned char b) { return kBytes.c[b] & kNameByte; }

// Characters allowed in an XML document.
inline bool IsInCharacterRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Decodes the UTF-8 sequence at p (p < e, *p >= 0x80). Returns its length and
// sets *r, or returns 0 for an invalid, overlong, surrogate or truncated
// sequence.
inline int DecodeUTF8(const unsigned char* p, const unsigned char* e, char32_t* r) {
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
    if (b0 == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    *r = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
         (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

inline void AppendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// XML 1.0 (fifth edition) name characters.
bool IsNameStartRune(char32_t r);
bool IsNameRune(char32_t r);
// Whether s is a well-formed XML name (colons allowed).
bool IsName(std::string_view s);

}  // namespace platform::xml::internal
