// The option records that travel between the reader, the editor, the save
// and the conversion front door.
//
// Compatibility switches are for packages that bend the OFD standard: part
// names that differ from their references only in letter case, image masks
// whose pixel size differs from their image, seal images with opaque
// backgrounds. They travel with a Reader, an Editor, a Renderer and a
// conversion's options. Compression options choose how a save compresses
// its entries and images.
#pragma once

#include <cstdint>

#include "internal/platform/errors.h"

namespace varnel {

struct CompatibilityOptions {
  // A package name that is not found exactly may match the one existing part
  // whose name differs only in letter case.
  bool IgnorePathCase = false;
  // An image mask whose pixel size differs from its image is resampled to the
  // image's size instead of being refused.
  bool RelaxImageMask = false;
  // Seal stamp images are drawn with their background made transparent.
  bool TransparentStampBackground = false;
  // Opacity of seal stamp images in percent: 1 to 99 give the alpha
  // (StampOpacity × 255 + 50) / 100; 0 and 100 leave the image opaque.
  int64_t StampOpacity = 0;

  // "compatibility stamp opacity must be between 0 and 100" unless
  // StampOpacity lies in 0..100; the switches need no check.
  platform::Error Validate() const;

  // The alpha (0..255) that StampOpacity gives.
  uint8_t stampAlpha() const;

  friend bool operator==(const CompatibilityOptions&, const CompatibilityOptions&) = default;
};

// Image compression of the exports.
struct CompressionOptions {
  uint8_t Mode = 0;
  uint8_t Level = 0;
  int64_t Quality = 0;
  int64_t MaxDPI = 0;

  // "invalid compression mode %d", "invalid compression level %d",
  // "compression quality must be between 0 and 100" or "compression max DPI
  // must be between 0 and 9600", tested in that order.
  platform::Error Validate() const;

  friend bool operator==(const CompressionOptions&, const CompressionOptions&) = default;
};

}  // namespace varnel
