// XPS image parts: the header query and the decoding query of a reader,
// the decode dispatch by content type (PNG, JPEG including lossless JPEG,
// TIFF; JPEG XR parts fail naming the missing decoder), the PNG chunk and
// JPEG segment rules, image metadata and embedded colour, and the
// inspection of images added to a package.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/document/reader.h"
#include "tolvey/icc/profile.h"
#include "tolvey/icc/transform.h"
#include "tolvey/image/raster/raster.h"

namespace tolvey {

// ---- public ----

// Budgets of the decoding query; 0 takes the default.
struct ImageOptions {
  int64_t MaxBytes = 0;
  uint64_t MaxPixels = 0;
};

// A decoded image part.
struct ImageResource {
  std::string Part;
  std::string ContentType;
  Point Resolution{96, 96};
  std::vector<uint8_t> Data;
  // The embedded ICC profile, inflated and owned here; absent when the
  // image has none.
  std::optional<std::vector<uint8_t>> Profile;

  std::shared_ptr<const rasterImage> source;
  int64_t maxBytes = 0;

  platform::image::Rectangle Bounds() const;
  ImageColorSpace ColorSpace() const;
};

// The header facts of an image part without decoding pixels. A null
// context is one that is never cancelled.
platform::Result<ImageInfo> ReadImageInfo(const Reader* reader, const platform::Context* ctx, std::string_view part);
// Reads and decodes a whole image part within byte and pixel budgets.
platform::Result<ImageResource> ReadImage(const Reader* reader, const platform::Context* ctx, std::string_view part,
                                          const ImageOptions* options);

// ---- the decode dispatch ----

inline constexpr int64_t kImageDefaultMaxBytes = 268435456;
inline constexpr uint64_t kImageDefaultMaxPixels = 16777216;

platform::Result<std::shared_ptr<rasterImage>> decodeRasterImageWithWarning(const platform::Context& ctx,
                                                                            std::span<const uint8_t> data,
                                                                            std::string_view contentType,
                                                                            uint64_t pixelBudget, int64_t byteBudget,
                                                                            const std::string& part,
                                                                            const WarningFunc& warn);
platform::Error rasterImageDecodeError(const platform::Error& err);
// The error of a JPEG XR part: the codec is not part of this build.
platform::Error jxrUnavailableError();

// A positional view of a part stream that reads only as far as requests
// need: forward by reading on, backward by opening the part again, so a
// header at the end of a large part never holds the whole part.
class partPrefixReaderAt final : public imageReaderAt {
 public:
  using Opener = std::function<platform::Result<std::unique_ptr<platform::Reader>>()>;
  partPrefixReaderAt(Opener open, int64_t limit) : open_(std::move(open)), limit_(limit) {}
  std::pair<size_t, platform::Error> ReadAt(std::span<uint8_t> dst, int64_t offset) override;
  // Bytes ever read from part streams, for tests of the memory promise.
  int64_t bytesReadForTesting() const { return consumed_; }
  int64_t opensForTesting() const { return opens_; }
  size_t bufferedForTesting() const { return window_.capacity(); }

 private:
  platform::Error seek(int64_t offset);

  Opener open_;
  int64_t limit_ = 0;
  std::unique_ptr<platform::Reader> stream_;
  int64_t streamPos_ = 0;   // bytes consumed from the current stream
  std::vector<uint8_t> window_;
  int64_t windowStart_ = 0;
  int64_t size_ = -1;       // the part's length once its end was seen
  platform::Error err_;     // sticky failure of the stream
  platform::Error limitErr_;
  int64_t consumed_ = 0;
  int64_t opens_ = 0;
};

// ---- PNG and JPEG header rules ----

struct imageHeaderMetadata {
  Point dpi{96, 96};
  int64_t channels = 0;
  ImageColorSpace colorSpace = ImageColorSpace::kUnknown;
  bool hasAlpha = false;
  int64_t bitDepth = 0;
  std::vector<uint8_t> profile;
  bool profileCompressed = false;
  std::optional<imageCICP> cicp;
  bool srgb = false;
  double hdrPeakNits = 0;
  uint8_t sofMarker = 0;
  bool jfifSeen = false;
  bool adobeSeen = false;
  uint8_t adobeTransform = 0;
};

struct pngHeaderState {
  int64_t width = 0, height = 0, bitDepth = 0;
  uint8_t colorType = 0, interlace = 0;
  bool haveIHDR = false, havePLTE = false, haveIDAT = false, afterIDAT = false;
  bool allowUnknownCritical = false;
  std::string part;
  WarningFunc warn;
  bool havePHYs = false, haveICCP = false, haveSRGB = false, haveCICP = false, haveMDCV = false, haveCLLI = false,
       haveTRNS = false;
  std::span<const uint8_t> palette;
  std::span<const uint8_t> transparency;
  double masteringMaxNits = 0, contentMaxNits = 0;
  imageHeaderMetadata metadata;

