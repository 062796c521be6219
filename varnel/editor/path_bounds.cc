#include "varnel/editor/path_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"

namespace varnel {

namespace {

using platform::Error;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// Flattened points a stroke-bounds computation may produce in total.
constexpr size_t kMaxFlatPoints = size_t{1} << 20;

Point apply(const Matrix& m, Point p) { return {m.a * p.X + m.c * p.Y + m.e, m.b * p.X + m.d * p.Y + m.f}; }

// A growing bounding box.
struct extent {
  double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
  void add(Point p) {
    minX = std::min(minX, p.X);
    maxX = std::max(maxX, p.X);
    minY = std::min(minY, p.Y);
    maxY = std::max(maxY, p.Y);
  }
  void addX(double x) {
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
  }
  void addY(double y) {
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
  }
  bool empty() const { return minX > maxX; }
  platform::Result<Box> box() const {
    if (empty()) return Box{};
    const Box b{minX, minY, maxX - minX, maxY - minY};
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.W) || !std::isfinite(b.H)) {
      return Error::New("geometry bounds overflow");
    }
    return b;
  }
};

// Roots in (0, 1) of the derivative of a one-dimensional cubic Bézier.
int cubicExtremes(double p0, double p1, double p2, double p3, double t[2]) {
  const double a = -p0 + 3 * p1 - 3 * p2 + p3;
  const double b = 2 * (p0 - 2 * p1 + p2);
  const double c = p1 - p0;
  int n = 0;
  auto keep = [&](double r) {
    if (r > 0 && r < 1) t[n++] = r;
  };
  const double scale = std::max({std::fabs(a), std::fabs(b), std::fabs(c)});
  if (scale == 0) return 0;
  if (std::fabs(a) <= 1e-12 * scale) {
    if (b != 0) keep(-c / b);
    return n;
  }
  const double disc = b * b - 4 * a * c;
  if (disc < 0) return 0;
  const double s = std::sqrt(disc);
  keep((-b + s) / (2 * a));
  keep((-b - s) / (2 * a));
  return n;
}

double cubicAt(double p0, double p1, double p2, double p3, double t) {
  const double u = 1 - t;
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

// Adds a cubic Bézier's extremes and its end point (the start is already in).
void addCubicExtent(extent& e, Point p0, Point c1, Point c2, Point p3) {
  double t[2];
  for (int i = 0, n = cubicExtremes(p0.X, c1.X, c2.X, p3.X, t); i < n; ++i) e.addX(cubicAt(p0.X, c1.X, c2.X, p3.X, t[i]));
  for (int i = 0, n = cubicExtremes(p0.Y, c1.Y, c2.Y, p3.Y, t); i < n; ++i) e.addY(cubicAt(p0.Y, c1.Y, c2.Y, p3.Y, t[i]));
  e.add(p3);
}

// The centre form of an elliptical arc in endpoint form.
struct centerArc {
  bool line = false;   // a zero radius: a straight line
  bool empty = false;  // end equals start: nothing is drawn
  Point c;
  double rx = 0, ry = 0, cosPhi = 1, sinPhi = 0;
  double theta1 = 0, delta = 0;

  Point at(double theta) const {
    const double x = rx * std::cos(theta), y = ry * std::sin(theta);
    return {c.X + cosPhi * x - sinPhi * y, c.Y + sinPhi * x + cosPhi * y};
  }
};

platform::Result<centerArc> toCenterArc(Point p1, const GeometrySegment& s) {
  centerArc a;
  const Point p2 = s.End;
  if (p1 == p2) {
    a.empty = true;
    return a;
  }
  double rx = std::fabs(s.RadiusX), ry = std::fabs(s.RadiusY);
  if (rx == 0 || ry == 0) {
    a.line = true;
    return a;
  }
  const double phi = std::fmod(s.Rotation, 360.0) * kPi / 180;
  a.cosPhi = std::cos(phi);
  a.sinPhi = std::sin(phi);
  const double dx = (p1.X - p2.X) / 2, dy = (p1.Y - p2.Y) / 2;
  const double x1 = a.cosPhi * dx + a.sinPhi * dy;
  const double y1 = -a.sinPhi * dx + a.cosPhi * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    const double k = std::sqrt(lambda);
    rx *= k;
    ry *= k;
  }
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  if (s.Large == s.Sweep) coef = -coef;
  const double cx1 = coef * rx * y1 / ry;
  const double cy1 = -coef * ry * x1 / rx;
  a.c = {a.cosPhi * cx1 - a.sinPhi * cy1 + (p1.X + p2.X) / 2, a.sinPhi * cx1 + a.cosPhi * cy1 + (p1.Y + p2.Y) / 2};
  a.rx = rx;
  a.ry = ry;
  const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  a.theta1 = std::atan2(uy, ux);
  double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!s.Sweep && delta > 0) delta -= 2 * kPi;
  if (s.Sweep && delta < 0) delta += 2 * kPi;
  a.delta = delta;
  if (!std::isfinite(a.c.X) || !std::isfinite(a.c.Y) || !std::isfinite(a.rx) || !std::isfinite(a.ry) ||
      !std::isfinite(a.theta1) || !std::isfinite(a.delta)) {
    return Error::New("invalid arc extent");
  }
  return a;
}

