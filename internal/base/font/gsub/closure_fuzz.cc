// The GSUB closure over hostile tables: it must answer within its budget
// without reading outside the table.
#include <cstddef>
#include <cstdint>

#include "internal/base/font/gsub/closure.h"
#include "internal/base/font/testing/fuzz_templates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small table with single, ligature and extension lookups.
  static const std::vector<std::vector<uint8_t>> templates = {{
      0, 1, 0, 0, 0, 10, 0, 12, 0, 14, 0, 0, 0, 0,  // header, empty script and feature lists
      0, 3, 0, 8, 0, 28, 0, 60,                      // three lookups
      0, 1, 0, 0, 0, 1, 0, 8,                        // single format 1: 3 -> 4
      0, 1, 0, 6, 0, 1, 0, 1, 0, 1, 0, 3,
      0, 4, 0, 0, 0, 1, 0, 8,                        // ligature 4 5 -> 6
      0, 1, 0, 18, 0, 1, 0, 8, 0, 1, 0, 4, 0, 6, 0, 2, 0, 5, 0, 1, 0, 1, 0, 4,
      0, 7, 0, 0, 0, 1, 0, 8,                        // extension to single format 2: 6 -> 7
      0, 1, 0, 1, 0, 0, 0, 8, 0, 2, 0, 8, 0, 1, 0, 7, 0, 1, 0, 1, 0, 6}};
  const std::vector<uint8_t> gsub = font::testing::FuzzInput({data, size}, templates);
  font::KeepSet keep{{0, true}, {3, true}, {5, true}, {60000, true}};
  const bool ok = font::retainSFNTSubstitutions(gsub, keep, 100);
  (void)ok;
  return 0;
}
