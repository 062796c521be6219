#include "internal/platform/xml/chars.h"

namespace platform::xml::internal {

bool IsNameStartRune(char32_t r) {
  if (r < 0x80) return kBytes.c[r] & kNameStart;
  return (r >= 0xC0 && r <= 0xD6) || (r >= 0xD8 && r <= 0xF6) || (r >= 0xF8 && r <= 0x2FF) ||
         (r >= 0x370 && r <= 0x37D) || (r >= 0x37F && r <= 0x1FFF) || (r >= 0x200C && r <= 0x200D) ||
         (r >= 0x2070 && r <= 0x218F) || (r >= 0x2C00 && r <= 0x2FEF) || (r >= 0x3001 && r <= 0xD7FF) ||
         (r >= 0xF900 && r <= 0xFDCF) || (r >= 0xFDF0 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0xEFFFF);
}

bool IsNameRune(char32_t r) {
  if (r < 0x80) return kBytes.c[r] & kNameByte;
  return IsNameStartRune(r) || r == 0xB7 || (r >= 0x300 && r <= 0x36F) || (r >= 0x203F && r <= 0x2040);
}

bool IsName(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* e = p + s.size();
  bool first = true;
  while (p < e) {
    char32_t r;
    int n = 1;
    if (*p < 0x80) {
      r = *p;
    } else {
      n = DecodeUTF8Sequence(p, e, &r);
      if (n == 0) return false;
    }
    if (first ? !IsNameStartRune(r) : !IsNameRune(r)) return false;
    first = false;
    p += n;
  }
  return !first;
}

}  // namespace platform::xml::internal