// Adds the extremes of the arc mapped by m (its ends are added by the
// caller).
void addArcExtremes(extent& e, const centerArc& a, const Matrix& m) {
  const double lo = std::min(a.theta1, a.theta1 + a.delta), hi = std::max(a.theta1, a.theta1 + a.delta);
  // Mapped x (and y) is const + A cos θ + B sin θ: extremes at atan2(B, A) + kπ.
  const double ax = m.a * a.rx * a.cosPhi + m.c * a.rx * a.sinPhi;
  const double bx = -m.a * a.ry * a.sinPhi + m.c * a.ry * a.cosPhi;
  const double ay = m.b * a.rx * a.cosPhi + m.d * a.rx * a.sinPhi;
  const double by = -m.b * a.ry * a.sinPhi + m.d * a.ry * a.cosPhi;
  auto visit = [&](double base, bool xAxis) {
    // Candidates base + kπ inside [lo, hi]; the sweep is at most 2π wide.
    double t = base + std::ceil((lo - base) / kPi) * kPi;
    for (int i = 0; i < 4 && t <= hi; ++i, t += kPi) {
      const Point p = apply(m, a.at(t));
      if (xAxis) {
        e.addX(p.X);
      } else {
        e.addY(p.Y);
      }
    }
  };
  visit(std::atan2(bx, ax), true);
  visit(std::atan2(by, ay), false);
}

// ---- flattening for stroke bounds ----

struct flatVertex {
  Point p;
  bool smooth = false;  // inside a flattened curve: the stroke bends, no join
};

struct flatSubpath {
  std::vector<flatVertex> v;
  bool closed = false;
  bool drawn = false;  // a drawing segment was added (lone moves paint nothing)
};

class flattener {
 public:
  explicit flattener(double tol) : tol_(tol) {}

