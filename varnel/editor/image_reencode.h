// Re-encoding images for storage in an OFD package.
//
// OFD image resources are PNG, JPEG, BMP, TIFF or JBIG2. Two conversions run
// as images enter a document:
//  - JPEG XR and JPEG XL data is decoded and stored as PNG carrying the
//    image's pixel density, or as JBIG2 when the picture is black and white;
//  - a PNG whose pixels are all black or white is stored as JBIG2 when the
//    JBIG2 file is strictly smaller.
//
// The black-and-white test runs from cheap to expensive: a filter over the
// chunk list, a probe that inflates only the first rows, a sample of the
// decoded image, and finally the JBIG2 encoder itself, which refuses any
// pixel that is neither black nor white. Every doubt keeps the PNG; only
// cancellation surfaces as an error.
//
// The codecs these conversions need (the JBIG2 generic-region encoder, the
// JPEG XR and JPEG XL decoders) are separate subsystems; they plug in
// through imageCodecSet. PNG decoding and encoding come from libpng until
// the system's own PNG codec replaces them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace varnel {

// The bi-level re-encoding of a PNG is tried only up to this many pixels
// (8192 × 8192): beyond, decoding it to find out costs more than it saves.
inline constexpr int64_t kMaxBilevelPixels = int64_t{1} << 26;

// How the samples of a decoded image are laid out. 16-bit samples are
// stored big-endian, two bytes each.
enum class pixelLayout {
  gray8,
  gray16,
  rgba8,               // straight alpha
  rgba8Premultiplied,
  rgba16,              // straight alpha
  rgba16Premultiplied,
  ycbcr8,              // any chroma subsampling; samples are not inspected
  paletted8,           // one index byte a pixel into `palette`
  cmyk8,
};

// Pixels of a decoded image.
struct decodedImage {
  pixelLayout layout = pixelLayout::gray8;
  int64_t width = 0;
  int64_t height = 0;
  int64_t stride = 0;  // bytes from one row to the next
  std::vector<uint8_t> pix;
  std::vector<std::array<uint8_t, 4>> palette;  // RGBA, straight alpha

  bool empty() const { return width <= 0 || height <= 0; }
  // Bytes per pixel of the layout (0 for ycbcr8, whose planes are not
  // interleaved).
  static int bytesPerPixel(pixelLayout l);
  // The pixel as 16-bit straight RGBA; (0, 0, 0, 0) outside the image or
  // for a layout without addressable samples.
  std::array<uint16_t, 4> rgba64At(int64_t x, int64_t y) const;
};

// What a JPEG XR decoder reports besides the pixels.
struct jxrImageInfo {
  double resolutionX = 0;  // dots per inch
  double resolutionY = 0;
};

// What a JPEG XL decoder reports besides the pixels.
struct jxlImageInfo {
  bool animated = false;
  // The density of the image's Exif resolution tags in dots per inch,
  // horizontal and vertical swapped already when the orientation transposes
  // the image; none when the image carries no such tags.
  std::optional<std::pair<double, double>> exifDensity;
};

// The codecs the conversions call. Any member may be empty: the conversion
// that needs it then keeps the input (black and white) or fails naming the
// missing codec (JPEG XR, JPEG XL).
struct imageCodecSet {
  // A one-page JBIG2 file with one immediate lossless generic region. Fails
  // for a pixel that is neither black nor white, when the output would
  // exceed maxBytes, and on cancellation.
  std::function<platform::Result<std::string>(const platform::Context&, const decodedImage&, uint64_t maxBytes)>
      encodeJBIG2;
  // Full decoding (displayable pixels) and header-only information.
  std::function<platform::Result<decodedImage>(const platform::Context&, std::string_view, jxrImageInfo*)> decodeJXR;
  std::function<platform::Error(const platform::Context&, std::string_view, jxrImageInfo*)> decodeJXRInfo;
  std::function<platform::Result<decodedImage>(const platform::Context&, std::string_view, jxlImageInfo*)> decodeJXL;
  std::function<platform::Error(const platform::Context&, std::string_view, jxlImageInfo*)> decodeJXLInfo;
};

// Installs the process-wide codec set (safe while conversions run: each
// conversion takes the set once when it starts).
void installImageCodecs(imageCodecSet codecs);
std::shared_ptr<const imageCodecSet> installedImageCodecs();

