// The byte-level vocabulary of CFF programs: DICTs and their number
// encodings, INDEX structures, offsets named in a DICT, locating CFF data in
// an sfnt file, the structural check of a bare CFF, and the Type 2 number and
// width encodings every charstring writer uses.
//
// Readers never copy item data: items and located tables are views into the
// input. Writers produce deterministic bytes.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/font/table/bytes.h"
#include "internal/platform/result.h"

namespace font {

// Operator key (escaped operators 12 b as 1200 + b) to operand list. Only the
// delta keys 6, 7, 8, 9, 1212 and 1213 may hold an empty list.
using cffDict = std::map<int, std::vector<double>>;

inline constexpr int kCFFDictOperandLimit = 48;
inline constexpr size_t kCFFIndexCountLimit = 65535;

bool cffDeltaKey(int key);

platform::Result<cffDict> readCFFDictionary(std::span<const uint8_t> data, bool cff2);
// readCFFDictionary without the CFF2 flag; an empty DICT on any error.
cffDict parseCFFDict(std::span<const uint8_t> data);
// The decimal text of a real number after its prefix byte 30, and the bytes
// used (the terminator's byte included); 0 bytes used means invalid.
std::pair<std::string, size_t> parseCFFReal(std::span<const uint8_t> data);

std::vector<uint8_t> encodeCFFDict(const cffDict& dict);
void appendNumberCFF(std::vector<uint8_t>& out, double v);

struct cffIndexLayoutResult {
  int offSize = 0;
  uint64_t size = 0;
};
platform::Result<cffIndexLayoutResult> cffIndexLayout(uint64_t count, uint64_t dataSize);
platform::Result<std::vector<uint8_t>> encodeCFFIndexChecked(std::span<const std::span<const uint8_t>> items);
platform::Result<std::vector<uint8_t>> encodeCFFIndexChecked(const std::vector<std::vector<uint8_t>>& items);
platform::Result<std::vector<uint8_t>> encodeCFFIndexChecked(const std::vector<Bytes>& items);

// An INDEX whose encoding is deferred: pre-encoded bytes written as they
// are, or an arena of concatenated items with the end offset of every item.
// The payload refers to caller-owned memory.
struct cffIndexPayload {
  std::span<const uint8_t> encoded;  // used when `isEncoded`
  bool isEncoded = false;
  std::span<const uint8_t> arena;
  std::span<const int64_t> ends;
  int offSize = 0;
  uint64_t size = 0;
  // Writes into dest (at least `size` bytes); returns the bytes written.
  size_t writeTo(std::span<uint8_t> dest) const;
};
cffIndexPayload makeCFFRawPayload(std::span<const uint8_t> encoded);
platform::Result<cffIndexPayload> makeCFFArenaPayload(std::span<const uint8_t> arena, std::span<const int64_t> ends);

struct cffIndexScan {
  size_t count = 0;
  size_t dataStart = 0;  // first byte of the item data
  size_t end = 0;        // just past the INDEX
  int offSize = 0;
  size_t offsetsAt = 0;  // first offset
};
platform::Result<cffIndexScan> scanCFFIndex(std::span<const uint8_t> data, int64_t pos);
// Item i of a scanned INDEX (i below count).
std::span<const uint8_t> cffIndexItem(std::span<const uint8_t> data, const cffIndexScan& s, size_t i);
// Count and byte length; 0 and 0 on any error.
std::pair<size_t, size_t> getCFFIndexCount(std::span<const uint8_t> data, int64_t pos);
// The first item and the byte length; nothing and 0 on error; nothing and 2
// for an empty INDEX.
std::pair<std::span<const uint8_t>, size_t> getCFFIndexData(std::span<const uint8_t> data, int64_t pos);

platform::Result<int64_t> cffDictOffset(std::span<const uint8_t> data, const cffDict& dict, int key);

// The CFF data of a bare CFF program (the bytes themselves) or of an sfnt
// file (its "CFF " table), sharing the input's owner; empty when none.
Bytes getCFFData(const Bytes& font);
std::span<const uint8_t> getCFFData(std::span<const uint8_t> font);

// The number of charstrings of a bare single-font CFF, or an error.
platform::Result<int64_t> parseCFFAndCountGlyphs(std::span<const uint8_t> data);

platform::Error encodeType2Number(std::vector<uint8_t>& out, double v);
platform::Error encodeType2Width(std::vector<uint8_t>& out, double v);
double parseNumberType2(std::span<const uint8_t> data, size_t pos);

// Whether a double holds an integer in the given range.
inline bool integralIn(double v, double lo, double hi) { return v >= lo && v <= hi && v == static_cast<int64_t>(v); }

}  // namespace font
