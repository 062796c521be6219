#include "tolvey/geometry/glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/platform/text/strconv.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/geometry/scanner.h"

namespace tolvey {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && geometryIsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && geometryIsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Decodes the next character; false for invalid UTF-8.
bool nextRune(std::string_view s, size_t& i, char32_t* r) {
  const auto [rune, width] = platform::DecodeRuneAt(s, i);
  if (rune == 0xFFFD && width == 1) return false;
  *r = rune;
  i += width;
  return true;
}

bool validUTF8(std::string_view s) {
  char32_t r;
  for (size_t i = 0; i < s.size();) {
    if (!nextRune(s, i, &r)) return false;
  }
  return true;
}

platform::Error invalid(std::string_view format, std::initializer_list<platform::FmtArg> rest = {}) {
  // "%w: " + detail, the detail formatted with the remaining arguments.
  return platform::Errorf("%w: %s", ErrInvalidDocument(), platform::SprintfList(format, rest));
}

}  // namespace

platform::Result<std::string> UnescapeUnicodeString(std::string_view text) {
  if (!validUTF8(text)) return invalid("invalid UnicodeString UTF-8");
  if (text.substr(0, 2) == "{}") return std::string(text.substr(2));
  if (!text.empty() && text[0] == '{') return invalid("UnicodeString requires a leading {} escape");
  return std::string(text);
}

platform::Result<std::vector<bool>> ParseCaretStops(std::string_view caretStops, std::string_view unicodeString) {
  VARNEL_ASSIGN_OR_RETURN(const std::string text, UnescapeUnicodeString(unicodeString));
  int64_t units = 0;
  char32_t r = 0;
  for (size_t i = 0; i < text.size();) {
    nextRune(text, i, &r);  // validated above
    units += r > 0xFFFF ? 2 : 1;
  }
  if (units >= std::numeric_limits<int64_t>::max()) {
    return platform::Errorf("%w: caret position count exceeds int range", ErrResourceLimitExceeded());
  }
  const int64_t positions = units + 1;
  const std::string_view digits = trimSpace(caretStops);
  const int64_t maxDigits = (positions + 3) / 4;
  if (static_cast<int64_t>(digits.size()) > maxDigits) {
    return invalid("CaretStops exceeds UnicodeString UTF-16 length plus one");
  }
  std::vector<uint8_t> values(digits.size());
  for (size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    if (isDigit(c)) {
      values[i] = static_cast<uint8_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      values[i] = static_cast<uint8_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      values[i] = static_cast<uint8_t>(c - 'A' + 10);
    } else {
      return invalid("CaretStops contains a non-hexadecimal byte at %d", {static_cast<int64_t>(i)});
    }
  }
  if (static_cast<int64_t>(digits.size()) == maxDigits && positions % 4 != 0) {
    const int padding = 4 - static_cast<int>(positions % 4);
    if ((values.back() & ((1 << padding) - 1)) != 0) return invalid("CaretStops has nonzero trailing padding bits");
  }
  std::vector<bool> out(static_cast<size_t>(positions), true);
  for (int64_t k = 0; k < positions && k / 4 < static_cast<int64_t>(values.size()); ++k) {
    out[static_cast<size_t>(k)] = (values[static_cast<size_t>(k / 4)] & (8 >> (k % 4))) != 0;
  }
  return out;
}

platform::Result<int64_t> parseGlyphClusterCount(std::string_view text) {
  bool ok = !text.empty() && text[0] >= '1' && text[0] <= '9';
  for (char c : text) ok = ok && isDigit(c);
  if (!ok) return invalid("invalid positive decimal count %q", {text});
  if (text.size() <= 9) {
    int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    return v;
  }
  const auto r = platform::text::ParseUint(text, 10, 63);
  if (r.err) return platform::Errorf("%w: cluster count out of range: %w", ErrInvalidDocument(), r.err);
  return static_cast<int64_t>(r.value);
}

platform::Result<uint16_t> parseGlyphIndexValue(std::string_view text) {
  bool ok = !text.empty();
  for (char c : text) ok = ok && isDigit(c);
  if (!ok) return invalid("invalid glyph index %q", {text});
  if (text.size() <= 9) {
    int64_t v = 0;
    for (char c : text) v = v * 10 + (c - '0');
    if (v <= 65535) return static_cast<uint16_t>(v);
  }
  const auto r = platform::text::ParseUint(text, 10, 16);
  if (r.err) return platform::Errorf("%w: glyph index out of range: %w", ErrInvalidDocument(), r.err);
  return static_cast<uint16_t>(r.value);
}

