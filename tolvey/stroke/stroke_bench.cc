// Stroke outlining throughput: StrokeOutline over the stroked paths of the
// MinBar file mb01 and over random stroked curves and arcs, and cairo's
// stroker (python3-cairo: stroke_extents, which runs the stroker to
// polygons, and a stroke into an 8-bit mask) on the same geometry in the
// same run, reported as counters of the peer benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tolvey/geometry/bounds.h"
#include "tolvey/geometry/geometry_testing.h"
#include "tolvey/stroke/stroke.h"

namespace tolvey {
namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::vector<Path> Mb01Paths() {
  const std::string corpus = testing::CorpusDir();
  if (corpus.empty()) return {};
  std::ostringstream script;
  script << std::ifstream(std::string(VARNEL_SOURCE_DIR) + "/tolvey/stroke/testdata/stroke_paths.py").rdbuf();
  const std::string file = corpus + "/xps/SampleXPS/QualityLogicMinBar/mb01.xps";
  const auto out = testing::RunPython("import sys\nsys.argv = ['x', '" + file + "']\n" + script.str(), "");
  std::vector<Path> paths;
  if (!out) return paths;
  std::istringstream lines(*out);
  std::string line;
  while (std::getline(lines, line)) {
    const auto f = Split(line, '\x1f');
    if (f.size() != 9) continue;
    auto g = parseGeometryLimited(f[0]);
    if (!g.ok()) continue;
    Path p;
    p.Data = *g;
    p.Stroke = NewBrush(BrushKind::kSolidColor);
    p.StrokeThickness = f[1].empty() ? 1 : std::stod(f[1]);
    for (const auto& d : Split(f[2], ' ')) {
      if (!d.empty()) p.StrokeDashArray.push_back(std::stod(d));
    }
    p.StrokeDashOffset = f[3].empty() ? 0 : std::stod(f[3]);
    p.StrokeDashCap = f[4];
    p.StrokeStartLineCap = f[5];
    p.StrokeEndLineCap = f[6];
    p.StrokeLineJoin = f[7];
    p.StrokeMiterLimit = f[8].empty() ? 0 : std::stod(f[8]);
    paths.push_back(std::move(p));
  }
  return paths;
}

std::vector<Path> RandomPaths() {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> coord(0, 200), thick(1, 12);
  const char* caps[] = {"Flat", "Round", "Square"};
  const char* joins[] = {"Miter", "Round", "Bevel"};
  std::vector<Path> out;
  for (int i = 0; i < 200; ++i) {
    std::ostringstream d;
    d << "M " << coord(rng) << "," << coord(rng);
    for (int k = 0; k < 4; ++k) {
      if (k % 2 == 0) {
        d << " C " << coord(rng) << "," << coord(rng) << " " << coord(rng) << "," << coord(rng) << " " << coord(rng)
          << "," << coord(rng);
      } else {
        d << " A 60,40 " << coord(rng) << " 0 1 " << coord(rng) << "," << coord(rng);
      }
    }
    Path p;
    p.Data = *parseGeometryLimited(d.str());
    p.Stroke = NewBrush(BrushKind::kSolidColor);
    p.StrokeThickness = thick(rng);
    p.StrokeStartLineCap = p.StrokeEndLineCap = caps[rng() % 3];
    p.StrokeLineJoin = joins[rng() % 3];
    out.push_back(std::move(p));
  }
  return out;
}

void RunOurs(benchmark::State& state, const std::vector<Path>& paths) {
  if (paths.empty()) {
    state.SkipWithError("no paths (corpus or python3 absent)");
    return;
  }
  int64_t edges = 0;
  for (auto _ : state) {
    for (const auto& p : paths) {
      auto g = StrokeOutline(nullptr, &p, nullptr, Matrix::Identity());
      if (!g.ok()) {
        state.SkipWithError(g.error().Text().c_str());
        return;
      }
      for (const auto& f : (*g)->Figures) edges += static_cast<int64_t>(f.Segments.size()) + 1;
    }
  }
  state.counters["outlines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * paths.size()),
                                                    benchmark::Counter::kIsRate);
  state.counters["edges/s"] = benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsRate);
}

