// Writers of the structures every rewritten CFF table needs: the charset in
// its smallest format, the custom encoding for a new glyph order (with the
// reader that extracts it from a source and the one that turns it into a
// code table), and the Private DICT, cleaned of legacy operators, with its
// local subroutines written right behind it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/platform/result.h"

namespace font {

// Glyph index by character code; 0 for a code that names no glyph.
using CodeTable = std::array<uint16_t, 256>;

std::vector<uint8_t> encodeCFFSubsetCharset(std::span<const int32_t> charset);
// The bytes of a source's custom encoding (a view), or nothing for an absent
// or predefined encoding.
platform::Result<std::optional<std::span<const uint8_t>>> cffSubsetEncoding(std::span<const uint8_t> cff,
                                                                            const cffDict& top);
platform::Result<CodeTable> readCFFSubsetEncoding(std::span<const uint8_t> encoding, std::span<const int32_t> charset);
platform::Result<std::vector<uint8_t>> encodeCFFSubsetEncoding(std::span<const int32_t> charset,
                                                               std::span<const uint16_t> order, const CodeTable& codes);
platform::Error normalizeCFFPrivate(cffDict& priv);
platform::Result<std::vector<uint8_t>> encodeCFFSubsetPrivate(cffDict& priv);

}  // namespace font
