#include "internal/platform/strings.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstring>

namespace platform {

std::pair<char32_t, size_t> DecodeRuneAt(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  if (*p < 0x80) return {*p, 1};
  char32_t r = 0;
  const int n = DecodeUTF8Sequence(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size(), &r);
  if (n == 0) return {0xFFFD, 1};
  return {r, static_cast<size_t>(n)};
}

bool ValidUTF8(std::string_view s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto [r, w] = DecodeRuneAt(s, i);
    if (r == 0xFFFD && w == 1) return false;
    i += w;
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {
bool IsSpaceRune(char32_t r) {
  if (r < 0x80) return r == ' ' || (r >= '\t' && r <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(r));
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto [r, w] = DecodeRuneAt(s, b);
    if (!(w > 1 || r != 0xFFFD) || !IsSpaceRune(r)) break;
    b += w;
  }
  size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last rune.
    size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
    auto [r, w] = DecodeRuneAt(s, st);
    if (st + w != e) {
      st = e - 1;
      r = 0xFFFD;
    }
    if (r == 0xFFFD || !IsSpaceRune(r)) break;
    e = st;
  }
  return s.substr(b, e - b);
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto [ra, wa] = DecodeRuneAt(a, i);
    auto [rb, wb] = DecodeRuneAt(b, j);
    i += wa;
    j += wb;
    if (ra == rb) continue;
    if (u_foldCase(static_cast<UChar32>(ra), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(rb), U_FOLD_CASE_DEFAULT))
      return false;
  }
  return i == a.size() && j == b.size();
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = DecodeRuneAt(s, i);
    if (r == 0xFFFD && w == 1) {
      out += s[i];
    } else if (r < 0x80) {
      out += static_cast<char>(r >= 'A' && r <= 'Z' ? r + 32 : r);
    } else {
      AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r))));
    }
    i += w;
  }
  return out;
}

}  // namespace platform
