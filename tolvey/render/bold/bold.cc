#include "tolvey/render/bold/bold.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"

namespace tolvey {

namespace {

using ChargeFn = std::function<platform::Error(uint64_t)>;

constexpr int64_t kBoldMaxEdges = 1048576;
constexpr uint64_t kBoldScanBudget = uint64_t{1} << 27;

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

int64_t floorLog2(uint64_t v) { return v == 0 ? 0 : 63 - std::countl_zero(v); }

// NaN before every number, then ascending.
bool lessNaNFirst(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && !bn;
  return a < b;
}

double plusZero(double v) { return v == 0 ? 0.0 : v; }

geometryEdge sourceKey(const rasterEdge& e) { return geometryEdge{e.start, e.end}; }

// The unit normal on the outer side of a side running along u.
Point outward(Point u) { return Point{u.Y, -u.X}; }

}  // namespace

bool boldPointLess::operator()(const Point& a, const Point& b) const {
  if (a.X != b.X) return lessNaNFirst(a.X, b.X);
  return lessNaNFirst(a.Y, b.Y);
}

bool boldEdgeLess::operator()(const geometryEdge& a, const geometryEdge& b) const {
  const boldPointLess p;
  if (p(a.start, b.start)) return true;
  if (p(b.start, a.start)) return false;
  return p(a.end, b.end);
}

bool boldEdgeYLess::operator()(const boldEdgeY& a, const boldEdgeY& b) const {
  const boldEdgeLess e;
  if (e(a.line, b.line)) return true;
  if (e(b.line, a.line)) return false;
  return lessNaNFirst(a.y, b.y);
}

platform::Error sceneGeometryWork(const Geometry* g, const ChargeFn& charge) {
  if (g == nullptr) return invalid("missing scene geometry");
  if (auto err = charge(g->Figures.size())) return err;
  for (const auto& f : g->Figures) {
    if (auto err = charge(f.Segments.size())) return err;
  }
  return {};
}

platform::Error sceneRegionScale(std::vector<geometryEdge>& edges, bool aliased, int64_t samples) {
  if (aliased) return {};
  const double s = static_cast<double>(samples);
  for (auto& e : edges) {
    const geometryEdge v{{e.start.X * s, e.start.Y * s}, {e.end.X * s, e.end.Y * s}};
    if (!std::isfinite(v.start.X) || !std::isfinite(v.start.Y) || !std::isfinite(v.end.X) ||
        !std::isfinite(v.end.Y)) {
      return limit("scene sampling coordinates");
    }
    e = v;
  }
  return {};
}

platform::Error boldBoundary::recordEdgeX(const rasterEdge& e, double y, const rasterBandPosition& at, double x,
                                          int64_t& exact) {
  const boldEdgeY key{sourceKey(e), y};
  auto it = edgeX.find(key);
  if (it == edgeX.end()) {
    edgeX.emplace(key, x);
    return {};
  }
  if (it->second == x || exactX.count(key)) return {};
  auto v = rasterBandExactFloat(e, at, exact);
  if (!v.ok()) return v.error();
  it->second = plusZero(*v);
  exactX.emplace(key, true);
  return {};
}

platform::Error boldBoundary::add(double y0, double y1, const rasterEdge& l, double l0, double l1, const rasterEdge& r,
                                  double r0, double r1) {
  if (edgeCount > edgeBudget - 4) return limit("bold boundary edge budget");
  edgeCount += 4;
  const geometryEdge L = sourceKey(l), R = sourceKey(r);
  auto& top = rowEvents[y0];
  top.push_back({l0, {l0, y0}, +1, L});
  top.push_back({r0, {r0, y0}, -1, R});
  auto& bottom = rowEvents[y1];
  bottom.push_back({l1, {l1, y1}, -1, L});
  bottom.push_back({r1, {r1, y1}, +1, R});
  auto& left = edgeEvents[L];
  left.push_back({y0, {l0, y0}, -1, L});
  left.push_back({y1, {l1, y1}, +1, L});
  auto& right = edgeEvents[R];
  right.push_back({y0, {r0, y0}, +1, R});
  right.push_back({y1, {r1, y1}, -1, R});
  return {};
}

platform::Result<std::vector<std::vector<Point>>> boldBoundary::contours(const ChargeFn& charge) {
  if (!exactX.empty()) {
    for (auto& [line, events] : edgeEvents) {
      for (auto& ev : events) {
        const boldEdgeY key{line, ev.value};
        if (exactX.count(key)) ev.point.X = edgeX[key];
      }
    }
    for (auto& [height, events] : rowEvents) {
      for (auto& ev : events) {
        const boldEdgeY key{ev.line, height};
        if (exactX.count(key)) {
          ev.value = edgeX[key];
          ev.point.X = ev.value;
        }
      }
    }
  }

  std::map<Point, std::vector<Point>, boldPointLess> links;
  auto sweepLine = [&](std::vector<boldBoundaryEvent>& events) -> platform::Error {
    const uint64_t n = events.size();
    if (auto err = charge(n == 0 ? 0 : n * static_cast<uint64_t>(floorLog2(n) + 2))) return err;
    std::stable_sort(events.begin(), events.end(),
                     [](const boldBoundaryEvent& a, const boldBoundaryEvent& b) { return lessNaNFirst(a.value, b.value); });
    int64_t sum = 0;
    Point last{};
    size_t i = 0;
    while (i < events.size()) {
      const double v = events[i].value;
      const Point at = events[i].point;
      const int64_t p = sum;
      size_t j = i;
      // Equal values form one group (NaN values are each their own group).
      while (j < events.size() && (events[j].value == v)) sum += events[j++].delta;
      if (j == i) sum += events[j++].delta;
      const int64_t q = sum;
      if (p != q) {
        if (p > 0) links[last].push_back(at);
        if (p < 0) links[at].push_back(last);
        last = at;
      }
      i = j;
    }
    if (sum != 0) return invalid("open bold boundary interval");
    return {};
  };
  for (auto& [line, events] : edgeEvents) {
    if (auto err = sweepLine(events)) return err;
  }
  for (auto& [height, events] : rowEvents) {
    if (auto err = sweepLine(events)) return err;
  }

  std::vector<std::vector<Point>> out;
  for (auto& [c, outgoing] : links) {
    while (!outgoing.empty()) {
      if (auto err = charge(1)) return err;
      Point q = outgoing.back();
      outgoing.pop_back();
      Point prev = c;
      std::vector<Point> contour{c};
      while (!(q == c)) {
        contour.push_back(q);
        auto it = links.find(q);
        const size_t nq = it == links.end() ? 0 : it->second.size();
        if (auto err = charge(nq + 1)) return err;
        if (nq == 0) return invalid("open bold boundary");
        auto& cand = it->second;
        const Point u = strokeOutlineDirection(prev, q);
        size_t best = 0;
        double bestTurn = -std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < cand.size(); ++k) {
          const Point v = strokeOutlineDirection(q, cand[k]);
          const double turn = std::atan2(u.X * v.Y - u.Y * v.X, u.X * v.X + u.Y * v.Y);
          if (turn > bestTurn) {
            bestTurn = turn;
            best = k;
          }
        }
        const Point next = cand[best];
        cand[best] = cand.back();
        cand.pop_back();
        prev = q;
        q = next;
      }
      if (contour.size() > 2) out.push_back(std::move(contour));
    }
  }
  return out;
}

