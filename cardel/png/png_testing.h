// Test support for the PNG writers: the outside oracles (pngcheck -vv and
// python3 PIL, run once per batch of files), a chunk walker, and a small
// test-side reader (zlib inflation, unfiltering, unpacking) for the fuzz
// target and for comparing filtered rows between encodes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/image/image.h"

namespace cardel::pngtest {

struct chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// The chunks of a PNG file; no value when the signature, a length or a CRC
// is wrong or bytes follow IEND.
std::optional<std::vector<chunk>> parseChunks(std::span<const uint8_t> file);

struct decoded {
  uint32_t width = 0, height = 0;
  int depth = 0, colorType = 0;
  std::vector<uint8_t> zlib;       // the IDAT data joined
  std::vector<size_t> idatSizes;   // data length of each IDAT chunk
  std::vector<uint8_t> filtered;   // the inflated scanlines, filter bytes included
  std::vector<int> filters;        // the filter byte of each row
  std::vector<uint8_t> rgba;       // straight RGBA8 pixels
  std::vector<std::string> chunkTypes;
};

// Reads a file written with 8-bit or lower samples (no interlace); no value
// when it is malformed. Without pixels, stops after inflating (filters and
// filtered bytes only).
std::optional<decoded> decodeForTesting(std::span<const uint8_t> file, bool pixels = true);

// Whether pngcheck and /usr/bin/python3 with PIL are present.
bool haveOracles();

struct oracleResult {
  uint32_t rgbaCRC = 0;       // CRC-32 of PIL's convert("RGBA")
  bool pngcheckOK = false;
  std::string pngcheckText;  // the -vv report of this file
  bool pilOK = false;
  std::string mode;          // PIL's mode: "1", "P", "L", "LA", "RGB", "RGBA", ...
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // PIL's convert("RGBA"), when asked for
  std::vector<uint16_t> gray16;  // 16-bit grey files: the samples as PIL reads them
  std::string error;
};

// Writes the files into one temporary folder and checks them all with one
// pngcheck -vv run and one python3 process. PIL's pixels come back for the
// files marked in wantPixels (all when it is empty), a CRC for every file.
std::vector<oracleResult> checkWithOracles(const std::vector<std::vector<uint8_t>>& files,
                                           const std::vector<bool>& wantPixels = {});

// The straight RGBA8 pixels an encode of the image must decode to (premultiplied
// translucent pixels are unpremultiplied by exact division, rounded down;
// the encoder may be one above).
std::vector<uint8_t> expectedStraightRGBA(const platform::image::Image& img);

// Compares decoded straight RGBA with the expected pixels; a premultiplied
// source allows the rounding of unpremultiplication (one step up). Returns
// an empty string when equal, else where they first differ.
std::string compareRGBA(std::span<const uint8_t> got, std::span<const uint8_t> want, bool premultipliedSource);

}  // namespace cardel::pngtest
