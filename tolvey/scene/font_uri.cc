#include "tolvey/scene/font_uri.h"

#include <string>

#include "internal/platform/format.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/base/uri.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using platform::Errorf;

namespace {

bool plainPathByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
         c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@' || c == '/';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

platform::Error notAPart() { return Errorf("%w: font URI must reference a package part", ErrInvalidDocument()); }

platform::Result<FontURI> withIndex(std::string_view part, std::string_view fragment) {
  FontURI out;
  out.Part = part;
  out.HasIndex = true;
  std::string digits;
  for (size_t i = 0; i < fragment.size(); ++i) {
    char c = fragment[i];
    if (c == '%' && i + 2 < fragment.size() && hexValue(fragment[i + 1]) >= 0 && hexValue(fragment[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(fragment[i + 1]) * 16 + hexValue(fragment[i + 2]));
      i += 2;
    }
    digits += c;
  }
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (!ok) return Errorf("%w: font collection index must be a nonnegative decimal integer", ErrInvalidDocument());
  const auto n = platform::text::ParseUint(digits, 10, 32);
  if (!n.ok()) return Errorf("%w: font collection index out of range: %w", ErrInvalidDocument(), n.err);
  out.Index = static_cast<uint32_t>(n.value);
  return out;
}

}  // namespace

platform::Result<FontURI> ParseFontURI(std::string_view text) {
  // The common shape (a plain path, optionally "#digits") needs no URI parse.
  const size_t hash = text.find('#');
  const std::string_view path = text.substr(0, hash);
  bool plain = !path.empty() && path.back() != '/' && path.substr(0, 2) != "//";
  for (size_t i = 0; plain && i < path.size(); ++i) plain = plainPathByte(path[i]);
  if (plain) {
    const size_t colon = path.find(':'), slash = path.find('/');
    plain = colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon);
  }
  if (plain && hash != std::string_view::npos) {
    const std::string_view frag = text.substr(hash + 1);
    plain = !frag.empty();
    for (char c : frag) plain = plain && c >= '0' && c <= '9';
  }
  if (plain) {
    if (hash == std::string_view::npos) return FontURI{path, 0, false};
    return withIndex(path, text.substr(hash + 1));
  }

  for (unsigned char c : text) {
    if (c < 0x21 || c == '\\' || c == 0x7F)
      return Errorf("%w: invalid whitespace or character in font URI", ErrInvalidDocument());
  }
  // Characters beyond ASCII stand for their percent-encoded UTF-8 bytes.
  std::string ascii;
  ascii.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      ascii += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      ascii += '%';
      ascii += kHex[c >> 4];
      ascii += kHex[c & 15];
    }
  }
  if (!uriReference(ascii)) {
    return Errorf("%w: invalid font URI: %w", ErrInvalidDocument(),
                  platform::Error::New(platform::Sprintf("parse %q: invalid URI reference", text)));
  }
  auto parsed = opcURI(ascii);
  if (!parsed.ok()) return Errorf("%w: invalid font URI: %w", ErrInvalidDocument(), parsed.error());
  const ParsedURI& u = *parsed;
  if (!u.Scheme.empty() || u.HasAuthority || !u.User.empty() || !u.Opaque.empty() || !u.RawQuery.empty() ||
      u.ForceQuery || u.Path.empty() || u.Path.back() == '/') {
    return notAPart();
  }
  if (hash == std::string_view::npos) return FontURI{path, 0, false};
  return withIndex(path, text.substr(hash + 1));
}

}  // namespace tolvey
