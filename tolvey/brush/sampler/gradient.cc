#include "tolvey/brush/sampler/gradient.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/sampler/pixel.h"
#include "tolvey/geometry/exact.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

bool finitePoint(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }

Point apply(const Matrix& m, double x, double y) { return {x * m.A + y * m.C + m.E, x * m.B + y * m.D + m.F}; }

// The product that applies n first and m after it, with plain products and
// sums.
Matrix compose(const Matrix& m, const Matrix& n) {
  return Matrix{n.A * m.A + n.B * m.C,        n.A * m.B + n.B * m.D,        n.C * m.A + n.D * m.C,
                n.C * m.B + n.D * m.D,        n.E * m.A + n.F * m.C + m.E, n.E * m.B + n.F * m.D + m.F};
}

// sqrt(D) in 256-bit binary floating point, then the root quotient, rounded
// once to the nearest double.
double wideRoot(const mpq_class& D, const mpq_class& A, const mpq_class& b, const mpq_class& c) {
  mpfr_t s, num, den, q;
  mpfr_inits2(256, s, num, den, q, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_q(s, D.get_mpq_t(), MPFR_RNDN);
  mpfr_sqrt(s, s, MPFR_RNDN);
  if (sgn(b) < 0) {
    // (sqrt(D) − b) / (−A)
    mpfr_set_q(num, b.get_mpq_t(), MPFR_RNDN);
    mpfr_sub(num, s, num, MPFR_RNDN);
    const mpq_class negA = -A;
    mpfr_set_q(den, negA.get_mpq_t(), MPFR_RNDN);
  } else {
    // c / (b + sqrt(D))
    mpfr_set_q(num, c.get_mpq_t(), MPFR_RNDN);
    mpfr_set_q(den, b.get_mpq_t(), MPFR_RNDN);
    mpfr_add(den, den, s, MPFR_RNDN);
  }
  mpfr_div(q, num, den, MPFR_RNDN);
  const double t = mpfr_get_d(q, MPFR_RNDN);
  mpfr_clears(s, num, den, q, static_cast<mpfr_ptr>(nullptr));
  return t;
}

// (t − c) / (e − c), halved first when e − c exceeds the double range.
double fraction(double t, double c, double e) {
  if (std::fabs(e - c) > std::numeric_limits<double>::max()) return (0.5 * t - 0.5 * c) / (0.5 * e - 0.5 * c);
  return (t - c) / (e - c);
}

mpq_class difference(double a, double b) { return mpq_class(a) - mpq_class(b); }

}  // namespace

double gradientSpread(SpreadMethod m, double t) {
  switch (m) {
    case SpreadMethod::kReflect: {
      double r = std::fmod(t, 2.0);
      if (r < 0) r += 2;
      return r > 1 ? 2 - r : r;
    }
    case SpreadMethod::kRepeat:
      return t - std::floor(t);
    default:
      return t;
  }
}

platform::Result<gradientValues> gradientColorValues(const Color& c, ColorSpace samplerSpace) {
  if (!std::isfinite(c.Alpha) || c.Alpha < 0 || c.Alpha > 1) return invalid("invalid gradient alpha");
  Color opaque = c;
  opaque.Alpha = 1;
  renderColor rc;
  const renderColorSpace out = samplerSpace == ColorSpace::kSCRGB ? renderColorSpace::kLinear : renderColorSpace::kSRGB;
  if (auto err = renderColorFromColor(opaque, out, &rc)) return err;
  return gradientValues{rc.r, rc.g, rc.b, c.Alpha};
}

