// Random strokes against an outside oracle: python3-shapely buffers of a
// densely sampled centre line (with caps added as shapes, mapped by the
// same matrix). The outline's region may differ from the oracle's only
// within the stroke tolerance: their symmetric difference, eroded by it,
// must be empty. Every polygon the builder emits turns like the matrix.
// Also: dash spans against python's fractions on random patterns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tolvey/geometry/geometry_testing.h"
#include "tolvey/stroke/dash.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/stroke/stroke.h"

namespace tolvey {
namespace {

using testing::HexDouble;

struct Ring {
  std::vector<Point> pts;
};

// The builder emits closed polygons as consecutive edges.
std::vector<Ring> Rings(const std::vector<geometryEdge>& edges) {
  std::vector<Ring> out;
  Ring cur;
  Point start{};
  for (const auto& e : edges) {
    if (cur.pts.empty()) {
      start = e.start;
      cur.pts.push_back(e.start);
    }
    cur.pts.push_back(e.end);
    if (e.end == start) {
      out.push_back(cur);
      cur.pts.clear();
    }
  }
  EXPECT_TRUE(cur.pts.empty()) << "an emitted polygon is not closed";
  return out;
}

double SignedArea(const Ring& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.pts.size(); ++i) a += r.pts[i].X * r.pts[i + 1].Y - r.pts[i + 1].X * r.pts[i].Y;
  return a / 2;
}

// Where a curve bends tighter than the pen, or a closed figure collapses
// onto a line, stroking semantics part ways: the outline follows its own
// rules (no join at a cusp, a miter rectangle at a reversal), a buffer the
// Minkowski sum. Such cases are left out of the comparison.
bool BendsGently(const GeometryFigure& f, double r) {
  Point cur = f.StartPoint;
  for (const auto& s : f.Segments) {
    if (s.Kind == GeometrySegmentKind::SegmentCubic || s.Kind == GeometrySegmentKind::SegmentQuadratic) {
      const bool cubic = s.Kind == GeometrySegmentKind::SegmentCubic;
      const Point c[4] = {cur, s.Control1, cubic ? s.Control2 : s.Point, s.Point};
      for (int k = 0; k <= 200; ++k) {
        const double t = k / 200.0, u = 1 - t;
        Point d1, d2;
        if (cubic) {
          d1 = Point{3 * (u * u * (c[1].X - c[0].X) + 2 * u * t * (c[2].X - c[1].X) + t * t * (c[3].X - c[2].X)),
                     3 * (u * u * (c[1].Y - c[0].Y) + 2 * u * t * (c[2].Y - c[1].Y) + t * t * (c[3].Y - c[2].Y))};
          d2 = Point{6 * (u * (c[2].X - 2 * c[1].X + c[0].X) + t * (c[3].X - 2 * c[2].X + c[1].X)),
                     6 * (u * (c[2].Y - 2 * c[1].Y + c[0].Y) + t * (c[3].Y - 2 * c[2].Y + c[1].Y))};
        } else {
          d1 = Point{2 * (u * (c[1].X - c[0].X) + t * (c[2].X - c[1].X)), 2 * (u * (c[1].Y - c[0].Y) + t * (c[2].Y - c[1].Y))};
          d2 = Point{2 * (c[2].X - 2 * c[1].X + c[0].X), 2 * (c[2].Y - 2 * c[1].Y + c[0].Y)};
        }
        const double speed = std::hypot(d1.X, d1.Y), cross = std::fabs(d1.X * d2.Y - d1.Y * d2.X);
        if (speed == 0 || speed * speed * speed < 1.5 * r * cross) return false;
      }
    } else if (s.Kind == GeometrySegmentKind::SegmentArc) {
      const double a = std::max(s.RadiusX, s.RadiusY), b = std::min(s.RadiusX, s.RadiusY);
      if (b * b / a < 1.5 * r) return false;
    }
    cur = s.Point;
  }
  if (f.IsClosed) {
    // The ring must enclose area.
    double area = 0;
    Point prev = f.StartPoint;
    for (const auto& s : f.Segments) {
      area += prev.X * s.Point.Y - s.Point.X * prev.Y;
      prev = s.Point;
    }
    area += prev.X * f.StartPoint.Y - f.StartPoint.X * prev.Y;
    if (std::fabs(area) < 10) return false;
  }
  return true;
}

const char* kCaps[] = {"Flat", "Square", "Round", "Triangle"};
const char* kJoins[] = {"Miter", "Bevel", "Round"};

TEST(StrokeOracle, RandomStrokesMatchShapelyBuffers) {
  if (!testing::PythonHasModule("shapely")) GTEST_SKIP() << "python3-shapely is not installed";
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> coord(-30, 30), unit(-1, 1), thick(0.5, 8), lim(1, 20);
  std::ostringstream in;
  int cases = 0, polygons = 0;
  while (cases < 2000) {
    Path p;
    auto g = std::make_shared<Geometry>();
    GeometryFigure f;
    f.StartPoint = Point{coord(rng), coord(rng)};
    f.IsFilled = true;
    f.IsClosed = rng() % 5 == 0;
    const int nseg = 1 + static_cast<int>(rng() % 3);
    const int family = cases % 3;  // polylines, Beziers, arcs
    for (int i = 0; i < nseg; ++i) {
      GeometrySegment s;
      s.IsStroked = true;
      s.Point = Point{coord(rng), coord(rng)};
      if (family == 1) {
        s.Kind = rng() & 1 ? GeometrySegmentKind::SegmentCubic : GeometrySegmentKind::SegmentQuadratic;
        s.Control1 = Point{coord(rng), coord(rng)};
        s.Control2 = Point{coord(rng), coord(rng)};
      } else if (family == 2 && (i == 0 || rng() & 1)) {
        s.Kind = GeometrySegmentKind::SegmentArc;
        s.RadiusX = 5 + std::fabs(coord(rng));
        s.RadiusY = 5 + std::fabs(coord(rng));
        s.RotationAngle = unit(rng) * 180;
        s.IsLargeArc = rng() & 1;
        s.SweepClockwise = rng() & 1;
      }
      f.Segments.push_back(s);
    }
    g->Figures.push_back(f);
    p.Data = g;
    p.Stroke = NewBrush(BrushKind::kSolidColor);
    p.StrokeThickness = thick(rng);
    if (!BendsGently(f, p.StrokeThickness / 2)) continue;
    p.StrokeStartLineCap = kCaps[rng() % 4];
    p.StrokeEndLineCap = kCaps[rng() % 4];
    p.StrokeDashCap = "Flat";
    p.StrokeLineJoin = kJoins[rng() % 3];
    p.StrokeMiterLimit = lim(rng);
    double sx = 0.5 + std::fabs(unit(rng)) * 1.5, sy = 0.5 + std::fabs(unit(rng)) * 1.5;
    const double rot = unit(rng) * M_PI;
    if (rng() & 1) sy = -sy;  // mirrored
    const Matrix m{sx * std::cos(rot), sx * std::sin(rot), -sy * std::sin(rot), sy * std::cos(rot), coord(rng), coord(rng)};
    auto edges = pathStrokeEdgesContext(nullptr, &p, 1000000, m, 0.25, 0);
    ASSERT_TRUE(edges.ok()) << edges.error().Text();
    const int det = geometryMatrixOrientation(m);
    const auto rings = Rings(*edges);
    for (const auto& r : rings) {
      const double a = SignedArea(r);
      if (std::fabs(a) > 1e-9) {
        EXPECT_EQ(a > 0 ? 1 : -1, det) << "case " << cases;
      }
    }
    polygons += static_cast<int>(rings.size());
    // Case header: matrix, radius, caps, join, limit, closed, start point, segments; then rings.
    in << "C " << HexDouble(m.A) << ' ' << HexDouble(m.B) << ' ' << HexDouble(m.C) << ' ' << HexDouble(m.D) << ' '
       << HexDouble(m.E) << ' ' << HexDouble(m.F) << ' ' << HexDouble(p.StrokeThickness / 2) << ' '
       << p.StrokeStartLineCap << ' ' << p.StrokeEndLineCap << ' ' << p.StrokeLineJoin << ' '
       << HexDouble(p.StrokeMiterLimit) << ' ' << (f.IsClosed ? 1 : 0) << ' ' << HexDouble(f.StartPoint.X) << ' '
       << HexDouble(f.StartPoint.Y) << '\n';
    for (const auto& s : f.Segments) {
      in << "S " << static_cast<int>(s.Kind) << ' ' << HexDouble(s.Point.X) << ' ' << HexDouble(s.Point.Y) << ' '
         << HexDouble(s.Control1.X) << ' ' << HexDouble(s.Control1.Y) << ' ' << HexDouble(s.Control2.X) << ' '
         << HexDouble(s.Control2.Y) << ' ' << HexDouble(s.RadiusX) << ' ' << HexDouble(s.RadiusY) << ' '
         << HexDouble(s.RotationAngle) << ' ' << (s.IsLargeArc ? 1 : 0) << ' ' << (s.SweepClockwise ? 1 : 0) << '\n';
    }
    for (const auto& r : rings) {
      in << 'R';
      for (const auto& q : r.pts) in << ' ' << HexDouble(q.X) << ' ' << HexDouble(q.Y);
      in << '\n';
    }
    in << "E\n";
    ++cases;
  }
  std::ostringstream script;
  script << R"PY(
import sys, math
from shapely.geometry import LineString, Polygon, Point as SP
from shapely.ops import unary_union, polygonize
from shapely import affinity
from shapely.validation import make_valid

H = float.fromhex
def bez(p, t):
    while len(p) > 1:
        p = [((1-t)*a[0] + t*b[0], (1-t)*a[1] + t*b[1]) for a, b in zip(p, p[1:])]
    return p[0]

def arc(s, e, rx, ry, ang, large, sweep, n=200):
    if s == e:
        return [e]
    if rx == 0 or ry == 0:
        return [e]
    phi = math.radians(ang)
    c, sn = math.cos(phi), math.sin(phi)
    dx, dy = (s[0]-e[0])/2, (s[1]-e[1])/2
    x1, y1 = c*dx + sn*dy, -sn*dx + c*dy
    lam = x1*x1/(rx*rx) + y1*y1/(ry*ry)
    if lam > 1:
        rx *= math.sqrt(lam); ry *= math.sqrt(lam)
    num = max(0.0, rx*rx*ry*ry - rx*rx*y1*y1 - ry*ry*x1*x1)
    co = math.sqrt(num/(rx*rx*y1*y1 + ry*ry*x1*x1))
    if large == sweep:
        co = -co
    cxp, cyp = co*rx*y1/ry, -co*ry*x1/rx
    cx = c*cxp - sn*cyp + (s[0]+e[0])/2
    cy = sn*cxp + c*cyp + (s[1]+e[1])/2
    t1 = math.atan2((y1-cyp)/ry, (x1-cxp)/rx)
    t2 = math.atan2((-y1-cyp)/ry, (-x1-cxp)/rx)
    dt = t2 - t1
    if sweep and dt < 0: dt += 2*math.pi
    if not sweep and dt > 0: dt -= 2*math.pi
    pts = []
    for i in range(1, n+1):
        th = t1 + dt*i/n
        x, y = rx*math.cos(th), ry*math.sin(th)
        pts.append((cx + c*x - sn*y, cy + sn*x + c*y))
    pts[-1] = e
    return pts

def arc_tangents(s, e, rx, ry, ang, large, sweep):
    pts = arc(s, e, rx, ry, ang, large, sweep, 4000)
    # the derivative at both ends from a fine chord (error about 1e-4 rad)
    first = pts[0] if len(pts) > 1 else e
    return unit(s, first), unit(pts[-2] if len(pts) > 1 else s, e)

def bez_tangents(ctl):
    p0, pn = ctl[0], ctl[-1]
    start = next((unit(p0, q) for q in ctl[1:] if unit(p0, q)), None)
    end = next((unit(q, pn) for q in reversed(ctl[:-1]) if unit(q, pn)), None)
    return start, end

def capshape(p, u, r, kind):
    nx, ny = u[1], -u[0]
    if kind == 'Round':
        return SP(p).buffer(r, 32)
    if kind == 'Square':
        return Polygon([(p[0]+r*nx, p[1]+r*ny), (p[0]+r*nx+r*u[0], p[1]+r*ny+r*u[1]),
                        (p[0]-r*nx+r*u[0], p[1]-r*ny+r*u[1]), (p[0]-r*nx, p[1]-r*ny)])
    if kind == 'Triangle':
        return Polygon([(p[0]+r*nx, p[1]+r*ny), (p[0]+r*u[0], p[1]+r*u[1]), (p[0]-r*nx, p[1]-r*ny)])
    return None

def unit(a, b):
    d = math.hypot(b[0]-a[0], b[1]-a[1])
    return ((b[0]-a[0])/d, (b[1]-a[1])/d) if d > 0 else None

def dedupe(pts):
    out = [pts[0]]
    for q in pts[1:]:
        if math.hypot(q[0]-out[-1][0], q[1]-out[-1][1]) > 1e-9:
            out.append(q)
    return out

def winding(pts, q):
    w = 0
    x, y = q.x, q.y
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        if y0 <= y < y1 and (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) > 0:
            w += 1
        elif y1 <= y < y0 and (x1 - x0) * (y - y0) - (x - x0) * (y1 - y0) < 0:
            w -= 1
    return w

def ring_region(pts):
    # The region a ring covers under the non-zero rule: a strip ring may
    # overlap itself where the centre line loops, which a validity repair
    # would read as even-odd; faces of the noded ring are kept by winding.
    # Certified corners can repeat a vertex an ulp apart, which upsets
    # GEOS's overlay; such twins are merged first.
    pts = dedupe(pts)
    if len(pts) < 4:
        return Polygon()
    if pts[-1] != pts[0]:
        pts.append(pts[0])
    poly = Polygon(pts)
    if poly.is_valid:
        return poly
    faces = list(polygonize(unary_union(LineString(pts))))
    keep = [f for f in faces if winding(pts, f.representative_point()) != 0]
    return unary_union(keep) if keep else Polygon()

def offset(p, u, r, side):
    # side +1: the left normal (-u.y, u.x) times r; -1: the right one
    return (p[0] - side * r * u[1], p[1] + side * r * u[0])

def join_shape(p, u1, u2, r, kind, limit):
    cross = u1[0] * u2[1] - u1[1] * u2[0]
    dot = u1[0] * u2[0] + u1[1] * u2[1]
    if abs(cross) < 1e-12 and dot > 0:
        return None
    if kind == 'Round':
        return SP(p).buffer(r, 32)
    side = -1 if cross > 0 else 1  # the outer side of the turn
    a, b = offset(p, u1, r, side), offset(p, u2, r, side)
    if kind == 'Bevel':
        return Polygon([p, a, b]) if abs(cross) > 1e-12 else None
    if abs(cross) < 1e-12:  # reversal: a rectangle limit*r deep ahead
        f = (p[0] + limit * r * u1[0], p[1] + limit * r * u1[1])
        return Polygon([offset(p, u1, r, 1), offset(f, u1, r, 1), offset(f, u1, r, -1), offset(p, u1, r, -1)])
    w = (u1[0] - u2[0], u1[1] - u2[1])
    wl = math.hypot(*w)
    w = (w[0] / wl, w[1] / wl)
    half = math.acos(max(-1.0, min(1.0, dot))) / 2  # half the turning angle
    ratio = 1 / math.cos(half)
    if ratio <= limit:
        tip = (p[0] + r * ratio * w[0], p[1] + r * ratio * w[1])
        return Polygon([p, a, tip, b])
    c = (p[0] + limit * r * w[0], p[1] + limit * r * w[1])
    def hit(q, u):
        # where the offset edge from q along u meets the cut line (x - c).w = 0
        t = ((c[0] - q[0]) * w[0] + (c[1] - q[1]) * w[1]) / (u[0] * w[0] + u[1] * w[1])
        return (q[0] + t * u[0], q[1] + t * u[1])
    return Polygon([p, a, hit(a, u1), hit(b, (-u2[0], -u2[1])), b])

def stroke_reference(pts, corners, r, join, limit, closed, cap0, cap1):
    # The stroke as the union of per-segment rectangles, the requested joins
    # at the figure's corners, bevels at the samples of curves (within the
    # tolerance of the swept pen there) and the caps. Built from simple
    # shapes: buffers with flat caps misbehave on segments shorter than the
    # pen around sharp turns.
    shapes = []
    n = len(pts)
    dirs = [unit(pts[i], pts[i + 1]) for i in range(n - 1)]
    for i in range(n - 1):
        u = dirs[i]
        shapes.append(Polygon([offset(pts[i], u, r, 1), offset(pts[i + 1], u, r, 1),
                               offset(pts[i + 1], u, r, -1), offset(pts[i], u, r, -1)]))
    vertices = range(0, n - 1) if closed else range(1, n - 1)
    for i in vertices:
        u1 = dirs[i - 1] if i > 0 else dirs[-1]
        u2 = dirs[i]
        if i in corners and corners[i][0] and corners[i][1]:
            u1, u2 = corners[i]
        shape = join_shape(pts[i], u1, u2, r, join if i in corners else 'Bevel', limit)
        if shape is not None:
            shapes.append(shape)
    if not closed:
        for sh in (capshape(pts[0], (-dirs[0][0], -dirs[0][1]), r, cap0), capshape(pts[-1], dirs[-1], r, cap1)):
            if sh is not None:
                shapes.append(sh)
    return unary_union([make_valid(x) for x in shapes])

JOIN = {'Round': 1, 'Miter': 2, 'Bevel': 3}

def raster_check(rings, ref, region, tol):
    # The last word where GEOS's overlay is unsure of itself: both shapes
    # rasterised by cairo around the disputed region (ours under the
    # non-zero rule, the reference's rings even-odd), their difference
    # eroded by the tolerance.
    import cairo, numpy as np
    scale = 40.0
    x0, y0, x1, y1 = region.bounds
    x0 -= 2; y0 -= 2; x1 += 2; y1 += 2
    w, h = int((x1 - x0) * scale) + 1, int((y1 - y0) * scale) + 1
    def render(paths, rule):
        surf = cairo.ImageSurface(cairo.FORMAT_A8, w, h)
        ctx = cairo.Context(surf)
        ctx.set_antialias(cairo.ANTIALIAS_NONE)
        ctx.scale(scale, scale)
        ctx.translate(-x0, -y0)
        for ring in paths:
            ctx.move_to(*ring[0])
            for q in ring[1:]:
                ctx.line_to(*q)
            ctx.close_path()
        ctx.set_fill_rule(rule)
        ctx.fill()
        surf.flush()
        a = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(h, surf.get_stride())[:, :w]
        return a > 127
    parts = getattr(ref, 'geoms', [ref])
    ref_rings = []
    for g in parts:
        if g.geom_type != 'Polygon' or g.is_empty:
            continue
        ref_rings.append(list(g.exterior.coords))
        ref_rings += [list(i.coords) for i in g.interiors]
    diff = render(rings, cairo.FILL_RULE_WINDING) ^ render(ref_rings, cairo.FILL_RULE_EVEN_ODD)
    k = int(tol * scale)
    for _ in range(k):  # erosion by a diamond of radius k pixels
        diff = diff & np.roll(diff, 1, 0) & np.roll(diff, -1, 0) & np.roll(diff, 1, 1) & np.roll(diff, -1, 1)
    return int(diff[k:-k, k:-k].sum()) if k else int(diff.sum())
def process(item):
    case, block = item
    lines = block + ['E']
    f = lines[0].split()
    i = 0
    A, B, C, D, E, F, r = (H(x) for x in f[1:8])
    cap0, cap1, join = f[8], f[9], f[10]
    limit = H(f[11]); closed = f[12] == '1'
    cur = (H(f[13]), H(f[14]))
    pts = [cur]
    corner_pts = [cur]
    tangents = []  # (start, end) unit tangent of each segment
    rings = []
    i += 1
    while lines[i] != 'E':
        g = lines[i].split()
        if g[0] == 'S':
            kind = int(g[1]); e = (H(g[2]), H(g[3])); c1 = (H(g[4]), H(g[5])); c2 = (H(g[6]), H(g[7]))
            if kind == 0:
                pts.append(e)
                tangents.append((unit(cur, e), unit(cur, e)))
            elif kind in (1, 2):
                ctl = [cur, c1, c2, e] if kind == 1 else [cur, c1, e]
                pts += [bez(ctl, k/150) for k in range(1, 151)]
                pts[-1] = e
                tangents.append(bez_tangents(ctl))
            else:
                pts += arc(cur, e, H(g[8]), H(g[9]), H(g[10]), g[11] == '1', g[12] == '1')
                tangents.append(arc_tangents(cur, e, H(g[8]), H(g[9]), H(g[10]), g[11] == '1', g[12] == '1'))
            cur = e
            corner_pts.append(e)
        else:
            v = [H(x) for x in g[1:]]
            rings.append(list(zip(v[0::2], v[1::2])))
        i += 1
    i += 1
    pts = dedupe(pts)
    # The joins at the figure's corners use the segments' exact end
    # tangents (a chord of the samples would move a sharp miter's tip).
    if closed and corner_pts[-1] != corner_pts[0]:
        tangents.append((unit(corner_pts[-1], corner_pts[0]), unit(corner_pts[-1], corner_pts[0])))
    corners = {}
    for j in range(1, len(corner_pts) - 1):
        corners[corner_pts[j]] = (tangents[j - 1][1], tangents[j][0])
    if closed:
        corners[corner_pts[0]] = (tangents[-1][1], tangents[0][0])
        if corner_pts[-1] != corner_pts[0] and len(tangents) >= 2:
            corners[corner_pts[-1]] = (tangents[-2][1], tangents[-1][0])
    corners = {k: corners[q] for k, q in enumerate(pts) if q in corners}
    if closed and len(pts) > 1 and pts[-1] != pts[0]:
        pts.append(pts[0])
    if len(pts) < 2:
        return 'skip'
    # A GEOS buffer first (fast); where it disagrees, the reference built
    # from simple shapes decides (GEOS's flat caps misbehave on segments
    # shorter than the pen next to sharp turns).
    if closed:
        ref = LineString(pts).buffer(r, 16, cap_style=1, join_style=JOIN[join], mitre_limit=limit)
    else:
        ref = LineString(pts).buffer(r, 16, cap_style=2, join_style=JOIN[join], mitre_limit=limit)
        extra = [x for x in (capshape(pts[0], unit(pts[1], pts[0]), r, cap0),
                             capshape(pts[-1], unit(pts[-2], pts[-1]), r, cap1)) if x is not None]
        ref = unary_union([ref] + extra)
    refs = [ref, None]
    polys = [ring_region(x) for x in rings if len(x) >= 4]
    def compare(polys, ref):
        ours = unary_union(polys) if polys else Polygon()
        return ours, ref, ours.symmetric_difference(ref).buffer(-0.3, 16)
    def check(ref):
        ref = affinity.affine_transform(ref, [A, C, B, D, E, F])
        if not ref.is_valid:
            ref = make_valid(ref)
        try:
            return compare(polys, ref)
        except Exception:
            # GEOS occasionally fails to node nearly coincident edges; a
            # hair's-width outset (far below the tolerance) lets it.
            return compare([q.buffer(1e-7) for q in polys], ref.buffer(1e-7))
    ours, ref, left = check(refs[0])
    if not left.is_empty and left.area > 1e-4:
        ours, ref, left = check(stroke_reference(pts, corners, r, join, limit, closed, cap0, cap1))
    if not left.is_empty and left.area > 1e-4 and raster_check(rings, ref, left, 0.3) > 0:
        return ('fail %d %.6f %.6f %.6f' % (case, left.area, ours.area, ref.area))
    else:
        return ('ok')


blocks = []
current = None
for ln in sys.stdin.read().split('\n'):
    if ln.startswith('C '):
        current = [ln]
        blocks.append(current)
    elif current is not None and ln and ln != 'E':
        current.append(ln)
if __name__ == '__main__':
    import multiprocessing, os
    with multiprocessing.Pool(max(1, min(4, os.cpu_count() or 1))) as pool:
        results = pool.map(process, list(enumerate(blocks)), chunksize=16)
print('\n'.join(results))
)PY";
  std::string why;
  if (const char* dump = std::getenv("TOLVEY_STROKE_DUMP")) {
    std::ofstream(std::string(dump) + ".in") << in.str();
    std::ofstream(std::string(dump) + ".py") << script.str();
  }
  const auto out = testing::RunPython(script.str(), in.str(), &why);
  ASSERT_TRUE(out.has_value()) << why;
  std::istringstream res(*out);
  std::string line;
  int ok = 0, checked = 0;
  while (std::getline(res, line)) {
    if (line == "skip") continue;
    ++checked;
    if (line == "ok") {
      ++ok;
    } else {
      ADD_FAILURE() << line;
    }
  }
  EXPECT_EQ(checked, 2000);
  EXPECT_EQ(ok, checked);
  RecordProperty("polygons", polygons);
}

