// Font name matching: names as documents write them ("Wingdings-Regular",
// "ABCDEF+Symbol", "ZAPF DINGBATS") compared in one normal form, and the
// substitution rules that say how a font may be drawn when it is used by
// name.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace base::font {

// The normal form of a font name: a subset tag ("ABCDEF+") dropped, ASCII
// letters lower-cased, blanks, hyphens, underscores and commas removed.
std::string NormalizeFontName(std::string_view name);

// True when any of the names (a font name, a family name; empty ones are
// ignored) matches a substitution rule that forbids emboldening the font
// artificially: a reader must draw such a font at its own weight, so a
// document that wants it bolder has to carry the extra weight itself.
bool NoSyntheticBold(std::span<const std::string> names);

}  // namespace base::font
