// Per-row arithmetic of the PNG writers: packing 4-byte RGBA source pixels
// into PNG row bytes for every colour type and bit depth (unpremultiplying
// through a reciprocal table), choosing and applying a filter per row (a
// sampled chooser for levels 1 to 5, an exhaustive one for 6 to 9), the fused
// pass that packs opaque RGBA to RGB, filters and checksums at once, and the
// Adler-32 arithmetic that lets separately compressed stripes form one zlib
// stream. Stateless; the caller owns every buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace cardel {

// PNG filter types.
enum : uint8_t { kPNGFilterNone = 0, kPNGFilterSub = 1, kPNGFilterUp = 2, kPNGFilterAverage = 3, kPNGFilterPaeth = 4 };

// The outcome of the colour-model scan of an image (see the encoder); the
// palette part is what row packing reads for colour type 3.
struct pngScanResult {
  uint8_t colorType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA
  uint8_t bitDepth = 8;   // 1, 2, 4 or 8 (0 reads as 8)
  int bpp = 4;            // bytes per pixel for filtering
  int palCount = 0;
  int trnsCount = 0;
  std::array<uint8_t, 768> palRGB{};
  std::array<uint8_t, 256> palAlpha{};
  // Open-addressing table from packed colour key to palette index + 1.
  std::array<uint32_t, 512> hashKeys{};
  std::array<uint16_t, 512> hashVals{};
};

// The 9-bit slot of a packed key in the palette table.
inline uint32_t pngPaletteSlot(uint32_t key) { return (key * 0x9E3779B1u) >> 23; }

// Reciprocal table for unpremultiplying: entry a (1..254) = ceil(0xFFFF0000 / a).
extern const std::array<uint32_t, 256> kPNGUnpremulRecip;

// The straight value of premultiplied channel c under alpha a (0 < a < 255);
// a channel above its alpha is clamped to it first.
inline uint8_t pngUnpremul(uint8_t c, uint8_t a) {
  const uint32_t cc = c < a ? c : a;
  return static_cast<uint8_t>((cc * kPNGUnpremulRecip[a]) >> 24);
}

// R | G << 8 | B << 16 | A << 24 of a pixel, unpremultiplied when the flag is
// set and alpha is below 255 (0 for alpha 0).
uint32_t pngUnpremulKey(uint8_t r, uint8_t g, uint8_t b, uint8_t a, bool premultiplied);

// Packs one PNG row (no filter byte) from width 4-byte pixels. scan is read
// for colour type 3 only (its table must hold every key of the row).
void packPNGRow(uint8_t* dst, const uint8_t* src, int width, uint8_t colorType, bool premultiplied,
                const pngScanResult* scan);
// The RGBA case of packPNGRow.
void packPNGRowAlpha(uint8_t* dst, const uint8_t* src, int width, bool premultiplied);

// The PNG Paeth predictor.
inline uint8_t paethPredictor(int left, int up, int upLeft) {
  const int p = left + up - upLeft;
  const int pa = p > left ? p - left : left - p;
  const int pb = p > up ? p - up : up - p;
  const int pc = p > upLeft ? p - upLeft : upLeft - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  if (pb <= pc) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(upLeft);
}

// Chooses a filter by sampling and writes the filter byte and residuals
// (row.size() + 1 bytes) into dst. prev is the previous row (same length) or
// null. Paeth is considered only when paeth is set.
void filterPNGRowFast(std::span<const uint8_t> row, const uint8_t* prev, uint8_t* dst, int bpp, uint8_t colorType,
                      bool paeth);

// Chooses a filter by exact cost; cand holds five buffers of row.size() + 1
// bytes (index = filter type). Returns the chosen one.
const uint8_t* filterPNGRowBest(std::span<const uint8_t> row, const uint8_t* prev, int bpp, uint8_t colorType,
                                const std::array<uint8_t*, 5>& cand);

// Packs an opaque RGBA row (width pixels) to RGB, filters it against the
// previous RGBA row (or none) by sampling, writes filter byte and residuals
// (3 * width + 1 bytes) into dst and returns the Adler-32 advanced over dst.
uint32_t filterPackOpaqueRGBAdler(const uint8_t* src, const uint8_t* prevSrc, int width, uint8_t* dst,
                                  uint32_t adler);

// Applies one filter to a whole row: filter byte and residuals into dst.
void applyPNGFilter(uint8_t filter, std::span<const uint8_t> row, const uint8_t* prev, uint8_t* dst, int bpp);

// Adler-32 (RFC 1950) of bytes appended to a stream whose checksum is adler.
uint32_t pngAdler32Update(uint32_t adler, std::span<const uint8_t> p);
// The checksum after appending the byte 2 and n zero bytes.
uint32_t pngAdler32UpRow(uint32_t adler, int64_t n);
// The checksum of A followed by B from their checksums and B's length.
uint32_t pngAdler32Combine(uint32_t adlerA, uint32_t adlerB, int64_t lengthB);

}  // namespace cardel
