#include "tolvey/color/compositor.h"

#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/cicp.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;

namespace {

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

uint8_t toByte(double v) { return uint8_t(std::floor(clamp01(v) * 255 + 0.5)); }

double decodeSRGB(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The tone mapper's fixed values: the BT.2020 primaries and the SDR
// constants, computed once before first use.
struct toneConstants {
  iccMatrix3 bt2020ToSRGB{};
  iccMatrix3 srgbToBT2020{};
  double rhoSDRMinus1 = 0;
  double lnRhoSDR = 0;
};

const toneConstants& tone() {
  static const toneConstants k = [] {
    toneConstants t;
    double kr, kb;
    cicpPrimariesMatrix(9, &t.bt2020ToSRGB, &kr, &kb);
    auto inv = iccInverseMatrix(t.bt2020ToSRGB);
    if (inv.ok()) t.srgbToBT2020 = *inv;
    t.rhoSDRMinus1 = 32 * std::pow(0.01, 0.4166666666666667);
    t.lnRhoSDR = std::log1p(t.rhoSDRMinus1);
    return t;
  }();
  return k;
}

}  // namespace

double renderSignedSRGBToLinear(double x) {
  const double m = std::fabs(x);
  if (m <= 0.04045) return x / 12.92;
  return std::copysign(std::pow((m + 0.055) / 1.055, 2.4), x);
}

double renderLinearToSRGB(double x) {
  if (x == 1) return 1;
  if (x <= 0.0031308) return 12.92 * x;
  return 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}

double renderSignedLinearToSRGB(double x) {
  const double m = std::fabs(x);
  if (m == 1) return x;
  if (m <= 0.0031308) return 12.92 * x;
  return std::copysign(1.055 * std::pow(m, 0.4166666666666667) - 0.055, x);
}

Error renderColor::validate() const {
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b) || !std::isfinite(a) || a < 0 || a > 1)
    return Errorf("%w: invalid compositor color", ErrInvalidDocument());
  if (a == 0 && (r != 0 || g != 0 || b != 0))
    return Errorf("%w: nonzero premultiplied color with zero alpha", ErrUnsupportedFeature());
  return {};
}

Error renderColorFromColor(const Color& c, renderColorSpace space, renderColor* out) {
  *out = {};
  if (space != renderColorSpace::kSRGB && space != renderColorSpace::kLinear)
    return Errorf("%w: compositor color space", ErrUnsupportedFeature());
  if (!std::isfinite(c.Alpha)) return Errorf("%w: non-finite color alpha", ErrInvalidDocument());
  for (double v : c.Components)
    if (!std::isfinite(v)) return Errorf("%w: non-finite color component", ErrInvalidDocument());
  if (c.Space == ColorSpace::kContextColor)
    return Errorf("%w: ICC color transform requires a color backend", ErrUnsupportedFeature());
  if ((c.Space != ColorSpace::kSRGB && c.Space != ColorSpace::kSCRGB) || c.Components.size() != 3)
    return Errorf("%w: compositor requires an RGB source color", ErrInvalidDocument());
  double ch[3];
  for (size_t i = 0; i < 3; i++) {
    const double v = c.Components[i];
    if (c.Space == ColorSpace::kSRGB) {
      if (v < 0 || v > 1) return Errorf("%w: sRGB component outside unit range", ErrInvalidDocument());
      ch[i] = space == renderColorSpace::kLinear ? decodeSRGB(v) : v;
    } else {
      ch[i] = space == renderColorSpace::kSRGB ? renderLinearToSRGB(clamp01(v)) : v;
    }
  }
  const double a = clamp01(c.Alpha);
  if (a == 0) return {};
  *out = {ch[0] * a, ch[1] * a, ch[2] * a, a};
  return {};
}

Error renderSourceOver(const renderColor& s, const renderColor& d, renderColor* out) {
  *out = {};
  if (Error e = s.validate()) return e;
  if (Error e = d.validate()) return e;
  const double k = 1 - s.a;
  const renderColor r{s.r + d.r * k, s.g + d.g * k, s.b + d.b * k, s.a + d.a * k};
  if (!std::isfinite(r.r) || !std::isfinite(r.g) || !std::isfinite(r.b) || !std::isfinite(r.a))
    return Errorf("%w: compositor arithmetic overflow", ErrResourceLimitExceeded());
  *out = r;
  return {};
}

