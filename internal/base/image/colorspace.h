// Colour spaces made from embedded ICC profiles, and the two process-wide
// caches that keep them cheap: colour-space objects by profile digest, and
// whether a space is equivalent to sRGB (keyed by the space's identity, which
// the cache holds a reference to, so a freed and reused address can never
// answer for another space).
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>

#include "internal/platform/result.h"

namespace image {

// A colour space of the colour-management module.
class ColorSpace {
 public:
  virtual ~ColorSpace() = default;
  // "DeviceGray", "DeviceRGB", "DeviceCMYK" or another model name.
  virtual std::string Model() const = 0;
  // Whether converting 8-bit RGB through this space (under the PNG linear
  // flag) gives the same values as taking them as sRGB.
  virtual bool ComputeEquivalentSRGB(bool linearSRGB) const = 0;
};

using ColorSpacePtr = std::shared_ptr<const ColorSpace>;

// Builds a colour space from profile bytes. Installed by the colour-management
// module; until it is, building fails with an error naming the missing module.
using ICCColorSpaceFactory = std::function<platform::Result<ColorSpacePtr>(std::span<const uint8_t> profile)>;
void InstallICCColorSpaceFactory(ICCColorSpaceFactory factory);

// The colour space of the profile, built once while cached (64 entries, least
// recently used first out). Empty profiles go to the factory uncached.
platform::Result<ColorSpacePtr> CachedICCColorSpace(std::span<const uint8_t> profile);

// Whether the space is an RGB space equivalent to sRGB; answers are cached
// (128 entries, emptied whole when full).
bool cachedEquivalentSRGB(const ColorSpacePtr& space, bool linearSRGB);

// Test support: empties both caches and reports their sizes.
void ResetColorSpaceCachesForTesting();
size_t ICCCacheSizeForTesting();

}  // namespace image