bool glyphMetricSyntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t frac = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++frac;
    if (frac == 0) return false;
  } else if (intDigits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

platform::Result<double> parseGlyphMetricValue(std::string_view text, bool negativeAllowed) {
  if (!negativeAllowed && !text.empty() && text[0] == '-') return invalid("invalid glyph metric %q", {text});
  {
    size_t i = 0;
    const bool neg = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) i = 1;
    const size_t n = text.size() - i;
    bool digits = n >= 1 && n <= 15;
    for (size_t k = i; digits && k < text.size(); ++k) digits = isDigit(text[k]);
    if (digits) {
      int64_t v = 0;
      for (size_t k = i; k < text.size(); ++k) v = v * 10 + (text[k] - '0');
      // Below 10^15 every integer is exact in a double.
      const double d = static_cast<double>(v);
      return neg ? -d : d;
    }
  }
  if (!glyphMetricSyntax(text)) return invalid("invalid glyph metric %q", {text});
  double v = 0;
  const auto st = platform::text::ScanFloat(text, 64, &v);
  if (st != platform::text::NumStatus::kOk || !std::isfinite(v)) {
    return invalid("glyph metric out of range %q", {text});
  }
  return v;
}

platform::Result<GlyphIndex> parseGlyphIndex(std::string_view entry) {
  GlyphIndex g;
  size_t comma = entry.find(',');
  const std::string_view index = entry.substr(0, comma);
  if (!index.empty()) {
    VARNEL_ASSIGN_OR_RETURN(g.Index, parseGlyphIndexValue(index));
    g.HasIndex = true;
  }
  if (comma == std::string_view::npos) return g;
  std::string_view rest = entry.substr(comma + 1);
  comma = rest.find(',');
  const std::string_view advance = rest.substr(0, comma);
  if (!advance.empty()) {
    VARNEL_ASSIGN_OR_RETURN(g.AdvanceWidth, parseGlyphMetricValue(advance, false));
    g.HasAdvanceWidth = true;
  }
  if (comma == std::string_view::npos) return g;
  rest = rest.substr(comma + 1);
  comma = rest.find(',');
  const std::string_view u = rest.substr(0, comma);
  if (!u.empty()) {
    VARNEL_ASSIGN_OR_RETURN(g.UOffset, parseGlyphMetricValue(u, true));
    g.HasUOffset = true;
  }
  if (comma == std::string_view::npos) return g;
  const std::string_view v = rest.substr(comma + 1);
  if (v.find(',') != std::string_view::npos) return invalid("too many glyph metric fields");
  if (v.empty()) return invalid("vOffset cannot be empty after its comma");
  VARNEL_ASSIGN_OR_RETURN(g.VOffset, parseGlyphMetricValue(v, true));
  g.HasVOffset = true;
  return g;
}

platform::Result<GlyphIndices> ParseGlyphIndices(std::string_view indices, int64_t maxEntries) {
  GlyphIndices out;
  const std::string_view text = trimSpace(indices);
  if (text.empty()) {
    out.glyphs = std::make_shared<const std::vector<GlyphIndex>>();
    return out;
  }
  // Every entry is one glyph, so the entry count bounds both lists; it is
  // checked before anything is allocated.
  const int64_t entries = static_cast<int64_t>(std::count(text.begin(), text.end(), ';')) + 1;
  if (entries > maxEntries) {
    return platform::Errorf("%w: glyph index entry budget", ErrResourceLimitExceeded());
  }
  auto glyphs = std::make_shared<std::vector<GlyphIndex>>();
  glyphs->reserve(static_cast<size_t>(entries));
  std::vector<GlyphCluster> clusters;
  clusters.reserve(static_cast<size_t>(entries));
  size_t pos = 0;  // start of the next entry
  auto nextEntry = [&]() {
    const size_t end = std::min(text.find(';', pos), text.size());
    const std::string_view e = text.substr(pos, end - pos);
    pos = end + 1;
    return e;
  };
  int64_t e = 0;
  while (e < entries) {
    std::string_view entry = nextEntry();
    GlyphCluster c;
    int64_t glyphCount = 1;
    if (!entry.empty() && entry[0] == '(') {
      const size_t close = entry.find(')');
      if (close == std::string_view::npos) return invalid("glyph entry %d: unclosed cluster mapping", {e});
      const std::string_view mapping = entry.substr(1, close - 1);
      const size_t colon = mapping.find(':');
      auto units = parseGlyphClusterCount(mapping.substr(0, colon));
      if (!units.ok()) return platform::Errorf("glyph entry %d: code unit count: %w", e, units.error());
      c.CodeUnitCount = *units;
      if (colon != std::string_view::npos) {
        auto count = parseGlyphClusterCount(mapping.substr(colon + 1));
        if (!count.ok()) return platform::Errorf("glyph entry %d: glyph count: %w", e, count.error());
        glyphCount = *count;
        c.HasGlyphCount = true;
      }
      c.HasMapping = true;
      entry = entry.substr(close + 1);
    }
    if (entries - e < glyphCount) {
      return invalid("glyph entry %d: incomplete cluster of %d glyphs", {e, glyphCount});
    }
    const size_t first = glyphs->size();
    for (int64_t j = 0; j < glyphCount; ++j) {
      const int64_t number = e + j;
      if (j > 0) entry = nextEntry();
      auto g = parseGlyphIndex(entry);
      if (!g.ok()) return platform::Errorf("glyph entry %d: %w", number, g.error());
      if (glyphCount > 1 && !g->HasIndex) {
        return invalid("glyph entry %d: explicit cluster requires a glyph index", {number});
      }
      glyphs->push_back(*g);
    }
    // The list was reserved for every entry and never reallocates, so the
    // cluster may point into it at once.
    c.Glyphs = std::span<const GlyphIndex>(glyphs->data() + first, glyphs->size() - first);
    clusters.push_back(c);
    e += glyphCount;
  }
  out.Clusters = std::move(clusters);
  out.glyphs = std::move(glyphs);
  return out;
}

