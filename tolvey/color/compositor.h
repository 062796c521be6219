// The colour arithmetic of the XPS rasteriser: the premultiplied compositor
// colour, source-over, modulation by opacity and coverage, conversion of a
// parsed Color into a compositor colour and of a compositor colour into an
// 8-bit straight-alpha sRGB pixel (optionally tone-mapped), the sRGB
// transfer curves and the BT.2446 method A tone mapper.
//
// Everything is a pure function of its arguments and of constants fixed
// before first use; per-pixel operations allocate nothing.
#pragma once

#include <array>
#include <cstdint>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/color/syntax.h"

namespace tolvey {

// Premultiplied colour; sRGB-encoded or linear as the renderer chose.
struct renderColor {
  double r = 0, g = 0, b = 0, a = 0;

  bool operator==(const renderColor&) const = default;
  // Finite fields, alpha in 0..1, no colour at zero alpha.
  [[nodiscard]] platform::Error validate() const;
};

// The compositing space: 0 sRGB-encoded, 1 linear light; others unsupported.
enum class renderColorSpace : uint8_t { kSRGB = 0, kLinear = 1 };

// An 8-bit straight-alpha sRGB pixel.
struct nrgbaPixel {
  uint8_t R = 0, G = 0, B = 0, A = 0;
  bool operator==(const nrgbaPixel&) const = default;
};

double renderSignedSRGBToLinear(double x);
double renderLinearToSRGB(double x);
// The sRGB encoding mirrored through zero, with exactly +-1 kept.
double renderSignedLinearToSRGB(double x);

[[nodiscard]] platform::Error renderColorFromColor(const Color& c, renderColorSpace space, renderColor* out);
[[nodiscard]] platform::Error renderSourceOver(const renderColor& src, const renderColor& dst, renderColor* out);
[[nodiscard]] platform::Error renderColorModulate(const renderColor& c, double opacity, double coverage,
                                                  renderColor* out);
[[nodiscard]] platform::Error renderColorToNRGBA(renderColorSpace space, const renderColor& c, nrgbaPixel* out);
[[nodiscard]] platform::Error renderColorToNRGBAToneMapped(const renderColor& linear, double peakNits,
                                                           nrgbaPixel* out);
// Linear sRGB-primaries light (1 = SDR white) to linear SDR sRGB.
std::array<double, 3> renderBT2446MethodA(double peakNits, const std::array<double, 3>& rgb);

}  // namespace tolvey
