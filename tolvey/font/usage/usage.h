// Font usage of a package: for every font part and face that Glyphs
// elements use, the glyphs they draw, and on request the code points that
// reached them. Every markup part is scanned under markup compatibility,
// counting the content of every alternative; markup whose font use cannot
// be known (custom XML, X3D models, extension attributes on Glyphs) is
// refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/font/part.h"
#include "tolvey/font/run.h"
#include "tolvey/markup/tree.h"
#include "tolvey/package/opc.h"

namespace tolvey {

struct FontUsage {
  std::string Part;  // as the package stores it
  uint32_t CollectionIndex = 0;
  std::vector<uint16_t> Glyphs;  // ascending, glyph 0 always present
  bool operator==(const FontUsage&) const = default;
};

struct FontUsageBudgets {
  int64_t Bytes = 0;  // 0: MaxPackageBytes
  int64_t Work = 0;   // 0: MaxXMLNodes
};

// lower-cased part -> face -> code point -> glyph
using fontUsageCodePoints = std::map<std::string, std::map<uint32_t, std::map<int32_t, uint16_t>>>;

struct fontUsageResult {
  std::vector<FontUsage> usage;
  std::optional<fontUsageCodePoints> codePoints;
};

platform::Result<fontUsageResult> collectFontUsage(const platform::Context& ctx, const packageReader& pkg, Format format,
                                                   const FontUsageBudgets* budgets, bool wantCodePoints);

// Whether a part of the content type is scanned; custom XML is an error.
platform::Result<bool> fontUsageMarkup(std::string_view contentType);
bool fontUsageElement(std::string_view local);

// A Glyphs element read for its glyph run: the run record (origin, em size,
// bidi level, text, clusters, simulations), the font part resolved against
// the part the element is in, and its own RenderTransform attribute.
struct glyphsMarkup {
  glyphRunElement run;
  GlyphIndices indices;  // owns the clusters' glyph lists
  std::string fontPart;
  uint32_t collectionIndex = 0;
  std::optional<Matrix> renderTransform;
};
platform::Result<glyphsMarkup> readGlyphsMarkup(const xmlElement& e, std::string_view part);

}  // namespace tolvey
