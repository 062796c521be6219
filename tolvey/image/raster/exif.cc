#include "tolvey/image/raster/exif.h"

#include "internal/platform/format.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;

namespace {

struct exifOrder {
  bool big = false;
  uint16_t u16(const uint8_t* p) const {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t u32(const uint8_t* p) const {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
};

Error exifFailure() { return Errorf("%w: EXIF resolution metadata", ErrInvalidDocument()); }

constexpr char kZeroWarning[] = "JPEG EXIF header has zero resolution, falling back to 96 DPI";

}  // namespace

Error exifImageColor(std::span<const uint8_t> data, bool bigEndian, uint64_t offset) {
  const exifOrder o{bigEndian};
  const uint64_t n = data.size();
  if (offset < 8 || n < 2 || offset > n - 2) return Errorf("%w: EXIF color directory offset", ErrInvalidDocument());
  const uint64_t count = o.u16(data.data() + offset);
  if (n - offset < 12 * count + 6) return Errorf("%w: EXIF color directory size", ErrInvalidDocument());
  bool seen = false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = data.data() + offset + 2 + 12 * i;
    if (o.u16(e) != 40961) continue;
    if (seen || o.u16(e + 2) != 3 || o.u32(e + 4) != 1)
      return Errorf("%w: EXIF color space tag", ErrInvalidDocument());
    seen = true;
  }
  return {};
}

Error exifImageMetadata(std::span<const uint8_t> data, const std::string& part, const WarningFunc& warn,
                        exifResolution* out) {
  *out = exifResolution{};
  const uint64_t n = data.size();
  if (n < 8) return exifFailure();
  exifOrder o;
  if (data[0] == 'I' && data[1] == 'I') o.big = false;
  else if (data[0] == 'M' && data[1] == 'M') o.big = true;
  else return exifFailure();
  if (o.u16(data.data() + 2) != 42) return exifFailure();
  const uint64_t ifd = o.u32(data.data() + 4);
  if (ifd < 8 || ifd > n - 2) return exifFailure();
  const uint64_t count = o.u16(data.data() + ifd);
  if (n - ifd < 12 * count + 6) return exifFailure();

  bool haveExif = false, haveX = false, haveY = false, haveUnit = false, fallback = false;
  uint32_t unit = 2;
  double x = 0, y = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = data.data() + ifd + 2 + 12 * i;
    const uint16_t tag = o.u16(e), type = o.u16(e + 2);
    const uint32_t cnt = o.u32(e + 4), value = o.u32(e + 8);
    switch (tag) {
      case 34665: {
        if (haveExif || type != 4 || cnt != 1 || value == ifd) return exifFailure();
        haveExif = true;
        if (Error err = exifImageColor(data, o.big, value); err) return err;
        break;
      }
      case 296: {
        if (haveUnit || cnt != 1 || type != 3) return exifFailure();
        haveUnit = true;
        unit = o.u16(e + 8);
        break;
      }
      case 282:
      case 283: {
        bool& have = tag == 282 ? haveX : haveY;
        if (have || cnt != 1 || type != 5) return exifFailure();
        have = true;
        if (uint64_t(value) + 8 > n) return exifFailure();
        const uint32_t num = o.u32(data.data() + value), den = o.u32(data.data() + value + 4);
        if (num == 0 || den == 0) {
          if (!warn) return exifFailure();
          warn(Diagnostic{part, "", "", kZeroWarning});
          fallback = true;
          break;
        }
        (tag == 282 ? x : y) = static_cast<double>(num) / static_cast<double>(den);
        break;
      }
      default: break;
    }
  }
  if (unit < 1 || unit > 3 || haveX != haveY) return exifFailure();
  if (!haveX) return {};
  out->found = true;
  if (fallback || unit == 1) return {};
  out->physical = true;
  out->dpiX = unit == 3 ? x * 2.54 : x;
  out->dpiY = unit == 3 ? y * 2.54 : y;
  return {};
}

}  // namespace tolvey