  platform::Error run(const GeometryPath& path, std::vector<flatSubpath>* out) {
    Point current{}, start{};
    bool have = false;
    for (const GeometrySegment& s : path) {
      switch (s.Verb) {
        case VerbMove:
          out->push_back({});
          out->back().v.push_back({s.End, false});
          current = start = s.End;
          have = true;
          break;
        case VerbClose:
          if (!have) break;
          if (!out->empty()) out->back().closed = true;
          // A drawing segment after a close starts again at the start.
          out->push_back({});
          out->back().v.push_back({start, false});
          current = start;
          break;
        case VerbLine:
          if (Error err = push(out, s.End, false)) return err;
          current = s.End;
          break;
        case VerbQuad: {
          const Point p0 = current, c = s.Control1, p2 = s.End;
          const double dd = std::hypot(p0.X - 2 * c.X + p2.X, p0.Y - 2 * c.Y + p2.Y);
          const size_t n = pieces(std::sqrt(dd / (4 * tol_)));
          if (n == 0) return overBudget();
          for (size_t i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            const Point q{u * u * p0.X + 2 * u * t * c.X + t * t * p2.X, u * u * p0.Y + 2 * u * t * c.Y + t * t * p2.Y};
            if (Error err = push(out, i == n ? p2 : q, i < n)) return err;
          }
          current = p2;
          break;
        }
        case VerbCubic: {
          const Point p0 = current, c1 = s.Control1, c2 = s.Control2, p3 = s.End;
          const double dd = std::max(std::hypot(p0.X - 2 * c1.X + c2.X, p0.Y - 2 * c1.Y + c2.Y),
                                     std::hypot(c1.X - 2 * c2.X + p3.X, c1.Y - 2 * c2.Y + p3.Y));
          const size_t n = pieces(std::sqrt(3 * dd / (4 * tol_)));
          if (n == 0) return overBudget();
          for (size_t i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n;
            const Point q{cubicAt(p0.X, c1.X, c2.X, p3.X, t), cubicAt(p0.Y, c1.Y, c2.Y, p3.Y, t)};
            if (Error err = push(out, i == n ? p3 : q, i < n)) return err;
          }
          current = p3;
          break;
        }
        case VerbArc: {
          auto arc = toCenterArc(current, s);
          if (!arc.ok()) return arc.error();
          if (arc->empty) break;
          if (arc->line) {
            if (Error err = push(out, s.End, false)) return err;
            current = s.End;
            break;
          }
          const double r = std::max(arc->rx, arc->ry);
          const double step = r > tol_ ? 2 * std::acos(1 - tol_ / r) : kPi / 2;
          const size_t n = pieces(std::fabs(arc->delta) / std::min(step, kPi / 2));
          if (n == 0) return overBudget();
          for (size_t i = 1; i <= n; ++i) {
            const Point q = arc->at(arc->theta1 + arc->delta * static_cast<double>(i) / n);
            if (Error err = push(out, i == n ? s.End : q, i < n)) return err;
          }
          current = s.End;
          break;
        }
        default:
          return platform::Errorf("unsupported geometry command %d", static_cast<int>(s.Verb));
      }
    }
    return {};
  }

 private:
  // The number of pieces for a curve, at least 1; 0 when over budget.
  size_t pieces(double want) {
    if (!(want < static_cast<double>(kMaxFlatPoints))) return 0;
    const size_t n = std::max<size_t>(1, static_cast<size_t>(std::ceil(want)));
    if (n > kMaxFlatPoints - used_) return 0;
    return n;
  }
  Error push(std::vector<flatSubpath>* out, Point p, bool smooth) {
    if (++used_ > kMaxFlatPoints) return overBudget();
    if (out->empty()) return Error::New("geometry path must start with move");
    out->back().v.push_back({p, smooth});
    out->back().drawn = true;
    return {};
  }
  static Error overBudget() { return Error::New("stroke outline too complex"); }

  double tol_;
  size_t used_ = 0;
};

// Both boxes of a stroke bound, grown together.
struct strokeExtent {
  const Matrix& m;
  extent local, mapped;
  double spanX, spanY;  // how far a unit disc reaches once mapped
  explicit strokeExtent(const Matrix& mm)
      : m(mm), spanX(std::hypot(mm.a, mm.c)), spanY(std::hypot(mm.b, mm.d)) {}
  void point(Point p) {
    local.add(p);
    mapped.add(apply(m, p));
  }
  void disc(Point c, double r) {
    local.add({c.X - r, c.Y - r});
    local.add({c.X + r, c.Y + r});
    const Point q = apply(m, c);
    mapped.add({q.X - r * spanX, q.Y - r * spanY});
    mapped.add({q.X + r * spanX, q.Y + r * spanY});
  }
};

enum class capKind { butt, round, square };
enum class joinKind { miter, round, bevel };

}  // namespace

