// Name-table and header readers that the font-program layer needs of font
// matching: the decoded name records of a "name" table, the PostScript name
// of a face, and the Mac OS Roman character set.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace font {

struct NameRecord {
  uint16_t platform = 0;
  uint16_t encoding = 0;
  uint16_t language = 0;
  uint16_t nameID = 0;
  uint16_t length = 0;
  uint16_t offset = 0;
};

// (platform, encoding, language, name ID).
using NameKey = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t>;

struct NameValues {
  std::vector<NameRecord> records;          // in table order
  std::map<NameKey, std::string> values;    // decoded text (UTF-8) of usable records
};

// The records and decoded texts of a "name" table. Only name IDs 1, 2, 4, 5,
// 6, 8, 16 and 17 are decoded; a malformed table gives empty results.
NameValues fontNameValues(std::span<const uint8_t> name);

// What font matching describes of a face. The font-program layer reads only
// the PostScript name.
struct Face {
  int index = 0;
  std::string PostScriptName;
};

// The face description read from a "name" table. Platform and language of -1
// accept any record; the PostScript name is the first name-6 record, in table
// order, whose trimmed text is not empty.
Face faceInfoLanguage(std::span<const uint8_t> name, int faceIndex, int platformID, int languageID);

// The characters of the Mac OS Roman bytes 128-255 (bytes below 128 are
// ASCII).
extern const std::array<uint16_t, 128> kMacRomanHigh;

// The character of a Mac OS Roman byte (bytes below 128 are ASCII).
char32_t MacRomanRune(uint8_t b);

}  // namespace font
