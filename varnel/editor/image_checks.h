// Recognising image data and proving its container structure before it is
// stored in an OFD package.
//
// Image data reaches the editor from importers and, through them, from
// untrusted documents. Two byte-level readers serve the editor:
//  - decodeConfigData recognises the format by its leading bytes and reads
//    the pixel size from the headers only, without decoding pixels;
//  - validateImageStructure walks the container once (markers, chunks,
//    segments, directories) and proves that the data is complete and uses
//    only variants OFD readers accept. It is strict about truncation and
//    lenient about everything else: CRCs, chunk and marker order and unknown
//    tags are not examined.
// Neither reads outside the data: every length taken from the data is tested
// against the bytes that remain before it is used, in 64-bit arithmetic.
// Both test the context (which may be null) as they go and return its own
// error when it is cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace varnel {

// The format and pixel size of image data.
struct imageConfig {
  std::string format;  // "png", "jpeg", "gif", "bmp", "tiff", "jbig2", "jpeg2000"
  int64_t width = 0;
  int64_t height = 0;
};

// Recognises the format by the leading bytes and reads the pixel size.
// Unrecognised data fails with "image: unknown format"; TIFF data with more
// than one page with "multiple TIFF pages are not supported in OFD
// resources".
platform::Result<imageConfig> decodeConfigData(const platform::Context& ctx, std::string_view data);

// JPEG XR (0x49 0x49 0xBC 0x01, or "WMPHOTO" and a zero byte) and JPEG XL
// (the container signature or the codestream signature 0xFF 0x0A) data.
bool isJPEGXR(std::string_view data);
bool isJPEGXL(std::string_view data);

// Dispatches on the lower-case format name: "bmp", "png", "jpeg", "tiff",
// "jbig2"; any other fails with "unsupported image format %s".
platform::Error validateImageStructure(const platform::Context& ctx, std::string_view data, std::string_view format);

platform::Error validateJPEGStructure(const platform::Context& ctx, std::string_view data);
platform::Error validatePNGStructure(const platform::Context& ctx, std::string_view data);
platform::Error validateJBIG2Structure(const platform::Context& ctx, std::string_view data);
platform::Error validateBMPStructure(const platform::Context& ctx, std::string_view data);
platform::Error validateTIFFStructure(const platform::Context& ctx, std::string_view data);
// One image file directory at `offset`, numbers in the given byte order.
platform::Error validateTIFFDirectory(std::string_view data, bool bigEndian, uint64_t offset);

// The file and info headers of a Windows bitmap: "not bmp", "unsupported
// bmp", "invalid bmp pixel offset", "invalid bmp".
struct bmpHeader {
  uint32_t pixelOffset = 0;
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitsPerPixel = 0;
  uint32_t compression = 0;
};
platform::Result<bmpHeader> parseBMPHeader(std::string_view data);

// The colour masks of a 16, 24 or 32-bit bitmap (defaults by depth, or the
// bit fields stored after the info header), checked to be non-empty,
// contiguous, disjoint and within the depth.
struct bmpMasks {
  uint32_t red = 0, green = 0, blue = 0, alpha = 0;
};
platform::Result<bmpMasks> bmpColorMasks(std::string_view data, const bmpHeader& h);

// The layout of a TIFF file: the directory of its main image and, when it
// has one, of its transparency mask. Refuses a second page, a second mask,
// a file without a main image and a cyclic directory chain.
struct tiffLayout {
  uint64_t offset = 0;  // directory of the main image
  int64_t width = 0;
  int64_t height = 0;
  std::optional<uint64_t> transparencyOffset;
};
platform::Result<tiffLayout> readTIFFLayout(const platform::Context& ctx, std::string_view data);

}  // namespace varnel
