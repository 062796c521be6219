// Sanitising bare CFF programs into one conservative form every reader of
// the system accepts: one font, a 4-byte header, no legacy Private DICT
// operators, Type 2 charstrings only, and CID-keyed fonts reduced to one
// Font DICT (made name-keyed wherever the glyph count allows). A program
// that needs nothing comes back as the very same bytes.
//
// Also the process-wide clean-font set that remembers programs already
// sanitised or normalised (by SHA-256, length, units and kind; at most 512
// keys, emptied as a whole when full), the pool of scratch records of the
// glyph re-encoder, and the two matrix helpers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/table/bytes.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

inline constexpr size_t kCFFCleanSetLimit = 512;
// Above this many glyphs (with a three-operand ROS) a CID-keyed font stays
// CID-keyed: name-keyed glyph names would run out of SIDs.
inline constexpr int64_t kCFFMaxSID = 64999;

platform::Result<Bytes> SanitizeCFF(const Bytes& data);

// The clean-font set. Data shorter than 4 bytes is never clean and never
// recorded.
bool isCFFClean(std::span<const uint8_t> data, uint16_t units, bool norm);
void markCFFClean(std::span<const uint8_t> data, uint16_t units, bool norm);
size_t CFFCleanSetSizeForTesting();
void ResetCFFCleanSetForTesting();

bool isIdentityCFFMatrix(double a, double b, double c, double d, double e, double f);
inline bool isIdentityCFFMatrix(const Matrix& m) { return isIdentityCFFMatrix(m[0], m[1], m[2], m[3], m[4], m[5]); }
// m applied after t.
Matrix multiplyAffine(const Matrix& m, const Matrix& t);

struct cffSanitizeScratch {
  std::vector<uint8_t> arena;  // every re-encoded glyph, one after another
  std::vector<int64_t> ends;   // end of glyph i in `arena`
  std::vector<uint8_t> output; // the glyph being written
};
cffSanitizeScratch* acquireCFFSanitizeScratch(size_t dataLength, size_t glyphCount);
void releaseCFFSanitizeScratch(cffSanitizeScratch* s);

// Internal steps, open for tests.
platform::Result<Bytes> normalizeCFFHeader(const Bytes& data);
platform::Result<Bytes> sanitizeMultiFDCFF(const Bytes& data, std::span<const uint8_t> nameIndex, cffDict top,
                                           int64_t fdArrayOffset, size_t fdCount,
                                           std::span<const uint8_t> stringIndex,
                                           std::span<const uint8_t> globalSubrIndex);

}  // namespace font
