// The pure routines the XPS import writes OFD with: number, number-list and
// matrix texts, matrix tests and operations, path-geometry bounds, the
// axis-aligned rectangle test, XPS geometry to OFD AbbreviatedData (arcs as
// cubic Beziers) and the output format names. Nothing here keeps state, so
// every routine may run on any number of threads at once.
//
// Every OFD coordinate the import makes is an XPS coordinate (1/96 inch)
// after its full matrix, times kXPSUnitToMM.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"
#include "tolvey/visitor/walk.h"

namespace xps {

using tolvey::Geometry;
using tolvey::GeometrySegment;
using tolvey::Matrix;
using tolvey::Point;

// 25.4 / 96: one XPS unit in millimetres.
inline constexpr double kXPSUnitToMM = 0.26458333333333334;

// x, y, width, height.
struct RectMM {
  double X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const RectMM&) const = default;
};

// ---- number texts ----

// Coordinates: "0" below 1e-12 in magnitude; the shortest exponent form for
// non-finite values and magnitudes of 1e12 and above; otherwise six decimals,
// trimmed.
void appendTrimmedCoord(std::string& buf, double x);
// As appendTrimmedCoord, but magnitudes below 1e-4 use the exponent form with
// at most nine significant digits ("2e-05").
void appendTrimmedNumber(std::string& buf, double x);
// Numbers by appendTrimmedNumber, separated by single spaces.
std::string FormatNumbers(std::initializer_list<double> v);
std::string FormatNumbers(const std::vector<double>& v);
// Six numbers: the first four to 12 significant digits, the translation by
// appendTrimmedNumber.
std::string FormatMatrix(double a, double b, double c, double d, double e, double f);

// ---- matrices ----

// `m1` applied first, then `m2`.
Matrix Multiply(const Matrix& m1, const Matrix& m2);
// False for a determinant that is not finite or at most 1e-12 in magnitude.
bool Invert(const Matrix& m, Matrix* out);
bool IsIdentity(const Matrix& m);
// A uniform scale, possibly rotated or mirrored; the factor in *scale.
bool IsUniformScale(const Matrix& m, double* scale);
// The geometry's own transform (when it has one) followed by m.
Matrix EffectiveMatrix(const Geometry* g, const Matrix& m);
RectMM TransformRect(const Matrix& m, const RectMM& r);

// ---- path geometry ----

// Cubic pieces (first control, second control, end) of an elliptical arc from
// `current`, in the geometry's own coordinates; empty for a degenerate arc.
std::vector<std::array<Point, 3>> arcToCubics(const GeometrySegment& arc, Point current);
double vectorAngle(double px, double py, double qx, double qy);

// The box of every point of the control polygons under the effective matrix;
// false for an absent geometry or one without figures.
bool GeometryBounds(const Geometry* g, const Matrix& m, RectMM* out);
// True when the geometry is one closed, filled figure of lines forming a
// rectangle with sides parallel to the axes under the effective matrix.
bool AxisAlignedRect(const Geometry* g, const Matrix& m, RectMM* out);
// OFD AbbreviatedData of the geometry under the effective matrix, shifted
// by (-ox, -oy). False (with an empty text) when no figure was written.
bool GeometryToAbbreviatedData(const Geometry* g, bool filledOnly, const Matrix& m, double ox, double oy,
                               std::string* out);

// Whether the stroke of the path event, drawn under m (geometry space to
// millimetres, the geometry's own transform included), must become a filled
// outline because OFD's stroke attributes cannot draw it: triangle caps,
// differing start and end caps, a dash cap of its own on a dashed stroke, a
// scale that differs between axes, or a segment left unstroked.
bool NeedsStrokeOutline(const Matrix& m, const tolvey::WalkPathEvent& ev);

// ---- output formats ----

// "", "xps" → XPS 1.0; "oxps", "openxps" → OpenXPS (trimmed, any case);
// otherwise "unsupported XPS format %q".
platform::Result<tolvey::Format> OutputFormat(std::string_view name);

}  // namespace xps
