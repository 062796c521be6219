// The stroke outline entry and its edge pipeline: validation and defaults,
// the choice between solid and dashed roads and the nominal device pen, the
// stroke and measuring spaces, angle budgets, and the piece pass that feeds
// the outline builder.
#include <cmath>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/stroke/closed.h"
#include "tolvey/stroke/dash.h"
#include "tolvey/stroke/stroke.h"

namespace tolvey {

namespace {

constexpr double kPi = 3.141592653589793;

platform::Error invalid(const char* detail) { return platform::Errorf("%w: %s", ErrInvalidDocument(), detail); }
platform::Error limit(const char* detail) { return platform::Errorf("%w: %s", ErrResourceLimitExceeded(), detail); }
platform::Error poll(const platform::Context* ctx) { return ctx ? ctx->Err() : platform::Error(); }

double metricOf(const Matrix& m) { return std::hypot(std::hypot(m.A, m.B), std::hypot(m.C, m.D)); }

// t / (k·r·m) from mantissas and exponents, so r·m never overflows or underflows.
double scaledQuotient(double t, double r, double m, double k) {
  int et = 0, er = 0, em = 0;
  const double ft = std::frexp(t, &et), fr = std::frexp(r, &er), fm = std::frexp(m, &em);
  return std::ldexp(ft / fr / fm, et - er - em) / k;
}

bool capName(const std::string& s) { return s == "Flat" || s == "Square" || s == "Round" || s == "Triangle"; }
bool joinName(const std::string& s) { return s == "Miter" || s == "Bevel" || s == "Round"; }

template <class AngleFn>
platform::Result<double> angleBudget(AngleFn angle, bool nominal, bool nominalOnly, double r, const Matrix& m, double t,
                                     double R) {
  double a;
  if (nominalOnly) {
    a = angle(t, R, 1);
  } else {
    const double metric = metricOf(m);
    a = r > 0 ? angle(t, r, metric) : 0.39269908169872414;
    if (nominal) {
      auto inv = Inverse(Matrix{m.A, m.B, m.C, m.D, 0, 0});
      if (!inv.ok()) return limit("nominal stroke direction conditioning");
      const double k = metricOf(*inv) * metric;
      if (!std::isfinite(k) || k == 0) return limit("nominal stroke direction range");
      a = std::min({a, angle(t, 2 * R, k), 2 * std::asin(0.5 * std::sin(kPi / 16) / k)});
    }
  }
  if (!(a > 0) || !std::isfinite(a)) return limit("stroke angular precision");
  return a;
}

}  // namespace

double strokePathRadiusAngle(double t, double r, double m) {
  return 2 * std::asin(std::min(scaledQuotient(t, r, m, 16), std::sin(kPi / 16)));
}

double strokePathSolidRadiusAngle(double t, double r, double m) {
  const double q = scaledQuotient(t, r, m, 8);
  if (!(q > 0)) return 0;
  return 4 * std::asin(std::min(std::sqrt(q), std::sin(kPi / 32)));
}

platform::Result<double> strokePathAngleBudgetWidth(bool nominal, bool nominalOnly, double r, const Matrix& m, double t,
                                                    double R) {
  return angleBudget(strokePathRadiusAngle, nominal, nominalOnly, r, m, t, R);
}

platform::Result<double> strokePathSolidAngleBudgetWidth(bool nominal, bool nominalOnly, double r, const Matrix& m,
                                                         double t, double R) {
  return angleBudget(strokePathSolidRadiusAngle, nominal, nominalOnly, r, m, t, R);
}

platform::Result<strokeDashMode> strokePathDashMode(const std::vector<double>& entries, double offset) {
  if (entries.size() % 2 != 0 || !std::isfinite(offset)) return invalid("stroke dash mode");
  if (entries.size() > 4096) return limit("stroke dash pattern size");
  for (double e : entries) {
    if (!std::isfinite(e) || e < 0) return invalid("stroke dash entry");
  }
  strokeDashMode mode;
  for (size_t i = 1; i < entries.size(); i += 2) mode.dashed = mode.dashed || entries[i] > 0;
  if (!entries.empty()) {
    mpq_class sum = 0;
    for (double e : entries) sum += mpq_class(e);
    mode.offset = mpq_class(offset) < -sum;
  }
  return mode;
}

platform::Result<Point> strokePathDeviceDirection(Point d, const Matrix& m) {
  if (d.X == 0 && d.Y == 0) return Point{0, 0};
  const Point v{geometryLinearCombination(0, m.A, d.X, m.C, d.Y), geometryLinearCombination(0, m.B, d.X, m.D, d.Y)};
  if (!std::isfinite(v.X) || !std::isfinite(v.Y) || (v.X == 0 && v.Y == 0)) return limit("nominal stroke tangent precision");
  return strokeOutlineDirection(Point{0, 0}, v);
}

platform::Result<strokePathPiece> strokePathDevicePiece(const Matrix& m, const strokePathPiece& piece) {
  strokePathPiece out = piece;
  for (auto& p : out.points) {
    VARNEL_ASSIGN_OR_RETURN(p, geometryFillPoint(m, p.X, p.Y));
  }
  for (auto& d : out.directions) {
    VARNEL_ASSIGN_OR_RETURN(d.incoming, strokePathDeviceDirection(d.incoming, m));
    VARNEL_ASSIGN_OR_RETURN(d.outgoing, strokePathDeviceDirection(d.outgoing, m));
  }
  VARNEL_ASSIGN_OR_RETURN(out.startDir, strokePathDeviceDirection(piece.startDir, m));
  VARNEL_ASSIGN_OR_RETURN(out.endDir, strokePathDeviceDirection(piece.endDir, m));
  return out;
}

platform::Result<std::vector<geometryEdge>> pathStrokeEdgesContext(const platform::Context* ctx, const Path* path,
                                                                   int64_t K, const Matrix& m0, double t, double W) {
  if (auto err = poll(ctx)) return err;
  if (path == nullptr || !path->Data || !m0.finite() || !std::isfinite(t) || !std::isfinite(W) || !(t > 0) || W < 0 ||
      K < 0) {
    return invalid("stroke path parameters");
  }
  if (K > (int64_t{1} << 61) - 1) return limit("stroke max edges");
  const double thickness = path->StrokeThickness;
  if (!std::isfinite(thickness) || !std::isfinite(path->StrokeMiterLimit) || !std::isfinite(path->StrokeDashOffset) ||
      thickness < 0 || !(path->StrokeMiterLimit >= 1) || !capName(path->StrokeStartLineCap) ||
      !capName(path->StrokeEndLineCap) || !capName(path->StrokeDashCap) || !joinName(path->StrokeLineJoin)) {
    return invalid("stroke path style");
  }
  VARNEL_ASSIGN_OR_RETURN(const strokeDashMode mode, strokePathDashMode(path->StrokeDashArray, path->StrokeDashOffset));
  const bool nominal = mode.offset || (thickness == 0 && W > 0);
  if (!(W > 0)) W = 1;
  const double R = 0.5 * W;
  if (nominal && R == 0) return limit("stroke nominal radius underflow");
  const Geometry& data = *path->Data;
  Matrix G = data.Transform.value_or(Matrix::Identity());
  if (!G.finite()) return invalid("stroke geometry transform");

  const int64_t segmentBudget = std::max<int64_t>(K, 1048576);
  int64_t N = 0;
  for (const auto& f : data.Figures) {
    if (auto err = poll(ctx)) return err;
    if (!std::isfinite(f.StartPoint.X) || !std::isfinite(f.StartPoint.Y)) return invalid("stroke figure start");
    const int64_t segs = static_cast<int64_t>(f.Segments.size());
    if (N + segs + 1 > segmentBudget) return limit("stroke segment budget");
    N += segs + 1;
    for (size_t i = 0; i < f.Segments.size(); ++i) {
      if (i % 256 == 0) {
        if (auto err = poll(ctx)) return err;
      }
      if (auto err = geometryFillValidateSegment(f.Segments[i])) return err;
    }
  }
  Matrix M = m0;
  if (!path->Stroke || geometryMatrixOrientation(M) == 0) return std::vector<geometryEdge>{};
  M.E = geometryLinearCombination(m0.E, m0.A, G.E, m0.C, G.F);
  M.F = geometryLinearCombination(m0.F, m0.B, G.E, m0.D, G.F);
  G.E = G.F = 0;
  if (!M.finite()) return limit("stroke translation composition");
  if (thickness == 0 && !nominal) return std::vector<geometryEdge>{};
  const double metric = metricOf(M);
  if (!std::isfinite(metric)) return limit("stroke metric tolerance");
  double l = 0;
  if (mode.dashed) {
    l = t / std::max(1.0, metric) / std::max<double>(1, static_cast<double>(N)) * 0.125;
    if (l == 0) return limit("stroke metric tolerance");
  }
  strokeOutlineBuilder main;
  main.fill.tolerance = 0.25 * t;
  main.fill.maxEdges = K;
  main.transform = M;
  main.radius = 0.5 * thickness;
  const double r = main.radius;
  if (r == 0 && !nominal) return limit("stroke radius underflow");
  Path copy = *path;
  Matrix O, P;
  const bool nominalOnly = nominal && thickness == 0;
  if (nominalOnly) {
    O = strokePathCompose(M, G);
    P = Matrix::Identity();
    copy.StrokeThickness = W;
    if (mode.dashed) {
      l = t / std::max<double>(1, static_cast<double>(N)) * 0.125;
      if (l == 0) return limit("stroke metric tolerance");
    }
    const bool gLinearZero = G.A == 0 && G.B == 0 && G.C == 0 && G.D == 0;
    const bool oLinearZero = O.A == 0 && O.B == 0 && O.C == 0 && O.D == 0;
    if (!O.finite() || (geometryMatrixOrientation(G) != 0 && geometryMatrixOrientation(O) == 0) ||
        (!gLinearZero && oLinearZero)) {
      return limit("nominal stroke transform precision");
    }
  } else {
    O = Matrix{G.A, G.B, G.C, G.D, 0, 0};
    P = M;
  }
  double a;
  if (mode.dashed) {
    VARNEL_ASSIGN_OR_RETURN(a, strokePathAngleBudgetWidth(nominal, nominalOnly, r, M, t, R));
  } else {
    VARNEL_ASSIGN_OR_RETURN(a, strokePathSolidAngleBudgetWidth(nominal, nominalOnly, r, M, t, R));
  }
  if (mode.dashed) {
    // An upper bound of how far P stretches any length.
    const double s = std::nextafter((1 + 0x1p-45) * metricOf(P), std::numeric_limits<double>::infinity());
    if (!std::isfinite(s)) return limit("stroke dash metric range");
    P = Matrix{s, 0, 0, s, 0, 0};
  }
  const int orientation = geometryMatrixOrientation(M);
  int64_t centreBudget = K;
  int64_t work = segmentBudget;
  for (const auto& f : data.Figures) {
    if (auto err = poll(ctx)) return err;
    std::vector<strokePathPiece> pieces;
    if (!mode.dashed) {
      VARNEL_ASSIGN_OR_RETURN(pieces, strokePathSolidPiecesContext(ctx, f.Segments, f.IsClosed, f.IsFilled, copy,
                                                                   centreBudget, f.StartPoint, O, P, 0.5 * t, a));
    } else {
      double li = l;
      for (int attempt = 1;; ++attempt) {
        if (auto err = poll(ctx)) return err;
        VARNEL_ASSIGN_OR_RETURN(auto runs, strokePathRunsContext(ctx, f.Segments, f.IsClosed, f.IsFilled, centreBudget,
                                                                 f.StartPoint, O, P, 0.25 * t, li, 0.5 * a));
        auto made = strokePathPiecesContext(ctx, runs, f.IsClosed, copy, true,
                                            K - static_cast<int64_t>(main.fill.edges.size()), a,
                                            std::max<double>(1, static_cast<double>(N)) * l, work);
        if (made.ok()) {
          pieces = std::move(*made);
          break;
        }
        if (!made.error().SameAs(errStrokeDashRefinement()) || attempt >= 12) return made.error();
        li /= 4;
        if (li == 0) return made.error();
      }
    }
    for (const auto& piece : pieces) {
      if (auto err = poll(ctx)) return err;
      if (r != 0) {
        if (auto err = main.pathPieceContext(ctx, copy.StrokeLineJoin, copy.StrokeMiterLimit, piece)) return err;
      }
      if (nominal) {
        strokePathPiece device;
        if (nominalOnly) {
          device = piece;
        } else {
          VARNEL_ASSIGN_OR_RETURN(device, strokePathDevicePiece(M, piece));
        }
        strokeOutlineBuilder second;
        second.fill = std::move(main.fill);
        second.transform = Matrix::Identity();
        second.radius = R;
        const size_t before = second.fill.edges.size();
        auto err = second.pathPieceContext(ctx, copy.StrokeLineJoin, copy.StrokeMiterLimit, device);
        if (!err && orientation < 0) {
          for (size_t i = before; i < second.fill.edges.size(); ++i) {
            std::swap(second.fill.edges[i].start, second.fill.edges[i].end);
          }
        }
        main.fill = std::move(second.fill);
        if (err) return err;
      }
    }
  }
  return std::move(main.fill.edges);
}

platform::Result<GeometryRef> StrokeOutline(const platform::Context* ctx, const Path* path,
                                            const StrokeOutlineOptions* options, const Matrix& m) {
  if (auto err = poll(ctx)) return err;
  if (path == nullptr || !path->Data || !m.finite()) return invalid("stroke outline parameters");
  StrokeOutlineOptions o = options ? *options : StrokeOutlineOptions{};
  if (o.Tolerance == 0) o.Tolerance = 0.25;
  if (!std::isfinite(o.Tolerance) || o.Tolerance < 0) return invalid("stroke outline tolerance");
  if (o.MaxEdges < 0) return invalid("stroke outline max edges");
  if (o.MaxEdges == 0) o.MaxEdges = 200000;
  if (!std::isfinite(o.NominalWidth) || o.NominalWidth < 0) return invalid("stroke outline nominal width");
  Path copy = *path;
  if (!copy.Stroke) copy.Stroke = NewBrush(BrushKind::kSolidColor);
  if (copy.StrokeStartLineCap.empty()) copy.StrokeStartLineCap = "Flat";
  if (copy.StrokeEndLineCap.empty()) copy.StrokeEndLineCap = "Flat";
  if (copy.StrokeDashCap.empty()) copy.StrokeDashCap = "Flat";
  if (copy.StrokeLineJoin.empty()) copy.StrokeLineJoin = "Miter";
  if (copy.StrokeMiterLimit == 0) copy.StrokeMiterLimit = 10;
  VARNEL_ASSIGN_OR_RETURN(const auto edges, pathStrokeEdgesContext(ctx, &copy, o.MaxEdges, m, o.Tolerance, o.NominalWidth));
  return edgesToClosedGeometryContext(ctx, edges, true);
}

}  // namespace tolvey
