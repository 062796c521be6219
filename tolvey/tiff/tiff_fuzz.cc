// Whole TIFF files over arbitrary bytes: the decode plan and the decode of
// every block under a small pixel budget, and the JPEG stream pieces
// (normalisation, table definitions, old-style header summaries).
#include <cstddef>
#include <cstdint>
#include <span>

#include "tolvey/tiff/tiff.h"

using namespace tolvey;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> d(data, size);
  const platform::Context ctx;
  parseTIFFDecodeSpec(d, 1 << 16, 0, true, "/f", [](const Diagnostic&) {}).Ignore();
  decodeTIFFImageWithWarning(ctx, d, 1 << 16, "/f", [](const Diagnostic&) {}).Ignore();
  auto shared = normalizeTIFFJPEG(d, true, tiffJPEGTable{});
  normalizeTIFFJPEG(d, false, shared.ok() ? *shared : tiffJPEGTable{}).Ignore();
  if (size > 1) tiffJPEGSlots(d.subspan(1), data[0] & 1 ? 0xDB : 0xC4).Ignore();
  readTIFFLegacyHeader(d).Ignore();
  return 0;
}
