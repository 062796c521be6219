// One face of an sfnt font part (a TrueType/OpenType font or one face of a
// collection): its table directory, parsed and checked, with the problems
// that break the format's rules without making reading unsafe collected as
// issues rather than errors. Every other font reader reaches table bytes
// through `table`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/font/sfnt/bytes.h"

namespace tolvey {

// A table tag as a big-endian number, so that numeric order is byte order.
constexpr uint32_t fontTag(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
std::string fontTagText(uint32_t tag);

struct fontTable {
  uint32_t offset = 0;  // from the start of the part (of the collection, for a collection face)
  uint32_t length = 0;
  uint32_t checksum = 0;
  bool operator==(const fontTable&) const = default;
};

// A directory problem that reading tolerates. `table` is empty for one of
// the directory or of the whole file.
struct fontIssue {
  std::string table;
  std::string message;
  bool operator==(const fontIssue&) const = default;
};

// Prefix lane sums for sfnt checksums over many ranges of one array.
struct fontChecksums {
  fontBytes data;
  std::vector<std::array<uint32_t, 4>> prefix;  // empty: every sum is a direct loop

  // The sfnt checksum of data[start, end).
  uint32_t rangeSum(uint32_t start, uint32_t end) const;
};
// Builds the prefix only when `work` (bytes the caller expects to sum)
// exceeds twice the data length.
fontChecksums newFontChecksums(fontBytes data, uint64_t work);

struct fontFace {
  fontBytes data;       // the whole part, not copied
  uint32_t offset = 0;  // where this face's directory begins
  std::vector<std::pair<uint32_t, fontTable>> tables;  // sorted by tag
  bool cff = false;         // sfnt version "OTTO"
  bool collection = false;  // data is a "ttcf" collection
  std::vector<fontIssue> issues;

  bool has(uint32_t tag) const { return find(tag) != nullptr; }
  const fontTable* find(uint32_t tag) const;
  // The table's bytes, a view of `data`.
  platform::Result<fontBytes> table(uint32_t tag) const;
  // Parse issues plus checksum, padding, overlap and whole-file issues,
  // sorted stably by table.
  std::vector<fontIssue> validateDirectory() const;
  std::vector<fontIssue> validateDirectoryChecksums(const fontChecksums& sums) const;
};

struct fontFaceLocation {
  uint32_t offset = 0;
  uint32_t headerSize = 0;
  bool collection = false;
};
platform::Result<fontFaceLocation> fontFaceOffset(fontBytes data, uint32_t index);
platform::Result<fontFace> parseFontFace(fontBytes data, uint32_t index);
// The number of faces: numFonts of a collection, 1 for a standalone font.
platform::Result<uint32_t> fontFaceCount(fontBytes data);

// `table` of no face at all.
platform::Error fontMissingFaceError();

struct fontOS2Metrics {
  uint16_t version = 0;
  uint16_t fsType = 0;
  int16_t typoAscender = 0;
  int16_t typoDescender = 0;
  bool operator==(const fontOS2Metrics&) const = default;
};

// The normalised embedding bits: 0x0100, 0x0200 and one level (0x0008,
// 0x0004, 0x0002 or 0 for installable).
platform::Result<uint16_t> fontEmbeddingRights(const fontOS2Metrics& os2);

// True when the face has bitmap glyph tables and no outline tables.
bool fontIsBitmapOnly(const fontFace* face);

}  // namespace tolvey
