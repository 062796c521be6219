// The naming side of CFF programs: charsets (SIDs or CIDs per glyph), SID
// strings, the ROS of CID-keyed fonts, CID-to-glyph maps, and character maps
// derived from glyph names or Adobe-GB1 CIDs for fonts without a usable cmap.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/table/bytes.h"
#include "internal/platform/result.h"

namespace font {

// CID to glyph index.
using CIDMap = std::unordered_map<uint16_t, uint16_t>;

platform::Result<std::vector<int32_t>> parseCFFCharset(std::span<const uint8_t> data, int64_t offset, int64_t glyphCount);

struct CFFCharsetInfo {
  std::vector<int32_t> charset;
  std::string registry;
  std::string ordering;
  size_t stringIndex = 0;  // position of the String INDEX
  bool ok = false;
};
CFFCharsetInfo getCFFCharsetInfo(std::span<const uint8_t> data, int64_t glyphCount);

std::optional<std::span<const uint8_t>> readStringIndexItem(std::span<const uint8_t> data, size_t pos, int64_t item);
std::string getCFFSIDString(std::span<const uint8_t> data, size_t stringIndex, int64_t sid);
std::pair<std::string, std::string> getCFFROS(std::span<const uint8_t> data, size_t stringIndex, const cffDict& top);

std::optional<CharMap> getCmapFromCFF(std::span<const uint8_t> data, int64_t glyphCount);
std::optional<CharMap> cffCharsetMapping(std::span<const uint8_t> data, const std::vector<int32_t>& charset,
                                         const std::string& registry, size_t stringIndex, const std::string& ordering);

// The Unicode character of an Adobe-GB1 CID, and whether there is one.
std::pair<int32_t, bool> adobeGB1CIDToUnicode(int64_t cid);
// The character a glyph name stands for, 0 for none.
int32_t getUnicodeFromName(std::string_view name);

// CID to glyph of a CID-keyed CFF (bare, or the "CFF " table of an sfnt);
// nothing for name-keyed or unreadable fonts.
std::optional<CIDMap> CFFCIDToGID(std::span<const uint8_t> font);
std::optional<CIDMap> cffCIDToGIDFromCFF(std::span<const uint8_t> cff);

}  // namespace font
