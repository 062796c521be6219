// The sfnt table directory and OpenType serialisation.
//
// Every sfnt operation of the font layer works on one currency, the font
// table map: table tag (four bytes, compared as exact byte strings) to the
// table's bytes. FileTables reads the directory of a font or of one face of a
// collection into such a map, without copying a table; SerializeOTF writes any
// map back as a canonical sfnt file (tables sorted by tag, 4-byte aligned and
// zero-padded, fresh checksums and head checksum adjustment). Stored checksums
// are never trusted or reused.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "internal/base/font/table/bytes.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace font {

// Tag to table bytes. std::map orders std::string keys by unsigned byte
// comparison, which is the order every writer visits tags in.
using FontTables = std::map<std::string, Bytes>;

// The number of faces of a font file (1 for a single font), checking the file
// header: "invalid font header", "invalid font collection header",
// "invalid OpenType header".
platform::Result<int64_t> FileCount(std::span<const uint8_t> data);

// The table map of face `index`; the tables are views sharing `data`'s owner.
platform::Result<FontTables> FileTables(const Bytes& data, int64_t index);

// One face of a file as a stand-alone sfnt file.
platform::Result<std::vector<uint8_t>> ExtractCollectionFont(const Bytes& data, int64_t index);

// The sfnt file for a table map. The result never shares memory with the map.
platform::Result<std::vector<uint8_t>> SerializeOTF(const FontTables& tables);

// The exact length SerializeOTF will produce, or the error it will report.
platform::Result<uint64_t> serializedOTFSize(const FontTables& tables);

// The OpenType checksum: the wrapping sum of big-endian 32-bit words, a final
// partial word padded with zeros on the right.
uint32_t calcTableChecksum(std::span<const uint8_t> data);

// The table of a map, or an empty view when absent.
inline Bytes TableOf(const FontTables& tables, const std::string& tag) {
  auto it = tables.find(tag);
  return it == tables.end() ? Bytes() : it->second;
}

}  // namespace font
