// The compact number forms of the OFD writer, appended straight into the
// writer's attribute values: re-saving a document must not inflate it, so
// positions are rounded to six decimals, exponents are never written,
// identity matrices are left out and repeated glyph advances fold into "g"
// runs. Built without allocating, since every object of a page passes
// through them.
#pragma once

#include <string>
#include <string_view>

namespace varnel {

// One number: positional text with at most six decimals, halves rounded away
// from zero; values that round to zero give "0" (never "-0"); NaN, the
// infinities and magnitudes from 1e12 on keep their shortest exact decimal
// text.
void appendCompactNumber(std::string& dst, double v);
// Boxes and glyph positions: every field (white space and commas separate)
// in compact form, joined by single spaces. A field that is not a finite
// number leaves the whole text unchanged; no field gives "".
void appendCompactList(std::string& dst, std::string_view text);
// Matrices: six finite numbers, the first four in shortest exact form and
// the translation in compact form. Anything else leaves the text unchanged;
// with `omitIdentity`, exactly 1 0 0 1 0 0 gives "".
void appendCompactCTM(std::string& dst, std::string_view text, bool omitIdentity);
// DeltaX / DeltaY: values (plain or "g count value" repeats) in compact
// form, equal neighbours merged into "g n v" runs where that is strictly
// shorter than writing them out. A malformed repeat or value leaves the text
// unchanged. `scratch` is working storage the caller keeps between calls.
void appendCompactDelta(std::string& dst, std::string_view text, std::string& scratch);

}  // namespace varnel
