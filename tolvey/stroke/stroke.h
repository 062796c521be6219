// Stroke outlining: the stroke of a Path under an affine matrix becomes a
// closed fill geometry (StrokeOutline) or the directed device edges the
// rasteriser fills under the non-zero rule (pathStrokeEdgesContext).
#pragma once

#include <cstdint>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/element.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/stroke/builder.h"

namespace tolvey {

struct StrokeOutlineOptions {
  double Tolerance = 0;   // device units; 0 means 0.25
  int64_t MaxEdges = 0;   // 0 means 200,000
  double NominalWidth = 0;  // device-space width of the nominal stroke; 0: none
};

// The stroke of `path` under the matrix as a NonZero geometry of closed
// figures; a geometry without figures draws nothing. `options` may be null.
platform::Result<GeometryRef> StrokeOutline(const platform::Context* ctx, const Path* path,
                                            const StrokeOutlineOptions* options, const Matrix& m);

// The edge pipeline: directed device edges, at most maxEdges of them.
platform::Result<std::vector<geometryEdge>> pathStrokeEdgesContext(const platform::Context* ctx, const Path* path,
                                                                   int64_t maxEdges, const Matrix& m, double tolerance,
                                                                   double nominalWidth);

// Angle budgets: the largest angle between the true tangent and the
// flattened step that carries it.
platform::Result<double> strokePathAngleBudgetWidth(bool nominal, bool nominalOnly, double r, const Matrix& m,
                                                    double t, double R);
platform::Result<double> strokePathSolidAngleBudgetWidth(bool nominal, bool nominalOnly, double r, const Matrix& m,
                                                         double t, double R);
double strokePathRadiusAngle(double t, double r, double metric);
double strokePathSolidRadiusAngle(double t, double r, double metric);

// Pieces of one undashed figure.
platform::Result<std::vector<strokePathPiece>> strokePathSolidPiecesContext(
    const platform::Context* ctx, const std::vector<GeometrySegment>& segments, bool isClosed, bool isFilled,
    const Path& path, int64_t& budget, Point startPoint, const Matrix& O, const Matrix& P, double tolerance,
    double angle);
// Joins the pieces of a closed figure across its start point; `first` is the
// number of pieces made from the figure's first run.
std::vector<strokePathPiece> strokePathClosePieces(std::vector<strokePathPiece> pieces, size_t first);

// Dash decisions: dashed when some gap is positive; the offset flag when
// the offset lies below minus the pattern's exact sum.
struct strokeDashMode {
  bool dashed = false;
  bool offset = false;
};
platform::Result<strokeDashMode> strokePathDashMode(const std::vector<double>& entries, double offset);
// The piece mapped into device space (points by m, directions by its
// linear part, renormalised).
platform::Result<strokePathPiece> strokePathDevicePiece(const Matrix& m, const strokePathPiece& piece);
platform::Result<Point> strokePathDeviceDirection(Point d, const Matrix& m);

}  // namespace tolvey
