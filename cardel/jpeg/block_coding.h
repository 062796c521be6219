// Per-block arithmetic of the baseline JPEG encoder: the integer forward
// DCT, quantisation through reciprocals, Huffman coding of one 8x8 block
// (from samples or from stored coefficients), symbol counting for
// optimised tables, and the shortcuts for flat grey blocks and flat colour
// MCUs. Every shortcut yields exactly the bits of the general path.
#pragma once

#include <array>
#include <cstdint>

#include "cardel/jpeg/bit_writer.h"
#include "cardel/jpeg/encode_tables.h"

namespace cardel {

// Full-range RGB-to-YCbCr terms in 16.16 fixed point. The level-shifted
// luminance of a pixel is (YR[R] + YG[G] + YB[B]) >> 16; the chroma sums
// CbR[R] + CbG[G] + CbB[B] and CbB[R] + CrG[G] + CrB[B] are centred on 0.
struct jpegColorTables {
  int32_t YR[256], YG[256], YB[256];
  int32_t CbR[256], CbG[256], CbB[256];  // CbB also serves as CrR
  int32_t CrG[256], CrB[256];
};
extern const jpegColorTables jpegRGBToYCbCr;

// Forward DCT in place over 64 level-shifted samples (natural order); the
// result is 8 times the orthonormal transform.
void jpegFDCTLLM(int32_t blk[64]);

// |x| / 8q rounded half away from zero, clamped to -1024..1023.
inline int32_t quantizeJPEGDC(int32_t x, const jpegQuantTable& q) {
  const uint32_t m = static_cast<uint32_t>(x < 0 ? -x : x);
  int32_t v = static_cast<int32_t>(((m + static_cast<uint64_t>(q.half[0])) * q.recip[0]) >> 32);
  if (x < 0) v = -v;
  return v < -1024 ? -1024 : (v > 1023 ? 1023 : v);
}

// Quantises a transformed block into 64 zigzag-ordered coefficients.
void quantizeJPEGBlock(const int32_t blk[64], const jpegQuantTable& q, int16_t out[64]);

// Transforms and quantises a block of samples into zigzag order; returns
// the mask of non-zero AC positions (bit k for position k).
uint64_t jpegTransformQuantize(int32_t blk[64], const jpegQuantTable& q, int16_t zz[64]);

// Transforms, quantises and codes one block of samples; returns its
// quantised DC (the new predictor).
int32_t writeJPEGBlockDirect(jpegBitWriter& bw, int32_t blk[64], const jpegQuantTable& q, const jpegHuffLUT& dc,
                             const jpegHuffLUT& ac, int32_t pred);
// Codes a block whose AC coefficients are all zero; returns dc.
int32_t writeJPEGConstBlock(jpegBitWriter& bw, int32_t dc, const jpegHuffLUT& dcT, const jpegHuffLUT& acT,
                            int32_t pred);
// Codes a stored zigzag block; returns its DC.
int32_t writeJPEGBlockQuantized(jpegBitWriter& bw, const int16_t zz[64], const jpegHuffLUT& dc,
                                const jpegHuffLUT& ac, int32_t pred);
// Counts the symbols writeJPEGBlockQuantized would write; returns the DC.
int32_t countJPEGBlockFreq(const int16_t zz[64], uint32_t dcCounts[16], uint32_t acCounts[256], int32_t pred);

// Flat-area detectors. Pixel buffers start at the encoded rectangle's
// top-left pixel; only pixels inside width x height are read.
std::pair<uint8_t, bool> detectUniformGray8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx,
                                              int by);
std::pair<uint32_t, bool> detectUniformRGBAGray8x8(const uint8_t* pix, int64_t stride, int width, int height, int bx,
                                                   int by);
std::pair<uint32_t, bool> detectUniformRGBA16x16(const uint8_t* pix, int64_t stride, int width, int height, int mx,
                                                 int my, bool inside);

// The quantised DC of a flat grey block of value g.
inline int32_t jpegFlatGrayDC(uint32_t g, const jpegQuantTable& lumQ) {
  return quantizeJPEGDC((static_cast<int32_t>(g) - 128) * 64, lumQ);
}

// (R, G, B) of a packed pixel (red in the low byte) after flattening.
std::array<uint32_t, 3> jpegBlendPacked(uint32_t px, bool premultiplied, const jpegBgSpec& bg);

struct jpegDCs {
  int32_t y = 0, cb = 0, cr = 0;
};

// The quantised DCs of a flat colour MCU.
jpegDCs uniformPixelDCs(uint32_t px, bool premultiplied, const jpegBgSpec& bg, const jpegQuantTable& lumQ,
                        const jpegQuantTable& chromQ);

struct jpegColorCoding {
  const jpegQuantTable* chromQ = nullptr;
  const jpegHuffLUT* dcLum = nullptr;
  const jpegHuffLUT* acLum = nullptr;
  const jpegHuffLUT* dcChrom = nullptr;
  const jpegHuffLUT* acChrom = nullptr;
  jpegDCs pred;
};

// Writes a whole flat 4:2:0 MCU; returns the new predictors.
jpegDCs writeUniformColorMCUDirect(jpegBitWriter& bw, uint32_t px, bool premultiplied, const jpegBgSpec& bg,
                                   const jpegQuantTable& lumQ, const jpegColorCoding& c);
// Stores a flat MCU's 384 coefficients and counts its symbols.
jpegDCs quantizeUniformColorMCU(uint32_t px, bool premultiplied, const jpegBgSpec& bg, const jpegQuantTable& lumQ,
                                const jpegQuantTable& chromQ, int16_t dst[384], jpegStripeFreq& freq, jpegDCs pred);
// Stores a flat grey block and counts its symbols; returns its DC.
int32_t quantizeUniformGrayBlock(uint32_t g, const jpegQuantTable& lumQ, int16_t dst[64], uint32_t dcCounts[16],
                                 uint32_t& eobCount, int32_t pred);

// Number of bits of |v| (0 for 0).
inline uint32_t jpegSizeCategory(int32_t v) {
  const uint32_t m = static_cast<uint32_t>(v < 0 ? -v : v);
  return m == 0 ? 0 : 32 - static_cast<uint32_t>(__builtin_clz(m));
}

}  // namespace cardel
