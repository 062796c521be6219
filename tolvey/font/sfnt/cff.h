// CFF (version 1) tables: the font set with its INDEXes and DICTs, Private
// DICTs with their local subroutines (parsed once per distinct range and
// font), charsets, the encoding check and, for CID-keyed fonts, the FDArray
// and FDSelect; and the Type 2 charstring engine that turns one glyph into
// cubic outlines with its width, seac accents and the design matrix.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/font/sfnt/bytes.h"
#include "tolvey/font/sfnt/outline.h"

namespace tolvey {

inline constexpr int kCFFMaxOperands = 48;
inline constexpr uint32_t kCFFMaxEntries = 65536;
inline constexpr uint32_t kCFFMaxLocalSubrs = 1048576;
inline constexpr size_t kCFFMaxRealBytes = 4096;

using cffIndex = std::vector<fontBytes>;

struct cffOperand {
  double value = 0;
  bool real = false;
};

struct cffEntry {
  uint16_t op = 0;  // 12 x is stored as 3072 + x
  std::vector<cffOperand> operands;
};

struct cffDict {
  std::vector<cffEntry> entries;
  // The operands of the last entry with the operator.
  const std::vector<cffOperand>* value(uint16_t op) const;
  size_t countOf(uint16_t op) const;
};

struct cffPrivate {
  cffDict dict;
  cffIndex localSubr;
  double defaultWidth = 0;
  double nominalWidth = 0;
  int32_t randomSeed = 0;
};

struct cffFontDict {
  cffDict dict;
  std::shared_ptr<const cffPrivate> priv;  // null when not read
  std::optional<fontMatrix> matrix;
};

struct cffCharset {
  std::vector<uint16_t> values;  // SID or CID per glyph
  std::vector<std::pair<uint16_t, uint16_t>> byValue;  // (SID or CID, glyph), sorted
  bool cid = false;
  // The glyph with the SID or CID, or nullopt.
  std::optional<uint16_t> glyphOf(uint16_t value) const;
};

struct cffSet {
  fontBytes data;
  cffIndex names;
  std::vector<cffDict> top;
  cffIndex strings;
  cffIndex globalSubr;
};

struct cffSeac {
  fontPoint offset;
  uint8_t base = 0;
  uint8_t accent = 0;
};

struct type2Glyph {
  fontOutline geometry;
  double width = 0;
  std::optional<cffSeac> seac;
};

struct cffFont {
  std::shared_ptr<const cffSet> set;
  cffFontDict top;
  cffIndex charstrings;
  std::shared_ptr<const cffCharset> charset;
  std::vector<cffFontDict> fontDict;
  std::vector<uint8_t> fdSelect;
  bool cid = false;
  double charstringType = 2;
  double paintType = 0;

  platform::Result<type2Glyph> glyph(uint16_t index) const;
  platform::Result<type2Glyph> rawGlyph(uint16_t index) const;
  platform::Result<fontMatrix> designMatrix(uint16_t index, uint16_t unitsPerEm) const;
};

platform::Result<std::shared_ptr<const cffSet>> parseCFFSet(fontBytes table);
struct cffIndexResult {
  cffIndex objects;
  uint32_t end = 0;
};
platform::Result<cffIndexResult> parseCFFIndex(fontBytes table, uint32_t offset);
platform::Result<cffDict> parseCFFDictLimit(fontBytes dict, uint32_t limit);
platform::Result<int64_t> cffInteger(const std::vector<cffOperand>& operands, int64_t lo, int64_t hi);
platform::Result<int64_t> cffRequiredOffset(const cffDict& dict, uint16_t op);
platform::Result<int64_t> cffOptionalOffset(const cffDict& dict, uint16_t op);
platform::Result<cffPrivate> parseCFFPrivate(fontBytes table, uint32_t offset, uint32_t size);
platform::Result<std::vector<uint8_t>> parseCFFFDSelect(fontBytes table, uint32_t offset, uint32_t glyphs,
                                                        uint32_t fds);
platform::Result<cffCharset> parseCFFCharset(fontBytes table, uint32_t offset, uint32_t glyphs, uint32_t strings,
                                             bool cid);
platform::Result<std::array<uint16_t, 256>> parseCFFEncodingRecord(fontBytes table, uint32_t offset,
                                                                   const cffCharset& charset);
platform::Result<cffFont> parseCFFFontWithOptions(std::shared_ptr<const cffSet> set, uint32_t index,
                                                  bool skipEncoding);

// The predefined tables: SIDs of the Standard and Expert encodings by code,
// and the SIDs of the Expert and ExpertSubset charsets by glyph.
extern const std::array<uint16_t, 256> kCFFStandardEncoding;
extern const std::array<uint16_t, 256> kCFFExpertEncoding;
extern const std::vector<uint16_t> kCFFExpertCharset;
extern const std::vector<uint16_t> kCFFExpertSubsetCharset;

// ---- Type 2 charstrings ----

struct type2Context {
  const cffIndex* globalSubr = nullptr;
  const cffIndex* localSubr = nullptr;
  double defaultWidth = 0;
  double nominalWidth = 0;
  int32_t randomSeed = 0;
  int64_t maxOperations = 0;  // 0: 1,048,576
};

platform::Result<type2Glyph> parseType2(fontBytes charstring, const type2Context& ctx);
// Moves every point of the outline.
platform::Error cffTranslateGlyph(type2Glyph& g, double dx, double dy);
int32_t cffType2SubrBias(size_t count);

}  // namespace tolvey
