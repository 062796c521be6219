// The front of the baseline JPEG encoder: quality-scaled quantisation
// tables, standard and optimised Huffman tables, the file headers, the
// flattening of non-opaque pixels onto a background, grey detection, and
// the buffer pools every encoder path shares.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "cardel/surface/color.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"

namespace cardel {

// One quantisation table, indexed by zigzag position.
struct jpegQuantTable {
  uint8_t zz[64] = {};      // quantiser q (1..255), as written in DQT
  int32_t half[64] = {};    // 4q: half the divisor 8q
  uint64_t recip[64] = {};  // ceil(2^32 / 8q)
  // The same by natural position, for the vector quantiser.
  int32_t halfNat[64] = {};
  uint32_t recipNat[64] = {};
};

// A Huffman table in DHT form.
struct jpegHuffSpec {
  std::array<uint8_t, 16> counts{};  // codes of length 1..16
  std::vector<uint8_t> values;       // symbols in code order
};

// Code and length by symbol: (length << 16) | code; 0 for no code.
struct jpegHuffLUT {
  uint32_t e[256] = {};
};

extern const jpegHuffSpec jpegStdDCLum, jpegStdDCChrom, jpegStdACLum, jpegStdACChrom;
extern const jpegHuffLUT jpegStdDCLumLUT, jpegStdDCChromLUT, jpegStdACLumLUT, jpegStdACChromLUT;
// Base quantisation tables in natural order: luminance and chrominance.
extern const uint8_t jpegBaseLumQ[64];
extern const uint8_t jpegBaseChromQ[64];

// Quality 1..100 scaling of a base table.
jpegQuantTable buildJPEGQuantTable(const uint8_t base[64], int quality);
jpegHuffLUT buildJPEGHuffLUT(const jpegHuffSpec& spec);
// The optimal length-limited table for symbol counts (16 DC or 256 AC).
jpegHuffSpec buildOptimalJPEGHuffSpec(std::span<const uint32_t> counts);

struct jpegHeaderTables {
  const jpegQuantTable* chromQ = nullptr;
  int restartInterval = 0;
  const jpegHuffSpec* dcLum = nullptr;
  const jpegHuffSpec* acLum = nullptr;
  const jpegHuffSpec* dcChrom = nullptr;
  const jpegHuffSpec* acChrom = nullptr;
};

// SOI, the extra segments, DQT, SOF0, DRI, DHT and SOS in one write.
platform::Error writeJPEGHeaders(platform::Writer& dst, int width, int height, bool grey,
                                 const std::vector<std::vector<uint8_t>>& extraSegments,
                                 const jpegQuantTable& lumQ, const jpegHeaderTables& t);

// The resolved background of an encode.
struct jpegBgSpec {
  bool enabled = false;
  bool white = false;
  uint32_t r = 0, g = 0, b = 0;  // premultiplied bytes
};

jpegBgSpec makeJPEGBgSpec(const std::optional<Color>& c);

// Composites a premultiplied pixel over the background (over black without
// one).
inline std::array<uint32_t, 3> blendPremulRGBWithBg(uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                                                    const jpegBgSpec& bg) {
  if (!bg.enabled || a == 255) return {r, g, b};
  const uint32_t f = 255 - a;
  if (bg.white) return {std::min(r + f, 255u), std::min(g + f, 255u), std::min(b + f, 255u)};
  return {std::min(r + div255(bg.r * f), 255u), std::min(g + div255(bg.g * f), 255u),
          std::min(b + div255(bg.b * f), 255u)};
}

// Composites a straight-alpha pixel over the background (over black
// without one).
inline std::array<uint32_t, 3> blendNRGBAPixelWithBg(uint32_t r, uint32_t g, uint32_t b, uint32_t a,
                                                     const jpegBgSpec& bg) {
  if (a == 255) return {r, g, b};
  if (!bg.enabled) {
    if (a == 0) return {0, 0, 0};
    auto pm = [a](uint32_t c) { return (c * a * 257 / 255) / 256; };
    return {pm(r), pm(g), pm(b)};
  }
  if (a == 0) return {bg.r, bg.g, bg.b};
  const uint32_t f = 255 - a;
  return {div255(r * a + bg.r * f), div255(g * a + bg.g * f), div255(b * a + bg.b * f)};
}

// Every pixel of the rectangle comes out grey after flattening.
bool jpegImageIsGray(const uint8_t* pix, int width, int height, int64_t stride, bool premultiplied,
                     const jpegBgSpec& bg);

// Symbol counts for optimised tables: DC by size category, AC by symbol.
struct jpegStripeFreq {
  uint32_t dcLum[16] = {};
  uint32_t acLum[256] = {};
  uint32_t dcChrom[16] = {};
  uint32_t acChrom[256] = {};
  void add(const jpegStripeFreq& o);
};

// A pooled buffer of quantised coefficients.
struct jpegCoeffBuf {
  std::unique_ptr<int16_t[]> data;
  size_t capacity = 0;
  int tier = -1;  // pool tier 0..6, -1 for a buffer never pooled
};

struct jpegCoeffLease {
  std::unique_ptr<jpegCoeffBuf> buf;
  std::span<int16_t> view;
};

// A buffer of n coefficients (not cleared when reused).
jpegCoeffLease acquireJPEGCoeffBuf(size_t n);
void releaseJPEGCoeffBuf(std::unique_ptr<jpegCoeffBuf> b);
// Bytes the coefficient pool keeps, for tests.
int64_t jpegCoeffPoolBytesForTesting();

// A growable byte buffer that is also a sink.
class jpegStripeBuf final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {};
  }
  std::vector<uint8_t> bytes;
};

std::unique_ptr<jpegStripeBuf> acquireJPEGStripeBuf(size_t hint);
void releaseJPEGStripeBuf(std::unique_ptr<jpegStripeBuf> b);

}  // namespace cardel
