// The XPS library's TIFF decoder: the first directory of a classic TIFF
// file and its header facts, the validated decode plan with its strip or
// tile layout and budgets, block decoding (uncompressed, PackBits, LZW,
// Deflate, CCITT fax and every JPEG form) with fill order and predictors,
// and the pixel writers that store decoded rows in the image forms.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/image/raster/lossless_bits.h"
#include "tolvey/image/raster/raster.h"

namespace tolvey {

// ---- directory (first IFD) ----

inline constexpr uint16_t kTIFFShort = 3;
inline constexpr uint16_t kTIFFLong = 4;
inline constexpr uint16_t kTIFFRational = 5;
inline constexpr uint16_t kTIFFUndefined = 7;

// Bytes of a value: a view into the file, or bytes read from a stream and
// owned here. Move-only, so the view never outlives its storage.
class tiffValue {
 public:
  tiffValue() = default;
  explicit tiffValue(std::span<const uint8_t> view) : view_(view) {}
  explicit tiffValue(std::vector<uint8_t> owned) : owned_(std::move(owned)), view_(owned_) {}
  tiffValue(tiffValue&& o) noexcept : owned_(std::move(o.owned_)), view_(o.view_) {}
  tiffValue& operator=(tiffValue&& o) noexcept {
    owned_ = std::move(o.owned_);
    view_ = o.view_;
    return *this;
  }
  tiffValue(const tiffValue&) = delete;
  tiffValue& operator=(const tiffValue&) = delete;
  std::span<const uint8_t> bytes() const { return view_; }

 private:
  std::vector<uint8_t> owned_;
  std::span<const uint8_t> view_;
};

struct tiffField {
  tiffValue value;
  int size = 0;  // bytes per element: 2 (SHORT) or 4 (LONG)
};

struct tiffEntry {
  uint16_t tag = 0;
  std::array<uint8_t, 12> raw{};
  uint64_t at = 0;  // file offset of the entry
};

struct tiffDirectory {
  std::span<const uint8_t> data;        // the whole file when read from memory
  imageReaderAt* ra = nullptr;          // the source when read from a stream
  int64_t size = 0;
  const platform::Context* ctx = nullptr;
  bool big = false;                     // byte order
  std::vector<tiffEntry> entry;         // sorted by tag

  uint16_t u16(const uint8_t* p) const {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t u32(const uint8_t* p) const {
    return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
               : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }

  const tiffEntry* findEntry(uint16_t tag) const;
  const std::array<uint8_t, 12>* find(uint16_t tag) const;
  bool has(uint16_t tag) const { return find(tag) != nullptr; }
  uint16_t type(uint16_t tag) const;  // 0 when absent
  uint32_t count(uint16_t tag) const;

  platform::Result<tiffValue> slice(uint64_t offset, uint64_t length) const;
  platform::Result<tiffField> field(uint16_t tag, uint64_t count, bool allowLong) const;
  platform::Result<uint32_t> number(uint16_t tag, uint32_t def, bool allowLong) const;
  uint32_t integer(std::span<const uint8_t> value, int size) const {
    return size == 2 ? u16(value.data()) : u32(value.data());
  }
  // Absent: no value and no error (an empty optional); present with count 0
  // gives an empty view.
  platform::Result<std::optional<std::span<const uint8_t>>> byteField(uint16_t tag, uint64_t budget) const;
  platform::Result<std::optional<std::vector<double>>> rationalSlice(uint16_t tag, uint64_t count) const;
  [[nodiscard]] platform::Error rationalDefaults(uint16_t tag,
                                                 std::span<const std::pair<uint32_t, uint32_t>> expected) const;
  platform::Result<Point> resolution(const std::string& part, const WarningFunc& warn) const;
};

platform::Result<tiffDirectory> readTIFFDirectory(std::span<const uint8_t> data);
platform::Result<tiffDirectory> readTIFFDirectoryAt(const platform::Context& ctx, imageReaderAt* ra, int64_t size);
[[nodiscard]] platform::Error tiffReadAtExact(const platform::Context& ctx, imageReaderAt* ra, std::span<uint8_t> dst,
                                              uint64_t offset);

struct tiffHeader {
  tiffDirectory dir;
  uint32_t width = 0, height = 0;
  uint32_t compression = 1;
  bool jpegCompression = false;
  uint32_t photo = 0;
  uint32_t channels = 1;  // samples per pixel
  uint32_t base = 1;      // colour samples
  uint32_t sampleFormat = 1;
  uint32_t bits = 1;
  uint32_t alpha = 0;
  Point dpi{96, 96};
  int64_t colorChannels = 1;
  ImageColorSpace colorSpace = ImageColorSpace::kGray;
  int64_t bitDepth = 1;
};

platform::Result<tiffHeader> parseTIFFHeaderWithWarning(std::span<const uint8_t> data, const std::string& part,
                                                        const WarningFunc& warn);
platform::Result<tiffHeader> parseTIFFHeaderFromDirectoryWithWarning(tiffDirectory dir, const std::string& part,
                                                                     const WarningFunc& warn);
platform::Result<ImageInfo> readTIFFImageInfoWithWarning(std::span<const uint8_t> data, const std::string& part,
                                                         const std::string& contentType, const WarningFunc& warn);
platform::Result<ImageInfo> readTIFFImageInfoAtWithWarning(const platform::Context& ctx, imageReaderAt* ra,
                                                           int64_t size, const std::string& part,
                                                           const std::string& contentType, const WarningFunc& warn);

// ---- pixel writers ----

struct tiffYCbCrSpec {
  int64_t subX = 0, subY = 0;
  double lumaRed = 0, lumaGreen = 0, lumaBlue = 0;
  std::array<double, 6> refBW{};
};

struct tiffLayout;

struct tiffPixelFormat {
  bool big = false;
  uint32_t photo = 0;
  uint32_t bits = 0;
  uint32_t channels = 0;
  uint32_t alpha = 0;
  uint32_t sampleFormat = 1;
  std::span<const uint8_t> palette;
  bool hasSMin = false, hasSMax = false;
  std::array<double, 5> sMin{}, sMax{};
  tiffYCbCrSpec ycbcr;

