// The affine transform of the XPS library, its text syntax and inverse, and
// the small numeric routines the geometry code relies on wherever a result
// must not silently overflow, underflow or lose an exact zero: double
// arithmetic with fused multiply-adds first, exact rationals only when the
// double result cannot be trusted.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "tolvey/base/rect.h"
#include "internal/platform/result.h"

namespace tolvey {

// A 2D point or vector in XPS units (1/96 inch); y runs down the page.
struct Point {
  double X = 0;
  double Y = 0;

  bool operator==(const Point&) const = default;
};

// x' = A·x + C·y + E, y' = B·x + D·y + F (XPS order m11, m12, m21, m22,
// offsetX, offsetY).
struct Matrix {
  double A = 0, B = 0, C = 0, D = 0, E = 0, F = 0;

  static constexpr Matrix Identity() { return Matrix{1, 0, 0, 1, 0, 0}; }
  bool operator==(const Matrix&) const = default;
  bool finite() const {
    return std::isfinite(A) && std::isfinite(B) && std::isfinite(C) && std::isfinite(D) &&
           std::isfinite(E) && std::isfinite(F);
  }
};

// An axis-aligned box.
// Six numbers separated by commas (white space allowed around each comma and
// the whole). Failures are GeometrySyntaxError values.
platform::Result<Matrix> ParseMatrix(std::string_view text);

// The inverse transform. Non-finite coefficients and singular matrices are
// invalid-document errors; an inverse beyond the double range is a
// resource-limit error.
platform::Result<Matrix> Inverse(Matrix m);
// The inverse from exact rationals, each coefficient rounded once.
platform::Result<Matrix> geometryExactInverse(double a, double b, double c, double d, double e,
                                              double f);

// a + b·c + d·e: fma(b, c, fma(d, e, a)); when that is not finite, the exact
// value rounded to nearest (which may still be infinite). Non-finite inputs
// give the fused result unchanged.
double geometryLinearCombination(double a, double b, double c, double d, double e);
// a·b·b from mantissas and exponents, the power of two applied last.
double geometryProductSquare(double a, double b);

// Direction and length of (a/b, c/d) without forming the quotients: the
// length is h·2^n, (ra, rc) its unit direction.
struct geometryArcRatiosResult {
  int n = 0;
  double ra = 0, rc = 0, h = 0;
};
geometryArcRatiosResult geometryArcRatios(double a, double b, double c, double d);
// (sine, cosine) of an angle in degrees, exact at multiples of 90 degrees.
std::pair<double, double> geometryArcRotation(double degrees);
// An enclosure [low, high] of x·2^-n.
std::pair<double, double> geometryUnscaleInterval(int n, double x);

// Parameters where one coordinate of a quadratic (3 points) or cubic (4
// points) Bezier has a zero derivative; unfiltered (callers keep 0 < t < 1).
// `axisY` selects y, else x.
struct geometryExtremaRoots {
  int count = 0;
  std::array<double, 2> t{};
};
geometryExtremaRoots geometryExtremaArray(const Point* points, int n, bool axisY);
std::vector<double> geometryExtrema(const Point* points, int n, bool axisY);
// De Casteljau evaluation of up to four control points.
Point geometryBezier(const Point* points, int n, double t);

// The product that applies `inner` first and `outer` after it; each entry is
// one geometryLinearCombination. Callers test the result for finiteness.
Matrix strokePathCompose(const Matrix& outer, const Matrix& inner);
// The exact sign of A·D − B·C: −1, 0 or +1 (E and F play no part).
int geometryMatrixOrientation(const Matrix& m);

}  // namespace tolvey
