// EXIF blocks as JPEG APP1 segments and TIFF files carry them: the
// resolution tags and the colour-space tag of the Exif directory.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "internal/platform/errors.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

struct exifResolution {
  bool found = false;     // a resolution was stated (or fell back)
  bool physical = false;  // in inches or centimetres
  double dpiX = 96, dpiY = 96;
};

// The resolution of an EXIF block (bytes from its TIFF header on). A zero
// resolution warns through `warn` and falls back to 96 dpi; without `warn`
// it fails.
[[nodiscard]] platform::Error exifImageMetadata(std::span<const uint8_t> data, const std::string& part,
                                                const WarningFunc& warn, exifResolution* out);

// Checks the ColorSpace tag (40961) of the Exif directory at `offset`.
[[nodiscard]] platform::Error exifImageColor(std::span<const uint8_t> data, bool bigEndian, uint64_t offset);

}  // namespace tolvey
