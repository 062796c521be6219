// The stop arithmetic shared by gradient resolution and the gradient
// sampler: normalisation of a stop list to exactly 0..1 (written once for
// any stop record), the component blend, and the exact alpha-weighted
// average of a gradient.
#pragma once

#include <gmpxx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tolvey {

using gradientValues = std::array<double, 4>;  // three channels and alpha, straight

// Linear blend of two value sets; t <= 0 gives a, t >= 1 gives b. Values of
// different sign take the two-product form so that the blend passes
// through zero without cancellation.
gradientValues gradientBlend(double t, const gradientValues& a, const gradientValues& b);

// a − b exactly.
mpq_class gradientDifference(double a, double b);

struct gradientAverageStop {
  double offset = 0;
  gradientValues values{};
};
// The alpha-weighted mean colour and the mean alpha of stops covering 0..1,
// integrated exactly and rounded once.
gradientValues gradientAverage(const std::vector<gradientAverageStop>& stops);

// (t − c) / (e − c) without overflow when e − c exceeds the double range.
inline double gradientFraction(double t, double c, double e) {
  if (std::fabs(e - c) > std::numeric_limits<double>::max()) return (0.5 * t - 0.5 * c) / (0.5 * e - 0.5 * c);
  return (t - c) / (e - c);
}

// Cuts a sorted, non-empty stop list at the boundary b (0 or 1), making the
// boundary stop by interpolation or by extending the nearest stop.
template <typename S, typename OffsetOf, typename WithOffset, typename Interpolate>
std::vector<S> clipGradientStopBoundary(const std::vector<S>& stops, OffsetOf offsetOf, WithOffset withOffset,
                                        Interpolate interpolate, double b) {
  const size_t n = stops.size();
  size_t lo = 0;
  while (lo < n && offsetOf(stops[lo]) < b) ++lo;
  const bool exact = lo < n && offsetOf(stops[lo]) == b;
  std::vector<S> out;
  if (exact) {
    if (b == 0) {
      out.assign(stops.begin() + static_cast<std::ptrdiff_t>(lo), stops.end());
    } else {
      while (lo + 1 < n && offsetOf(stops[lo + 1]) == 1) ++lo;
      out.assign(stops.begin(), stops.begin() + static_cast<std::ptrdiff_t>(lo + 1));
    }
    return out;
  }
  S boundary = lo == 0   ? withOffset(stops[0], b)
               : lo == n ? withOffset(stops[n - 1], b)
                         : interpolate(b, gradientFraction(b, offsetOf(stops[lo - 1]), offsetOf(stops[lo])),
                                       stops[lo - 1], stops[lo]);
  if (b == 0) {
    out.reserve(n - lo + 1);
    out.push_back(std::move(boundary));
    out.insert(out.end(), stops.begin() + static_cast<std::ptrdiff_t>(lo), stops.end());
  } else {
    out.assign(stops.begin(), stops.begin() + static_cast<std::ptrdiff_t>(lo));
    out.push_back(std::move(boundary));
  }
  return out;
}

// Sorts stably by offset, keeps the first and last stop of each run of equal
// offsets, and clips at 0 and at 1: the result starts at exactly 0 and ends
// at exactly 1. An empty list stays empty.
template <typename S, typename OffsetOf, typename WithOffset, typename Interpolate>
std::vector<S> normalizeGradientStops(std::vector<S> stops, OffsetOf offsetOf, WithOffset withOffset,
                                      Interpolate interpolate) {
  if (stops.empty()) return stops;
  std::stable_sort(stops.begin(), stops.end(),
                   [&](const S& a, const S& b) { return offsetOf(a) < offsetOf(b); });
  std::vector<S> runs;
  runs.reserve(stops.size());
  for (size_t i = 0; i < stops.size();) {
    size_t j = i;
    while (j + 1 < stops.size() && offsetOf(stops[j + 1]) == offsetOf(stops[i])) ++j;
    runs.push_back(stops[i]);
    if (j > i) runs.push_back(stops[j]);
    i = j + 1;
  }
  auto low = clipGradientStopBoundary(runs, offsetOf, withOffset, interpolate, 0.0);
  return clipGradientStopBoundary(low, offsetOf, withOffset, interpolate, 1.0);
}

}  // namespace tolvey