// ---- PNG through libpng ----

// Decodes a PNG: grey stays grey (8 or 16 bits), paletted images stay
// paletted (8-bit indexes), everything else becomes straight RGBA of the
// file's depth. Low bit depths are widened to 8 bits. Refuses images above
// maxPixels.
platform::Result<decodedImage> decodePNG(const platform::Context& ctx, std::string_view data,
                                         int64_t maxPixels = int64_t{1} << 26);

// Encodes pixels as PNG holding only IHDR, PLTE, tRNS, IDAT and IEND: grey
// when every pixel is grey, alpha only when some pixel is not opaque, 8 bits
// unless some 16-bit sample needs 16.
platform::Result<std::string> encodePNG(const platform::Context& ctx, const decodedImage& img);

// Inserts a pHYs chunk right after IHDR: whole pixels per unit (rounded),
// the unit byte (1 = metre). Nothing when the data is shorter than 33 bytes
// or a value is below 1 or above 2^31 - 1.
std::optional<std::string> withPNGDensity(std::string_view png, uint8_t unit, double x, double y);

// ---- black and white ----

// True when a sample of the first rows proves the image is not black and
// white.
bool imageDefinitelyNonBinary(const decodedImage& img);

// True when the PNG's chunk list allows a black-and-white conversion: only
// IHDR, PLTE, tRNS and IDAT before an empty IEND that ends the data.
bool pngBinarySource(const platform::Context& ctx, std::string_view png);

// True when a probe of the first rows finds a pixel that is not black or
// white; false whenever the probe cannot decide.
bool pngNonBinaryImage(const platform::Context& ctx, std::string_view png);

// Unfilters one PNG row in place against the previous unfiltered row.
// False, leaving the row untouched, for a filter type above 4.
bool pngBinaryProbeFilter(std::span<uint8_t> row, std::span<const uint8_t> prev, int bytesPerPixel,
                          uint8_t filterType);

// A byte stream over the concatenated IDAT payloads of a PNG held in memory,
// with a byte budget charged for payload bytes and chunk headers.
class pngBinaryProbe : public platform::Reader {
 public:
  // `data` starts at a chunk boundary (right after IHDR).
  pngBinaryProbe(const platform::Context& ctx, std::string_view data, uint64_t budget)
      : ctx_(ctx), data_(data), remaining_(budget) {}
  platform::Result<size_t> Read(std::span<uint8_t> buf) override;
  // Skips the chunks before the first IDAT; false when a chunk runs past the
  // data or the budget, or on cancellation.
  bool skipToFirstIDAT();

 private:
  const platform::Context ctx_;
  std::string_view data_;
  std::string_view payload_;
  uint64_t remaining_;
};

// JBIG2 bytes when the PNG is black and white and its JBIG2 file is
// strictly smaller; none otherwise. The error is the context's (set only
// when cancelled). `decoded`, when given, is the PNG's pixels.
std::pair<std::optional<std::string>, platform::Error> editorBinaryImage(const platform::Context& ctx,
                                                                         std::string_view png,
                                                                         const decodedImage* decoded);

// ---- JPEG XR and JPEG XL ----

// The result of converting an image for OFD.
struct ofdImageEncoding {
  std::string data;
  std::string format;  // "png" or "jbig2"
  std::shared_ptr<const decodedImage> image;
  int64_t width = 0;
  int64_t height = 0;
};

platform::Result<ofdImageEncoding> encodeJXRForOFDWithInfo(const platform::Context& ctx, std::string_view data,
                                                           const decodedImage* decoded,
                                                           std::optional<jxrImageInfo>* info);
platform::Result<ofdImageEncoding> encodeJXRForOFD(const platform::Context& ctx, std::string_view data,
                                                   const decodedImage* decoded);
platform::Result<ofdImageEncoding> encodeJXLForOFDWithInfo(const platform::Context& ctx, std::string_view data,
                                                           const decodedImage* decoded,
                                                           std::optional<jxlImageInfo>* info);
platform::Result<ofdImageEncoding> encodeJXLForOFD(const platform::Context& ctx, std::string_view data,
                                                   const decodedImage* decoded);

}  // namespace varnel