// Dash spans of random patterns against python's fractions, bit for bit.
TEST(StrokeOracle, DashSpansMatchFractions) {
  if (testing::PythonInterpreter().empty()) GTEST_SKIP() << "python3 is not installed";
  std::mt19937_64 rng(77);
  std::ostringstream in;
  struct Case {
    std::vector<double> entries;
    double length, thickness, offset;
  };
  std::vector<Case> cases;
  for (int i = 0; i < 10000; ++i) {
    Case c;
    const int pairs = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < 2 * pairs; ++k) {
      // Mix exact quarter steps (ties and contacts) with arbitrary doubles.
      const double v = rng() % 2 ? static_cast<double>(rng() % 12) / 4 : std::ldexp(static_cast<double>(rng() % 100000), -14);
      c.entries.push_back(v);
    }
    c.length = rng() % 2 ? static_cast<double>(rng() % 80) / 4 : std::ldexp(static_cast<double>(rng() % 1000000), -15);
    c.thickness = rng() % 3 == 0 ? 1 : std::ldexp(static_cast<double>(1 + rng() % 10000), -11);
    c.offset = (static_cast<double>(rng() % 200) - 100) / 8;
    cases.push_back(c);
    in << HexDouble(c.length) << ' ' << HexDouble(c.thickness) << ' ' << HexDouble(c.offset);
    for (double e : c.entries) in << ' ' << HexDouble(e);
    in << '\n';
  }
  const std::string script = R"PY(
