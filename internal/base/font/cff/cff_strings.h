// The read-only name tables of CFF and Type 1 programs: the 391 CFF standard
// strings in SID order, the StandardEncoding glyph names by character code,
// and the predefined Expert and ExpertSubset charsets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace font {

inline constexpr int kCFFStandardStringCount = 391;

// SID 0 ".notdef" to SID 390 "Semibold".
const std::array<std::string_view, kCFFStandardStringCount>& cffStandardStrings();
// 256 names by character code; empty where StandardEncoding names nothing.
const std::array<std::string_view, 256>& standardEncodingNames();
// The SID of a standard string, or -1.
int cffStandardSID(std::string_view name);

// SIDs of the predefined charsets, glyph 0 first (166 and 87 glyphs).
std::span<const uint16_t> cffExpertCharset();
std::span<const uint16_t> cffExpertSubsetCharset();

}  // namespace font
