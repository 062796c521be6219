// Runs of a dashed figure: flattened, measured with length enclosures, the
// dash pattern placed on them with every dash end localised on the
// polyline, and each dash sliced out as a stroke piece.
#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/interval.h"
#include "tolvey/stroke/curve.h"
#include "tolvey/stroke/dash.h"
#include "tolvey/stroke/flatten.h"
#include "tolvey/stroke/stroke.h"

namespace tolvey {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

platform::Error limit(const char* detail) { return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail); }
platform::Error poll(const platform::Context* ctx) { return ctx ? ctx->Err() : platform::Error(); }
double up(double x) { return strokeCurveUp(x); }
bool isZero(const Point& p) { return p.X == 0 && p.Y == 0; }

int64_t bitLength(int64_t v) {
  int64_t n = 0;
  while (v > 0) {
    ++n;
    v >>= 1;
  }
  return n;
}

platform::Error strokePathPositionCheck(bool isStart, double p, Point g, double tau, const strokePathRun& run) {
  if (!std::isfinite(g.X) || !std::isfinite(g.Y)) return limit("stroke dash interpolation range");
  const size_t i = strokePathPositionIndex(isStart, p, run);
  const double d0 = run.distance[i - 1], d1 = run.distance[i];
  if (p == d0 || p == d1) return {};
  using I = strokeMiterInterval;
  const I like{};
  const I t = I::quo(I::sub(I::constant(like, p), I::constant(like, d0)), I::sub(I::constant(like, d1), I::constant(like, d0)));
  const Point a = run.points[i - 1], b = run.points[i];
  for (int axis = 0; axis < 2; ++axis) {
    const double ca = axis ? a.Y : a.X, cb = axis ? b.Y : b.X, cg = axis ? g.Y : g.X;
    const I v = I::add(I::mul(I::constant(like, ca), I::sub(I::constant(like, 1), t)), I::mul(I::constant(like, cb), t));
    const double r = up(std::max(cg - v.low, v.high - cg));
    if (std::isfinite(r) && r <= 0.5 * tau) continue;
    const mpq_class exact = mpq_class(ca) + (mpq_class(cb) - mpq_class(ca)) * (mpq_class(p) - mpq_class(d0)) /
                                                (mpq_class(d1) - mpq_class(d0));
    if (cmp(abs(exact - mpq_class(cg)), mpq_class(0.5 * tau)) > 0) return limit("stroke dash interpolation precision");
  }
  return {};
}

platform::Error strokePathDashEndpoint(bool isStart, int64_t& work, double l, double u, double p, double angleTol,
                                       double distTol, const strokePathRun& run) {
  const size_t n = run.points.size();
  const double delta = std::max(p - l, u - p);
  const auto& lb = run.lengthBounds;
  const auto it = std::partition_point(lb.begin(), lb.end(), [&](const strokeDistanceRange& r) {
    return isStart ? !(r.upper > l) : !(r.upper >= l);
  });
  const size_t j0 = static_cast<size_t>(it - lb.begin());
  const strokePathPoint at = strokePathPosition(isStart, p, run);
  if (auto err = strokePathPositionCheck(isStart, p, at.p, 0.5 * distTol, run)) return err;
  const double allowed = 0.9999999999999716 * 2 * std::sin(0.25 * angleTol);
  bool passed = false;
  for (size_t i = std::max<size_t>(j0, 1); i < n; ++i) {
    if (work <= 0) return limit("stroke dash candidate work budget");
    --work;
    if (u < lb[i - 1].lower || (!isStart && u == lb[i - 1].lower)) break;
    if (run.points[i - 1] == run.points[i]) {
      if (lb[i - 1] == lb[i]) continue;
      return errStrokeDashRefinement();
    }
    for (size_t k : {i - 1, i}) {
      if (0.5 * distTol < up(delta + std::max(run.distance[k] - lb[k].lower, lb[k].upper - run.distance[k]))) {
        return errStrokeDashRefinement();
      }
      const bool meets = l <= lb[k].upper && u >= lb[k].lower;
      const bool sameSingle = l == u && lb[k].lower == lb[k].upper && l == lb[k].lower;
      if (run.joins[k] && meets && !sameSingle) return errStrokeDashRefinement();
    }
    const Point g = strokeOutlineDirection(run.points[i - 1], run.points[i]);
    const double e = std::hypot(g.X - at.dir.X, g.Y - at.dir.Y);
    if (!(e == 0 || up(e + 0x1p-45) <= allowed)) return errStrokeDashRefinement();
    passed = true;
  }
  if (!passed) return errStrokeDashRefinement();
  return {};
}

}  // namespace

