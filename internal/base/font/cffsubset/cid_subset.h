// CID-keyed CFF tables as an editable record: read once, then written back
// as a complete table after its charstrings, Font DICTs, charset, FDSelect or
// glyph order have been changed.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

struct cidSubsetFont {
  std::vector<uint8_t> prefix;   // the source header, then its Name INDEX encoded again
  std::vector<Bytes> strings;    // String INDEX items; SID of item k is 391 + k
  cffDict top;
  std::vector<cffDict> dicts;    // Font DICTs in FDArray order
  std::vector<cffDict> priv;     // their Private DICTs, cleaned of legacy operators
  std::vector<type2Font> fonts;  // per Font DICT: charstrings, globals, its locals and widths
  std::vector<int> selects;      // Font DICT of every glyph
  std::vector<int32_t> cids;     // CID of every glyph
  std::vector<uint8_t> charset;  // written as is; empty: `cids` encoded

  platform::Result<std::vector<uint8_t>> write(const std::vector<Bytes>& charstrings);
};

platform::Result<cidSubsetFont> readCIDSubsetFont(const Bytes& cff);
std::vector<uint8_t> encodeCFFSubsetFDSelect(const std::vector<int>& selects);

}  // namespace font
