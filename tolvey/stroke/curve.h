// Error-bounded and exact curve arithmetic for stroke flattening: affine maps
// with rigorous error bounds, certified tangents, cone tests with an exact
// fallback, exact control points with de Casteljau splitting, derivative
// polynomials and the isolation of their roots.
#pragma once

#include <gmpxx.h>

#include <array>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"

namespace tolvey {

// 0 for 0, else the next double towards +∞.
double strokeCurveUp(double x);

struct strokeCurveMapped {
  Point v;
  double err = 0;  // bound on the distance to the exact image
};
std::pair<double, double> strokeCurveAffineAxis(double a, double b, double c, double ux, double uy, double ex, double ey);
// Point mode maps p; vector mode maps p − q without the translation.
platform::Result<strokeCurveMapped> strokeCurveAffine(bool vector, const Matrix& m, Point p, Point q);
platform::Result<strokeCurveMapped> strokeCurveAffineExact(bool vector, const Matrix& m, Point p, Point q);
// Unit device direction of p → q, (0, 0) for an exactly zero vector.
platform::Result<Point> strokeCurveTangent(const Matrix& m, Point p, Point q);
// +1 when v lies in the cone of half-angle atan(tau) around a → b, −1 when
// outside, 0 when the error bound cannot decide.
int strokeCurveCone(Point v, double eps, Point a, Point b, double tau);

struct strokeCurveExact {
  mpq_class x, y;
};
using strokeCurveExactSet = std::array<strokeCurveExact, 4>;

bool strokeCurveExactCone(Point a, Point b, double tau, const strokeCurveExact& v);
strokeCurveExactSet strokeCurveExactControls(int n, const Matrix& m, const Point* controls);
strokeCurveExact strokeCurveExactLerp(const mpq_class& t, const strokeCurveExact& p, const strokeCurveExact& q);
std::pair<strokeCurveExactSet, strokeCurveExactSet> strokeCurveExactSplit(int n, const mpq_class& t,
                                                                        const strokeCurveExactSet& x);
platform::Result<strokeCurveMapped> strokeCurveExactFloat(const strokeCurveExact& x);

struct strokeCurvePolynomial {
  mpq_class a, b, c;
};
strokeCurvePolynomial strokeCurveDerivativePolynomial(int n, int axis, const strokeCurveExactSet& x);
mpq_class strokeCurvePolynomialValue(const mpq_class& t, const strokeCurvePolynomial& p);
// Intervals [lo, hi] inside (0, 1), each holding one sign-changing root.
platform::Result<std::vector<std::pair<mpq_class, mpq_class>>> strokeCurveRootIntervals(const strokeCurvePolynomial& p);
// True when x or y of the control vectors provably moves one way only.
bool strokeCurveRegularBezier(int n, const Point* c, const double* err);

// The exact rounding error of a + b.
double strokeTwoSumError(double a, double b);

}  // namespace tolvey