platform::Result<std::shared_ptr<gradientSampler>> newGradientSampler(const Brush* b, const Matrix& device) {
  if (b == nullptr || (b->Kind != BrushKind::kLinearGradient && b->Kind != BrushKind::kRadialGradient)) {
    return invalid("expected gradient brush");
  }
  if (static_cast<int>(b->ColorInterpolationMode) > 1 || static_cast<int>(b->SpreadMethod) > 2 ||
      !std::isfinite(b->Opacity) || b->Opacity < 0 || b->Opacity > 1 || b->Stops.size() < 2) {
    return invalid("invalid gradient attributes or stops");
  }
  if (!device.finite()) return invalid("non-finite gradient device transform");
  Matrix M = device;
  if (b->Transform) {
    if (!b->Transform->finite()) return invalid("non-finite gradient brush transform");
    M = compose(device, *b->Transform);
    if (!M.finite()) return limit("gradient transform composition overflow");
  }
  auto s = std::make_shared<gradientSampler>();
  s->kind = b->Kind;
  s->spread = b->SpreadMethod;
  s->opacity = b->Opacity;
  s->space = b->ColorInterpolationMode == ColorInterpolationMode::kScRgbLinearInterpolation ? ColorSpace::kSCRGB
                                                                                             : ColorSpace::kSRGB;
  s->start = b->StartPoint;
  s->end = b->EndPoint;
  s->origin = b->GradientOrigin;
  s->center = b->Center;
  s->radius = {b->RadiusX, b->RadiusY};
  if (b->Kind == BrushKind::kLinearGradient) {
    if (!finitePoint(s->start) || !finitePoint(s->end)) return invalid("non-finite linear gradient");
    auto inv = Inverse(M);
    if (!inv.ok()) {
      s->singular = true;
      s->start = apply(M, s->start.X, s->start.Y);
      s->end = apply(M, s->end.X, s->end.Y);
      if (!finitePoint(s->start) || !finitePoint(s->end)) return limit("transformed gradient endpoint overflow");
    } else {
      s->inverse = *inv;
    }
    if (s->end == s->start) {
      s->constant = true;
    } else {
      const double dx = s->end.X - s->start.X, dy = s->end.Y - s->start.Y;
      const double sc = std::max(std::fabs(dx), std::fabs(dy));
      if (sc > 0 && std::isfinite(dx) && std::isfinite(dy) && std::isfinite(sc)) {
        const double ux = dx / sc, uy = dy / sc, d = ux * ux + uy * uy;
        if (d > 0 && std::isfinite(ux) && std::isfinite(uy) && std::isfinite(d)) {
          s->linFast = true;
          s->linScale = sc;
          s->linX = ux;
          s->linY = uy;
          s->linDenom = d;
        }
      }
    }
  } else {
    if (!finitePoint(s->origin) || !finitePoint(s->center) || !std::isfinite(b->RadiusX) ||
        !std::isfinite(b->RadiusY) || b->RadiusX < 0 || b->RadiusY < 0) {
      return invalid("invalid radial gradient");
    }
    auto inv = Inverse(M);
    if (!inv.ok()) {
      if (!platform::Is(inv.error(), ErrInvalidDocument())) return inv.error();
      s->singular = true;
      s->forward = M;
    } else {
      s->inverse = *inv;
    }
    if (!s->singular && b->RadiusX != 0 && b->RadiusY != 0) {
      const double dX = (s->center.X - s->origin.X) / b->RadiusX;
      const double dY = (s->center.Y - s->origin.Y) / b->RadiusY;
      const double A = dX * dX + dY * dY - 1;
      if (std::isfinite(dX) && std::isfinite(dY) && std::isfinite(A) && std::fabs(A) >= 1e-12) {
        s->radFast = true;
        s->radDX = dX;
        s->radDY = dY;
        s->radA = A;
      }
    }
  }
  std::vector<gradientSampleStop> stops;
  stops.reserve(b->Stops.size());
  for (size_t i = 0; i < b->Stops.size(); ++i) {
    const GradientStop& st = b->Stops[i];
    if (!std::isfinite(st.Offset)) return invalid("non-finite gradient stop");
    auto v = gradientColorValues(st.Color, s->space);
    if (!v.ok()) return platform::Errorf("gradient stop %d: %w", static_cast<int64_t>(i), v.error());
    stops.push_back({st.Offset, *v});
  }
  s->stops = normalizeGradientStops<gradientSampleStop>(
      std::move(stops), [](const gradientSampleStop& x) { return x.offset; },
      [](const gradientSampleStop& x, double o) { return gradientSampleStop{o, x.values}; },
      [](double o, double t, const gradientSampleStop& L, const gradientSampleStop& R) {
        return gradientSampleStop{o, gradientBlend(t, L.values, R.values)};
      });
  const size_t n = s->stops.size();
  if (n == 2 && s->stops[0].offset == 0 && s->stops[1].offset == 1) {
    s->unitStops = true;
  } else if (n >= 5 && n <= 65534) {
    s->buildStopBuckets();
  }
  if (s->constant) {
    std::vector<double> offsets;
    std::vector<gradientValues> values;
    for (const auto& st : s->stops) {
      offsets.push_back(st.offset);
      values.push_back(st.values);
    }
    s->average = gradientAverage(offsets, values);
  }
  return s;
}

