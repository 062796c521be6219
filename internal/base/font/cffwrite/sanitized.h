// Writers of sanitised CFF programs: every part in one fixed order without
// gaps, the offsets in the Top DICT (and the single Font DICT of CID-keyed
// output) found by encoding until the DICT lengths stop changing. Also the
// generated glyph names of fonts made name-keyed, a font's own charset in a
// normal encoding, and the replacement of the charstrings of a CFF in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/platform/result.h"

namespace font {

// Passes allowed for the offsets of a layout to settle.
inline constexpr int kCFFSettlePasses = 16;

struct cffSanitizedParts {
  std::vector<uint8_t> strings;      // String INDEX bytes
  std::vector<uint8_t> globalSubrs;  // Global Subr INDEX bytes
  std::vector<uint8_t> charset;      // may be empty
  cffIndexPayload charstrings;       // the CharStrings INDEX
  std::vector<uint8_t> priv;         // Private DICT bytes; may be empty
  std::vector<uint8_t> localSubrs;   // local Subrs INDEX bytes; may be empty
};

struct cffSanitizedCIDParts {
  std::array<double, 3> ros{};  // Registry SID, Ordering SID, Supplement
  cffSanitizedParts parts;
};

platform::Result<std::vector<uint8_t>> encodeSanitizedCFFPayload(std::span<const uint8_t> header,
                                                                 std::span<const uint8_t> nameIndex, cffDict& top,
                                                                 const cffSanitizedParts& parts);
// The same with the charstrings as raw INDEX bytes.
platform::Result<std::vector<uint8_t>> encodeSanitizedCFF(std::span<const uint8_t> header,
                                                          std::span<const uint8_t> nameIndex, cffDict& top,
                                                          cffSanitizedParts parts,
                                                          std::span<const uint8_t> charstringIndex);
platform::Result<std::vector<uint8_t>> encodeSanitizedCIDCFFPayload(std::span<const uint8_t> header,
                                                                    std::span<const uint8_t> nameIndex, cffDict& top,
                                                                    int64_t glyphCount, const cffDict* fd,
                                                                    const cffSanitizedCIDParts& parts);
platform::Result<std::vector<uint8_t>> encodeSanitizedCIDCFF(std::span<const uint8_t> header,
                                                             std::span<const uint8_t> nameIndex, cffDict& top,
                                                             int64_t glyphCount, const cffDict* fd,
                                                             cffSanitizedCIDParts parts,
                                                             std::span<const uint8_t> charstringIndex);

// A Private DICT whose Subrs operand is its own encoded length, so that the
// local subroutines follow it directly.
platform::Result<std::vector<uint8_t>> encodeSanitizedPrivate(cffDict& priv);

struct SanitizedCharset {
  std::vector<uint8_t> strings;  // String INDEX bytes
  std::vector<uint8_t> charset;  // empty: no charset
};
platform::Result<SanitizedCharset> sanitizedCFFCharset(std::span<const uint8_t> stringIndex, int64_t glyphCount);

std::vector<uint8_t> readRawCFFCharset(std::span<const uint8_t> data, const cffDict& top, int64_t glyphCount);

platform::Result<std::vector<uint8_t>> replaceCFFCharstrings(std::span<const uint8_t> data, cffDict& top,
                                                             size_t topIndexAt, size_t topIndexLength,
                                                             size_t charstringsAt, size_t charstringsLength,
                                                             const std::vector<std::vector<uint8_t>>& charstrings,
                                                             const std::vector<uint8_t>* charset);

}  // namespace font
