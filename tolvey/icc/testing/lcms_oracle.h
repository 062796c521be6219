// Test and benchmark support: lcms2 as the independent oracle for ICC
// transforms, and profiles written by lcms2 (version 4 lutAToB and
// multi-process tags). Never linked into the product.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "tolvey/icc/testing/icc_builder.h"

namespace tolvey::testing {

// Device values (0..1 per channel, the profile's channel count) to D50 XYZ
// (white Y = 1) through lcms2's unoptimised double-precision pipeline, or
// nothing when lcms2 cannot build the transform.
// A Lab data space takes the values as the table encodes them (the 16-bit
// version 2 encoding when `legacyLab`).
std::optional<std::vector<std::array<double, 3>>> LcmsToXYZ(const Bytes& profile, int intent,
                                                            const std::vector<std::vector<double>>& device,
                                                            bool legacyLab = false);

// A version 4 CMYK printer profile with a Lab connection space whose A2B0
// and A2B1 are lutAToB tags (A curves, a 16-bit CLUT, B curves).
Bytes LcmsV4CMYKLabProfile();
// A version 4 RGB display profile whose D2B0 and D2B1 are multi-process
// tags (segmented curves with a sampled middle, a matrix and a float CLUT).
Bytes LcmsV4MpetProfile();

// A reusable lcms2 float transform of device values to XYZ, for benchmarks.
class LcmsTransform {
 public:
  static std::unique_ptr<LcmsTransform> Create(const Bytes& profile, int intent);
  ~LcmsTransform();
  int channels() const { return channels_; }
  // `in` holds n pixels of channels() doubles in lcms2's units; `out` n XYZ.
  void Run(const double* in, double* out, unsigned n) const;
  // Scale from 0..1 to the input units lcms2 expects (100 for inks).
  double inputScale() const { return scale_; }
  bool labInput() const { return lab_; }

 private:
  LcmsTransform() = default;
  void* xform_ = nullptr;
  int channels_ = 0;
  double scale_ = 1;
  bool lab_ = false;
};

}  // namespace tolvey::testing
