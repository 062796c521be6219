// Vector kernels of the JPEG codecs (AVX2, chosen at run time). Each gives
// exactly the result of the scalar code it replaces; the scalar code stays
// the reference and the path for other processors.
#pragma once

#include <cstdint>

#include "cardel/jpeg/decode_entropy.h"
#include "cardel/jpeg/encode_tables.h"
#include "cardel/jpeg/mcu_extract.h"

namespace cardel {

// The processor runs the vector kernels (and tests have not turned them
// off).
bool jpegUseAVX2();
// Turns the vector kernels off or back on, to compare both paths.
void jpegSetAVX2ForTesting(bool on);

// Forward DCT of the samples, then the AC coefficients quantised into
// zigzag positions 1..63 of zz; blk[0] holds the transformed DC afterwards
// (the caller quantises it). Returns the mask of non-zero AC positions.
uint64_t jpegFDCTQuantizeAVX2(int32_t blk[64], const jpegQuantTable& q, int16_t zz[64]);

// The same with the quantised values left in natural order (nat[0] is not
// set); the mask is in zigzag order.
uint64_t jpegFDCTQuantizeNatAVX2(int32_t blk[64], const jpegQuantTable& q, int32_t nat[64]);

// The MCU at (x, y) wholly inside an image of opaque pixels, read as
// stored (R, G, B; alpha not looked at).
void extractOpaqueRGBAMCU420AVX2(const uint8_t* pix, int64_t stride, int x, int y, jpegMCUSamples& s);

// All 256 pixels of the MCU at (x, y) have alpha 255.
bool jpegMCUOpaqueAVX2(const uint8_t* pix, int64_t stride, int x, int y);

// The inverse DCT of coeff into 8-bit samples; false (nothing written)
// when an intermediate value leaves the range the vector form computes
// exactly, and the caller runs the scalar transform.
bool jpegIDCTAVX2(const int32_t coeff[64], uint8_t out[64]);

// A wholly inside colour MCU with luma sampling H x V into RGBA pixels.
void writeMCUToRGBA8AVX2(uint8_t* dst, int64_t stride, int x, int y, int h, int v, const jpegDecMCUWork& w);

}  // namespace cardel
