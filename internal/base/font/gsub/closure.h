// The GSUB closure of a keep set: every glyph that glyph substitution can
// produce from kept glyphs is kept too, so that a subset that carries the
// layout tables still shapes every kept text the way the source font does.
//
// The closure follows single, multiple, alternate, ligature and reverse
// chaining single substitutions of every lookup (scripts and features are not
// consulted, so nothing a feature could switch on is missed); contextual
// lookups only call other lookups, which are followed on their own. When the
// table holds anything the closure cannot follow, or names a glyph beyond the
// font, the answer is false and the caller gives its subset up.
#pragma once

#include <cstdint>
#include <span>

#include "internal/base/font/type2/type2.h"

namespace font {

// Extends `keep` to its closure over the GSUB table (empty bytes: no GSUB).
// After false the set may hold some added glyphs; callers then abandon their
// subset.
bool retainSFNTSubstitutions(std::span<const uint8_t> gsub, KeepSet& keep, uint16_t glyphCount);

// The same under a work budget of the caller's choosing (in units of one
// subtable read, coverage probe, ligature test or produced glyph).
bool retainSFNTSubstitutionsForTesting(std::span<const uint8_t> gsub, KeepSet& keep, uint16_t glyphCount,
                                       int64_t budget);

}  // namespace font