platform::Error boldOutline(strokeOutlineBuilder& b, const std::vector<Point>& P) {
  const size_t n = P.size();
  if (n <= 2) return invalid("bold boundary contour");
  const double r = b.radius;
  Point prevDir = strokeOutlineDirection(P[n - 1], P[0]);
  for (size_t i = 0; i < n; ++i) {
    const Point p = P[i], q = P[(i + 1) % n];
    const Point u = strokeOutlineDirection(p, q);
    const Point N = outward(u);
    VARNEL_ASSIGN_OR_RETURN(const Point p0, b.outlineCombination(p.X, p.Y, 0, 0, 0, 0, 1));
    VARNEL_ASSIGN_OR_RETURN(const Point q0, b.outlineCombination(q.X, q.Y, 0, 0, 0, 0, 1));
    VARNEL_ASSIGN_OR_RETURN(const Point p1, b.outlineCombination(p.X, p.Y, N.X, N.Y, 0, 0, r));
    VARNEL_ASSIGN_OR_RETURN(const Point q1, b.outlineCombination(q.X, q.Y, N.X, N.Y, 0, 0, r));
    if (auto err = b.fill.edge(p0, q0)) return err;
    const Point quad[4] = {p0, p1, q1, q0};
    if (auto err = b.devicePolygon(quad, 4)) return err;
    if (strokeOutlineTriangleSign(Point{0, 0}, prevDir, u) > 0) {
      if (auto err = b.round(p, outward(prevDir), N)) return err;
    }
    prevDir = u;
  }
  return {};
}

