// ICC colour transforms: device values of a profile to D50 connection-space
// XYZ (input transforms) and back (output transforms), the fixed matrices
// between connection-space XYZ and linear sRGB, 3x3 inversion, XYZ to Lab,
// and the inversion of tone curves that output transforms need.
//
// A transform is prepared once and then only read; it shares its profile
// (and through it the profile bytes) and its pipeline.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/icc/pipeline.h"
#include "tolvey/icc/profile.h"

namespace tolvey {

using iccMatrix3 = std::array<double, 9>;  // row-major

// The input transform.
struct iccTransform {
  std::shared_ptr<const iccProfile> profile;
  std::shared_ptr<const iccPipeline> pipeline;
  std::array<iccCurve, 3> curves{};
  iccMatrix3 matrix{};  // colorants: matrix[3j+i] is component j of colorant i
  std::array<double, 3> white{};
  bool absolutePCS = false;
  bool gray = false;
  uint32_t intent = 0;
  std::vector<iccNamedColor> named;

  // D50 XYZ of the device values (or named-colour tints).
  [[nodiscard]] platform::Error toXYZ(std::span<const double> values, bool extended,
                                      std::array<double, 3>* xyz) const;
  // Linear sRGB (unclamped).
  [[nodiscard]] platform::Error linearRGB(std::span<const double> values, bool extended,
                                          std::array<double, 3>* rgb) const;
};

platform::Result<iccTransform> prepareICCTransform(std::shared_ptr<const iccProfile> profile, uint32_t intent);

// A tone curve prepared for inversion.
struct iccInverseCurve {
  iccCurve curve;
  double first = 0;  // the curve at 0
  double last = 0;   // the curve at 1
  double upper = 0;  // types 3 and 4 with 0 < d < 1: the curve at d
};

// The output transform.
struct iccTargetTransform {
  std::shared_ptr<const iccProfile> profile;
  std::shared_ptr<const iccPipeline> pipeline;
  std::array<iccInverseCurve, 3> inverse{};
  iccMatrix3 matrix{};  // inverse colorant matrix: XYZ to linear device RGB
  std::array<double, 3> white{};
  bool absolutePCS = false;
  bool gray = false;
  uint32_t intent = 0;

  // Device values of D50 XYZ; the first `channels` of the profile are meaningful.
  [[nodiscard]] platform::Error fromXYZ(const std::array<double, 3>& xyz, iccValues* out) const;
};

platform::Result<iccTargetTransform> newICCTarget(std::shared_ptr<const iccProfile> profile, uint32_t intent);
[[nodiscard]] platform::Error prepareICCTargetDirection(iccTargetTransform* t, const platform::Context* ctx);
platform::Result<iccTargetTransform> prepareICCTarget(std::shared_ptr<const iccProfile> profile, uint32_t intent,
                                                      const platform::Context* ctx);

std::array<double, 3> iccXYZToLab(double X, double Y, double Z);

// Adjugate over determinant; all zero with an error for a singular or
// non-finite result.
platform::Result<iccMatrix3> iccInverseMatrix(const iccMatrix3& m);
iccMatrix3 iccMul3(const iccMatrix3& a, const iccMatrix3& b);
std::array<double, 3> iccApply3(const iccMatrix3& m, const std::array<double, 3>& v);

// The fixed matrices, available before any transform is used.
const iccMatrix3& iccBradford();
const iccMatrix3& iccBradfordInverse();
const iccMatrix3& iccDisplayD65Matrix();  // D65 XYZ to linear sRGB
const iccMatrix3& iccDisplayMatrix();     // D50 XYZ to linear sRGB
const iccMatrix3& iccDisplayD50Inverse();  // linear sRGB to D50 XYZ
inline constexpr std::array<double, 3> kICCD65 = {0.9504559270516717, 1.0, 1.0890577507598784};

platform::Result<iccInverseCurve> prepareICCInverseCurve(const platform::Context* ctx, const iccCurve& curve);
[[nodiscard]] platform::Error validateICCInverseCurve(const platform::Context* ctx, const iccCurve& curve);
double inverseICCCurve(const iccInverseCurve& c, double y);

}  // namespace tolvey