void BM_StrokeOutlineMb01(benchmark::State& state) {
  static const std::vector<Path> paths = Mb01Paths();
  RunOurs(state, paths);
}
BENCHMARK(BM_StrokeOutlineMb01);

void BM_StrokeOutlineRandom(benchmark::State& state) {
  static const std::vector<Path> paths = RandomPaths();
  RunOurs(state, paths);
}
BENCHMARK(BM_StrokeOutlineRandom);

// The same geometry for cairo: moves, lines and cubics (arcs as cubic
// approximations of at most a quarter turn each), dash lengths in user
// units, cairo's miter limit relative to the full width.
std::string CairoInput(const std::vector<Path>& paths) {
  std::ostringstream out;
  out.precision(17);
  for (const auto& p : paths) {
    out << "P " << p.StrokeThickness << ' ' << (p.StrokeStartLineCap.empty() ? "Flat" : p.StrokeStartLineCap) << ' '
        << (p.StrokeLineJoin.empty() ? "Miter" : p.StrokeLineJoin) << ' '
        << (p.StrokeMiterLimit > 0 ? p.StrokeMiterLimit : 10) / 2;
    for (double d : p.StrokeDashArray) out << ' ' << d * p.StrokeThickness;
    out << '\n';
    for (const auto& f : p.Data->Figures) {
      out << "M " << f.StartPoint.X << ' ' << f.StartPoint.Y << '\n';
      Point cur = f.StartPoint;
      for (const auto& s : f.Segments) {
        if (s.Kind == GeometrySegmentKind::SegmentLine) {
          out << "L " << s.Point.X << ' ' << s.Point.Y << '\n';
        } else if (s.Kind == GeometrySegmentKind::SegmentCubic) {
          out << "C " << s.Control1.X << ' ' << s.Control1.Y << ' ' << s.Control2.X << ' ' << s.Control2.Y << ' '
              << s.Point.X << ' ' << s.Point.Y << '\n';
        } else if (s.Kind == GeometrySegmentKind::SegmentQuadratic) {
          const Point c1{cur.X + 2.0 / 3 * (s.Control1.X - cur.X), cur.Y + 2.0 / 3 * (s.Control1.Y - cur.Y)};
          const Point c2{s.Point.X + 2.0 / 3 * (s.Control1.X - s.Point.X), s.Point.Y + 2.0 / 3 * (s.Control1.Y - s.Point.Y)};
          out << "C " << c1.X << ' ' << c1.Y << ' ' << c2.X << ' ' << c2.Y << ' ' << s.Point.X << ' ' << s.Point.Y << '\n';
        } else {
          auto c = geometryArcCenter(s, cur);
          if (!c.ok() || !c->ok) {
            out << "L " << s.Point.X << ' ' << s.Point.Y << '\n';
          } else {
            const Point centre{cur.X - c->u.X * std::cos(c->theta1) - c->v.X * std::sin(c->theta1),
                               cur.Y - c->u.Y * std::cos(c->theta1) - c->v.Y * std::sin(c->theta1)};
            const int n = static_cast<int>(std::ceil(std::fabs(c->dtheta) / (M_PI / 2)));
            const double step = c->dtheta / n, k = 4.0 / 3 * std::tan(step / 4);
            auto at = [&](double t) {
              return Point{centre.X + c->u.X * std::cos(t) + c->v.X * std::sin(t),
                           centre.Y + c->u.Y * std::cos(t) + c->v.Y * std::sin(t)};
            };
            auto deriv = [&](double t) {
              return Point{-c->u.X * std::sin(t) + c->v.X * std::cos(t), -c->u.Y * std::sin(t) + c->v.Y * std::cos(t)};
            };
            for (int i = 0; i < n; ++i) {
              const double t0 = c->theta1 + i * step, t1 = t0 + step;
              const Point a = at(t0), b = at(t1), da = deriv(t0), db = deriv(t1);
              out << "C " << a.X + k * da.X << ' ' << a.Y + k * da.Y << ' ' << b.X - k * db.X << ' ' << b.Y - k * db.Y
                  << ' ' << (i + 1 == n ? s.Point.X : b.X) << ' ' << (i + 1 == n ? s.Point.Y : b.Y) << '\n';
            }
          }
        }
        cur = s.Point;
      }
      if (f.IsClosed) out << "Z\n";
    }
  }
  return out.str();
}