strokeDistanceRange strokeDistanceBounds(double d, double eps) {
  if (eps == 0) return {d, d};
  return {std::max(std::nextafter(d - eps, -kInf), 0.0), std::nextafter(d + eps, kInf)};
}

platform::Result<strokeChord> strokePathChordLength(Point a, Point b) {
  const double dx = b.X - a.X, dy = b.Y - a.Y, h = std::hypot(dx, dy);
  if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(h)) return limit("stroke chord length range");
  double eps = up(std::fabs(strokeTwoSumError(b.X, -a.X)) + std::fabs(strokeTwoSumError(b.Y, -a.Y)));
  if (dx != 0 && dy != 0) {
    const double dx2 = dx * dx, dy2 = dy * dy, sum = dx2 + dy2;
    const auto inRange = [](double v) { return std::fabs(v) >= 0x1p-450 && std::fabs(v) <= 0x1p450; };
    const bool proven = eps == 0 && inRange(dx) && inRange(dy) && std::fma(dx, dx, -dx2) == 0 &&
                        std::fma(dy, dy, -dy2) == 0 && strokeTwoSumError(dx2, dy2) == 0 && std::fma(h, h, -sum) == 0;
    if (!proven) eps = up(eps + (h == 0 ? 0 : std::max(0x1p-47 * h, 5e-324)));
  }
  return strokeChord{h, eps};
}

platform::Error strokePathMeasure(strokePathRun& run) {
  const size_t n = run.points.size();
  run.distance.assign(n, 0);
  run.lengthBounds.assign(n, strokeDistanceRange{});
  double a = 0;
  for (size_t i = 1; i < n; ++i) {
    VARNEL_ASSIGN_OR_RETURN(const strokeChord c, strokePathChordLength(run.points[i - 1], run.points[i]));
    const double prev = run.distance[i - 1];
    const double d = prev + c.length;
    if (!std::isfinite(d) || (c.length > 0 && d <= prev)) return limit("stroke centerline length precision");
    a = up(up(a + c.error) + std::fabs(strokeTwoSumError(prev, c.length)));
    const double err = run.lengthErrors.empty() ? a : up(a + run.lengthErrors[i]);
    const strokeDistanceRange b = strokeDistanceBounds(d, err);
    run.lengthBounds[i] = strokeDistanceRange{std::max(b.lower, run.lengthBounds[i - 1].lower),
                                              std::max(b.upper, run.lengthBounds[i - 1].upper)};
    if (!std::isfinite(run.lengthBounds[i].lower) || !std::isfinite(run.lengthBounds[i].upper)) {
      return limit("stroke length interval range");
    }
    run.distance[i] = d;
  }
  return {};
}

platform::Result<std::vector<strokeDashSpan>> strokePathDashSpans(const Path& path, int64_t spanLimit, int64_t& work,
                                                                  double angleTol, double distTol,
                                                                  const strokePathRun& run) {
  const int64_t m = static_cast<int64_t>(path.StrokeDashArray.size());
  if (work < 2 * m + 2) return limit("stroke dash localization work budget");
  work -= 2 * m + 2;
  const double f = run.distance.back();
  const strokeDistanceRange total = run.lengthBounds.back();
  const int64_t cost = 16 * bitLength(static_cast<int64_t>(run.points.size())) + 8;
  std::vector<strokeDashBounds> bounds;
  VARNEL_ASSIGN_OR_RETURN(auto spans, strokeDashSpansWithBounds(path.StrokeDashArray, std::min(work / cost, spanLimit),
                                                                &bounds, total.upper, path.StrokeThickness,
                                                                path.StrokeDashOffset));
  work -= cost * static_cast<int64_t>(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    for (const bool isStart : {true, false}) {
      const bool clipped = isStart ? bounds[i].startClipped : bounds[i].endClipped;
      if (clipped) continue;
      const strokeDistanceRange& r = isStart ? bounds[i].start : bounds[i].end;
      if (total.lower != total.upper && r.lower <= total.upper && r.upper >= total.lower) return errStrokeDashRefinement();
      if (r.upper == 0 || (r.lower == f && r.upper == f && total.lower == total.upper)) continue;
      if (auto err = strokePathDashEndpoint(isStart, work, r.lower, r.upper, isStart ? spans[i].start : spans[i].end,
                                            angleTol, distTol, run)) {
        return err;
      }
    }
    if (bounds[i].endClipped) spans[i].end = f;
  }
  return spans;
}