void gradientSampler::buildStopBuckets() {
  const size_t n = stops.size();
  auto firstAtLeast = [&](size_t lo, double v) {
    size_t hi = n;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (stops[mid].offset >= v) hi = mid; else lo = mid + 1;
    }
    return lo;
  };
  auto firstAbove = [&](size_t lo, double v) {
    size_t hi = n;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (stops[mid].offset > v) hi = mid; else lo = mid + 1;
    }
    return lo;
  };
  for (size_t i = 0; i < 64; ++i) {
    const size_t lo = firstAtLeast(0, static_cast<double>(i) / 64);
    bucketLo[i] = static_cast<uint16_t>(lo);
    bucketHi[i] = static_cast<uint16_t>(firstAbove(lo, static_cast<double>(i + 1) / 64));
  }
  useBuckets = true;
}

gradientValues gradientSampler::at(double t) const {
  const size_t n = stops.size();
  if (t < 0) return stops.front().values;
  if (t > 1) return stops.back().values;
  if (unitStops) {
    if (t == 0) return stops[0].values;
    if (t == 1) return stops[1].values;
    return gradientBlend(t, stops[0].values, stops[1].values);
  }
  size_t lo = 0, hi = n;
  if (useBuckets) {
    const size_t k = std::min<size_t>(static_cast<size_t>(t * 64), 63);
    lo = bucketLo[k];
    hi = bucketHi[k];
  }
  if (hi - lo <= 8) {
    while (lo < hi && t >= stops[lo].offset) ++lo;
  } else {
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (stops[mid].offset > t) hi = mid; else lo = mid + 1;
    }
  }
  if (lo == 0) return stops.front().values;
  if (lo == n) return stops.back().values;
  const auto& L = stops[lo - 1];
  const auto& R = stops[lo];
  return gradientBlend(fraction(t, L.offset, R.offset), L.values, R.values);
}

platform::Result<double> gradientLinearParameter(double px, double py, double sx, double sy, double ex, double ey) {
  const double dx = ex - sx, dy = ey - sy, qx = px - sx, qy = py - sy;
  const double s = std::max(std::fabs(dx), std::fabs(dy));
  if (s > 0 && std::isfinite(dx) && std::isfinite(dy) && std::isfinite(qx) && std::isfinite(qy) &&
      std::isfinite(s)) {
    const double t = (qy / s * (dy / s) + qx / s * (dx / s)) / ((dy / s) * (dy / s) + (dx / s) * (dx / s));
    if (std::isfinite(t)) return t;
  }
  const mpq_class DX = difference(ex, sx), DY = difference(ey, sy);
  const mpq_class QX = difference(px, sx), QY = difference(py, sy);
  const mpq_class den = DX * DX + DY * DY;
  if (sgn(den) != 0) {
    const double t = nearestDouble((QX * DX + QY * DY) / den);
    if (std::isfinite(t)) return t;
  }
  return limit("linear gradient parameter overflow");
}

platform::Result<gradientRadialT> gradientRadialResult(double t) {
  if (std::isfinite(t) && t >= 0) return gradientRadialT{true, t};
  return limit("radial gradient parameter overflow");
}

platform::Result<gradientRadialT> gradientRadialRoot(const mpq_class& A, const mpq_class& b, const mpq_class& c) {
  if (sgn(c) == 0) return gradientRadialT{true, 0};
  if (sgn(A) < 0 || sgn(b) > 0) {
    const mpq_class D = b * b - A * c;
    if (sgn(D) < 0) return gradientRadialT{};
    return gradientRadialResult(wideRoot(D, A, b, c));
  }
  return gradientRadialT{};
}