platform::Error ValidateGlyphIndices(std::span<const GlyphCluster> clusters, std::string_view unicodeString) {
  auto unescaped = UnescapeUnicodeString(unicodeString);
  if (!unescaped.ok()) return unescaped.error();
  const std::string& text = *unescaped;
  if (text.empty() && clusters.empty()) return invalid("neither UnicodeString nor glyph indices are present");
  size_t pos = 0;
  for (size_t i = 0; i < clusters.size(); ++i) {
    const GlyphCluster& c = clusters[i];
    const int64_t n = static_cast<int64_t>(i);
    if (c.CodeUnitCount < 1 || c.Glyphs.empty()) return invalid("cluster %d: counts must be positive", {n});
    if (!c.HasMapping && (c.CodeUnitCount != 1 || c.Glyphs.size() != 1 || c.HasGlyphCount)) {
      return invalid("cluster %d: missing cluster mapping", {n});
    }
    if (c.Glyphs.size() > 1 && !c.HasGlyphCount) return invalid("cluster %d: missing explicit glyph count", {n});
    bool indexMissing = false;
    for (const GlyphIndex& g : c.Glyphs) {
      if (!g.HasIndex) {
        if (text.empty() || c.Glyphs.size() != 1) return invalid("cluster %d: glyph index cannot be inferred", {n});
        indexMissing = true;
      }
      if (g.HasAdvanceWidth && (!std::isfinite(g.AdvanceWidth) || g.AdvanceWidth < 0)) {
        return invalid("cluster %d: invalid advance width", {n});
      }
      if ((g.HasUOffset && !std::isfinite(g.UOffset)) || (g.HasVOffset && !std::isfinite(g.VOffset))) {
        return invalid("cluster %d: invalid offset", {n});
      }
    }
    if (!text.empty()) {
      int64_t left = c.CodeUnitCount;
      int64_t characters = 0;
      while (left > 0) {
        if (pos >= text.size()) return invalid("cluster %d: exceeds UnicodeString UTF-16 length", {n});
        char32_t r = 0;
        size_t next = pos;
        nextRune(text, next, &r);
        if (r > 0xFFFF) {
          if (!c.HasMapping || left < 2) {
            return invalid("cluster %d: surrogate pair requires an unsplit explicit mapping", {n});
          }
          left -= 2;
        } else {
          left -= 1;
        }
        pos = next;
        ++characters;
      }
      if (indexMissing && characters != 1) return invalid("cluster %d: glyph index cannot be inferred", {n});
    }
  }
  while (pos < text.size()) {
    char32_t r = 0;
    nextRune(text, pos, &r);
    if (r > 0xFFFF) return invalid("supplementary Unicode character requires an explicit cluster mapping");
  }
  return {};
}

platform::Result<GlyphPosition> contentGlyphPosition(const contentGlyphInput& in, const Matrix& render) {
  GlyphPosition p;
  const double advance = in.rightToLeft ? -in.advance : in.advance;
  VARNEL_ASSIGN_OR_RETURN(p.Nominal, geometryFillPoint(render, in.nominal.X, in.nominal.Y));
  VARNEL_ASSIGN_OR_RETURN(p.Origin, geometryFillPoint(render, in.origin.X, in.origin.Y));
  p.LocalOrigin = in.origin;
  p.VerticalOrigin = in.sideways ? in.glyphMatrix.E - in.origin.X : 0;
  p.Advance = Point{render.A * advance, render.B * advance};
  p.Transform = strokePathCompose(render, in.glyphMatrix);
  const bool finite = std::isfinite(p.Nominal.X) && std::isfinite(p.Nominal.Y) && std::isfinite(p.Origin.X) &&
                      std::isfinite(p.Origin.Y) && std::isfinite(p.LocalOrigin.X) &&
                      std::isfinite(p.LocalOrigin.Y) && std::isfinite(p.Advance.X) && std::isfinite(p.Advance.Y) &&
                      std::isfinite(p.VerticalOrigin) && p.Transform.finite();
  if (!finite) return platform::Errorf("%w: content glyph position range", ErrResourceLimitExceeded());
  p.Index = in.glyph;
  p.Cluster = in.cluster;
  p.TextStart = in.textStart;
  p.TextEnd = in.textEnd;
  p.ExplicitIndex = in.explicitIndex;
  p.ExplicitAdvance = in.explicitAdvance;
  return p;
}

}  // namespace tolvey