  uint16_t word(const uint8_t* p) const {
    return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  // The raw code of sample k of a row (1, 2, 4, 8 or 16 bits).
  uint32_t code(const uint8_t* row, uint64_t k) const;
  uint16_t signedSample16(uint32_t code, int index, uint32_t scale) const;
  std::array<uint16_t, 4> ycbcrToNRGBA64(uint16_t alpha, uint32_t y, uint32_t cb, uint32_t cr) const;

  // Writes n pixels of row y from column x; fails only for a storage kind
  // that no layout maps to (an internal error).
  [[nodiscard]] platform::Error writeRowImage(platform::image::Image& img, int64_t x, int64_t y, int64_t n,
                                              const uint8_t* row) const;
  void writeRowGray(platform::image::Gray& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const;
  void writeRowGray16(platform::image::Gray16& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const;
  void writeRowNRGBA(platform::image::NRGBA& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const;
  void writeRowRange(platform::image::NRGBA64& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const;
  void writeComponentRange(imageComponents& c, int64_t x, int64_t y, int64_t n, const uint8_t* row) const;
  [[nodiscard]] platform::Error writeFloatRange(imageComponents& c, int64_t x, int64_t y, int64_t n,
                                                const uint8_t* row) const;
  void writeSubsampledYCbCrRow(platform::image::NRGBA64& img, int64_t x, int64_t y, int64_t n, int64_t r,
                               const uint8_t* block, const tiffLayout& layout,
                               const std::array<int64_t, 5>& planeOffsets) const;
  // A JPEG sample buffer (16-bit samples, frame component order) into the
  // image, over the region intersected with the image.
  [[nodiscard]] platform::Error writeJPEGSamples(rasterImage& img, const imageComponents& samples, int64_t x0,
                                                 int64_t y0, int64_t x1, int64_t y1) const;
};

uint16_t tiffClampUint16(double v);

// ---- plan and layout ----

struct tiffRect {
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const tiffRect&) const = default;
};

struct tiffLayout {
  int64_t height = 0;
  int64_t blockWidth = 0, blockHeight = 0;
  int64_t across = 1;
  int64_t blocksPerPlane = 0;
  int64_t planes = 1;
  int64_t count = 0;
  int64_t rowBytes = 0;
  int64_t rowChannels = 1;
  int64_t ycbcrSubX = 1, ycbcrSubY = 1;
  int64_t chromaRowBytes = 0;
  bool tiled = false;
  std::span<const uint8_t> offsets, counts;
  int offsetWidth = 0, countWidth = 0;

  int64_t blockBufferSize() const;
  int64_t planeBufferSize() const { return planes * rowBytes; }
  tiffRect region(int64_t index) const;
  std::pair<uint32_t, uint32_t> block(const tiffDirectory& dir, int64_t index) const;
};

// One normalised JPEG stream (or the shared tables) and its frame facts.
struct tiffJPEGTable {
  std::vector<uint8_t> data;
  uint16_t quant = 0;
  uint16_t huffman = 0;
  uint8_t process = 0;
  uint8_t precision = 0;
  uint16_t width = 0, height = 0;
  int64_t components = 0;
  std::array<uint8_t, 5> sampling{};
  std::array<uint8_t, 5> identities{};
};

// The old-style JPEG state of an image (tables built from the tags).
struct tiffLegacyJPEG {
  std::vector<uint8_t> tables;
  std::array<uint8_t, 4> sampling{}, quant{}, dc{}, ac{}, scanOrder{};
  int64_t channels = 0;
  uint16_t restart = 0;
  bool interchange = false;
  bool strictRestart = false;
  bool lossless = false;
  uint32_t bits = 0;
  std::array<uint32_t, 4> predictor{}, point{};
  std::array<losslessHuffman, 4> huffman{};
  bool present = false;  // the plan made one

  platform::Result<std::vector<uint8_t>> stream(std::span<const uint8_t> block, int64_t minX, int64_t minY,
                                                int64_t maxX, int64_t maxY) const;
  [[nodiscard]] platform::Error checkInterchange(std::span<const uint8_t> normalized);
  // Decodes one scan's entropy-coded bytes over the rectangle into the
  // image. `positions` (may be empty) gives the pixel sample position of
  // each scan component.
  [[nodiscard]] platform::Error losslessBlockDecode(rasterImage& img, std::span<const uint8_t> entropy, int64_t minX,
                                                    int64_t minY, int64_t maxX, int64_t maxY, uint32_t photo,
                                                    std::span<const int> positions) const;
};

struct tiffLegacyExtraJPEG {
  tiffJPEGTable stream;
  std::span<const uint8_t> entropy;
  bool present = false;
};

struct tiffDecodeSpec {
  tiffHeader hdr;
  tiffLayout layout;
  tiffPixelFormat format;
  std::optional<std::span<const uint8_t>> profile;
  uint32_t fillOrder = 1;
  uint32_t predictor = 1;
  bool fax = false;
  uint32_t faxOptions = 0;
  tiffJPEGTable jpegTables;
  tiffLegacyJPEG legacy;
  tiffLegacyExtraJPEG legacyExtra;
};

// The plan; no plan (nullopt) and no error for a JPEG image when
// acceptJPEG is clear.
platform::Result<std::optional<tiffDecodeSpec>> parseTIFFDecodeSpec(std::span<const uint8_t> data,
                                                                    uint64_t pixelBudget, int64_t iccBudget,
                                                                    bool acceptJPEG, const std::string& part,
                                                                    const WarningFunc& warn);
platform::Result<tiffYCbCrSpec> parseNonJPEGYCbCr(const tiffDirectory& dir, uint32_t bits, uint32_t channels,
                                                  uint32_t base, uint32_t predictor);
platform::Result<std::vector<double>> sampleRange(const tiffDirectory& dir, uint16_t tag, uint32_t channels);
platform::Result<tiffLayout> imageLayout(const tiffDirectory& dir, uint32_t width, uint32_t height, uint32_t channels,
                                         uint32_t bits, uint32_t compression, uint32_t planar, int64_t subX,
                                         int64_t subY);
bool tiffPaletteIs8Bit(std::span<const uint8_t> colorMap, bool big);
int tiffCompactPixelKind(const tiffPixelFormat& f);
std::pair<std::shared_ptr<platform::image::Image>, int> allocateTIFFPixelImage(int64_t width, int64_t height,
                                                                               const tiffPixelFormat& f);

// ---- block decoding ----

platform::Result<std::shared_ptr<rasterImage>> decodeTIFFImageWithWarning(const platform::Context& ctx,
                                                                          std::span<const uint8_t> data,
                                                                          uint64_t pixelBudget,
                                                                          const std::string& part,
                                                                          const WarningFunc& warn);
[[nodiscard]] platform::Error decodeTIFFStrip(std::span<uint8_t> dst, std::span<const uint8_t> src,
                                              uint32_t compression, int64_t rowSize);
[[nodiscard]] platform::Error decodeTIFFPackBits(std::span<uint8_t> dst, std::span<const uint8_t> src,
                                                 int64_t rowSize);
[[nodiscard]] platform::Error decodeTIFFLZW(std::span<uint8_t> dst, std::span<const uint8_t> src);
[[nodiscard]] platform::Error decodeTIFFDeflate(std::span<uint8_t> dst, std::span<const uint8_t> src);
void restoreTIFFPredictor(uint8_t* row, int64_t rowBytes, int64_t channels, uint32_t bits, bool big);
void restoreTIFFFloatPredictor(uint8_t* row, int64_t rowBytes, uint8_t* scratch, int64_t channels, bool big);
void reverseTIFFBits(uint8_t* p, size_t n);
platform::Result<std::shared_ptr<imageComponents>> newTIFFFloatComponents(int64_t minX, int64_t minY, int64_t maxX,
                                                                          int64_t maxY, int64_t channels, bool alpha,
                                                                          uint64_t pixelBudget);

// ---- CCITT fax ----

[[nodiscard]] platform::Error faxStrip(std::span<uint8_t> dst, std::span<const uint8_t> src, int64_t width,
                                       uint32_t compression, uint32_t fillOrder, uint32_t options);

// ---- JPEG ----

platform::Result<tiffJPEGTable> normalizeTIFFJPEG(std::span<const uint8_t> data, bool tablesOnly,
                                                  const tiffJPEGTable& shared);
platform::Result<tiffJPEGTable> jpegTables(const tiffDirectory& dir);
struct tiffJPEGMasks {
  uint16_t quant = 0;
  uint16_t huffman = 0;
};
platform::Result<tiffJPEGMasks> tiffJPEGSlots(std::span<const uint8_t> payload, uint8_t marker);
platform::Error tiffJPEGDecodeError(const platform::Error& err);

[[nodiscard]] platform::Error jpegColor(const tiffDirectory& dir);
[[nodiscard]] platform::Error jpegSubsampling(const tiffDirectory& dir, platform::image::SubsampleRatio ratio);
[[nodiscard]] platform::Error jpegBlock(const platform::Context& ctx, const tiffDirectory& dir, rasterImage& img,
                                        std::span<const uint8_t> data, tiffJPEGTable& state, bool tiled,
                                        uint32_t photo, uint32_t bits, const tiffJPEGTable& tables,
                                        const tiffRect& region);

platform::Result<tiffLegacyJPEG> legacyJPEG(const tiffDirectory& dir, uint32_t width, uint32_t height, uint32_t photo,
                                            uint32_t channels, uint32_t bits);
platform::Result<std::span<const uint8_t>> legacyInterchange(const tiffDirectory& dir);

struct tiffLegacyHeader {
  std::array<std::span<const uint8_t>, 4> quant{};
  std::array<std::span<const uint8_t>, 8> huffman{};
  std::span<const uint8_t> frame;
  std::span<const uint8_t> scan;
  uint16_t restart = 0;
};
platform::Result<tiffLegacyHeader> readTIFFLegacyHeader(std::span<const uint8_t> stream);

platform::Result<tiffLegacyJPEG> legacyLosslessJPEG(const tiffDirectory& dir, uint32_t width, uint32_t height,
                                                    uint32_t photo, uint32_t channels, uint32_t bits);
[[nodiscard]] platform::Error decodeTIFFLosslessJPEG(rasterImage& img, const tiffRect& region, uint32_t photo,
                                                     const tiffJPEGTable& frame);

[[nodiscard]] platform::Error jpegExtraBlock(const platform::Context& ctx, const tiffDirectory& dir, rasterImage& img,
                                             const tiffRect& region, bool tiled, uint32_t photo, uint32_t bits,
                                             const tiffJPEGTable& frame);
platform::Result<std::shared_ptr<rasterImage>> tiffJPEGSampleBuffer(int64_t minX, int64_t minY, int64_t maxX,
                                                                    int64_t maxY, int64_t channels);
[[nodiscard]] platform::Error decodeTIFFJPEGPlanes(const platform::Context& ctx, imageComponents& samples,
                                                   const tiffJPEGTable& frame);
platform::Result<std::vector<std::vector<uint8_t>>> tiffJPEGScanPlanes(
    std::span<const uint8_t> entropy, std::span<const uint8_t> scanHeader, uint16_t restart, int64_t mcus,
    uint8_t process, const std::array<losslessHuffman, 8>& slots);

platform::Result<tiffLegacyExtraJPEG> legacyExtraJPEG(const tiffDirectory& dir, uint32_t width, uint32_t height,
                                                      uint32_t channels, uint32_t bits);
using tiffTableViews = std::array<std::array<std::span<const uint8_t>, 5>, 3>;
[[nodiscard]] platform::Error validateTIFFLegacyExtraScans(uint16_t restart, const tiffJPEGTable& frame,
                                                           const tiffTableViews& tables,
                                                           const std::array<uint32_t, 5>& predictors,
                                                           const std::array<uint32_t, 5>& points);

// An error for a state the plan rules out (never a success).
platform::Error tiffInternalError(const char* what);

}  // namespace tolvey
