#include "internal/platform/text/xml_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/platform/strings.h"

namespace platform::text {
namespace {

int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

// The first byte at or after `from` that the decoder must treat specially.
template <bool kAttr>
size_t FindSpecial(std::string_view raw, size_t from) {
  for (size_t i = from; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&' || c == '\r' || (kAttr && (c == '\t' || c == '\n'))) return i;
  }
  return raw.size();
}

// Shared by attribute values (kAttr: white space becomes spaces) and
// character data (line ends become LF).
template <bool kAttr>
bool AppendDecoded(std::string& dst, std::string_view raw) {
  size_t i = FindSpecial<kAttr>(raw, 0);
  if (i == raw.size()) {
    dst.append(raw);
    return true;
  }
  const size_t restore = dst.size();
  dst.reserve(dst.size() + raw.size());
  dst.append(raw.substr(0, i));
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '&') {
      const XMLEntity e = decodeXMLEntity(raw.substr(i));
      if (!e.ok) {
        dst.resize(restore);
        return false;
      }
      platform::AppendRune(dst, e.rune);
      i += e.consumed;
    } else if (c == '\r') {
      dst += kAttr ? ' ' : '\n';
      ++i;
      if (i < raw.size() && raw[i] == '\n') ++i;
    } else {
      // Only tab and LF of an attribute value reach here.
      dst += ' ';
      ++i;
    }
    const size_t next = FindSpecial<kAttr>(raw, i);
    dst.append(raw.substr(i, next - i));
    i = next;
  }
  return true;
}

}  // namespace

XMLEntity decodeXMLEntity(std::string_view s) {
  XMLEntity out;
  if (s.empty() || s[0] != '&') return out;
  // The first ';' must stand 2 to 12 bytes after the '&'.
  const size_t limit = std::min<size_t>(s.size(), 13);
  const void* hit = std::memchr(s.data() + 1, ';', limit > 1 ? limit - 1 : 0);
  if (hit == nullptr) return out;
  const size_t semi = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
  if (semi < 2) return out;
  const std::string_view body = s.substr(1, semi - 1);
  char32_t rune = 0;
  if (body[0] == '#') {
    int base = 10;
    std::string_view digits = body.substr(1);
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    if (digits.empty()) return out;
    // At most ten digits fit between '&' and ';', so the value cannot wrap.
    uint64_t v = 0;
    for (const char c : digits) {
      const int d = DigitValue(c, base);
      if (d < 0) return out;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return out;
    rune = static_cast<char32_t>(v);
  } else if (body == "lt") {
    rune = '<';
  } else if (body == "gt") {
    rune = '>';
  } else if (body == "amp") {
    rune = '&';
  } else if (body == "apos") {
    rune = '\'';
  } else if (body == "quot") {
    rune = '"';
  } else {
    return out;
  }
  out.rune = rune;
  out.consumed = semi + 1;
  out.ok = true;
  return out;
}

bool AppendDecodedXMLAttrValue(std::string& dst, std::string_view raw) {
  return AppendDecoded<true>(dst, raw);
}

bool AppendDecodedXMLTextChunk(std::string& dst, std::string_view raw) {
  return AppendDecoded<false>(dst, raw);
}

std::optional<std::string> decodeXMLAttrValue(std::string_view raw) {
  std::string out;
  if (!AppendDecoded<true>(out, raw)) return std::nullopt;
  return out;
}

std::optional<std::string> decodeXMLTextChunk(std::string_view raw) {
  std::string out;
  if (!AppendDecoded<false>(out, raw)) return std::nullopt;
  return out;
}

std::string normalizeXMLNewlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, '\r', s.size() - i);
    const size_t cr = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s.data()) : s.size();
    out.append(s.substr(i, cr - i));
    if (cr == s.size()) break;
    out += '\n';
    i = cr + 1;
    if (i < s.size() && s[i] == '\n') ++i;
  }
  return out;
}

}  // namespace platform::text
