#include "internal/base/font/permissions/embedding.h"

#include <algorithm>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cff2/default_instance.h"
#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/subset/cff_font.h"
#include "internal/base/font/subset/table_lists.h"
#include "internal/base/font/subset/truetype_compact.h"
#include "internal/base/font/type2/type2.h"
#include "internal/base/font/uvs/cmap_variations.h"
#include "internal/base/font/variable/variable.h"

namespace font {

using platform::Error;
using platform::Result;

bool hasColourTables(const FontTables& tables) {
  return tables.count("COLR") != 0 || tables.count("CBDT") != 0 || tables.count("sbix") != 0 ||
         tables.count("SVG ") != 0;
}

namespace {

// The whole font: a copy of the caller's bytes, or the font's tables written
// afresh when there are none (an empty result when that fails).
std::vector<uint8_t> WholeFont(const SFNT& font, const Bytes& data) {
  if (!data.empty()) return data.ToVector();
  auto r = SerializeOTF(font.Tables);
  return r.ok() ? std::move(*r) : std::vector<uint8_t>{};
}

bool SourceGates(const sourceSubsetRequest* request) {
  return request != nullptr && !request->forbidSubset &&
         !(request->characters.empty() && request->glyphs.empty());
}

// The keep set {0} plus the requested glyphs, and their characters.
Error KeepGlyphs(const SFNT& font, const std::vector<uint16_t>& glyphs, const char* rangeError, KeepSet& keep,
                 std::vector<int32_t>& characters) {
  keep[0] = true;
  for (uint16_t g : glyphs) {
    if (g >= font.count) return Error::New(rangeError);
    keep[g] = true;
    for (int32_t c : font.glyphCharacters(g)) characters.push_back(c);
  }
  return {};
}

Result<std::vector<uint8_t>> SubsetCFFParsed(const SFNT& font, const std::vector<uint16_t>& glyphs,
                                             bool retainLayout) {
  const Bytes cff = TableOf(font.Tables, "CFF ");
  if (!retainLayout) {
    KeepSet keep;
    std::vector<int32_t> characters;
    VARNEL_RETURN_IF_ERROR(KeepGlyphs(font, glyphs, "CFF glyph index out of range", keep, characters));
    Subtable variations;
    if (font.hasCmapVariations && !font.hasSymbolCmap) {
      VariationSubtable r = subsetCmapVariationsForGlyphs(TableOf(font.Tables, "cmap"), characters, keep, font.count);
      if (!r.valid) return Error::New("invalid cmap variation table");
      variations = std::move(r.subtable);
    }
    auto compacted = compactCFFDirect(cff, font.count, keep);
    if (compacted.ok()) {
      auto file = compactCFFTables(font, compacted->cff, compacted->order, nullptr, variations);
      if (file.ok()) return file;
    }
  }
  VARNEL_ASSIGN_OR_RETURN(const int64_t count, parseCFFAndCountGlyphs(cff.span()));
  if (count != font.count) return Error::New("CFF glyph count does not match maxp");
  return subsetCFFFont(font, glyphs, retainLayout);
}

Result<std::vector<uint8_t>> SubsetTrueTypeParsed(const SFNT& font, const Bytes& data,
                                                  const std::vector<uint16_t>& glyphs, bool retainLayout) {
  const FontTables& tables = font.Tables;
  if (tables.count("fvar") != 0) return subsetVariableSFNTFont(font, glyphs);
  if (hasBitmapTables(tables)) {
    bool outlines = false;
    auto hasOutline = [&](uint16_t g) {
      auto d = trueTypeGlyphData(tables, g);
      return d.ok() && !d->empty();
    };
    outlines = hasOutline(0) || std::any_of(glyphs.begin(), glyphs.end(), hasOutline);
    if (!outlines) return std::vector<uint8_t>{};
  }
  if (retainLayout) {
    sourceSubsetRequest request;
    for (uint16_t g : glyphs) {
      if (g >= font.count) return Error::New("font glyph index out of range");
      request.glyphs[g] = true;
      for (int32_t c : font.glyphCharacters(g)) request.characters.insert(c);
    }
    if (!allSubsetTablesRecognised(tables)) return WholeFont(font, data);
    uint64_t bound = data.size();
    if (data.empty()) {
      VARNEL_ASSIGN_OR_RETURN(bound, serializedOTFSize(tables));
    }
    std::vector<uint8_t> subset = subsetSourceSFNTTables(font, tables, &request, bound);
    return subset.empty() ? WholeFont(font, data) : std::move(subset);
  }
  if (!font.hasCmapVariations || font.hasSymbolCmap) return subsetCompactSFNTFont(font, glyphs, nullptr, std::nullopt);
  KeepSet keep;
  std::vector<int32_t> characters;
  VARNEL_RETURN_IF_ERROR(KeepGlyphs(font, glyphs, "font glyph index out of range", keep, characters));
  VariationSubtable r = subsetCmapVariationsForGlyphs(TableOf(tables, "cmap"), characters, keep, font.count);
  if (!r.valid) return Error::New("invalid cmap variation table");
  return subsetCompactSFNTFont(font, sortedKeepGlyphs(keep), nullptr, r.subtable);
}

}  // namespace

bool Subsettable(const SFNT& font) {
  if ((fontFSType(font.Tables) & kFSTypeNoSubsetting) != 0 || hasColourTables(font.Tables)) return false;
  if (font.IsCFF) {
    if (font.Tables.count("fvar") != 0) return false;
    const Bytes cff = TableOf(font.Tables, "CFF ");
    if (auto named = readType2Font(cff); named.ok() && !named->cid) return named->chars.size() == font.count;
    if (auto cid = readCIDSubsetFont(cff); cid.ok() && !cid->fonts.empty()) {
      return cid->fonts[0].chars.size() == font.count;
    }
    return false;
  }
  if (font.IsTrueType) return font.Tables.count("fvar") == 0 || variableSFNTSubsettable(font);
  return false;
}

Error ValidateEmbedding(const Bytes& data) {
  auto font = ParseSFNT(data);
  if (!font.ok()) return font.error();
  const uint16_t fsType = fontFSType((*font)->Tables);
  const bool installable = (fsType & (kFSTypeRestricted | kFSTypePreviewPrint | kFSTypeEditable)) == 0;
  if ((fsType & kFSTypeBitmapOnly) == 0 && (installable || (fsType & kFSTypeEditable) != 0)) return {};
  return Error::New("font does not permit editable embedding");
}

Result<std::vector<uint8_t>> SubsetSFNT(const Bytes& data, const std::vector<uint16_t>& glyphs, bool retainLayout) {
  // Colour fonts come back whole, also those made of bitmaps alone, which
  // have no outlines to parse.
  if (auto tables = FileTables(data, 0); tables.ok() && hasColourTables(*tables)) return data.ToVector();
  VARNEL_ASSIGN_OR_RETURN(const Bytes converted, DefaultCFF2Font(data));
  VARNEL_ASSIGN_OR_RETURN(const std::shared_ptr<SFNT> font, ParseSFNT(converted));
  return SubsetSFNTParsed(font.get(), converted, glyphs, retainLayout);
}

Result<std::vector<uint8_t>> SubsetSFNTParsed(const SFNT* font, const Bytes& data, const std::vector<uint16_t>& glyphs,
                                              bool retainLayout) {
  if (font == nullptr) return Error::New("nil SFNT font");
  if ((fontFSType(font->Tables) & kFSTypeNoSubsetting) != 0 || hasColourTables(font->Tables)) {
    return WholeFont(*font, data);
  }
  if (font->IsCFF) return SubsetCFFParsed(*font, glyphs, retainLayout);
  return SubsetTrueTypeParsed(*font, data, glyphs, retainLayout);
}

std::vector<uint8_t> SubsetSourceSFNT(const Bytes& data, const sourceSubsetRequest* request) {
  if (!SourceGates(request) || (data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, "ttcf"))) return {};
  auto tables = FileTables(data, 0);
  if (!tables.ok() || !allSubsetTablesRecognised(*tables)) return {};
  auto font = ParseSFNTTables(*tables);
  if (!font.ok()) return {};
  return subsetSourceSFNTTables(**font, (*font)->Tables, request, data.size());
}

