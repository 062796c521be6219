// The one decoded form of every XPS image part and the facts it travels
// with: the colour-space code, the raw component storage of images kept as
// samples (CMYK and floating-point TIFF, four-component lossless JPEG), the
// pixel units in which decode budgets are counted, and the straight 16-bit
// colour of one pixel of any standard image form.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/cicp.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/icc/profile.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

// Colour space of stored samples.
enum class ImageColorSpace : uint8_t {
  kUnknown = 0,
  kGray = 1,
  kRGB = 2,
  kYCC = 3,
  kCMYK = 4,
  kMultiChannel = 5,
};
// "Unknown", "Gray", "RGB", "YCC", "CMYK", "MultiChannel", or
// "ImageColorSpace(%d)" for any other code.
std::string ImageColorSpaceString(ImageColorSpace c);

inline constexpr int64_t kImageMaxSide = 1048576;
// Bound on the samples, bytes and blocks of one decode.
inline constexpr int64_t kImageDecodeBound = 134217728;
// Embedded ICC profiles unless the caller gives another budget.
inline constexpr int64_t kImageICCBudget = 67108864;

// Raw sample storage: pixel after pixel in rows from the top, the colour
// samples of a pixel first and its alpha last. Exactly one of `values`
// (16-bit samples) and `floating` is filled.
struct imageComponents {
  platform::image::Rectangle bounds;  // always from (0, 0)
  int64_t channels = 0;               // colour channels, 1 to 8
  bool alpha = false;
  std::vector<uint16_t> values;
  std::vector<double> floating;

  int64_t samplesPerPixel() const { return channels + (alpha ? 1 : 0); }
};

// The decoded image of one part. Its pixels are in `pixels` (a standard
// image form with origin (0, 0)) or in `native`; the colour fields travel
// with it to the colour conversion.
struct rasterImage {
  std::shared_ptr<platform::image::Image> pixels;
  std::shared_ptr<imageComponents> native;
  Point dpi{96, 96};
  int64_t channels = 0;  // colour channels without alpha, 0 when not stated
  // The embedded profile exactly as stored (a zlib stream for PNG iCCP).
  std::shared_ptr<const std::vector<uint8_t>> profile;
  bool profileCompressed = false;
  std::optional<imageCICP> cicp;
  bool srgb = false;
  double hdrPeakNits = 0;
  // Attached by the colour conversion; empty after decoding.
  std::shared_ptr<const iccTransform> transform;
  std::shared_ptr<const iccProfile> selectedProfile;
  bool associatedProfile = false;
  bool linear = false;
  bool multiChannel = false;
  ImageColorSpace colorSpace = ImageColorSpace::kUnknown;
  bool hasAlpha = false;
  int64_t bitDepth = 0;
  bool floating = false;
  uint32_t orientation = 1;

  // The pixel rectangle: the component storage's bounds, else the standard
  // image's, else the empty rectangle.
  platform::image::Rectangle bounds() const;
  // Area times the storage's units per pixel.
  uint64_t pixelUnits() const;
  // Colour channels as the compatibility tests count them: `channels`,
  // else the component storage's, else by the standard image's form.
  int64_t channelCount() const;

  // The inflated embedded profile, made once per image (see
  // imageEmbeddedProfileBytes).
  struct profileCache {
    std::mutex mu;
    bool done = false;
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    platform::Error err;
    int64_t budget = 0;
  };
  std::shared_ptr<profileCache> inflated = std::make_shared<profileCache>();
};

// Component storage of (min)-(max) with the given channels and alpha,
// zeroed, within a pixel budget counted in pixel units.
platform::Result<std::shared_ptr<imageComponents>> newImageComponents(int64_t minX, int64_t minY, int64_t maxX,
                                                                      int64_t maxY, int64_t channels, bool alpha,
                                                                      uint64_t pixelBudget);

// Straight 16-bit red, green, blue and alpha of one pixel of any standard
// image form (0 outside the bounds for grey and paletted images).
std::array<uint16_t, 4> imagePixel(const platform::image::Image& img, int x, int y);

// Header facts of one image part (public; the header query's result).
struct ImageInfo {
  std::string Part;
  std::string ContentType;
  int64_t Width = 0;
  int64_t Height = 0;
  double DPIX = 96;
  double DPIY = 96;
  ImageColorSpace ColorSpace = ImageColorSpace::kUnknown;
  bool HasAlpha = false;
  int64_t BitDepth = 0;
  bool IsFloat = false;
  uint32_t Orientation = 1;
  bool HasICCProfile = false;
  bool HasCICP = false;
};

// Positional reads with Go's contract: a short count always comes with an
// error, platform::Eof() at the end of the data.
class imageReaderAt {
 public:
  virtual ~imageReaderAt() = default;
  virtual std::pair<size_t, platform::Error> ReadAt(std::span<uint8_t> dst, int64_t offset) = 0;
};

// Big-endian 16-bit helpers for pixel buffers.
inline uint16_t imageBE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline void imagePutBE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

}  // namespace tolvey