Error renderColorModulate(const renderColor& c, double opacity, double coverage, renderColor* out) {
  *out = {};
  if (Error e = c.validate()) return e;
  if (!std::isfinite(opacity) || !std::isfinite(coverage) || opacity < 0 || opacity > 1 || coverage < 0 ||
      coverage > 1)
    return Errorf("%w: opacity or coverage outside unit range", ErrInvalidDocument());
  const double k = opacity * coverage;
  if (k == 0 || c.a * k == 0) return {};
  *out = {c.r * k, c.g * k, c.b * k, c.a * k};
  return {};
}

Error renderColorToNRGBA(renderColorSpace space, const renderColor& c, nrgbaPixel* out) {
  *out = {};
  if (uint8_t(space) > 1) return Errorf("%w: compositor output color space", ErrUnsupportedFeature());
  if (Error e = c.validate()) return e;
  const uint8_t alpha = uint8_t(std::floor(255 * c.a + 0.5));
  if (alpha == 0) return {};
  auto channel = [&](double v) {
    double s = v <= 0 ? 0 : (v >= c.a ? 1 : v / c.a);
    if (space == renderColorSpace::kLinear) s = renderLinearToSRGB(s);
    return toByte(s);
  };
  *out = {channel(c.r), channel(c.g), channel(c.b), alpha};
  return {};
}

Error renderColorToNRGBAToneMapped(const renderColor& c, double peak, nrgbaPixel* out) {
  *out = {};
  if (Error e = c.validate()) return e;
  const uint8_t alpha = uint8_t(std::floor(255 * c.a + 0.5));
  if (alpha == 0) return {};
  const auto mapped = renderBT2446MethodA(peak, {c.r / c.a, c.g / c.a, c.b / c.a});
  uint8_t px[3];
  for (size_t i = 0; i < 3; i++) px[i] = toByte(renderLinearToSRGB(clamp01(mapped[i])));
  *out = {px[0], px[1], px[2], alpha};
  return {};
}

std::array<double, 3> renderBT2446MethodA(double peak, const std::array<double, 3>& rgb) {
  if (!(peak > 0) || !std::isfinite(peak)) return rgb;
  std::array<double, 3> sdr{};
  if (peak < 200) {
    for (size_t i = 0; i < 3; i++) sdr[i] = clamp01(rgb[i]);
    if (peak <= 100) return sdr;
  }
  const toneConstants& k = tone();
  const auto bt = iccApply3(k.srgbToBT2020, rgb);
  double p[3];
  for (size_t i = 0; i < 3; i++) {
    const double v = bt[i] * (100 / peak);
    p[i] = v <= 0 ? 0 : (v >= 1 ? 1 : std::pow(v, 0.4166666666666667));
  }
  std::array<double, 3> mapped{0, 0, 0};
  const double y = 0.2627 * p[0] + 0.678 * p[1] + 0.0593 * p[2];
  if (y > 0) {
    const double rhoHDRMinus1 = 32 * std::pow(peak / 10000, 0.4166666666666667);
    const double yp = std::log1p(rhoHDRMinus1 * y) / std::log1p(rhoHDRMinus1);
    double yc;
    if (yp <= 0.7399) {
      yc = 1.077 * yp;
    } else if (yp < 0.9909) {
      yc = (-1.151 * yp + 2.7811) * yp - 0.6302;
    } else {
      yc = 0.5 * yp + 0.5;
    }
    const double ysdr = std::expm1(yc * k.lnRhoSDR) / k.rhoSDRMinus1;
    const double f = ysdr / (1.1 * y);
    const double cb = f * (p[2] - y) / 1.8814;
    const double cr = f * (p[0] - y) / 1.4746;
    const double ytmo = ysdr - std::max(0.1 * cr, 0.0);
    const double rt = ytmo + 1.4746 * cr;
    const double bt2 = ytmo + 1.8814 * cb;
    const double gt = (ytmo - 0.2627 * rt - 0.0593 * bt2) / 0.678;
    std::array<double, 3> lin;
    const double tmo[3] = {rt, gt, bt2};
    for (size_t i = 0; i < 3; i++) lin[i] = std::pow(std::max(tmo[i], 0.0), 2.4);
    mapped = iccApply3(k.bt2020ToSRGB, lin);
  }
  if (peak < 200) {
    const double t = std::log2(peak / 100);
    for (size_t i = 0; i < 3; i++) mapped[i] = (1 - t) * sdr[i] + t * mapped[i];
  }
  return mapped;
}

}  // namespace tolvey
