#include "tolvey/color/cicp.h"

#include <cfloat>
#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

using platform::Errorf;
using platform::Result;

namespace {

// alphaMinus1 is alpha - 1 written out, not computed: 1.055 - 1 in doubles
// is 0.05499999999999994, and the curves must use 0.055 itself.
struct powerLaw {
  double alpha, alphaMinus1, beta, delta, exponent;
};
constexpr powerLaw kBT709 = {1.099296826809442, 0.099296826809442, 0.018053968510807, 4.5, 2.2222222222222223};
constexpr powerLaw kSMPTE240 = {1.1115721959217313, 0.1115721959217313, 0.022821585529445028, 4,
                                2.2222222222222223};
constexpr powerLaw kSRGB = {1.055, 0.055, 0.0031308, 12.92, 2.4};

double inversePowerLaw(const powerLaw& p, double x, double f) {
  if (f <= p.beta * p.delta) return x / p.delta;
  return std::copysign(std::pow((f + p.alphaMinus1) / p.alpha, p.exponent), x);
}

struct chromaticities {
  uint8_t code;
  double r[2], g[2], b[2], w[2];
};
constexpr double kD65x = 0.3127, kD65y = 0.329;
constexpr chromaticities kPrimaries[] = {
    {4, {0.67, 0.33}, {0.21, 0.71}, {0.14, 0.08}, {0.31, 0.316}},
    {5, {0.64, 0.33}, {0.29, 0.60}, {0.15, 0.06}, {kD65x, kD65y}},
    {6, {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {kD65x, kD65y}},
    {7, {0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}, {kD65x, kD65y}},
    {8, {0.681, 0.319}, {0.243, 0.692}, {0.145, 0.049}, {0.31, 0.316}},
    {9, {0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}, {kD65x, kD65y}},
    {11, {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.314, 0.351}},
    {12, {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {kD65x, kD65y}},
    {22, {0.63, 0.34}, {0.295, 0.605}, {0.155, 0.077}, {kD65x, kD65y}},
};

bool finite(const iccMatrix3& m) {
  for (double v : m)
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

bool cicpChromaticityToSRGB(const std::array<double, 2>& red, const std::array<double, 2>& green,
                            const std::array<double, 2>& blue, double wx, double wy, iccMatrix3* out, double* kr,
                            double* kb) {
  *out = {};
  *kr = *kb = 0;
  if (!(wx > 0) || !(wy > 0) || !(wx + wy < 1)) return false;
  const iccMatrix3 P = {red[0], green[0], blue[0], red[1], green[1], blue[1],
                        1 - red[0] - red[1], 1 - green[0] - green[1], 1 - blue[0] - blue[1]};
  auto inv = iccInverseMatrix(P);
  if (!inv.ok()) return false;
  const std::array<double, 3> W = {wx / wy, 1, (1 - wx - wy) / wy};
  const auto S = iccApply3(*inv, W);
  iccMatrix3 M = P;
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 3; c++) M[3 * r + c] *= S[c];
  const auto cSrc = iccApply3(iccBradford(), W);
  const auto cD65 = iccApply3(iccBradford(), kICCD65);
  iccMatrix3 D = iccBradford();
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 3; c++) D[3 * r + c] *= cD65[r] / cSrc[r];
  const iccMatrix3 A = iccMul3(iccBradfordInverse(), D);
  const iccMatrix3 result = iccMul3(iccDisplayD65Matrix(), iccMul3(A, M));
  if (!finite(result)) return false;
  *out = result;
  *kr = M[3];
  *kb = M[5];
  return true;
}

bool cicpPrimariesMatrix(uint8_t code, iccMatrix3* m, double* kr, double* kb) {
  if (code == 1) {
    *m = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    *kr = 0.21263900587151036;
    *kb = 0.07219231536073371;
    return true;
  }
  if (code == 10) {
    *m = iccDisplayD65Matrix();
    *kr = *kb = 0;
    return true;
  }
  for (const auto& p : kPrimaries) {
    if (p.code == code)
      return cicpChromaticityToSRGB({p.r[0], p.r[1]}, {p.g[0], p.g[1]}, {p.b[0], p.b[1]}, p.w[0], p.w[1], m, kr,
                                    kb);
  }
  *m = {};
  *kr = *kb = 0;
  return false;
}

double cicpSDRInverseTransfer(uint8_t code, double x) {
  switch (code) {
    case 4:
      return std::pow(std::max(x, 0.0), 2.2);
    case 5:
      return std::pow(std::max(x, 0.0), 2.8);
    case 7:
      return inversePowerLaw(kSMPTE240, x, x);
    case 8:
      return x;
    case 9:
      return x <= 0 ? 0 : std::pow(10, 2 * (x - 1));
    case 10:
      return x <= 0 ? 0 : std::pow(10, 2.5 * (x - 1));
    case 11:
      return inversePowerLaw(kBT709, x, std::fabs(x));
    case 12:
      if (x < -kBT709.delta * kBT709.beta / 4)
        return -0.25 * std::pow((kBT709.alphaMinus1 - 4 * x) / kBT709.alpha, kBT709.exponent);
      return inversePowerLaw(kBT709, x, x);
    case 13:
      return inversePowerLaw(kSRGB, x, x);
    case 17:
      return std::pow(std::min(std::max(x, 0.0), 1.0), 2.6) * 1.0910416666666667;
    default:
      return inversePowerLaw(kBT709, x, x);
  }
}

double cicpHDRInverseTransfer(uint8_t code, double x) {
  x = x < 0 ? 0 : (x > 1 ? 1 : x);
  if (code == 16) {
    const double p = std::pow(x, 0.012683313515655966);
    return std::pow(std::max(p - 0.8359375, 0.0) / (18.8515625 - 18.6875 * p), 6.277394636015326);
  }
  if (x <= 0.5) return x * x / 3;
  return (0.28466892 + std::exp((x - 0.559910729529562) / 0.17883277)) / 12;
}

std::array<double, 3> cicpHLGDisplayLight(double peak, double r, double g, double b,
                                          const std::array<double, 3>& w) {
  const double ys = w[0] * r + w[1] * g + w[2] * b;
  if (!(ys > 0) || !std::isfinite(ys)) return {0, 0, 0};
  if (!(peak > 0) || !std::isfinite(peak)) peak = 1000;
  double gamma;
  if (peak == 1000) {
    gamma = 1.2;
  } else if (peak >= 400 && peak <= 2000) {
    gamma = 1.2 + 0.42 * std::log10(peak / 1000);
  } else {
    gamma = 1.2 * std::pow(1.111, std::log2(peak) - std::log2(1000));
  }
  const double f = std::pow(ys, gamma - 1);
  bool haveFallback = false;
  double ysGamma = 0, lnYs = 0;
  std::array<double, 3> out = {r, g, b};
  for (double& ch : out) {
    if (ch == 0) continue;
    const double v = ch * f;
    if (std::isfinite(f) && std::isfinite(v)) {
      ch = v;
      continue;
    }
    if (!haveFallback) {
      ysGamma = std::pow(ys, gamma);
      lnYs = std::log(ys);
      haveFallback = true;
    }
    double alt = ch / ys * ysGamma;
    if (!std::isfinite(alt)) alt = std::copysign(std::exp((gamma - 1) * lnYs + std::log(std::fabs(ch))), ch);
    if (!std::isfinite(alt)) alt = std::copysign(DBL_MAX, ch);
    ch = alt;
  }
  return out;
}

std::array<double, 3> imageCICPTransform::toLinearSRGB(bool gray, double s0, double s1, double s2) const {
  std::array<double, 3> v = {(s0 - offset) * scale, (s1 - offset) * scale, (s2 - offset) * scale};
  if (gray) v[1] = v[2] = v[0];
  if (hdr) {
    for (double& x : v) x = cicpHDRInverseTransfer(transfer, x);
    if (transfer == 16) {
      for (double& x : v) x *= 100;
    } else {
      v = cicpHLGDisplayLight(peakNits, v[0], v[1], v[2], hlgLuma);
      for (double& x : v) x *= peakNits / 100;
    }
  } else {
    for (double& x : v) x = cicpSDRInverseTransfer(transfer, x);
    if (gray && primaries != 10) return {v[0], v[0], v[0]};
  }
  return iccApply3(linearMatrix, v);
}

Result<std::optional<imageCICPTransform>> prepareImageCICP(const imageCICP* cp, int channels, int bitDepth,
                                                           double peak) {
  if (cp == nullptr || (cp->primaries == 2 && cp->transfer == 2 && cp->matrix == 0))
    return std::optional<imageCICPTransform>();
  if (channels == 1 && cp->primaries == 10)
    return Errorf("%w: CICP CIE XYZ primaries require three channels", ErrInvalidDocument());
  if (cp->matrix != 0)
    return Errorf("%w: unsupported CICP matrix %d for RGB/Gray image", ErrUnsupportedFeature(), int(cp->matrix));
  uint8_t transfer = cp->transfer;
  if (transfer == 0 || transfer == 2 || transfer == 3 || transfer >= 19)
    return Errorf("%w: unsupported CICP transfer %d", ErrUnsupportedFeature(), int(transfer));
  if (transfer == 6 || transfer == 14 || transfer == 15) transfer = 1;
  if ((cp->primaries == 10 && transfer != 8 && transfer != 16 && transfer != 17) ||
      (transfer == 17 && cp->primaries != 10))
    return Errorf("%w: unsupported CICP XYZ transfer combination", ErrUnsupportedFeature());
  imageCICPTransform t;
  double kr, kb;
  if (!cicpPrimariesMatrix(cp->primaries, &t.linearMatrix, &kr, &kb))
    return Errorf("%w: unsupported CICP primaries %d", ErrUnsupportedFeature(), int(cp->primaries));
  if (cp->fullRange) {
    t.offset = 0;
    t.scale = 1;
  } else if (bitDepth >= 8 && bitDepth <= 16) {
    const double unit = std::ldexp(1.0, bitDepth - 8);
    const double max = std::ldexp(1.0, bitDepth) - 1;
    t.offset = 16 * unit / max;
    t.scale = max / (219 * unit);
  } else {
    t.offset = 0.0625;
    t.scale = 1.1689497716894977;
  }
  t.primaries = cp->primaries;
  t.transfer = transfer;
  t.hdr = transfer == 16 || transfer == 18;
  t.peakNits = peak;
  if (t.hdr && peak <= 0) t.peakNits = transfer == 16 ? 10000 : 1000;
  if (transfer == 18) {
    if (cp->primaries == 9) {
      t.hlgLuma = {0.2627, 0.678, 0.0593};
    } else {
      t.hlgLuma = {kr, 1 - kr - kb, kb};
      for (double w : t.hlgLuma)
        if (w < 0) return Errorf("%w: invalid CICP HLG primaries", ErrUnsupportedFeature());
    }
  }
  return std::optional<imageCICPTransform>(t);
}

}  // namespace tolvey
