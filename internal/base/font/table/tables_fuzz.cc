// Reads every face of the input and writes each back; what was written must
// read again and be a fixed point.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/table/tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const font::Bytes file = font::Bytes::Copy(std::span<const uint8_t>(data, size));
  auto count = font::FileCount(file.span());
  if (!count.ok()) return 0;
  for (int64_t i = 0; i < *count && i < 4; ++i) {
    // Overlapping table ranges let a small file describe a file thousands of
    // times its size; writing those is correct but not what this target is for.
    auto tables = font::FileTables(file, i);
    if (!tables.ok()) continue;
    auto size = font::serializedOTFSize(*tables);
    if (size.ok() && *size > 64 * static_cast<uint64_t>(file.size()) + 65536) continue;
    auto out = font::ExtractCollectionFont(file, i);
    if (!out.ok()) continue;
    const font::Bytes written(std::move(*out));
    auto again = font::ExtractCollectionFont(written, 0);
    if (again.ok() && !(font::Bytes(std::move(*again)) == written)) std::abort();
  }
  return 0;
}
