// Coding-independent code points of images (colour primaries, transfer
// characteristics, matrix coefficients, range): checked once per image into
// a transform that turns each decoded sample into linear-light sRGB. SDR
// samples come out relative to white = 1; PQ and HLG samples in units of
// 100 cd/m2, so that 1 is SDR reference white.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

struct imageCICP {
  uint8_t primaries = 0;
  uint8_t transfer = 0;
  uint8_t matrix = 0;
  bool fullRange = false;
};

struct imageCICPTransform {
  iccMatrix3 linearMatrix{};  // source primaries to sRGB primaries
  std::array<double, 3> hlgLuma{};
  double offset = 0;
  double scale = 1;
  uint8_t primaries = 0;
  uint8_t transfer = 0;  // 6, 14 and 15 stored as 1
  bool hdr = false;
  double peakNits = 0;

  // Samples normalised to 0..1 (for grey only the first counts).
  std::array<double, 3> toLinearSRGB(bool gray, double s0, double s1, double s2) const;
};

// No transform (and no error) when the code points are absent or all
// unspecified: the samples are used as they are.
platform::Result<std::optional<imageCICPTransform>> prepareImageCICP(const imageCICP* cp, int channels,
                                                                     int bitDepth, double peakNits);

// Linear RGB of the primaries to linear sRGB, with the red and blue
// luminance weights; false for primaries this code does not support.
bool cicpPrimariesMatrix(uint8_t code, iccMatrix3* m, double* kr, double* kb);
bool cicpChromaticityToSRGB(const std::array<double, 2>& red, const std::array<double, 2>& green,
                            const std::array<double, 2>& blue, double wx, double wy, iccMatrix3* m, double* kr,
                            double* kb);
double cicpSDRInverseTransfer(uint8_t code, double x);
// PQ (16): 1 is 10,000 cd/m2; HLG (18): scene light 0..1.
double cicpHDRInverseTransfer(uint8_t code, double x);
// Scene light to display light relative to the peak.
std::array<double, 3> cicpHLGDisplayLight(double peak, double r, double g, double b,
                                          const std::array<double, 3>& weights);

}  // namespace tolvey
