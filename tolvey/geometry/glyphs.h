// The compact syntaxes of a Glyphs element (UnicodeString with its "{}"
// escape, Indices with cluster mappings, glyph ids, advances and offsets,
// CaretStops as hexadecimal bits), their validation against each other, and
// the placement of one laid-out glyph in page space.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"

namespace tolvey {

// One glyph entry of Indices; advance and offsets in hundredths of the em size.
struct GlyphIndex {
  double AdvanceWidth = 0;
  double UOffset = 0;
  double VOffset = 0;
  uint16_t Index = 0;
  bool HasIndex = false;
  bool HasAdvanceWidth = false;
  bool HasUOffset = false;
  bool HasVOffset = false;

  bool operator==(const GlyphIndex&) const = default;
};

// A run of UTF-16 code units drawn by a run of glyphs. The glyphs are a
// consecutive range of the glyph list of the GlyphIndices that holds it.
struct GlyphCluster {
  int64_t CodeUnitCount = 1;
  std::span<const GlyphIndex> Glyphs;
  bool HasMapping = false;
  bool HasGlyphCount = false;
};

// What ParseGlyphIndices returns: the clusters and the one list their
// glyph ranges point into (kept alive with them).
struct GlyphIndices {
  std::vector<GlyphCluster> Clusters;
  std::shared_ptr<const std::vector<GlyphIndex>> glyphs;
};

// Most glyph entries one Indices text may hold: a Glyphs element with more
// glyphs than a render would draw is refused before its lists are built.
inline constexpr int64_t kMaxGlyphIndexEntries = int64_t{1} << 20;

platform::Result<std::string> UnescapeUnicodeString(std::string_view text);
// One flag per caret position (UTF-16 length of the text plus one).
platform::Result<std::vector<bool>> ParseCaretStops(std::string_view caretStops, std::string_view unicodeString);
// Entries beyond maxEntries fail with "%w: glyph index entry budget"
// (resource limit) before anything is built.
platform::Result<GlyphIndices> ParseGlyphIndices(std::string_view indices,
                                                 int64_t maxEntries = kMaxGlyphIndexEntries);
platform::Error ValidateGlyphIndices(std::span<const GlyphCluster> clusters, std::string_view unicodeString);

// Entry readers of ParseGlyphIndices.
platform::Result<int64_t> parseGlyphClusterCount(std::string_view text);
platform::Result<uint16_t> parseGlyphIndexValue(std::string_view text);
platform::Result<double> parseGlyphMetricValue(std::string_view text, bool negativeAllowed);
bool glyphMetricSyntax(std::string_view text);
platform::Result<GlyphIndex> parseGlyphIndex(std::string_view entry);

// One glyph of a laid-out run, in page space.
struct GlyphPosition {
  uint16_t Index = 0;
  int64_t Cluster = 0;
  int64_t TextStart = -1;
  int64_t TextEnd = -1;
  bool ExplicitIndex = false;
  bool ExplicitAdvance = false;
  Point Nominal;
  Point Origin;
  Point LocalOrigin;
  double VerticalOrigin = 0;
  Point Advance;
  Matrix Transform;
};

struct contentGlyphInput {
  uint16_t glyph = 0;
  int64_t cluster = 0;
  int64_t textStart = -1;
  int64_t textEnd = -1;
  bool explicitIndex = false;
  bool explicitAdvance = false;
  bool rightToLeft = false;
  bool sideways = false;
  Point nominal;
  Point origin;
  double advance = 0;
  Matrix glyphMatrix;
};
platform::Result<GlyphPosition> contentGlyphPosition(const contentGlyphInput& in, const Matrix& render);

}  // namespace tolvey
