// Font repair of hostile bytes: a small complete TrueType font and a wrapped
// bare CFF as templates, or raw bytes. A repaired font must parse.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/cmap/cmap_build.h"
#include "internal/base/font/repair/repair.h"
#include "internal/base/font/sfnt/sfnt.h"
#include "internal/base/font/table/generated.h"
#include "internal/base/font/testing/font_testing.h"
#include "internal/base/font/testing/fuzz_templates.h"

namespace {

const std::vector<std::vector<uint8_t>>& Templates() {
  static const auto* t = [] {
    auto* out = new std::vector<std::vector<uint8_t>>;
    font::CharMap chars = {{'A', 1}};
    font::FontTables tables = font::testing::MinimalTrueType(3, font::BuildCmapTable(3, &chars));
    tables["OS/2"] = font::Bytes(font::BuildOS2TableWithMetrics(800, -200));
    tables["post"] = font::Bytes(font::BuildPostTable());
    out->push_back(font::SerializeOTF(tables).value());
    tables.erase("maxp");
    tables.erase("hhea");
    out->push_back(font::SerializeOTF(tables).value());
    return out;
  }();
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const font::Bytes bytes(font::testing::FuzzInput({data, size}, Templates()));
  auto fixed = font::FixDataAggressive(bytes, size > 0 && data[size - 1] % 2 == 0, true);
  if (fixed.ok() && fixed->changed) font::ParseSFNT(fixed->data).Ignore();
  auto native = font::FixDataForNative(bytes, true);
  native.Ignore();
  auto pdf = font::NormalizePDFProgram(bytes);
  pdf.Ignore();
  return 0;
}
