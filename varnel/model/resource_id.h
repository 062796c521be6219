// Canonical identifiers of resources, pages and objects.
//
// Documents in circulation do not spell one identifier one way: one part
// writes 7, another 07 or " 7 ". Two identifier texts name the same object
// when they are byte-equal, or when both read as the same decimal number
// from 1 to 4294967295 after blanks, tabs, carriage returns and line feeds
// are trimmed at both ends (ASCII digits only, no sign, leading zeros
// allowed). Zero names nothing.
//
// Every comparison of an identifier reference with a declared identifier
// goes through these two functions, so that the resource indexes, the page
// list, annotations and stamps all agree on what "the same ID" means.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace varnel {

// The largest identifier: identifiers are unsigned 32-bit numbers, and a
// document's MaxUnitID may not pass this.
inline constexpr uint64_t kMaxUnitID = 4294967295u;

// The canonical form of an identifier: its number in decimal without leading
// zeros, or the empty text when the identifier has none (empty, 0, a sign,
// any non-digit, 4294967296 or more). Never fails; the result fits the small
// string buffer, so it does not allocate.
std::string editorResourceID(std::string_view id);

// The canonical form as a view into `id` (the digits after the leading
// zeros), or the empty view: editorResourceID without a copy, for lookups.
std::string_view canonicalIDView(std::string_view id);

// Whether two identifier texts name the same object: equal texts (two empty
// texts included), or equal canonical forms. A text without a canonical form
// equals only itself.
bool sameResourceID(std::string_view a, std::string_view b);

}  // namespace varnel
