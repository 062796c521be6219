// Field splitting of number texts: the lists of numbers that boxes,
// matrices, positions and advances are written as.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Unicode white space: tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
bool IsSpaceRune(char32_t r);

struct TextField {
  std::string_view text;  // empty when no field is left
  size_t next = 0;        // position just behind the field (the text's length at the end)
};

// The next field of an OFD number text from byte position `pos`. Fields are
// separated by runs of white space (decoded from UTF-8; invalid UTF-8 is no
// separator) and, when `commas` is set, by commas too.
TextField NextField(std::string_view s, size_t pos, bool commas);

}  // namespace platform::text
