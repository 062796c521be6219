#include "tolvey/stroke/closed.h"

#include <algorithm>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

bool pointLess(const Point& a, const Point& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); }

platform::Error poll(const platform::Context* ctx) { return ctx ? ctx->Err() : platform::Error(); }

struct strokeCancelEdge {
  Point a, b;
  int8_t dir = 0;
  int64_t seq = 0;
};

struct strokeOutEdge {
  Point start;
  int64_t idx = 0;
};

}  // namespace

int64_t strokeFindOutNode(const std::vector<strokeOutNode>& nodes, Point p) {
  int64_t lo = 0, hi = static_cast<int64_t>(nodes.size());
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    const Point& q = nodes[static_cast<size_t>(mid)].pt;
    if (q == p) return mid;
    if (pointLess(q, p)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

platform::Result<GeometryRef> edgesToClosedGeometryContext(const platform::Context* ctx,
                                                           const std::vector<geometryEdge>& input, bool cancel) {
  if (auto err = poll(ctx)) return err;
  auto g = std::make_shared<Geometry>();
  g->FillRule = GeometryFillRule::FillNonZero;
  if (input.empty()) return g;

  std::vector<geometryEdge> kept;
  const std::vector<geometryEdge>* work = &input;
  if (cancel) {
    std::vector<strokeCancelEdge> recs;
    recs.reserve(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
      if (i % 256 == 0) {
        if (auto err = poll(ctx)) return err;
      }
      const geometryEdge& e = input[i];
      if (!std::isfinite(e.start.X) || !std::isfinite(e.start.Y) || !std::isfinite(e.end.X) ||
          !std::isfinite(e.end.Y)) {
        return platform::Errorf("%w: non-finite stroke outline edge", ErrResourceLimitExceeded());
      }
      if (e.start == e.end) continue;
      const bool forward = pointLess(e.start, e.end);
      recs.push_back(strokeCancelEdge{forward ? e.start : e.end, forward ? e.end : e.start,
                                      static_cast<int8_t>(forward ? 1 : -1), static_cast<int64_t>(i)});
    }
    if (recs.empty()) return g;
    std::sort(recs.begin(), recs.end(), [](const strokeCancelEdge& x, const strokeCancelEdge& y) {
      if (!(x.a == y.a)) return pointLess(x.a, y.a);
      if (!(x.b == y.b)) return pointLess(x.b, y.b);
      return x.seq < y.seq;
    });
    std::vector<int64_t> positions;
    for (size_t i = 0; i < recs.size();) {
      if (i % 256 == 0) {
        if (auto err = poll(ctx)) return err;
      }
      size_t j = i;
      int64_t sum = 0;
      while (j < recs.size() && recs[j].a == recs[i].a && recs[j].b == recs[i].b) sum += recs[j++].dir;
      const int8_t sign = sum > 0 ? 1 : -1;
      int64_t want = sum < 0 ? -sum : sum;
      for (size_t k = i; k < j && want > 0; ++k) {
        if (recs[k].dir == sign) {
          positions.push_back(recs[k].seq);
          --want;
        }
      }
      i = j;
    }
    if (positions.empty()) return g;
    std::sort(positions.begin(), positions.end());
    kept.reserve(positions.size());
    for (int64_t p : positions) kept.push_back(input[static_cast<size_t>(p)]);
    work = &kept;
  }
  const std::vector<geometryEdge>& edges = *work;
  std::vector<bool> used(edges.size(), false);
  std::vector<strokeOutEdge> outs;
  outs.reserve(edges.size());
  for (size_t j = 0; j < edges.size(); ++j) {
    if (j % 256 == 0) {
      if (auto err = poll(ctx)) return err;
    }
    if (edges[j].start == edges[j].end) {
      used[j] = true;
    } else {
      outs.push_back(strokeOutEdge{edges[j].start, static_cast<int64_t>(j)});
    }
  }
  if (outs.empty()) return g;
  std::sort(outs.begin(), outs.end(), [](const strokeOutEdge& x, const strokeOutEdge& y) {
    if (!(x.start == y.start)) return pointLess(x.start, y.start);
    return x.idx < y.idx;
  });
  std::vector<strokeOutNode> nodes;
  std::vector<int64_t> order(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    order[i] = outs[i].idx;
    if (nodes.empty() || !(nodes.back().pt == outs[i].start)) {
      nodes.push_back(strokeOutNode{outs[i].start, static_cast<int64_t>(i), static_cast<int64_t>(i)});
    }
    nodes.back().end = static_cast<int64_t>(i) + 1;
  }
  for (size_t j = 0; j < edges.size(); ++j) {
    if (j % 256 == 0) {
      if (auto err = poll(ctx)) return err;
    }
    if (used[j]) continue;
    used[j] = true;
    GeometryFigure fig;
    fig.StartPoint = edges[j].start;
    fig.IsClosed = fig.IsFilled = true;
    const Point s = edges[j].start;
    Point current = edges[j].end;
    GeometrySegment seg;
    seg.Kind = GeometrySegmentKind::SegmentLine;
    seg.IsStroked = true;
    seg.Point = current;
    fig.Segments.push_back(seg);
    bool closed = true;
    int64_t steps = 0;
    while (!(current == s)) {
      if (++steps % 256 == 0) {
        if (auto err = poll(ctx)) return err;
      }
      const int64_t n = strokeFindOutNode(nodes, current);
      int64_t next = -1;
      if (n >= 0) {
        strokeOutNode& node = nodes[static_cast<size_t>(n)];
        while (node.next < node.end) {
          const int64_t cand = order[static_cast<size_t>(node.next++)];
          if (!used[static_cast<size_t>(cand)]) {
            next = cand;
            break;
          }
        }
      }
      if (next < 0) {
        closed = false;
        break;
      }
      used[static_cast<size_t>(next)] = true;
      current = edges[static_cast<size_t>(next)].end;
      if (!(current == s)) {
        seg.Point = current;
        fig.Segments.push_back(seg);
      }
    }
    if (closed && fig.Segments.size() >= 2) g->Figures.push_back(std::move(fig));
  }
  return g;
}

}  // namespace tolvey