platform::Error boldCancelEdges(std::vector<geometryEdge>& edges, const ChargeFn& charge) {
  const size_t m = edges.size();
  if (auto err = charge(2 * static_cast<uint64_t>(m))) return err;
  auto canonical = [](const geometryEdge& e) {
    return e.start.X < e.end.X || (e.start.X == e.end.X && e.start.Y <= e.end.Y);
  };
  std::map<geometryEdge, int64_t, boldEdgeLess> count;
  for (size_t i = 0; i < m; ++i) {
    if (i % 1024 == 1023) {
      if (auto err = charge(0)) return err;
    }
    const geometryEdge& e = edges[i];
    if (canonical(e)) {
      ++count[e];
    } else {
      --count[geometryEdge{e.end, e.start}];
    }
  }
  size_t out = 0;
  for (size_t i = 0; i < m; ++i) {
    if (i % 1024 == 1023) {
      if (auto err = charge(0)) return err;
    }
    const geometryEdge e = edges[i];
    const geometryEdge key = canonical(e) ? e : geometryEdge{e.end, e.start};
    int64_t& c = count[key];
    if (c == 0) continue;
    if (c > 0) {
      --c;
      edges[out++] = key;
    } else {
      ++c;
      edges[out++] = geometryEdge{key.end, key.start};
    }
  }
  edges.resize(out);
  return {};
}

