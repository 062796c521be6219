// WOFF and WOFF2 web fonts decoded into plain sfnt files. The containers are
// checked strictly (directory, table ranges, metadata and private blocks,
// padding); the output is always written afresh by SerializeOTF. WOFF2 files
// whose glyf/loca or hmtx tables are transformed, and WOFF2 collections, are
// not decoded: they come back as not handled.
//
// Decompression is bounded by the declared sizes: no output beyond 256 MiB
// is ever allocated, and no stream is inflated past its declared length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/platform/result.h"

namespace font {

inline constexpr uint64_t kWOFFOutputLimit = 268435456;

platform::Result<std::vector<uint8_t>> DecodeWOFF(std::span<const uint8_t> data);

struct DecodedWOFF2 {
  std::vector<uint8_t> font;
  bool handled = false;  // false: a collection or transformed tables, not decoded
};
platform::Result<DecodedWOFF2> DecodeWOFF2(std::span<const uint8_t> data);

// Internal steps, open for tests.
platform::Result<uint32_t> readWOFF2Base128(std::span<const uint8_t> data, size_t& pos);
platform::Error validateWOFFBlocks(std::span<const uint8_t> data, uint64_t end, size_t header);

}  // namespace font
