#include "internal/base/font/match/match.h"

#include <array>

namespace base::font {
namespace {

struct substitutionRule {
  std::string_view name;  // normal form; matches the name itself or the name followed by a style ("symbolmt")
  bool noSyntheticBold;
};

// Pictograph and symbol fonts: their glyphs are drawings whose strokes carry
// meaning (check boxes, arrows, dingbats), and thickening their outlines in
// a reader fills counters and joins neighbouring marks.
constexpr std::array<substitutionRule, 9> kRules{{
    {"symbol", true},
    {"wingdings", true},
    {"wingdings2", true},
    {"wingdings3", true},
    {"webdings", true},
    {"zapfdingbats", true},
    {"dingbats", true},
    {"itczapfdingbats", true},
    {"marlett", true},
}};

// Suffixes a name may carry after the family: weight and style words and
// the foundry marks that PostScript names add.
constexpr std::array<std::string_view, 6> kSuffixes{{"", "mt", "ps", "regular", "medium", "roman"}};

bool matches(std::string_view normal, std::string_view rule) {
  if (normal.substr(0, rule.size()) != rule) return false;
  const std::string_view rest = normal.substr(rule.size());
  for (std::string_view s : kSuffixes)
    if (rest == s) return true;
  return false;
}

}  // namespace

std::string NormalizeFontName(std::string_view name) {
  // A subset tag is six upper-case letters and a plus sign.
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (size_t i = 0; i < 6; ++i) tag = tag && name[i] >= 'A' && name[i] <= 'Z';
    if (tag) name.remove_prefix(7);
  }
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == ' ' || c == '-' || c == '_' || c == ',' || c == '\t') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool NoSyntheticBold(std::span<const std::string> names) {
  for (const std::string& n : names) {
    if (n.empty()) continue;
    const std::string normal = NormalizeFontName(n);
    for (const substitutionRule& r : kRules)
      if (r.noSyntheticBold && matches(normal, r.name)) return true;
  }
  return false;
}

}  // namespace base::font