import sys, math
from fractions import Fraction as Q
out = []
for line in sys.stdin:
    v = [Q(float.fromhex(x)) for x in line.split()]
    L, w, phi, ent = v[0], v[1], v[2], v[3:]
    T = sum(ent)
    if T == 0:
        out.append('%s %s' % (float(0).hex(), float(L).hex()))
        continue
    H = L / w
    o = phi - math.floor(phi / T) * T
    spans = []
    u = Q(0)
    for i in range(0, len(ent), 2):
        K = u - o
        Le = K + ent[i]
        # every repetition whose closed dash meets the closed run [0, H]
        k = math.floor(-Le / T) - 1
        while K + k * T <= H:
            s, e = K + k * T, Le + k * T
            if e >= 0 and s <= H:
                spans.append((max(s, Q(0)) * w, min(e, H) * w))
            k += 1
        u += ent[i] + ent[i + 1]
    spans.sort()
    res = []
    err = None
    for j, (s, e) in enumerate(spans):
        fs, fe = float(s), float(e)
        for x, f in ((s, fs), (e, fe)):
            if (x > 0 and f == 0) or (x < L and f == float(L)):
                err = 'contact'
        if s < e and fs >= fe:
            err = err or 'length'
        if j > 0 and spans[j-1][1] < s and fs <= res[-1][1]:
            err = err or 'gap'
        res.append((fs, fe))
    out.append(err if err else ' '.join('%s %s' % (a.hex(), b.hex()) for a, b in res))
print('\n'.join(out))
)PY";
  std::string why;
  const auto out = testing::RunPython(script, in.str(), &why);
  ASSERT_TRUE(out.has_value()) << why;
  std::istringstream res(*out);
  int compared = 0;
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(res, line));
    auto r = strokeDashSpansWithBounds(c.entries, 1 << 20, nullptr, c.length, c.thickness, c.offset);
    if (line == "contact" || line == "length" || line == "gap") {
      ASSERT_FALSE(r.ok()) << line;
      EXPECT_TRUE(platform::Is(r.error(), ErrResourceLimitExceeded()));
      continue;
    }
    if (!r.ok()) {
      // Only the work budget may stop a pattern with very many spans.
      EXPECT_EQ(r.error().Text(), "resource limit exceeded: stroke dash work budget");
      continue;
    }
    std::istringstream vs(line);
    std::vector<strokeDashSpan> want;
    std::string a, b;
    while (vs >> a >> b) want.push_back(strokeDashSpan{testing::ParseHexDouble(a), testing::ParseHexDouble(b)});
    EXPECT_EQ(*r, want) << line;
    ++compared;
  }
  EXPECT_GT(compared, 9000);
}

}  // namespace
}  // namespace tolvey
