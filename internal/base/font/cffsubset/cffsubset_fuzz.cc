// Subsetting and compaction over arbitrary CFF bytes: whatever they write
// must read again as a font of the same glyph count.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/cffsubset/cid_subset.h"
#include "internal/base/font/cffsubset/compact.h"
#include "internal/base/font/cffsubset/subset.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/testing/fuzz_templates.h"

namespace {

using font::testing::T2;

const std::vector<std::vector<uint8_t>>& Templates() {
  static const std::vector<std::vector<uint8_t>> t = [] {
    font::testing::CFFSpec named;
    named.subrs = {T2().n(100).n(0).op(21).n(50).n(50).op(5).op(11).done(), {11}};
    named.gsubrs = {{11}, T2().n(10).n(20).op(21).op(11).done()};
    named.charstrings = {{14}, T2().n(500).n(-107).op(10).op(14).done(), T2().n(-106).op(29).op(14).done(),
                         T2().n(600).n(30).n(200).n(65).n(194).op(14).done(), T2().n(900).op(14).done()};
    named.charset = font::testing::Charset0({34, 125, 173, 35});
    named.encoding = std::vector<uint8_t>{0x80, 2, 65, 66, 1, 97, 0, 34};
    named.priv = font::cffDict{{20, {300}}, {21, {100}}};
    font::testing::CFFSpec cid;
    cid.strings = {"Adobe", "Japan1"};
    cid.top[1230] = {391, 392, 2};
    cid.charset = font::testing::Charset0({10, 20, 30, 40});
    cid.charstrings = {{14}, T2().n(100).op(14).done(), T2().n(-107).op(10).op(14).done(), {14}, {14}};
    cid.fds = {{{}, {{20, {500}}}, {}}, {{}, {{20, {600}}}, {T2().n(0).n(0).op(21).op(11).done()}}};
    cid.fdselect = std::vector<uint8_t>{0, 0, 0, 1, 1, 0};
    return std::vector<std::vector<uint8_t>>{font::testing::BuildCFF(named), font::testing::BuildCFF(cid)};
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const font::Bytes cff(font::testing::FuzzInput({data + 1, size - 1}, Templates()));
  font::KeepSet keep;
  for (int i = 0; i < 8; ++i) keep[static_cast<uint16_t>((data[0] >> i) & 1 ? i * 3 : i)] = (data[0] >> i) & 1;
  auto named = font::readType2Font(cff);
  auto cid = font::readCIDSubsetFont(cff);
  const size_t glyphs = named.ok() ? named->chars.size() : cid.ok() ? cid->selects.size() : 0;
  font::KeepSet k1 = keep;
  auto subset = font::subsetCFFCharstrings(cff, k1);
  if (subset.ok()) {
    auto again = font::readType2Font(font::Bytes(*subset));
    auto againCID = font::readCIDSubsetFont(font::Bytes(*subset));
    const size_t n = again.ok() ? again->chars.size() : againCID.ok() ? againCID->selects.size() : 0;
    if (n != glyphs) std::abort();
  }
  font::KeepSet k2 = keep;
  auto direct = font::compactCFFDirect(cff, 0, k2);
  if (direct.ok() && direct->order.empty()) std::abort();
  auto ordered = font::compactCFFOrdered(cff, 0, {3, 1, 3, 2});
  if (ordered.ok() && ordered->order.front() != 0) std::abort();
  (void)font::compactCFFGlyphs(cff, keep);
  return 0;
}
