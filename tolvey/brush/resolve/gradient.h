// Gradient stop resolution: a linear or radial gradient brush turned into
// resolved stop colours that cover exactly 0..1 (sorted, at most two stops
// per offset, clipped or extended at the ends), optionally resampled so
// that interpolating sRGB-encoded colours between neighbours stays within a
// bound for scRGB gradients, with the geometry carried into page space.
// Also the stop routines the gradient sampler shares: normalisation, the
// component blend, and the exact alpha-weighted average.
#pragma once

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/color/resolve.h"
#include "tolvey/geometry/element.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/visitor/walk.h"

namespace tolvey {

class colorPartSource;

// A null record means all defaults.
struct GradientResolveOptions {
  tolvey::ColorResolver* ColorResolver = nullptr;  // else the reader resolves the stops
  RenderingIntent Intent = RenderingIntent::kDefault;  // 0: the state's print plan's intent
  bool ResampleScRGB = false;
  double MaxColorError = 0;  // sRGB-encoded units; 0: 0.002; > 0 also turns resampling on
  int64_t MaxStops = 0;      // 0: 64
};

struct ResolvedGradientStop {
  double Offset = 0;
  ResolvedColor Color;
};

struct ResolvedGradient {
  BrushKind Kind = BrushKind::kUnknown;
  tolvey::SpreadMethod SpreadMethod = SpreadMethod::kPad;
  tolvey::ColorInterpolationMode ColorInterpolationMode = ColorInterpolationMode::kSRgbLinearInterpolation;
  double Opacity = 1;
  std::vector<ResolvedGradientStop> Stops;  // first at 0, last at 1, ascending
  Point StartPoint, EndPoint;               // linear, in page space
  Point Center, Focus;                      // radial: unit-circle space (degenerate: brush space)
  double Radius = 0;
  double RadiusX = 0, RadiusY = 0;
  bool Degenerate = false;
  Matrix ShadingToPage;
  bool FocusOutsideEllipse = false;
  bool Constant = false;
  ResolvedColor ConstantColor;
  bool Negative = false;
  PrintColorMode PrintColor = PrintColorMode::kOriginal;
  bool PostProcessColor = false;
};

// Resolves a gradient brush. `source` (the reader; may be null) resolves
// ContextColor stops when the options carry no resolver; `part` is where
// the brush's colours resolve when the brush names no part.
platform::Result<ResolvedGradient> ResolveGradientStops(const platform::Context* ctx, const colorPartSource* source,
                                                        const Brush* brush, const std::string& part,
                                                        const WalkState& state, const GradientResolveOptions* options);

// ---- routines shared with the gradient sampler ----

// The four interpolated values of a stop: three colour channels and alpha.
using gradientValues = std::array<double, 4>;

// t ≤ 0: a; t ≥ 1: b; else per value a + (b − a)·t when the two share a
// sign bit, a·(1 − t) + b·t when they do not.
gradientValues gradientBlend(double t, const gradientValues& a, const gradientValues& b);

// The exact alpha-weighted average over 0..1 of stops covering 0..1:
// (mean of alpha·channel / mean alpha ..., mean alpha); all zero when the
// alpha integral is 0.
gradientValues gradientAverage(const std::vector<double>& offsets, const std::vector<gradientValues>& values);

// Sorts stably, keeps the first and last stop of each run on one offset,
// then clips (or extends) at 0 and at 1. `offset` reads a stop, `withOffset`
// copies one to another offset and `interpolate(o, t, l, r)` makes the stop
// at offset o, fraction t from l to r.
template <class T>
std::vector<T> normalizeGradientStops(std::vector<T> stops, const std::function<double(const T&)>& offset,
                                      const std::function<T(const T&, double)>& withOffset,
                                      const std::function<T(double, double, const T&, const T&)>& interpolate) {
  if (stops.empty()) return stops;
  std::stable_sort(stops.begin(), stops.end(), [&](const T& a, const T& b) { return offset(a) < offset(b); });
  std::vector<T> runs;
  runs.reserve(stops.size());
  for (size_t i = 0; i < stops.size();) {
    size_t j = i + 1;
    while (j < stops.size() && offset(stops[j]) == offset(stops[i])) ++j;
    runs.push_back(stops[i]);
    if (j - i >= 2) runs.push_back(stops[j - 1]);
    i = j;
  }
  auto clip = [&](std::vector<T> s, double b) {
    const size_t n = s.size();
    size_t lo = 0;
    while (lo < n && !(offset(s[lo]) >= b)) ++lo;
    const bool exact = lo < n && offset(s[lo]) == b;
    std::vector<T> out;
    if (exact) {
      if (b == 0) return std::vector<T>(s.begin() + std::ptrdiff_t(lo), s.end());
      while (lo + 1 < n && offset(s[lo + 1]) == 1) ++lo;
      return std::vector<T>(s.begin(), s.begin() + std::ptrdiff_t(lo) + 1);
    }
    T edge = lo == 0 ? withOffset(s.front(), b)
             : lo == n
                 ? withOffset(s.back(), b)
                 : [&] {
                     const double c = offset(s[lo - 1]), e = offset(s[lo]);
                     const double t = std::abs(e - c) > 1.7976931348623157e308 ? (0.5 * b - 0.5 * c) / (0.5 * e - 0.5 * c)
                                                                               : (b - c) / (e - c);
                     return interpolate(b, t, s[lo - 1], s[lo]);
                   }();
    if (b == 0) {
      out.push_back(std::move(edge));
      out.insert(out.end(), s.begin() + std::ptrdiff_t(lo), s.end());
    } else {
      out.assign(s.begin(), s.begin() + std::ptrdiff_t(lo));
      out.push_back(std::move(edge));
    }
    return out;
  };
  return clip(clip(std::move(runs), 0), 1);
}

}  // namespace tolvey
