// URI reference syntax: the generic syntax check that package markup and
// metadata must pass before a URI they carry is trusted (relationship types,
// external targets, part references, namespace names written out), and a
// small splitter that returns the components of a checked reference.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/result.h"

namespace tolvey {

// True when every byte is unreserved, a sub-delimiter or one of `extra`, or
// (when `percent` is set) starts a percent escape with two hex digits. The
// empty text passes.
bool uriCharacters(std::string_view s, std::string_view extra, bool percent);
// A letter followed by letters, digits, "+", "-" and ".".
bool uriScheme(std::string_view s);
// The text between "[" and "]" of an authority: a future literal ("v" hex
// "." text) or an IPv6 address without zone.
bool uriIPLiteral(std::string_view s);
// The text between "//" and the next "/": user information, host, port.
bool uriAuthority(std::string_view s);
// Whether the text is a syntactically valid URI reference (absolute or relative).
bool uriReference(std::string_view s);

// The components of a URI reference.
struct ParsedURI {
  std::string Scheme;
  std::string User;      // user information, without the "@"
  std::string Host;      // host and port as written
  bool HasAuthority = false;
  std::string Opaque;    // what follows "scheme:" when it does not begin with "/"
  std::string Path;
  std::string RawQuery;
  bool ForceQuery = false;  // a "?" with nothing after it
  std::string Fragment;
  bool HasFragment = false;
};

// Checks the syntax ("%w: invalid URI %q") and splits the reference.
platform::Result<ParsedURI> opcURI(std::string_view s);

}  // namespace tolvey