std::vector<uint8_t> SubsetSourceSFNTParsed(const SFNT* font, const sourceSubsetRequest* request, uint64_t sizeBound) {
  if (font == nullptr || !SourceGates(request) || !allSubsetTablesRecognised(font->Tables)) return {};
  return subsetSourceSFNTTables(*font, font->Tables, request, sizeBound);
}

Result<std::vector<uint8_t>> SubsetSFNTForPDFParsed(const SFNT* font, const std::vector<uint16_t>& order) {
  if (font == nullptr) return Error::New("nil SFNT font");
  if ((fontFSType(font->Tables) & kFSTypeNoSubsetting) != 0 || font->Tables.count("fvar") != 0 ||
      hasColourTables(font->Tables)) {
    return Error::New("font does not support PDF subsetting");
  }
  if (font->IsCFF) {
    VARNEL_ASSIGN_OR_RETURN(const CompactedCFF compacted,
                            compactCFFOrdered(TableOf(font->Tables, "CFF "), font->count, order));
    return compactCFFTables(*font, compacted.cff, compacted.order, nullptr, std::nullopt);
  }
  if (font->IsTrueType) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> out, subsetCompactSFNTFont(*font, order, nullptr, std::nullopt));
    if (out.empty()) return Error::New("empty TrueType subset");
    return out;
  }
  return Error::New("unsupported SFNT outline format");
}

}  // namespace font
