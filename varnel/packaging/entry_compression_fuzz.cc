// Hostile bytes for the parts of entry compression that parse input: the TIFF
// directory walk and the ZIP extra-field walk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "varnel/packaging/entry_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  (void)varnel::isCompressedTIFF(in);
  const auto extra = varnel::outputZIPExtra(in);
  if (extra.size() > size) __builtin_trap();
  platform::zip::FileHeader h;
  h.name.assign(reinterpret_cast<const char*>(data), size / 2);
  h.extra.assign(data + size / 2, data + size);
  varnel::prepareOutputHeader(h, platform::zip::kDeflate, size, size / 2, 0);
  (void)varnel::isPrecompressedOutputData(h.name, in);
  return 0;
}
