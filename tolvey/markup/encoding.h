// Encodings of markup parts: detection from the first bytes, conversion of a
// whole part to validated UTF-8 under a byte limit, the XML declaration
// rules, the white-space normalisation of start tags, and writing rewritten
// markup back in the encoding of the part it came from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/result.h"

namespace tolvey {

inline constexpr std::string_view kEncodingUTF8 = "utf-8";
inline constexpr std::string_view kEncodingUTF16LE = "utf-16le";
inline constexpr std::string_view kEncodingUTF16BE = "utf-16be";

struct xmlEncoding {
  std::string_view name;  // one of the three constants above
  int bomLength = 0;      // 0, 2 or 3
};

// Never fails: anything that is not recognisably UTF-16 is UTF-8.
xmlEncoding xmlInputEncoding(std::string_view data);

// UTF-8 text that is either a view of the input (UTF-8 needs no copy) or a
// converted buffer.
class xmlUTF8Text {
 public:
  xmlUTF8Text() = default;
  static xmlUTF8Text View(std::string_view v) {
    xmlUTF8Text t;
    t.view_ = v;
    return t;
  }
  static xmlUTF8Text Own(std::string s) {
    xmlUTF8Text t;
    t.owned_ = std::move(s);
    t.isOwned_ = true;
    return t;
  }
  std::string_view text() const { return isOwned_ ? std::string_view(owned_) : view_; }
  bool owned() const { return isOwned_; }
  // The converted buffer (empty for a view).
  std::string take() { return std::move(owned_); }

 private:
  std::string_view view_;
  std::string owned_;
  bool isOwned_ = false;
};

// Converts UTF-8 (mark dropped) or UTF-16 (with or without mark) to UTF-8.
// A limit of 0 or less means no limit. Does not test the accepted characters.
platform::Result<xmlUTF8Text> xmlUTF8WithLimit(std::string_view data, int64_t limit);

struct xmlDecodedText {
  xmlUTF8Text utf8;
  std::string_view encoding;
};
// The conversion before every in-memory parse: UTF-16 needs a mark, and the
// result holds only accepted XML characters.
platform::Result<xmlDecodedText> xmlDecodedUTF8WithLimit(std::string_view data, int64_t limit);

// Validation of UTF-8 bytes that need no conversion.
platform::Error validateUTF8XMLBytes(std::string_view data);

// Whether the code point may appear in a document (TAB, LF, CR, U+0020 and
// above except U+FFFE and U+FFFF).
inline bool xmlAcceptedChar(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
}

// Checks the content of an XML declaration (after "xml" and its white space,
// up to "?>") against the encoding of the input.
platform::Error xmlDeclaration(std::string_view content, std::string_view encoding);

// The answer to a declared encoding other than UTF-8 (any case): accepted
// ("utf-16" on UTF-16 input), "differs from input" ("utf-16" on UTF-8 input)
// or unsupported. Both parsers apply it, so that a part fails the same way
// whichever parser reads it.
platform::Error xmlDeclaredEncoding(std::string_view label, std::string_view inputEncoding);

// Checks the attribute syntax of a raw start tag ("<" to ">") and rewrites
// literal TAB, CR and LF in attribute values to spaces (CR LF to one space).
// Nothing (nullopt) when no value needed rewriting.
platform::Result<std::optional<std::string>> normalizeXMLStart(std::string_view tag);

// Writes rewritten UTF-8 markup in the encoding (and with the mark) of the
// part it was derived from, within maxBytes (mark included).
platform::Result<std::string> restoreXMLEncoding(std::string_view source, std::string_view rewritten, int64_t maxBytes,
                                                 const platform::Context& ctx);

}  // namespace tolvey
