// Byte classes and XML name rules shared by the tokenizer
// and the encoder. Internal to the xml folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/platform/strings.h"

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

// XML 1.0 (fifth edition) name characters.
bool IsNameStartRune(char32_t r);
bool IsNameRune(char32_t r);
// Whether s is a well-formed XML name (colons allowed).
bool IsName(std::string_view s);

}  // namespace platform::xml::internal