platform::Result<Box> geometryPathBounds(const GeometryPath& path, const Matrix& m) {
  if (Error err = path.validate()) return err;
  extent e;
  Point current{}, start{};
  for (const GeometrySegment& s : path) {
    switch (s.Verb) {
      case VerbMove:
        current = start = s.End;
        e.add(apply(m, current));
        break;
      case VerbLine:
        e.add(apply(m, s.End));
        current = s.End;
        break;
      case VerbQuad: {
        // A quadratic is a cubic with controls two thirds of the way.
        const Point p0 = apply(m, current), c = apply(m, s.Control1), p2 = apply(m, s.End);
        const Point c1{p0.X + 2.0 / 3 * (c.X - p0.X), p0.Y + 2.0 / 3 * (c.Y - p0.Y)};
        const Point c2{p2.X + 2.0 / 3 * (c.X - p2.X), p2.Y + 2.0 / 3 * (c.Y - p2.Y)};
        addCubicExtent(e, p0, c1, c2, p2);
        current = s.End;
        break;
      }
      case VerbCubic: {
        const Point p0 = apply(m, current), c1 = apply(m, s.Control1), c2 = apply(m, s.Control2),
                    p3 = apply(m, s.End);
        addCubicExtent(e, p0, c1, c2, p3);
        current = s.End;
        break;
      }
      case VerbArc: {
        auto arc = toCenterArc(current, s);
        if (!arc.ok()) return arc.error();
        if (arc->empty) break;
        if (!arc->line) addArcExtremes(e, *arc, m);
        e.add(apply(m, s.End));
        current = s.End;
        break;
      }
      case VerbClose:
        current = start;
        break;
      default:
        return platform::Errorf("unsupported geometry command %d", static_cast<int>(s.Verb));
    }
  }
  return e.box();
}

platform::Result<strokeBounds> strokeOutlineBounds(const GeometryPath& path, const strokeGeometry& style,
                                                   const Matrix& m) {
  if (!(style.width > 0) || !std::isfinite(style.width)) return Error::New("invalid stroke width");
  if (Error err = path.validate()) return err;
  const double tol = std::isfinite(style.tolerance) && style.tolerance > 0 ? style.tolerance : 0.005;
  std::vector<flatSubpath> subpaths;
  if (Error err = flattener(tol).run(path, &subpaths)) return err;

  const double h = style.width / 2;
  const capKind cap = platform::AsciiEqualFold(style.cap, "Round")    ? capKind::round
                      : platform::AsciiEqualFold(style.cap, "Square") ? capKind::square
                                                                      : capKind::butt;
  const joinKind join = platform::AsciiEqualFold(style.join, "Round")   ? joinKind::round
                        : platform::AsciiEqualFold(style.join, "Bevel") ? joinKind::bevel
                                                                        : joinKind::miter;
  strokeExtent out(m);
  for (flatSubpath& sp : subpaths) {
    // Drop repeated points: they have no direction.
    std::vector<flatVertex> v;
    for (const flatVertex& fv : sp.v) {
      if (v.empty() || !(fv.p == v.back().p)) {
        v.push_back(fv);
      } else if (!fv.smooth) {
        v.back().smooth = false;
      }
    }
    if (sp.closed && v.size() > 1 && v.front().p == v.back().p) v.pop_back();
    if (v.empty() || !sp.drawn) continue;
    if (v.size() == 1) {
      // A dot: only caps that have extent without a direction paint.
      if (cap == capKind::round) out.disc(v[0].p, h);
      if (cap == capKind::square) {
        out.point({v[0].p.X - h, v[0].p.Y - h});
        out.point({v[0].p.X + h, v[0].p.Y + h});
      }
      continue;
    }
    const size_t n = v.size();
    const size_t segments = sp.closed ? n : n - 1;
    auto dirOf = [&](size_t i) {
      const Point a = v[i].p, b = v[(i + 1) % n].p;
      const double len = std::hypot(b.X - a.X, b.Y - a.Y);
      return Point{(b.X - a.X) / len, (b.Y - a.Y) / len};
    };
    for (size_t i = 0; i < segments; ++i) {
      const Point a = v[i].p, b = v[(i + 1) % n].p, d = dirOf(i);
      const Point nn{-d.Y * h, d.X * h};
      out.point({a.X + nn.X, a.Y + nn.Y});
      out.point({a.X - nn.X, a.Y - nn.Y});
      out.point({b.X + nn.X, b.Y + nn.Y});
      out.point({b.X - nn.X, b.Y - nn.Y});
    }
    // Joins at the vertices between two segments.
    for (size_t i = sp.closed ? 0 : 1; i < (sp.closed ? n : n - 1); ++i) {
      const Point p = v[i].p;
      if (v[i].smooth || join == joinKind::round) {
        out.disc(p, h);
        continue;
      }
      if (join == joinKind::bevel) continue;
      const Point d1 = dirOf((i + segments - 1) % segments), d2 = dirOf(i % segments);
      const double cross = d1.X * d2.Y - d1.Y * d2.X;
      const double side = cross > 0 ? -1 : 1;  // the outer side of the turn
      const Point n1{-d1.Y * side, d1.X * side}, n2{-d2.Y * side, d2.X * side};
      const double denom = 1 + n1.X * n2.X + n1.Y * n2.Y;
      if (denom <= 1e-12) continue;  // a reversal: bevelled
      const double ratio = std::sqrt(2 / denom);
      if (!(ratio <= style.miterLimit)) continue;
      out.point({p.X + h * (n1.X + n2.X) / denom, p.Y + h * (n1.Y + n2.Y) / denom});
    }
    if (!sp.closed) {
      const Point ends[2] = {v.front().p, v.back().p};
      const Point first = dirOf(0), last = dirOf(n - 2);
      const Point outward[2] = {{-first.X, -first.Y}, last};
      for (int k = 0; k < 2; ++k) {
        if (cap == capKind::round) out.disc(ends[k], h);
        if (cap == capKind::square) {
          const Point d = outward[k];
          const Point nn{-d.Y * h, d.X * h};
          const Point tip{ends[k].X + d.X * h, ends[k].Y + d.Y * h};
          out.point({tip.X + nn.X, tip.Y + nn.Y});
          out.point({tip.X - nn.X, tip.Y - nn.Y});
        }
      }
    }
  }
  auto local = out.local.box();
  if (!local.ok()) return local.error();
  auto mapped = out.mapped.box();
  if (!mapped.ok()) return mapped.error();
  return strokeBounds{*local, *mapped};
}

