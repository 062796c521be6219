// The outline of one stroke piece: quadrilaterals between the offset points
// of each centre-line segment, gathered into strip polygons while they share
// their offset points, with joins between segments and caps or a closing
// join at the ends.
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/stroke/builder.h"

namespace tolvey {

namespace {

struct strokePieceSegment {
  Point p, q;
  Point startDir, endDir;
  bool joinPrev = false;
  bool gapPrev = false;
  bool explicitStart = false;
  bool explicitEnd = false;
};

bool isZero(const Point& p) { return p.X == 0 && p.Y == 0; }
Point neg(Point p) { return Point{-p.X, -p.Y}; }

platform::Error poll(const platform::Context* ctx) { return ctx ? ctx->Err() : platform::Error(); }

}  // namespace

platform::Error strokeOutlineBuilder::pathPieceContext(const platform::Context* ctx, std::string_view lineJoin,
                                                       double miterLimit, const strokePathPiece& piece) {
  const auto& pts = piece.points;
  const size_t n = pts.size();
  if (n == 0) return {};
  const bool hasDirections = piece.directions.size() == n;
  std::vector<strokePieceSegment> segs;
  size_t F = 0, G = 0, lastEnd = 0;
  for (size_t j = 1; j < n; ++j) {
    if (j % 64 == 0) {
      if (auto err = poll(ctx)) return err;
    }
    const Point P = pts[j - 1], Q = pts[j];
    if (P == Q) continue;
    strokePieceSegment s;
    s.p = P;
    s.q = Q;
    const Point c = strokeOutlineDirection(P, Q);
    s.startDir = s.endDir = c;
    if (hasDirections && !isZero(piece.directions[j - 1].outgoing)) {
      s.startDir = piece.directions[j - 1].outgoing;
      s.explicitStart = true;
    }
    if (hasDirections && !isZero(piece.directions[j].incoming)) {
      s.endDir = piece.directions[j].incoming;
      s.explicitEnd = true;
    }
    s.joinPrev = !segs.empty() && j - 1 < piece.joins.size() && piece.joins[j - 1];
    s.gapPrev = !segs.empty() && lastEnd < j - 1;
    if (segs.empty()) F = j;
    G = j;
    lastEnd = j;
    segs.push_back(s);
  }
  const double r = radius;
  if (segs.empty()) {
    if (!piece.closed) {
      if (auto err = cap(piece.startCap, pts[0], neg(piece.startDir))) return err;
      return cap(piece.endCap, pts[n - 1], piece.endDir);
    }
    if (auto err = round(pts[0], Point{1, 0}, Point{-1, 0})) return err;
    return round(pts[0], Point{-1, 0}, Point{1, 0});
  }
  const size_t m = segs.size();
  std::vector<bool> reversal(m, false);
  for (size_t k = 1; k < m; ++k) {
    strokePieceSegment& a = segs[k - 1];
    strokePieceSegment& b = segs[k];
    if (b.joinPrev || b.gapPrev) continue;
    const double d = a.endDir.X * b.startDir.X + a.endDir.Y * b.startDir.Y;
    if (std::fabs(d) < 0.5) {
      return platform::Errorf("%w: stroke subdivision direction continuity", ErrResourceLimitExceeded());
    }
    if (d < 0) {
      reversal[k] = true;
      continue;
    }
    if (a.explicitEnd || b.explicitStart || a.endDir == b.startDir) continue;
    const Point mean = strokeOutlineDirection(Point{0, 0}, Point{a.endDir.X + b.startDir.X, a.endDir.Y + b.startDir.Y});
    a.endDir = mean;
    b.startDir = mean;
  }
  const int o = geometryMatrixOrientation(transform);
  std::vector<Point> L, R;
  auto flush = [&]() -> platform::Error {
    if (L.size() > 1) {
      Point prev = L[0];
      auto to = [&](Point q) -> platform::Error {
        auto err = fill.edge(prev, q);
        prev = q;
        return err;
      };
      for (const Point& q : R) {
        if (auto err = to(q)) return err;
      }
      for (size_t i = L.size(); i-- > 0;) {
        if (auto err = to(L[i])) return err;
      }
    }
    L.clear();
    R.clear();
    return {};
  };
  auto triangle = [&](Point a, Point b, Point c) -> platform::Error {
    const int s = strokeOutlineTriangleSign(a, b, c);
    if (s == 0 || o == 0) return {};
    if (s != o) std::swap(b, c);
    if (auto err = fill.edge(a, b)) return err;
    if (auto err = fill.edge(b, c)) return err;
    return fill.edge(c, a);
  };
  auto offset = [&](Point p, Point d, bool left) {
    return left ? outlineCombination(p.X, p.Y, -d.Y, d.X, 0, 0, r) : outlineCombination(p.X, p.Y, d.Y, -d.X, 0, 0, r);
  };
  for (size_t k = 0; k < m; ++k) {
    if (k % 64 == 0) {
      if (auto err = poll(ctx)) return err;
    }
    const strokePieceSegment& s = segs[k];
    if (k > 0 && (s.joinPrev || s.gapPrev || reversal[k] || !(segs[k - 1].endDir == s.startDir))) {
      if (auto err = flush()) return err;
      if (!reversal[k]) {
        const std::string_view kind = (s.joinPrev || s.gapPrev) ? lineJoin : std::string_view("Round");
        if (auto err = join(kind, s.p, segs[k - 1].endDir, s.startDir, s.gapPrev ? 1 : miterLimit)) return err;
      }
    }
    Point L0, R0;
    if (!L.empty()) {
      L0 = L.back();
      R0 = R.back();
    } else {
      VARNEL_ASSIGN_OR_RETURN(L0, offset(s.p, s.startDir, true));
      VARNEL_ASSIGN_OR_RETURN(R0, offset(s.p, s.startDir, false));
    }
    VARNEL_ASSIGN_OR_RETURN(const Point L1, offset(s.q, s.endDir, true));
    VARNEL_ASSIGN_OR_RETURN(const Point R1, offset(s.q, s.endDir, false));
    bool convex = o != 0;
    const Point quad[4][3] = {{L0, R0, R1}, {R0, R1, L1}, {R1, L1, L0}, {L1, L0, R0}};
    for (int i = 0; i < 4 && convex; ++i) {
      const int t = strokeOutlineTriangleSign(quad[i][0], quad[i][1], quad[i][2]);
      convex = t == 0 || t == o;
    }
    if (convex) {
      if (L.empty()) {
        L.push_back(L0);
        R.push_back(R0);
      }
      L.push_back(L1);
      R.push_back(R1);
      continue;
    }
    if (auto err = flush()) return err;
    if (auto err = triangle(L0, R0, R1)) return err;
    if (auto err = triangle(L0, R1, L1)) return err;
  }
  if (auto err = flush()) return err;
  if (piece.closed) {
    const double limit = (F > 1 || G < n - 1) ? 1 : miterLimit;
    return join(lineJoin, pts[0], segs.back().endDir, segs.front().startDir, limit);
  }
  if (auto err = cap(piece.startCap, pts[0], neg(piece.startDir))) return err;
  return cap(piece.endCap, pts[n - 1], piece.endDir);
}

}  // namespace tolvey
