#include "varnel/reader/compatibility.h"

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

}  // namespace varnel
