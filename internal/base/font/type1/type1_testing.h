// Test support: Type 1 charstrings and whole Type 1 programs built from
// their parts, encrypted as real programs are, in the PFA, hexadecimal and
// PFB forms.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace font::testing {

// Type 1 charstring bytes: numbers in the Type 1 encoding (255 takes a
// 32-bit integer), operators as Op(code) with 1200 + x for escaped ones.
struct T1 {
  std::vector<uint8_t> bytes;
  T1& n(int32_t v);
  T1& op(int code);
  std::vector<uint8_t> done() const { return bytes; }
};

struct Type1Spec {
  std::string fontName = "TestFont";
  std::optional<std::string> matrix = "[0.001 0 0 0.001 0 0]";
  int lenIV = 4;
  bool writeLenIV = false;
  // Subroutine number and plain charstring.
  std::vector<std::pair<int, std::vector<uint8_t>>> subrs;
  // Glyph name (no slash) and plain charstring.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> glyphs;
};

// The clear-text header up to and including "currentfile eexec\n".
std::string Type1Header(const Type1Spec& spec);
// The plain private part (before eexec encryption).
std::vector<uint8_t> Type1Private(const Type1Spec& spec);
// Eexec or charstring encryption with four leading bytes (or `lead` bytes).
std::vector<uint8_t> Type1Encrypt(const std::vector<uint8_t>& plain, uint16_t key, size_t lead = 4);

// The header, the binary eexec part, then 512 zeros and cleartomark.
std::vector<uint8_t> Type1PFA(const Type1Spec& spec);
// The same with the eexec part in hexadecimal.
std::vector<uint8_t> Type1Hex(const Type1Spec& spec);
// PFB segments: text header, binary part, text trailer, end marker.
std::vector<uint8_t> Type1PFB(const Type1Spec& spec);
// The trailer text: 512 zeros in lines of 64 and cleartomark.
std::string Type1Trailer();

// A small complete program: .notdef, a square "A", "acute", an "Aacute"
// made with seac, and a glyph "flex" drawn with a Flex through the standard
// subroutines 0 to 3.
Type1Spec SampleType1();

}  // namespace font::testing