platform::Result<std::vector<geometryEdge>> boldGeometryEdges(const Geometry* g, bool aliased, double r,
                                                              const Matrix& m, boldBudget& budget) {
  if (!std::isfinite(r) || !(r > 0) || !m.finite()) return invalid("bold geometry parameters");
  if (auto err = sceneGeometryWork(g, budget.charge)) return err;
  const double s = std::hypot(std::hypot(m.A, m.B), std::hypot(m.C, m.D));
  if (!std::isfinite(s) || s == 0) return limit("bold geometry scale");
  const double t = (budget.tolerance / s) * 0.5;
  if (!std::isfinite(t) || !(t > 0)) return limit("bold geometry tolerance");
  VARNEL_ASSIGN_OR_RETURN(std::vector<geometryEdge> flat,
                          geometryFillEdges(g, *budget.edges, Matrix::Identity(), t));
  if (static_cast<int64_t>(flat.size()) > kBoldMaxEdges) return limit("bold source edge count");
  if (auto err = budget.charge(4 * static_cast<uint64_t>(flat.size()))) return err;

  std::vector<rasterEdge> working;
  std::vector<double> heights;
  for (const auto& f : flat) {
    if (f.start.Y == f.end.Y) continue;
    rasterEdge e;
    if (f.start.Y < f.end.Y) {
      e.start = f.start;
      e.end = f.end;
      e.direction = 1;
    } else {
      e.start = f.end;
      e.end = f.start;
      e.direction = -1;
    }
    working.push_back(e);
    heights.push_back(e.start.Y);
    heights.push_back(e.end.Y);
  }
  std::sort(heights.begin(), heights.end());
  heights.erase(std::unique(heights.begin(), heights.end()), heights.end());

  std::vector<rasterRegion> regions(1);
  regions[0].rule = g->FillRule;
  boldBoundary boundary;
  rasterBandSweep sweep;
  sweep.winding.assign(1, 0);
  sweep.scanBudget = kBoldScanBudget;
  sweep.exact = budget.exact;
  uint64_t charged = 0;
  auto chargeScan = [&]() -> platform::Error {
    const uint64_t d = sweep.scanWork - charged;
    charged = sweep.scanWork;
    return budget.charge(d);
  };
  sweep.span = [&](const rasterBandSpan& sp) -> platform::Error {
    if (auto err = chargeScan()) return err;
    if (sp.leftStart == sp.rightStart && sp.leftEnd == sp.rightEnd) return {};
    const double y0 = sp.start->toDouble(), y1 = sp.end->toDouble();
    if (!std::isfinite(y0) || !std::isfinite(y1) || y0 >= y1 || sp.leftStart > sp.rightStart ||
        sp.leftEnd > sp.rightEnd) {
      return limit("bold span numerical range");
    }
    const double a = plusZero(y0), b = plusZero(y1);
    const double l0 = plusZero(sp.leftStart), l1 = plusZero(sp.leftEnd);
    const double r0 = plusZero(sp.rightStart), r1 = plusZero(sp.rightEnd);
    if (auto err = boundary.recordEdgeX(*sp.left, a, *sp.start, l0, *budget.exact)) return err;
    if (auto err = boundary.recordEdgeX(*sp.left, b, *sp.end, l1, *budget.exact)) return err;
    if (auto err = boundary.recordEdgeX(*sp.right, a, *sp.start, r0, *budget.exact)) return err;
    if (auto err = boundary.recordEdgeX(*sp.right, b, *sp.end, r1, *budget.exact)) return err;
    return boundary.add(a, b, *sp.left, l0, l1, *sp.right, r0, r1);
  };

  std::vector<rasterEdge> spanning;
  std::vector<rasterBandEdge> band;
  band.reserve(working.size());
  for (size_t k = 1; k < heights.size(); ++k) {
    const double ya = heights[k - 1], yb = heights[k];
    if (auto err = budget.charge(working.size())) return err;
    spanning.clear();
    for (const auto& e : working) {
      if (e.start.Y <= ya && e.end.Y >= yb) spanning.push_back(e);
    }
    if (auto err = rasterBandSpans(spanning, band, regions, ya, yb, sweep)) return err;
    if (auto err = chargeScan()) return err;
  }

  VARNEL_ASSIGN_OR_RETURN(const auto contours, boundary.contours(budget.charge));
  strokeOutlineBuilder builder;
  builder.fill.tolerance = 0.5 * budget.tolerance;
  builder.fill.maxEdges = kBoldMaxEdges;
  builder.transform = m;
  builder.radius = r;
  for (const auto& c : contours) {
    const size_t before = builder.fill.edges.size();
    if (auto err = boldOutline(builder, c)) return err;
    if (auto err = budget.charge(builder.fill.edges.size() - before)) return err;
  }
  std::vector<geometryEdge> edges = std::move(builder.fill.edges);
  if (auto err = boldCancelEdges(edges, budget.charge)) return err;
  if (*budget.edges < static_cast<int64_t>(edges.size())) return limit("bold output edge budget");
  *budget.edges -= static_cast<int64_t>(edges.size());
  if (auto err = sceneRegionScale(edges, aliased, budget.samples)) return err;
  return edges;
}

}  // namespace tolvey