void CairoPeer(benchmark::State& state, const std::vector<Path>& paths) {
  if (paths.empty() || !testing::PythonHasModule("cairo")) {
    state.SkipWithError("no paths or no python3-cairo");
    return;
  }
  const std::string script = R"PY(
import sys, time, cairo
CAP = {'Flat': cairo.LINE_CAP_BUTT, 'Triangle': cairo.LINE_CAP_BUTT, 'Round': cairo.LINE_CAP_ROUND, 'Square': cairo.LINE_CAP_SQUARE}
JOIN = {'Miter': cairo.LINE_JOIN_MITER, 'Round': cairo.LINE_JOIN_ROUND, 'Bevel': cairo.LINE_JOIN_BEVEL}
paths = []
for ln in sys.stdin:
    f = ln.split()
    if f[0] == 'P':
        paths.append([float(f[1]), f[2], f[3], float(f[4]), [float(x) for x in f[5:]], []])
    else:
        paths[-1][5].append((f[0], [float(x) for x in f[1:]]))
def build(ctx, p):
    w, cap, join, limit, dash, ops = p
    ctx.new_path()
    ctx.set_line_width(w); ctx.set_line_cap(CAP[cap]); ctx.set_line_join(JOIN[join]); ctx.set_miter_limit(limit)
    ctx.set_dash(dash if any(dash[1::2]) else [])
    for op, a in ops:
        if op == 'M': ctx.move_to(*a)
        elif op == 'L': ctx.line_to(*a)
        elif op == 'C': ctx.curve_to(*a)
        else: ctx.close_path()
ctx = cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 1, 1))
ctx.set_tolerance(0.25)
reps, t = 0, time.perf_counter()
while time.perf_counter() - t < 1.0:
    for p in paths:
        build(ctx, p); ctx.stroke_extents()
    reps += 1
extents = reps * len(paths) / (time.perf_counter() - t)
big = cairo.Context(cairo.ImageSurface(cairo.FORMAT_A8, 512, 512))
big.set_tolerance(0.25)
reps, t = 0, time.perf_counter()
while time.perf_counter() - t < 1.0:
    for p in paths:
        build(big, p); big.stroke()
    reps += 1
filled = reps * len(paths) / (time.perf_counter() - t)
print(extents, filled)
)PY";
  const std::string input = CairoInput(paths);
  for (auto _ : state) {
    const auto out = testing::RunPython(script, input);
    if (!out) {
      state.SkipWithError("python3-cairo failed");
      return;
    }
    std::istringstream in(*out);
    double extents = 0, filled = 0;
    in >> extents >> filled;
    state.counters["cairo_stroke_extents/s"] = extents;
    state.counters["cairo_stroke_to_mask/s"] = filled;
  }
}

void BM_CairoPeerMb01(benchmark::State& state) {
  static const std::vector<Path> paths = Mb01Paths();
  CairoPeer(state, paths);
}
BENCHMARK(BM_CairoPeerMb01)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CairoPeerRandom(benchmark::State& state) {
  static const std::vector<Path> paths = RandomPaths();
  CairoPeer(state, paths);
}
BENCHMARK(BM_CairoPeerRandom)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tolvey
