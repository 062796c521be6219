// Dashes: the dash pattern evaluated exactly on a run of the flattened
// centre line, the runs of a figure with their measured lengths and length
// enclosures, the localisation of every dash end, and the slicing of each
// dash into a stroke piece.
#pragma once

#include <cstdint>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/element.h"
#include "tolvey/stroke/builder.h"

namespace tolvey {

struct strokeDashSpan {
  double start = 0;
  double end = 0;

  bool operator==(const strokeDashSpan&) const = default;
};

struct strokeDistanceRange {
  double lower = 0;
  double upper = 0;

  bool operator==(const strokeDistanceRange&) const = default;
};

struct strokeDashBounds {
  strokeDistanceRange start;
  strokeDistanceRange end;
  bool startClipped = false;
  bool endClipped = false;
};

// "%w: stroke dash endpoint requires refinement" (resource limit): the
// caller flattens again with a finer tolerance. Compared by identity.
const platform::Error& errStrokeDashRefinement();

// The dash spans of a run of the given length, sorted by start then end.
platform::Result<std::vector<strokeDashSpan>> strokeDashSpansWithBounds(const std::vector<double>& entries,
                                                                        int64_t spanLimit,
                                                                        std::vector<strokeDashBounds>* bounds,
                                                                        double length, double thickness, double offset);

// One stretch of consecutive stroked segments of a figure.
struct strokePathRun {
  std::vector<Point> points;
  std::vector<bool> joins;
  std::vector<strokePathDirection> directions;  // empty for a figure without segments
  std::vector<double> distance;
  std::vector<double> lengthErrors;  // empty for a figure without segments
  std::vector<strokeDistanceRange> lengthBounds;
  bool start = false;
  bool end = false;
};

strokeDistanceRange strokeDistanceBounds(double d, double eps);
struct strokeChord {
  double length = 0;
  double error = 0;
};
platform::Result<strokeChord> strokePathChordLength(Point a, Point b);
platform::Error strokePathMeasure(strokePathRun& run);
platform::Result<std::vector<strokeDashSpan>> strokePathDashSpans(const Path& path, int64_t spanLimit, int64_t& work,
                                                                  double angleTolerance, double distanceTolerance,
                                                                  const strokePathRun& run);

platform::Result<std::vector<strokePathRun>> strokePathRunsContext(const platform::Context* ctx,
                                                                   const std::vector<GeometrySegment>& segments,
                                                                   bool isClosed, bool isFilled, int64_t& budget,
                                                                   Point startPoint, const Matrix& O, const Matrix& P,
                                                                   double tolerance, double lengthTolerance,
                                                                   double angle);
platform::Result<std::vector<strokePathPiece>> strokePathPiecesContext(const platform::Context* ctx,
                                                                       const std::vector<strokePathRun>& runs,
                                                                       bool isClosed, const Path& path, bool dashed,
                                                                       int64_t pieceBudget, double angleTolerance,
                                                                       double distanceTolerance, int64_t& work);
platform::Result<strokePathPiece> strokePathSlice(int64_t budget, double s, double t, const strokePathRun& run);
struct strokePathPoint {
  Point p;
  Point dir;
};
strokePathPoint strokePathPosition(bool startFlag, double x, const strokePathRun& run);
size_t strokePathPositionIndex(bool startFlag, double x, const strokePathRun& run);

}  // namespace tolvey
