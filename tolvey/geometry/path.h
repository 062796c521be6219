// The XPS path geometry model (figures of line, Bezier and arc segments)
// and the parser of the abbreviated geometry syntax of a Path's Data and a
// PathGeometry's Figures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"

namespace tolvey {

enum class GeometryFillRule : uint8_t { FillEvenOdd = 0, FillNonZero = 1 };
// "EvenOdd", "NonZero", or "GeometryFillRule(%d)".
std::string String(GeometryFillRule r);
inline std::string String(const GeometryFillRule* r) { return String(*r); }

enum class GeometrySegmentKind : uint8_t {
  SegmentLine = 0,
  SegmentCubic = 1,
  SegmentQuadratic = 2,
  SegmentArc = 3,
};
// "Line", "Cubic", "Quadratic", "Arc", or "GeometrySegmentKind(%d)".
std::string String(GeometrySegmentKind k);
inline std::string String(const GeometrySegmentKind* k) { return String(*k); }

// One segment; it starts where the previous segment of its figure ended.
struct GeometrySegment {
  GeometrySegmentKind Kind = GeometrySegmentKind::SegmentLine;
  tolvey::Point Point;     // end point
  tolvey::Point Control1;  // cubic and quadratic
  tolvey::Point Control2;  // cubic
  double RadiusX = 0;      // arc radii, never negative
  double RadiusY = 0;
  double RotationAngle = 0;  // degrees
  bool IsLargeArc = false;
  bool SweepClockwise = false;  // towards increasing angle (clockwise on a y-down page)
  bool IsStroked = false;

  bool operator==(const GeometrySegment&) const = default;
};

struct GeometryFigure {
  Point StartPoint;
  std::vector<GeometrySegment> Segments;
  bool IsClosed = false;
  bool IsFilled = false;

  bool operator==(const GeometryFigure&) const = default;
};

// A whole path geometry. Parsed geometries are never modified (their figure
// lists may be shared with caches): copy before changing one.
struct Geometry {
  std::string ResourceKey;
  GeometryFillRule FillRule = GeometryFillRule::FillEvenOdd;
  std::vector<GeometryFigure> Figures;
  // Maps every coordinate into the owning element's space first; consumers
  // fold it into their own matrix.
  std::optional<Matrix> Transform;
  std::string TransformResource;
};
using GeometryRef = std::shared_ptr<Geometry>;

// Called with (1, 0) before each figure and (0, 1) before each segment; its
// error ends the parse and is returned unchanged. Empty means unlimited.
using GeometryChargeFunc = std::function<platform::Error(int64_t figures, int64_t segments)>;

// Parses the abbreviated geometry syntax. Syntax failures are
// GeometrySyntaxError values; nothing partial survives a failure.
platform::Result<GeometryRef> parseGeometryLimited(std::string_view text,
                                                   const GeometryChargeFunc& charge = {});

}  // namespace tolvey
