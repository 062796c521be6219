// Type 1 font programs: reading the PFB, PFA and PDF FontFile forms
// (segments, clear-text header, eexec and charstring encryption), mending
// two common kinds of damage in PFB segments, converting each glyph's Type 1
// charstring into a flat Type 2 charstring (subroutines inlined, Flex drawn
// as curves, accented characters expanded, hints dropped), and writing the
// whole program as a minimal CFF font.
//
// The converter is bounded against hostile programs: 24 operands, 32 levels
// of subroutines, 32 nested components, 1,048,576 executed tokens per glyph
// and 65,535 bytes of Type 2 output per glyph.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/base/font/table/bytes.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

inline constexpr int kType1StackLimit = 24;
inline constexpr int kType1DepthLimit = 32;
inline constexpr int kType1ComponentLimit = 32;
inline constexpr int64_t kType1StepLimit = 1048576;
inline constexpr size_t kType1OutputLimit = 65535;

struct type1Glyph {
  std::string name;  // without its slash
  Bytes data;        // the plain charstring
};

class Type1Program {
 public:
  std::vector<type1Glyph> glyphs;  // in CharStrings order
  // By subroutine number; a number the program never defined holds nothing.
  std::vector<std::optional<Bytes>> subrs;
  int lenIV = 4;  // -1: charstrings are not encrypted
  std::optional<Matrix> matrix;

  // Must be called after `glyphs` changes: the index of the first glyph of
  // each name, which accented characters look their parts up in.
  void indexNames();
  // The first glyph of that name, or -1.
  int64_t glyphNamed(std::string_view name) const;

  // One plain Type 1 charstring as a Type 2 charstring: width, flat path,
  // endchar.
  platform::Result<std::vector<uint8_t>> outline(std::string_view name, std::span<const uint8_t> charstring) const;
  // The program as a CFF font: .notdef first, then the other glyphs in
  // program order.
  platform::Result<std::vector<uint8_t>> ToCFF(std::string_view fontName) const;

 private:
  std::unordered_map<std::string, size_t> byName_;
};

platform::Result<Type1Program> ParseType1Program(std::span<const uint8_t> data);

struct NormalizedType1 {
  Bytes data;  // the input itself when nothing was repaired
  bool changed = false;
};
platform::Result<NormalizedType1> NormalizePDFType1(const Bytes& data);

// Internal steps, open for tests.
platform::Result<std::vector<uint8_t>> flattenType1(std::span<const uint8_t> data);
bool type1HexEncoded(std::span<const uint8_t> data);
// The eexec (key 55665) or charstring (key 4330) decryption, dropping the
// first `skip` plain bytes.
std::vector<uint8_t> type1Decrypt(std::span<const uint8_t> data, uint16_t key, size_t skip);

}  // namespace font
