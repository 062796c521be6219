#include "tolvey/base/uri.h"

#include <arpa/inet.h>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool uriCharacters(std::string_view s, std::string_view extra, bool percent) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
    if (percent && c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  return true;
}

bool uriScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s.substr(1))
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool uriIPLiteral(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
    const std::string_view rest = s.substr(1);
    const size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view hex = rest.substr(0, dot), tail = rest.substr(dot + 1);
    if (hex.empty() || tail.empty()) return false;
    for (char c : hex)
      if (!isHex(c)) return false;
    return uriCharacters(tail, ":", false);
  }
  // inet_pton takes IPv6 text only: no IPv4 dotted quad alone, no zone.
  if (s.empty() || s.size() > 64 || s.find('\0') != std::string_view::npos) return false;
  const std::string text(s);
  unsigned char buf[16];
  return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

bool uriAuthority(std::string_view s) {
  const size_t at = s.find('@');
  if (at != std::string_view::npos) {
    if (!uriCharacters(s.substr(0, at), ":", true)) return false;
    s = s.substr(at + 1);
  }
  std::string_view port;
  if (!s.empty() && s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    if (!uriIPLiteral(s.substr(1, close - 1))) return false;
    const std::string_view after = s.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    const size_t colon = s.find(':');
    const std::string_view host = s.substr(0, colon);
    if (!uriCharacters(host, "", true)) return false;
    if (colon != std::string_view::npos) port = s.substr(colon + 1);
  }
  for (char c : port)
    if (!isDigit(c)) return false;
  return true;
}

bool uriReference(std::string_view s) {
  const size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    if (!uriCharacters(s.substr(hash + 1), ":@/?", true)) return false;
    s = s.substr(0, hash);
  }
  const size_t q = s.find('?');
  if (q != std::string_view::npos) {
    if (!uriCharacters(s.substr(q + 1), ":@/?", true)) return false;
    s = s.substr(0, q);
  }
  const size_t colon = s.find(':');
  if (colon != std::string_view::npos) {
    const size_t slash = s.find('/');
    if (slash == std::string_view::npos || slash > colon) {
      if (!uriScheme(s.substr(0, colon))) return false;
      s = s.substr(colon + 1);
    }
  }
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    const std::string_view rest = s.substr(2);
    const size_t slash = rest.find('/');
    if (!uriAuthority(rest.substr(0, slash))) return false;
    s = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return uriCharacters(s, ":@/", true);
}

platform::Result<ParsedURI> opcURI(std::string_view s) {
  if (!uriReference(s)) return platform::Errorf("%w: invalid URI %q", ErrInvalidDocument(), s);
  ParsedURI u;
  std::string_view rest = s;
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.Fragment = std::string(rest.substr(hash + 1));
    u.HasFragment = true;
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    u.ForceQuery = u.RawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash > colon) {
      u.Scheme = std::string(rest.substr(0, colon));
      rest = rest.substr(colon + 1);
      if (rest.empty() || rest[0] != '/') {
        u.Opaque = std::string(rest);
        return u;
      }
    }
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    std::string_view auth = rest.substr(2);
    const size_t slash = auth.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : auth.substr(slash);
    auth = auth.substr(0, slash);
    u.HasAuthority = true;
    if (const size_t at = auth.find('@'); at != std::string_view::npos) {
      u.User = std::string(auth.substr(0, at));
      auth = auth.substr(at + 1);
    }
    u.Host = std::string(auth);
  }
  u.Path = std::string(rest);
  return u;
}

}  // namespace tolvey