size_t strokePathPositionIndex(bool startFlag, double x, const strokePathRun& run) {
  const auto& D = run.distance;
  const size_t n = D.size();
  auto firstAbove = [&](double v, bool strict) {
    return static_cast<size_t>(std::partition_point(D.begin(), D.end(), [&](double d) { return strict ? !(d > v) : !(d >= v); }) -
                               D.begin());
  };
  size_t i = firstAbove(x, startFlag);
  if (i == 0) i = firstAbove(D[0], true);
  if (i == n) i = firstAbove(D[n - 1], false);
  return std::max<size_t>(i, 1);
}

strokePathPoint strokePathPosition(bool startFlag, double x, const strokePathRun& run) {
  const size_t i = strokePathPositionIndex(startFlag, x, run);
  const Point P = run.points[i - 1], Q = run.points[i];
  if (P == Q) return {P, Point{1, 0}};
  const double d0 = run.distance[i - 1], d1 = run.distance[i];
  Point p;
  if (x == d0) {
    p = P;
  } else if (x == d1) {
    p = Q;
  } else {
    const double t = (x - d0) / (d1 - d0);
    p = Point{geometryLinearCombination(0, P.X, 1 - t, Q.X, t), geometryLinearCombination(0, P.Y, 1 - t, Q.Y, t)};
  }
  const bool dirs = run.directions.size() == run.points.size();
  if (dirs && x == d0 && !isZero(run.directions[i - 1].outgoing)) return {p, run.directions[i - 1].outgoing};
  if (dirs && x == d1 && !isZero(run.directions[i].incoming)) return {p, run.directions[i].incoming};
  return {p, strokeOutlineDirection(P, Q)};
}

platform::Result<strokePathPiece> strokePathSlice(int64_t budget, double s, double t, const strokePathRun& run) {
  const auto& D = run.distance;
  const size_t n = D.size();
  size_t a = 1;
  if (s != 0) {
    a = static_cast<size_t>(std::partition_point(D.begin(), D.end(), [&](double d) { return !(d > s); }) - D.begin());
    a = std::max<size_t>(a, 1);
  }
  size_t b = n - 1;
  if (D[n - 1] != t) {
    b = static_cast<size_t>(std::partition_point(D.begin(), D.end(), [&](double d) { return !(d >= t); }) - D.begin());
    b = std::min(b, n - 1);
  }
  const int64_t h = std::max<int64_t>(static_cast<int64_t>(b) - static_cast<int64_t>(a), 0) + 2;
  if (budget < h) return limit("stroke piece point budget");
  const strokePathPoint p0 = strokePathPosition(true, s, run);
  const strokePathPoint p1 = strokePathPosition(false, t, run);
  strokePathPiece piece;
  const bool dirs = run.directions.size() == n;
  piece.points.push_back(p0.p);
  piece.joins.push_back(false);
  piece.directions.push_back(strokePathDirection{Point{0, 0}, p0.dir});
  for (size_t k = a; k < b; ++k) {
    piece.points.push_back(run.points[k]);
    piece.joins.push_back(run.joins[k]);
    piece.directions.push_back(dirs ? run.directions[k] : strokePathDirection{});
  }
  piece.points.push_back(p1.p);
  piece.joins.push_back(false);
  piece.directions.push_back(strokePathDirection{p1.dir, Point{0, 0}});
  piece.startDir = p0.dir;
  piece.endDir = p1.dir;
  return piece;
}