platform::Result<gradientRadialT> gradientSampler::radialExact(Point p) const {
  const mpq_class d[2] = {difference(center.X, origin.X), difference(center.Y, origin.Y)};
  const mpq_class q[2] = {difference(p.X, origin.X), difference(p.Y, origin.Y)};
  const double rad[2] = {radius.X, radius.Y};
  bool haveRatio = false;
  mpq_class r;
  for (int i = 0; i < 2; ++i) {
    if (rad[i] != 0) continue;
    if (sgn(d[i]) != 0) {
      const mpq_class ri = q[i] / d[i];
      if (sgn(ri) < 0) return gradientRadialT{};
      if (haveRatio && ri != r) return gradientRadialT{};
      r = ri;
      haveRatio = true;
    } else if (sgn(q[i]) != 0) {
      return gradientRadialT{};
    }
  }
  if (haveRatio) {
    for (int j = 0; j < 2; ++j) {
      if (rad[j] == 0) continue;
      mpq_class off = q[j] - r * d[j];
      if (sgn(off) < 0) off = -off;
      if (off > r * mpq_class(rad[j])) return gradientRadialT{};
    }
    return gradientRadialResult(nearestDouble(r));
  }
  mpq_class A = -1, b = 0, c = 0;
  for (int j = 0; j < 2; ++j) {
    if (rad[j] == 0) continue;
    const mpq_class R(rad[j]);
    const mpq_class dj = d[j] / R, pj = q[j] / R;
    A += dj * dj;
    b += pj * dj;
    c += pj * pj;
  }
  return gradientRadialRoot(A, b, c);
}

platform::Result<gradientRadialT> gradientSampler::radialParameter(Point p) const {
  if (p == origin) return gradientRadialT{true, 0};
  if (radFast) {
    const double px = (p.X - origin.X) / radius.X, py = (p.Y - origin.Y) / radius.Y;
    const double b = radDX * px + radDY * py, c = px * px + py * py;
    const double D = b * b - radA * c;
    if (std::isfinite(b) && std::isfinite(c) && std::isfinite(D) && c >= 1e-200 &&
        (b * b + std::fabs(radA * c)) * 1e-12 < std::fabs(D)) {
      if (D < 0 || (radA > 0 && b <= 0)) return gradientRadialT{};
      const double t = b < 0 ? (std::sqrt(D) - b) / (-radA) : c / (std::sqrt(D) + b);
      if (std::isfinite(t)) return gradientRadialT{true, t};
    }
  }
  return radialExact(p);
}

platform::Result<gradientRadialT> gradientSampler::radialSingularParameter(double x, double y) const {
  const Matrix& M = forward;
  if (M.A == 0 && M.C == 0) {
    if (x != M.E) return gradientRadialT{};
    if (M.B == 0 && M.D == 0) {
      if (y == M.F) return gradientRadialT{true, 0};
      return gradientRadialT{};
    }
  } else if (M.B == 0 && M.D == 0) {
    if (y != M.F) return gradientRadialT{};
  }
  double R = M.A, S = M.B;
  if (M.A == 0 && M.B == 0) {
    R = M.C;
    S = M.D;
  }
  const mpq_class P = difference(x, M.E), Q = difference(y, M.F);
  if (P * mpq_class(S) - Q * mpq_class(R) != 0) return gradientRadialT{};
  mpq_class V(M.A), W(M.C), rhs = P;
  if (R == 0) {
    V = M.B;
    W = M.D;
    rhs = Q;
  }
  const mpq_class Z = V * difference(center.X, origin.X) + W * difference(center.Y, origin.Y);
  const mpq_class a = rhs - (V * mpq_class(origin.X) + W * mpq_class(origin.Y));
  const mpq_class vr = V * mpq_class(radius.X), wr = W * mpq_class(radius.Y);
  const mpq_class H = vr * vr + wr * wr;
  return gradientRadialRoot(Z * Z - H, a * Z, a * a);
}

