// Solid stroke pieces: maximal stretches of consecutive stroked segments of
// one figure, flattened into centre lines with the tangents and join marks
// the outline builder needs; a closed figure stroked all the way round
// becomes one closed loop.
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/stroke/flatten.h"
#include "tolvey/stroke/stroke.h"

namespace tolvey {

namespace {

bool isZero(const Point& p) { return p.X == 0 && p.Y == 0; }

// Positive flag, directions and caps of a finished piece.
void finishPiece(strokePathPiece& piece, bool isClosed, const Path& path, std::vector<strokePathPiece>& out) {
  if (piece.points.empty()) return;
  const auto& pts = piece.points;
  piece.positive = false;
  piece.startDir = piece.endDir = Point{1, 0};
  size_t first = 0, last = 0;
  for (size_t k = 1; k < pts.size(); ++k) {
    if (pts[k] == pts[k - 1]) continue;
    if (!piece.positive) first = k;
    piece.positive = true;
    last = k;
  }
  if (piece.positive) {
    piece.startDir = strokeOutlineDirection(pts[first - 1], pts[first]);
    if (!isZero(piece.directions[first - 1].outgoing)) piece.startDir = piece.directions[first - 1].outgoing;
    piece.endDir = strokeOutlineDirection(pts[last - 1], pts[last]);
    if (!isZero(piece.directions[last].incoming)) piece.endDir = piece.directions[last].incoming;
  }
  piece.startCap = piece.endCap = "Flat";
  if (!isClosed) {
    if (piece.figureStart) piece.startCap = path.StrokeStartLineCap;
    if (piece.figureEnd) piece.endCap = path.StrokeEndLineCap;
  }
  out.push_back(std::move(piece));
  piece = strokePathPiece{};
}

}  // namespace

std::vector<strokePathPiece> strokePathClosePieces(std::vector<strokePathPiece> pieces, size_t first) {
  if (pieces.size() == 1 && pieces[0].figureStart && pieces[0].figureEnd) {
    pieces[0].closed = true;
    pieces[0].startCap = pieces[0].endCap = "Flat";
    return pieces;
  }
  ptrdiff_t i = -1, k = -1;
  for (size_t j = 0; j < std::min(first, pieces.size()); ++j) {
    if (pieces[j].figureStart && pieces[j].positive) {
      i = static_cast<ptrdiff_t>(j);
      break;
    }
  }
  for (size_t j = pieces.size(); j-- > 0;) {
    if (pieces[j].figureEnd && pieces[j].positive) {
      k = static_cast<ptrdiff_t>(j);
      break;
    }
  }
  if (i < 0 || k < 0) return pieces;
  if (i == k) {
    pieces[static_cast<size_t>(i)].closed = true;
    pieces[static_cast<size_t>(i)].startCap = pieces[static_cast<size_t>(i)].endCap = "Flat";
    return pieces;
  }
  strokePathPiece& tail = pieces[static_cast<size_t>(k)];
  const strokePathPiece& head = pieces[static_cast<size_t>(i)];
  tail.joins.back() = true;
  tail.directions.back().outgoing = head.directions.front().outgoing;
  tail.points.insert(tail.points.end(), head.points.begin() + 1, head.points.end());
  tail.joins.insert(tail.joins.end(), head.joins.begin() + 1, head.joins.end());
  tail.directions.insert(tail.directions.end(), head.directions.begin() + 1, head.directions.end());
  tail.endDir = head.endDir;
  tail.endCap = head.endCap;
  tail.figureStart = tail.figureEnd = false;
  pieces.erase(pieces.begin() + i);
  return pieces;
}

platform::Result<std::vector<strokePathPiece>> strokePathSolidPiecesContext(
    const platform::Context* ctx, const std::vector<GeometrySegment>& segments, bool isClosed, bool /*isFilled*/,
    const Path& path, int64_t& budget, Point startPoint, const Matrix& O, const Matrix& P, double tolerance,
    double angle) {
  std::vector<strokePathPiece> out;
  const size_t n = segments.size() + (isClosed ? 1 : 0);
  if (n == 0) {
    if (budget < 2) return platform::Errorf("%w: stroke centerline budget", ErrResourceLimitExceeded());
    VARNEL_ASSIGN_OR_RETURN(const Point p, geometryFillPoint(O, startPoint.X, startPoint.Y));
    budget -= 2;
    strokePathPiece dot;
    dot.points = {p, p};
    dot.joins = {false, false};
    dot.directions.resize(2);
    dot.startDir = dot.endDir = Point{1, 0};
    dot.startCap = path.StrokeStartLineCap;
    dot.endCap = path.StrokeEndLineCap;
    dot.figureStart = dot.figureEnd = true;
    out.push_back(std::move(dot));
    return out;
  }
  strokePathPiece piece;
  Point current = startPoint;
  for (size_t i = 0; i < n; ++i) {
    if (ctx) {
      if (auto err = ctx->Err()) return err;
    }
    GeometrySegment seg;
    if (i < segments.size()) {
      seg = segments[i];
    } else {
      seg.Kind = GeometrySegmentKind::SegmentLine;
      seg.Point = startPoint;
      seg.IsStroked = true;
    }
    if (!seg.IsStroked) {
      finishPiece(piece, isClosed, path, out);
      current = seg.Point;
      continue;
    }
    strokeFlattenInput in;
    in.start = current;
    in.segment = seg;
    in.transform = O;
    in.metric = P;
    in.tolerance = tolerance;
    in.lengthTolerance = 1.0;
    in.angle = angle;
    in.pointBudget = budget;
    in.solid = true;
    VARNEL_ASSIGN_OR_RETURN(strokeFlattenResult flat, strokeFlattenSegmentMode(in));
    budget -= static_cast<int64_t>(flat.points.size());
    if (piece.points.empty()) {
      piece.points.push_back(flat.points.front());
      piece.joins.push_back(false);
      piece.directions.push_back(strokePathDirection{});
      piece.figureStart = i == 0;
    } else {
      piece.joins.back() = true;
    }
    piece.directions.back().outgoing = flat.startDir;
    for (size_t j = 1; j < flat.points.size(); ++j) {
      piece.points.push_back(flat.points[j]);
      piece.joins.push_back(false);
      piece.directions.push_back(strokePathDirection{});
    }
    piece.directions.back().incoming = flat.endDir;
    piece.figureEnd = i == n - 1;
    current = seg.Point;
  }
  finishPiece(piece, isClosed, path, out);
  if (isClosed && !out.empty() && out.front().figureStart && out.back().figureEnd) out = strokePathClosePieces(std::move(out), 1);
  return out;
}

}  // namespace tolvey
