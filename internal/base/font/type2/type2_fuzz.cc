// Runs the charstring interpreter in every mode over arbitrary CFF bytes:
// checking, width, dependency and rewriting runs (flat, and under a matrix
// without hints), and rereads every rewritten program.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/type2/matrix.h"
#include "internal/base/font/cff/cff_testing.h"
#include "internal/base/font/testing/fuzz_templates.h"
#include "internal/base/font/type2/type2.h"

namespace {

using font::testing::T2;

// A name-keyed font with local and global subroutines, hints and masks,
// arithmetic, flex and an accented glyph; and a CID-keyed font.
const std::vector<std::vector<uint8_t>>& Templates() {
  static const std::vector<std::vector<uint8_t>> t = [] {
    font::testing::CFFSpec named;
    named.subrs = {T2().n(100).n(0).op(21).n(50).n(50).op(5).op(11).done(), {11}};
    named.gsubrs = {T2().n(10).n(20).op(1210).op(1227).op(1224).op(1218).op(11).done()};
    named.charstrings = {
        {14},
        T2().n(500).n(-107).op(10).op(14).done(),
        T2().n(10).n(20).op(1).n(5).n(6).op(19).raw({0xC0}).n(0).n(0).op(21).n(-107).op(29).n(1).n(2).n(3).n(4).n(5)
            .n(6).op(8).op(14).done(),
        T2().n(600).n(30).n(200).n(65).n(194).op(14).done(),
        T2().n(0).n(0).op(21).n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).n(10).n(11).n(12).n(50).op(1235).n(3)
            .n(0).op(1220).n(0).op(1221).op(1218).op(1223).op(1218).op(14).done(),
    };
    named.charset = font::testing::Charset0({34, 125, 173, 35});
    named.priv = font::cffDict{{20, {300}}, {21, {100}}, {1219, {7}}};
    font::testing::CFFSpec cid;
    cid.strings = {"Adobe", "Identity"};
    cid.top[1230] = {391, 392, 0};
    cid.charset = font::testing::Charset0({1, 2});
    cid.charstrings = {{14}, T2().n(0).n(0).op(21).n(-107).op(10).op(14).done(), {14}};
    cid.fds = {{{}, {{20, {9}}}, {T2().n(5).n(5).op(5).op(11).done()}}};
    cid.fdselect = std::vector<uint8_t>{0, 0, 0, 0};
    return std::vector<std::vector<uint8_t>>{font::testing::BuildCFF(named), font::testing::BuildCFF(cid)};
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const font::Bytes cff(font::testing::FuzzInput({data, size}, Templates()));
  auto read = font::readType2Font(cff);
  if (!read.ok()) return 0;
  font::type2Font& f = *read;
  int64_t steps = 0;
  std::vector<uint8_t> out;
  const font::Matrix m = {0.5, 0.25, -0.25, 0.5, 3, 4};
  font::type2Font zero;
  for (size_t g = 0; g < f.chars.size() && g < 32; ++g) {
    const auto program = font::type2GlyphProgram(f, g);
    for (int mode = 0; mode < 4; ++mode) {
      font::type2State s = font::newType2State(&f, static_cast<uint16_t>(g), &steps);
      font::KeepSet deps;
      std::vector<bool> local(f.locals.size()), global(f.globals.size());
      out.clear();
      if (mode == 1) s.widthOnly = true;
      if (mode == 2) {
        s.deps = &deps;
        s.localUsed = &local;
        s.globalUsed = &global;
      }
      if (mode == 3) {
        s.out = &out;
        if (g % 2) {
          s.matrix = &m;
          s.target = &zero;
          s.dropHints = true;
        }
      }
      auto r = s.run(program, 0);
      if (mode == 3 && r.ok()) {
        if (out.size() > font::kType2OutputLimit) std::abort();
        // A rewritten program runs on its own: no subroutines, no storage.
        font::type2Font flat;
        flat.def = f.def;
        flat.nominal = f.nominal;
        flat.seed = f.seed;
        int64_t again = 0;
        font::type2State t = font::newType2State(&flat, static_cast<uint16_t>(g), &again);
        // A flat program needs no subroutines: running it alone must not
        // ask for one.
        auto rr = t.run(out, 0);
        if (!rr.ok() && rr.error().Text() == "invalid Type2 subroutine number") std::abort();
      }
    }
  }
  (void)font::parseCFFWidths(cff, static_cast<int64_t>(f.chars.size()));
  (void)font::normalizeType2ProgramsMatrix(cff, nullptr);
  (void)font::normalizeType2ProgramsMatrix(cff, &m);
  return 0;
}
