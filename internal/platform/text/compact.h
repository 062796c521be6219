// Field splitting of OFD number texts and the compact number forms the OFD
// writer uses, so that re-saving a document does not inflate it: positions
// rounded to six decimals, no exponents, identity matrices omitted and
// repeated glyph advances folded into "g" runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Unicode white space as Go's unicode.IsSpace: tab, LF, VT, FF, CR, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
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

// The compact form of one number: positional text with at most six
// decimals, halves rounded away from zero; values that round to zero give
// "0" (never "-0"); NaN, the infinities and magnitudes from 1e12 on keep
// their shortest exact decimal text.
std::string ofdCompactNumber(double v);
void AppendOFDCompactNumber(std::string& dst, double v);

// Boxes and glyph positions: every field (white space and commas separate)
// in compact form, joined by single spaces. A field that is not a finite
// number leaves the whole text unchanged; no field gives "".
std::string ofdCompactList(std::string_view text);

// Matrices: six finite numbers, the first four in shortest exact form and
// the translation in compact form. Anything else leaves the text unchanged;
// with `omit_identity`, exactly 1 0 0 1 0 0 gives "".
std::string ofdCompactCTM(std::string_view text, bool omit_identity);

// DeltaX / DeltaY: values (plain or "g count value" repeats) in compact
// form, equal neighbours merged into "g n v" runs where that is strictly
// shorter than writing them out. A malformed repeat or value leaves the text
// unchanged.
std::string ofdCompactDelta(std::string_view text);

}  // namespace platform::text
