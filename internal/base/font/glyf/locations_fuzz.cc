// Glyph descriptions, point counts and loca rebuilding over arbitrary glyf
// and loca bytes.
#include <cstdint>
#include <cstdlib>

#include "internal/base/font/glyf/locations.h"
#include "internal/base/font/table/generated.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // First byte: loca format and glyph count; then loca, then glyf.
  const int16_t format = data[0] & 1;
  const uint16_t n = static_cast<uint16_t>(1 + data[1] % 64);
  const size_t locaSize = std::min<size_t>(size - 2, (n + 1u) * (format ? 4 : 2));
  auto head = font::buildHeadTable(1000);
  font::PutU16(head.data() + 50, static_cast<uint16_t>(format));
  std::vector<uint8_t> maxp = {0, 1, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  font::FontTables t{{"head", font::Bytes(head)},
                     {"maxp", font::Bytes(maxp)},
                     {"loca", font::Bytes::Copy(std::span<const uint8_t>(data + 2, locaSize))},
                     {"glyf", font::Bytes::Copy(std::span<const uint8_t>(data + 2 + locaSize, size - 2 - locaSize))}};
  font::PointMemo memo;
  font::GlyphSet visiting;
  for (uint16_t g = 0; g < n; ++g) {
    auto body = font::trueTypeGlyphData(t, g);
    if (body.ok()) (void)font::trueTypeGlyphSize(body->span(), n);
    (void)font::trueTypePointCount(t, g, memo, visiting, 0);
    if (!visiting.empty()) std::abort();
  }
  auto r = font::NormalizeTrueTypeLocations(t);
  if (r.ok() && *r) {
    // A rebuilt font is monotonic: normalising again changes nothing.
    auto again = font::NormalizeTrueTypeLocations(t);
    if (!again.ok() || *again) std::abort();
  }
  return 0;
}
