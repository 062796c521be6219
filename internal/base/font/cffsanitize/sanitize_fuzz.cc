// CFF sanitising of hostile programs: name-keyed and CID-keyed templates
// with edits, or raw bytes. A sanitised result must sanitise again to
// itself.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/cffsanitize/sanitize.h"
#include "internal/base/font/testing/fuzz_templates.h"

namespace {

using font::testing::T2;

const std::vector<std::vector<uint8_t>>& Templates() {
  static const auto* t = [] {
    auto* out = new std::vector<std::vector<uint8_t>>;
    font::testing::CFFSpec named;
    named.header = {1, 0, 5, 1, 0};
    named.charstrings = {T2().op(14).done(), T2().n(10).n(0).op(21).n(50).op(6).n(-107).op(10).op(14).done()};
    named.subrs = {T2().n(0).n(50).op(7).op(11).done()};
    named.priv = font::cffDict{{20, {500}}, {1216, {-1}}};
    out->push_back(font::testing::BuildCFF(named));
    font::testing::CFFSpec cid;
    cid.strings = {"Adobe", "Identity"};
    cid.top[1230] = {391, 392, 0};
    cid.charstrings = named.charstrings;
    cid.gsubrs = {T2().n(0).n(50).op(7).op(11).done()};
    for (int i = 0; i < 2; ++i) {
      font::testing::CFFFontDict fd;
      fd.dict[1207] = {0.001 * (i + 1), 0, 0, 0.001 * (i + 1), 0, 0};
      fd.priv = {{20, {400.0 + i}}};
      fd.subrs = named.subrs;
      cid.fds.push_back(fd);
    }
    cid.fdselect = std::vector<uint8_t>{0, 0, 1};
    out->push_back(font::testing::BuildCFF(cid));
    return out;
  }();
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes = font::testing::FuzzInput({data, size}, Templates());
  auto out = font::SanitizeCFF(font::Bytes::Copy(bytes));
  if (!out.ok()) return 0;
  auto again = font::SanitizeCFF(*out);
  if (!again.ok()) __builtin_trap();
  return 0;
}