platform::Result<std::vector<strokePathRun>> strokePathRunsContext(const platform::Context* ctx,
                                                                   const std::vector<GeometrySegment>& segments,
                                                                   bool isClosed, bool /*isFilled*/, int64_t& budget,
                                                                   Point startPoint, const Matrix& O, const Matrix& P,
                                                                   double tolerance, double lengthTolerance,
                                                                   double angle) {
  std::vector<strokePathRun> runs;
  if (segments.empty() && !isClosed) {
    if (budget < 2) return limit("stroke centerline budget");
    VARNEL_ASSIGN_OR_RETURN(const Point p, geometryFillPoint(O, startPoint.X, startPoint.Y));
    budget -= 2;
    strokePathRun run;
    run.points = {p, p};
    run.joins = {false, false};
    run.distance = {0, 0};
    run.lengthBounds = {{0, 0}, {0, 0}};
    run.start = run.end = true;
    runs.push_back(std::move(run));
    return runs;
  }
  const size_t n = segments.size() + (isClosed ? 1 : 0);
  strokePathRun run;
  bool open = false;
  Point current = startPoint;
  for (size_t i = 0; i < n; ++i) {
    if (auto err = poll(ctx)) return err;
    GeometrySegment seg;
    if (i < segments.size()) {
      seg = segments[i];
    } else {
      seg.Kind = GeometrySegmentKind::SegmentLine;
      seg.Point = startPoint;
      seg.IsStroked = true;
    }
    if (!seg.IsStroked) {
      if (open) runs.push_back(std::move(run));
      run = strokePathRun{};
      open = false;
      current = seg.Point;
      continue;
    }
    strokeFlattenInput in;
    in.start = current;
    in.segment = seg;
    in.transform = O;
    in.metric = P;
    in.tolerance = tolerance;
    in.lengthTolerance = lengthTolerance;
    in.angle = angle;
    in.pointBudget = budget;
    in.solid = false;
    VARNEL_ASSIGN_OR_RETURN(const strokeFlattenResult flat, strokeFlattenSegmentMode(in));
    budget -= static_cast<int64_t>(flat.points.size());
    if (!open) {
      open = true;
      run.points.push_back(flat.points.front());
      run.joins.push_back(false);
      run.directions.push_back(strokePathDirection{});
      run.lengthErrors.push_back(0);
      run.start = i == 0;
    } else {
      run.joins.back() = true;
    }
    const double base = run.lengthErrors.back();
    run.directions.back().outgoing = flat.startDir;
    for (size_t j = 1; j < flat.points.size(); ++j) {
      run.points.push_back(flat.points[j]);
      run.joins.push_back(false);
      run.directions.push_back(strokePathDirection{});
      run.lengthErrors.push_back(up(base + flat.lengthErrors[j]));
    }
    run.directions.back().incoming = flat.endDir;
    run.end = i == n - 1;
    current = seg.Point;
  }
  if (open) runs.push_back(std::move(run));
  for (auto& r : runs) {
    if (auto err = poll(ctx)) return err;
    if (auto err = strokePathMeasure(r)) return err;
  }
  return runs;
}

platform::Result<std::vector<strokePathPiece>> strokePathPiecesContext(const platform::Context* ctx,
                                                                       const std::vector<strokePathRun>& runs,
                                                                       bool isClosed, const Path& path, bool dashed,
                                                                       int64_t pieceBudget, double angleTol,
                                                                       double distTol, int64_t& work) {
  std::vector<strokePathPiece> pieces;
  int64_t d = pieceBudget;
  size_t fromFirst = 0;
  for (size_t r = 0; r < runs.size(); ++r) {
    if (auto err = poll(ctx)) return err;
    const strokePathRun& run = runs[r];
    const double f = run.distance.back();
    std::vector<strokeDashSpan> spans;
    const int64_t left = pieceBudget - static_cast<int64_t>(pieces.size());
    if (dashed) {
      VARNEL_ASSIGN_OR_RETURN(spans, strokePathDashSpans(path, left, work, angleTol, distTol, run));
    } else {
      spans.push_back(strokeDashSpan{0, f});
    }
    if (static_cast<int64_t>(spans.size()) > left) return limit("stroke piece budget");
    for (size_t k = 0; k < spans.size(); ++k) {
      if (k % 64 == 0) {
        if (auto err = poll(ctx)) return err;
      }
      const double s = spans[k].start, t = spans[k].end;
      VARNEL_ASSIGN_OR_RETURN(strokePathPiece piece, strokePathSlice(d, s, t, run));
      d -= static_cast<int64_t>(piece.points.size());
      piece.figureStart = s == 0 && run.start;
      piece.figureEnd = t == f && run.end;
      piece.positive = s < t;
      piece.closed = false;
      piece.startCap = piece.endCap = dashed ? path.StrokeDashCap : "Flat";
      if (!isClosed) {
        if (s == 0 && run.start) piece.startCap = path.StrokeStartLineCap;
        if (t == f && run.end) piece.endCap = path.StrokeEndLineCap;
      }
      pieces.push_back(std::move(piece));
    }
    if (r == 0) fromFirst = pieces.size();
  }
  if (isClosed && !pieces.empty() && fromFirst > 0 && runs.front().start && runs.back().end) {
    return strokePathClosePieces(std::move(pieces), fromFirst);
  }
  return pieces;
}

}  // namespace tolvey
