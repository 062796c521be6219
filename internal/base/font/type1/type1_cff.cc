// Writing a Type 1 program as a minimal CFF font: one name, a Top DICT
// with fixed-width offsets, the glyph names as strings, a format 0 charset
// and the converted charstrings. No Encoding, Private values, subroutines
// or hints are written.
#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/cff/cff_strings.h"
#include "internal/base/font/type1/type1.h"
#include "internal/platform/format.h"

namespace font {

using platform::Error;
using platform::Result;

namespace {

void AppendOffset32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(29);
  AppendU32(out, v);
}

}  // namespace

Result<std::vector<uint8_t>> Type1Program::ToCFF(std::string_view fontName) const {
  if (fontName.empty() || glyphs.size() > 65535) return Error::New("invalid Type1 font identity");
  std::vector<size_t> order;
  order.reserve(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (glyphs[i].name == ".notdef") {
      order.insert(order.begin(), i);
      break;
    }
  }
  if (order.empty()) return Error::New("Type1 font lacks .notdef glyph");
  for (size_t i = 0; i < glyphs.size(); ++i) {
    if (glyphs[i].name != ".notdef") order.push_back(i);
  }
  const size_t count = order.size();
  if (count - 1 + kCFFStandardStringCount - 1 > 64999) return Error::New("Type1 font has too many glyph names");

  std::vector<std::vector<uint8_t>> charstrings;
  charstrings.reserve(count);
  for (size_t i : order) {
    VARNEL_ASSIGN_OR_RETURN(std::vector<uint8_t> cs, outline(glyphs[i].name, glyphs[i].data.span()));
    charstrings.push_back(std::move(cs));
  }
  std::vector<std::span<const uint8_t>> names;
  names.reserve(count);
  for (size_t j = 1; j < count; ++j) {
    const std::string& n = glyphs[order[j]].name;
    names.push_back({reinterpret_cast<const uint8_t*>(n.data()), n.size()});
  }
  const std::span<const uint8_t> nameItem(reinterpret_cast<const uint8_t*>(fontName.data()), fontName.size());
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> nameIndex,
                          encodeCFFIndexChecked(std::span<const std::span<const uint8_t>>(&nameItem, 1)));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> stringIndex,
                          encodeCFFIndexChecked(std::span<const std::span<const uint8_t>>(names)));
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> charIndex, encodeCFFIndexChecked(charstrings));

  // The Top DICT's length does not depend on the offsets: both use the
  // five-byte form.
  std::vector<uint8_t> fixedTail = {0x8B, 0x8B, 18};
  if (matrix) {
    for (double v : *matrix) appendNumberCFF(fixedTail, v);
    fixedTail.push_back(12);
    fixedTail.push_back(7);
  }
  const size_t topLength = 5 + 1 + 5 + 1 + fixedTail.size();
  VARNEL_ASSIGN_OR_RETURN(const auto topLayout, cffIndexLayout(1, topLength));
  const uint64_t charsetAt = 4 + nameIndex.size() + topLayout.size + stringIndex.size() + 2;
  const uint64_t charstringsAt = charsetAt + 1 + 2 * (count - 1);
  if (charstringsAt > UINT32_MAX) return Error::New("invalid Type1 font identity");
  std::vector<uint8_t> top;
  top.reserve(topLength);
  AppendOffset32(top, static_cast<uint32_t>(charsetAt));
  top.push_back(15);
  AppendOffset32(top, static_cast<uint32_t>(charstringsAt));
  top.push_back(17);
  top.insert(top.end(), fixedTail.begin(), fixedTail.end());
  VARNEL_ASSIGN_OR_RETURN(const std::vector<uint8_t> topIndex,
                          encodeCFFIndexChecked(std::vector<std::vector<uint8_t>>{top}));

  std::vector<uint8_t> out;
  out.reserve(charstringsAt + charIndex.size());
  out.insert(out.end(), {1, 0, 4, 4});
  out.insert(out.end(), nameIndex.begin(), nameIndex.end());
  out.insert(out.end(), topIndex.begin(), topIndex.end());
  out.insert(out.end(), stringIndex.begin(), stringIndex.end());
  out.insert(out.end(), {0, 0});
  out.push_back(0);
  for (size_t j = 1; j < count; ++j) AppendU16(out, static_cast<uint32_t>(kCFFStandardStringCount - 1 + j));
  out.insert(out.end(), charIndex.begin(), charIndex.end());
  return out;
}

}  // namespace font