platform::Result<gradientSampler::parameter> gradientSampler::sampleParameter(double x, double y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return invalid("invalid gradient sample");
  if (constant) return parameter{true, 0};
  if (kind == BrushKind::kLinearGradient) {
    Point P{x, y};
    if (!singular) {
      P = apply(inverse, x, y);
      if (!finitePoint(P)) return limit("gradient inverse coordinate overflow");
    }
    double t = NAN;
    if (linFast) {
      t = ((P.X - start.X) / linScale * linX + (P.Y - start.Y) / linScale * linY) / linDenom;
    }
    if (!std::isfinite(t)) {
      VARNEL_ASSIGN_OR_RETURN(t, gradientLinearParameter(P.X, P.Y, start.X, start.Y, end.X, end.Y));
    }
    return parameter{false, gradientSpread(spread, t)};
  }
  gradientRadialT r;
  if (singular) {
    VARNEL_ASSIGN_OR_RETURN(r, radialSingularParameter(x, y));
  } else {
    const Point P = apply(inverse, x, y);
    if (!finitePoint(P)) return limit("gradient inverse coordinate overflow");
    VARNEL_ASSIGN_OR_RETURN(r, radialParameter(P));
  }
  if (!r.defined) return parameter{false, spread == SpreadMethod::kReflect ? 0.0 : 1.0};
  if (spread == SpreadMethod::kPad && r.t > 1) return parameter{false, 1};
  return parameter{false, gradientSpread(spread, r.t)};
}

platform::Result<gradientValues> gradientSampler::sampleValues(double x, double y) const {
  VARNEL_ASSIGN_OR_RETURN(const parameter p, sampleParameter(x, y));
  if (p.constant) return average;
  return at(p.t);
}

platform::Result<Color> gradientSampler::sample(double x, double y) const {
  VARNEL_ASSIGN_OR_RETURN(auto v, sampleValues(x, y));
  Color c;
  c.Space = space;
  c.Alpha = v[3] * opacity;
  c.Components = {v[0], v[1], v[2]};
  return c;
}

platform::Result<renderColor> gradientSampler::sampleRenderColor(renderColorSpace out, double x, double y) const {
  VARNEL_ASSIGN_OR_RETURN(auto v, sampleValues(x, y));
  return renderColorOf(out, v);
}

platform::Result<renderColor> gradientSampler::renderColorOf(renderColorSpace out, const gradientValues& v) const {
  const double a = v[3] * opacity;
  // Values already in the output space need no transfer curve: the checks
  // and the premultiplication of imageRGBToRenderColor, without its error
  // machinery, for the per-sample path; anything else goes through it.
  const bool same = (space == ColorSpace::kSRGB && out == renderColorSpace::kSRGB) ||
                    (space == ColorSpace::kSCRGB && out == renderColorSpace::kLinear);
  if (same && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(a) &&
      (space == ColorSpace::kSCRGB ||
       (v[0] >= 0 && v[0] <= 1 && v[1] >= 0 && v[1] <= 1 && v[2] >= 0 && v[2] <= 1))) {
    const double alpha = std::clamp(a, 0.0, 1.0);
    if (alpha == 0) return renderColor{};
    return renderColor{v[0] * alpha, v[1] * alpha, v[2] * alpha, alpha};
  }
  return imageRGBToRenderColor(space == ColorSpace::kSCRGB ? 2 : 1, out, v[0], v[1], v[2], a, 0);
}

platform::Result<renderColor> gradientSampler::sampleRenderColorMemo(renderColorSpace out, double x, double y,
                                                                     gradientColorMemo& memo) const {
  VARNEL_ASSIGN_OR_RETURN(const parameter p, sampleParameter(x, y));
  // Every parameter below 0 takes the first stop and every one above 1 the
  // last, so they share one key each; the constant colour has its own (a
  // NaN pattern, which no parameter reaches). The output space is part of
  // a paint's surface and does not change within one generation.
  uint64_t key;
  if (p.constant) {
    key = 0x7FF8C0FFEE000001ull;
  } else if (p.t < 0) {
    key = 0x7FF8C0FFEE000002ull;
  } else if (p.t > 1) {
    key = 0x7FF8C0FFEE000003ull;
  } else {
    const double t = p.t == 0 ? 0.0 : p.t;  // one key for both zeros
    std::memcpy(&key, &t, sizeof key);
  }
  gradientColorMemo::entry& e = memo.slot(key);
  if (e.generation == memo.generation && e.key == key) return e.color;
  VARNEL_ASSIGN_OR_RETURN(const renderColor c, renderColorOf(out, p.constant ? average : at(p.t)));
  e.key = key;
  e.generation = memo.generation;
  e.color = c;
  return c;
}

}  // namespace tolvey
