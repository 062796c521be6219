// Font URIs of Glyphs elements: a reference to a font part, optionally
// followed by "#N", the index of a face within a font collection.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/platform/result.h"

namespace tolvey {

struct FontURI {
  std::string_view Part;  // the part reference before "#", not decoded (a view into the text)
  uint32_t Index = 0;
  bool HasIndex = false;
};

// Splits a FontUri value the caller has trimmed. Every character must be
// printable and no backslash ("%w: invalid whitespace or character in font
// URI"); the text must be a URI reference ("%w: invalid font URI: %w") to a
// package part: no scheme, authority or query, a path that is not empty and
// does not end in "/" ("%w: font URI must reference a package part"). The
// fragment, percent-decoded, must be decimal digits ("%w: font collection
// index must be a nonnegative decimal integer") fitting 32 bits ("%w: font
// collection index out of range: %w"). All invalid-document errors.
platform::Result<FontURI> ParseFontURI(std::string_view text);

}  // namespace tolvey
