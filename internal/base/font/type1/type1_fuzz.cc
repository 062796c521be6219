// Type 1 programs from hostile bytes: parsing, PFB repair and conversion of
// every glyph to CFF; and single charstrings run against a valid program's
// subroutines and glyphs.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/cff/cff_data.h"
#include "internal/base/font/testing/fuzz_templates.h"
#include "internal/base/font/type1/type1.h"
#include "internal/base/font/type1/type1_testing.h"

namespace {

const std::vector<std::vector<uint8_t>>& Templates() {
  static const auto* t = new std::vector<std::vector<uint8_t>>{
      font::testing::Type1PFA(font::testing::SampleType1()),
      font::testing::Type1PFB(font::testing::SampleType1()),
      font::testing::Type1Hex(font::testing::SampleType1()),
  };
  return *t;
}

const font::Type1Program& Sample() {
  static const auto* p = new font::Type1Program(
      font::ParseType1Program(font::testing::Type1PFA(font::testing::SampleType1())).value());
  return *p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  if (size >= 1 && data[0] % 4 == 3) {
    auto r = Sample().outline("g", in.subspan(1));
    if (r.ok() && r->size() > font::kType1OutputLimit) __builtin_trap();
    return 0;
  }
  const std::vector<uint8_t> bytes = font::testing::FuzzInput(in, Templates());
  auto fixed = font::NormalizePDFType1(font::Bytes::Copy(bytes));
  if (fixed.ok() && fixed->changed && !font::ParseType1Program(fixed->data.span()).ok()) __builtin_trap();
  auto prog = font::ParseType1Program(bytes);
  if (!prog.ok()) return 0;
  auto cff = prog->ToCFF("Fuzz");
  if (cff.ok()) font::parseCFFAndCountGlyphs(*cff).Ignore();
  return 0;
}
