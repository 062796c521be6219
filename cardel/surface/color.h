// Colours of the rasteriser module: straight float colours and their
// premultiplied bytes, the byte arithmetic every 8-bit path shares, and the
// fixed-point YCbCr-to-RGB conversion.
#pragma once

#include <array>
#include <cstdint>

namespace cardel {

// A straight (not premultiplied) colour, channels nominally 0..1. The zero
// value is transparent black.
struct Color {
  float R = 0, G = 0, B = 0, A = 0;
};

// Premultiplied 8-bit R, G, B, A of a straight colour: alpha clamped to 0..1
// (NaN gives 0), each channel round(c * alpha * 255) held to 0..255.
std::array<uint8_t, 4> ToRGBA8(const Color& c);

// t / 255 rounded, for 0 <= t <= 65025.
inline uint32_t div255(uint32_t t) { return (t + ((t + 128) >> 8) + 128) >> 8; }

// 0 for x <= 0 or NaN, 255 for x >= 255, else the integer part of x + 0.5.
uint8_t clampByte(double x);

// Fixed-point JFIF YCbCr-to-RGB terms (16.16): Cr->R, Cb->G, Cr->G, Cb->B
// for each 8-bit chroma value.
struct YCbCrTables {
  int32_t crR[256];
  int32_t cbG[256];
  int32_t crG[256];
  int32_t cbB[256];
};
const YCbCrTables& ycbcrTables();

// One RGBA pixel (R in the low byte, alpha 255) from a luma byte and the
// three colour terms: each sum Y * 65793 + term, shifted down 16 bits and
// clamped to 0..255.
inline uint32_t ycbcrPixelPack(uint32_t y, int32_t rTerm, int32_t gTerm, int32_t bTerm) {
  const int32_t yy = static_cast<int32_t>(y * 65793u);
  auto ch = [](int32_t s) -> uint32_t {
    if ((static_cast<uint32_t>(s) & 0xff000000u) == 0) return static_cast<uint32_t>(s) >> 16;
    return s < 0 ? 0u : 255u;
  };
  return ch(yy + rTerm) | ch(yy + gTerm) << 8 | ch(yy + bTerm) << 16 | 0xff000000u;
}

}  // namespace cardel
