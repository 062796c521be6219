#include "varnel/model/options.h"

#include "internal/platform/format.h"

namespace varnel {

platform::Error CompatibilityOptions::Validate() const {
  if (StampOpacity < 0 || StampOpacity > 100)
    return platform::Error::New("compatibility stamp opacity must be between 0 and 100");
  return {};
}

uint8_t CompatibilityOptions::stampAlpha() const {
  if (StampOpacity <= 0 || StampOpacity >= 100) return 255;
  return static_cast<uint8_t>((StampOpacity * 255 + 50) / 100);
}

platform::Error CompressionOptions::Validate() const {
  if (Mode > 2) return platform::Errorf("invalid compression mode %d", Mode);
  if (Level > 2) return platform::Errorf("invalid compression level %d", Level);
  if (Quality < 0 || Quality > 100) return platform::Error::New("compression quality must be between 0 and 100");
  if (MaxDPI < 0 || MaxDPI > 9600) return platform::Error::New("compression max DPI must be between 0 and 9600");
  return {};
}

}  // namespace varnel
