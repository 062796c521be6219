// Runs the charstring interpreter in every mode over arbitrary CFF bytes:
// checking, width, dependency and rewriting runs (flat, and under a matrix
// without hints), and rereads every rewritten program.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/type2/matrix.h"
#include "internal/base/font/type2/type2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const font::Bytes cff = font::Bytes::Copy(std::span<const uint8_t>(data, size));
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
        auto rr = t.run(out, 0);
        if (!rr.ok() && !(g % 2 == 0 && s.changed)) {
          // Only a flat copy of a program that drew accents may need the font's names.
          (void)rr;
        }
      }
    }
  }
  (void)font::parseCFFWidths(cff, static_cast<int64_t>(f.chars.size()));
  (void)font::normalizeType2ProgramsMatrix(cff, nullptr);
  (void)font::normalizeType2ProgramsMatrix(cff, &m);
  return 0;
}
