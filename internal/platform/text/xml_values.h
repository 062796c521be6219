// Decoders for the values that byte-level XML scanners read straight from a
// part's bytes: attribute values, character data, line ends and references.
// They accept the narrow XML that well-formed OFD parts use; a false result
// tells the scanner to decline the part so that the general XML decoder
// redoes it. Every string returned is a fresh copy, never a view into the
// input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// A decoded reference: its character and how many bytes it took ("&" to ";").
struct XMLEntity {
  char32_t rune = 0;
  size_t consumed = 0;
  bool ok = false;
};

// An attribute value as the XML attribute-value normalisation gives it: tab,
// LF, CR and CR LF become one space each, references are decoded (and their
// characters kept as they are: &#10; stays a line feed); nothing is trimmed
// or collapsed. nullopt when a reference does not decode.
std::optional<std::string> decodeXMLAttrValue(std::string_view raw);

// Character data: CR LF and a lone CR become LF, references are decoded,
// every other byte (tab and LF included) is kept. nullopt when a reference
// does not decode.
std::optional<std::string> decodeXMLTextChunk(std::string_view raw);

// CR LF and lone CR become LF; every other byte is copied.
std::string normalizeXMLNewlines(std::string_view s);

// The reference at the start of `s` (which must begin with "&"): "&lt;",
// "&gt;", "&amp;", "&apos;", "&quot;", or a decimal ("&#65;") or hexadecimal
// ("&#x41;", "&#X41;") character reference to a code point from 1 to
// 0x10FFFF outside the surrogates. At most eleven bytes may stand between
// "&" and ";".
XMLEntity decodeXMLEntity(std::string_view s);

// Append forms for scanners that build text into a reusable buffer. On
// failure `dst` is left as it was and false is returned.
bool AppendDecodedXMLAttrValue(std::string& dst, std::string_view raw);
bool AppendDecodedXMLTextChunk(std::string& dst, std::string_view raw);

}  // namespace platform::text
