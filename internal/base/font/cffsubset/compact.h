// CFF compaction: a CFF table holding only the kept glyphs, renumbered from
// 0 without gaps, by keep set or in an order the caller gives (CID-keyed
// fonts then become Adobe-Identity-0 with CID = glyph), and the CID
// description of a CFF font.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/type2/type2.h"
#include "internal/platform/result.h"

namespace font {

struct CompactedCFF {
  std::vector<uint8_t> cff;
  std::vector<uint16_t> order;  // output glyph i is source glyph order[i]
};

platform::Result<CompactedCFF> compactCFFDirect(const Bytes& cff, int64_t expectedGlyphs, KeepSet& keep);
platform::Result<CompactedCFF> compactCFFGlyphs(const Bytes& cff, const KeepSet& keep);
platform::Result<CompactedCFF> compactCFFOrdered(const Bytes& cff, int64_t expectedGlyphs,
                                                 const std::vector<uint16_t>& order);
std::vector<uint16_t> sortedKeepGlyphs(const KeepSet& keep);

struct NamedOrder {
  std::vector<uint16_t> order;
  std::vector<Bytes> charstrings;
};
platform::Result<NamedOrder> compactNamedCFFOrder(const Bytes& cff, const type2Font& font, const KeepSet& keep);

struct CIDInfo {
  std::vector<uint16_t> cids;
  std::string registry;
  std::string ordering;
  int64_t supplement = 0;
  bool ok = false;
};
CIDInfo CFFCIDInfo(const SFNT* font);

}  // namespace font
