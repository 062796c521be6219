// The gradient sampler: the colour of a linear or radial gradient brush at
// one device position. Floating-point fast paths serve the common case;
// where they are not finite or too close to a decision, exact rationals and
// 256-bit square roots decide, so that every sample has a well-defined value
// or a named error. Built once, then shared read-only by every worker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <gmpxx.h>

#include "internal/platform/result.h"
#include "tolvey/brush/resolve/gradient.h"
#include "tolvey/color/compositor.h"
#include "tolvey/geometry/element.h"
#include "tolvey/render/surface/surface.h"

namespace tolvey {

struct gradientSampleStop {
  double offset = 0;
  gradientValues values{};
};

// The parameter of a radial sample: whether some ellipse of the family
// passes through the point, and which.
struct gradientRadialT {
  bool defined = false;
  double t = 0;
};

class gradientSampler final : public sceneGradientSampler {
 public:
  BrushKind kind = BrushKind::kLinearGradient;
  ColorSpace space = ColorSpace::kSRGB;
  SpreadMethod spread = SpreadMethod::kPad;
  double opacity = 1;
  Matrix inverse = Matrix::Identity();
  std::vector<gradientSampleStop> stops;
  Point start, end, origin, center, radius;
  bool constant = false;
  gradientValues average{};
  bool singular = false;
  Matrix forward;
  bool linFast = false;
  double linScale = 0, linX = 0, linY = 0, linDenom = 0;
  bool radFast = false;
  double radDX = 0, radDY = 0, radA = 0;
  bool unitStops = false;
  bool useBuckets = false;
  std::array<uint16_t, 64> bucketLo{}, bucketHi{};

  // Channels in the sampler's space and alpha before the opacity.
  platform::Result<gradientValues> sampleValues(double x, double y) const;
  // The stop parameter whose values a point takes (`at` of it), or, for a
  // constant gradient, none: the average stands for every point.
  struct parameter {
    bool constant = false;
    double t = 0;
  };
  platform::Result<parameter> sampleParameter(double x, double y) const;
  platform::Result<renderColor> sampleRenderColorMemo(renderColorSpace out, double x, double y,
                                                      gradientColorMemo& memo) const override;
  platform::Result<renderColor> renderColorOf(renderColorSpace out, const gradientValues& v) const;
  // Straight colour with the opacity applied to alpha.
  platform::Result<Color> sample(double x, double y) const;
  platform::Result<renderColor> sampleRenderColor(renderColorSpace out, double x, double y) const override;
  gradientValues at(double t) const;
  platform::Result<gradientRadialT> radialParameter(Point p) const;
  platform::Result<gradientRadialT> radialSingularParameter(double x, double y) const;
  platform::Result<gradientRadialT> radialExact(Point p) const;
  void buildStopBuckets();
};

// A sampler for the brush under the brush-to-device matrix. Stop colours
// must be sRGB or scRGB (ContextColor stops are resolved by the caller).
platform::Result<std::shared_ptr<gradientSampler>> newGradientSampler(const Brush* brush, const Matrix& toDevice);

platform::Result<double> gradientLinearParameter(double x, double y, double sx, double sy, double ex, double ey);
platform::Result<gradientRadialT> gradientRadialRoot(const mpq_class& A, const mpq_class& b, const mpq_class& c);
platform::Result<gradientRadialT> gradientRadialResult(double t);
platform::Result<gradientValues> gradientColorValues(const Color& c, ColorSpace samplerSpace);
// t folded by the spread method (Pad leaves it).
double gradientSpread(SpreadMethod m, double t);

}  // namespace tolvey