std::string_view shapeFrameKind(const PathObject& path) {
  if (!path.CTM.empty() && !creationNumbers(path.CTM.text(), 6).ok()) return {};
  auto origin = path.Boundary.box();
  if (!origin.ok()) return {};
  Matrix frame = path.CTM.matrix();
  frame.e += origin->X;
  frame.f += origin->Y;
  if (!frame.Invert().second) return {};

  // Letters and numbers of the path text, in order.
  struct token {
    char letter = 0;  // 0 for a number
    double value = 0;
  };
  std::vector<token> tokens;
  std::string word;
  std::vector<double> numbers;
  for (size_t pos = 0;;) {
    const TextField f = nextField(path.AbbreviatedData, pos, false);
    if (f.text.empty()) break;
    pos = f.next;
    if (f.text == "M" || f.text == "L" || f.text == "A" || f.text == "C") {
      tokens.push_back({f.text[0], 0});
      word.push_back(f.text[0]);
      continue;
    }
    double v = 0;
    if (!readNumber(f.text, &v)) return {};
    tokens.push_back({0, v});
    numbers.push_back(v);
    if (tokens.size() > 64) return {};
  }
  auto same = [&](const std::vector<token>& want) {
    if (want.size() != tokens.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i].letter != tokens[i].letter) return false;
      if (want[i].letter != 0) continue;
      const double p = want[i].value, q = tokens[i].value;
      if (!(std::fabs(p - q) <= 1e-10 * std::max({1.0, std::fabs(p), std::fabs(q)}))) return false;
    }
    return true;
  };
  auto figureOK = [](double w, double h) { return std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0; };
  const token M{'M', 0}, L{'L', 0}, A{'A', 0}, C{'C', 0};
  auto num = [](double v) { return token{0, v}; };
  if (word == "MLLLC" && numbers.size() == 8) {
    const double w = numbers[2], h = numbers[5];
    if (!figureOK(w, h)) return {};
    if (same({M, num(0), num(0), L, num(w), num(0), L, num(w), num(h), L, num(0), num(h), C})) return "rectangle";
    return {};
  }
  if (word == "MAAC" && numbers.size() == 16) {
    const double w = numbers[7], h = 2 * numbers[1];
    if (!figureOK(w, h)) return {};
    const token rx = num(w / 2), ry = num(h / 2), zero = num(0), one = num(1);
    if (same({M, zero, num(h / 2), A, rx, ry, zero, zero, one, num(w), num(h / 2), A, rx, ry, zero, zero, one, zero,
              num(h / 2), C})) {
      return "ellipse";
    }
  }
  return {};
}

}  // namespace varnel