  [[nodiscard]] platform::Error consumeChunk(std::string_view type, std::span<const uint8_t> payload);
  void finalize();
};

struct jpegHeaderState {
  int64_t width = 0, height = 0;
  bool haveFrame = false, haveScan = false;
  std::vector<uint8_t> frame;  // the frame header's payload
  std::string part;
  WarningFunc warn;
  double exifDPIX = 0, exifDPIY = 0;
  bool haveEXIF = false, exifPhysical = false, jfifPhysical = false;
  std::array<std::span<const uint8_t>, 256> iccFragments{};
  std::array<bool, 256> iccSeen{};
  int64_t iccCount = 0, iccBytes = 0;
  imageHeaderMetadata metadata;

  [[nodiscard]] platform::Error consumeSegment(uint8_t code, std::span<const uint8_t> payload, int64_t iccBudget,
                                               bool keepFragments);
};

[[nodiscard]] platform::Error pngValidateChunkType(std::string_view type);
using pngChunkVisitor =
    std::function<platform::Error(int64_t offset, std::string_view type, std::span<const uint8_t> payload)>;
[[nodiscard]] platform::Error walkPNGChunks(const platform::Context* ctx, std::span<const uint8_t> data,
                                            const pngChunkVisitor& visit);
platform::Result<ImageInfo> readPNGImageInfoWithWarning(const platform::Context& ctx, platform::Reader& r,
                                                        const std::string& part, const std::string& contentType,
                                                        int64_t chunkLimit, const WarningFunc& warn);
platform::Result<ImageInfo> readJPEGImageInfoWithWarning(const platform::Context& ctx, platform::Reader& r,
                                                         const std::string& part, const std::string& contentType,
                                                         int64_t iccBudget, const WarningFunc& warn);

// ---- metadata and embedded colour ----

platform::Result<imageHeaderMetadata> pngImageMetadataWithWarning(std::span<const uint8_t> data,
                                                                  const std::string& part, const WarningFunc& warn);
platform::Result<imageHeaderMetadata> jpegImageMetadataWithWarning(std::span<const uint8_t> data, int64_t iccBudget,
                                                                   const std::string& part, const WarningFunc& warn);
platform::Result<jpegHeaderState> parseJPEGMetadataState(const platform::Context* ctx, std::span<const uint8_t> data,
                                                         int64_t iccBudget, const std::string& part,
                                                         const WarningFunc& warn);
platform::Result<std::span<const uint8_t>> pngICCStream(std::span<const uint8_t> chunk);
platform::Result<std::vector<uint8_t>> inflatePNGProfile(std::span<const uint8_t> compressed, int64_t budget);
// The embedded profile of a decoded image within a byte budget: inflated
// once per image and kept for later calls; null for none.
platform::Result<std::shared_ptr<const std::vector<uint8_t>>> imageEmbeddedProfileBytes(const rasterImage* img,
                                                                                        uint64_t budget);
bool imageProfileCompatible(const rasterImage& img, const iccTransform& t);
platform::Result<bool> imageICCCompatible(const rasterImage& img, const iccProfile& p);

// ---- lossless JPEG images ----

enum class losslessColor : uint8_t { kGray = 1, kRGB = 2, kYCbCr = 3, kAdobeCMYK = 4, kYCCK = 5 };

platform::Result<std::shared_ptr<rasterImage>> decodeLosslessJPEGImage(std::span<const uint8_t> data,
                                                                       uint64_t maxPixels,
                                                                       const imageHeaderMetadata& meta);
platform::Result<losslessColor> resolveLosslessJPEGColor(int64_t components, bool sawJFIF, bool sawAdobe,
                                                         uint8_t adobeTransform,
                                                         const std::array<uint8_t, 4>& identifiers);
void convertLosslessJPEGColor(rasterImage& img, losslessColor c, uint32_t precision);
std::array<uint16_t, 3> losslessYCbCrToRGB16(uint16_t y, uint16_t cb, uint16_t cr, double mid);

// ---- inspection of added images ----

struct inspectedImage {
  int64_t width = 0, height = 0;
  std::vector<uint8_t> profile;
  bool profileCompressed = false;
};
platform::Result<inspectedImage> inspectImageMetadata(const platform::Context& ctx, std::span<const uint8_t> data,
                                                      std::string_view contentType, uint64_t pixelLimit,
                                                      uint64_t byteLimit, int64_t iccBudget, const std::string& part,
                                                      const WarningFunc& warn);
[[nodiscard]] platform::Error validateLosslessJPEGHeader(std::span<const uint8_t> frame, uint64_t pixelLimit,
                                                         const imageHeaderMetadata& meta);

}  // namespace tolvey
