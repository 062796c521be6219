// Gradient stop resolution and the stop routines shared with the sampler.
#include "tolvey/brush/resolve/gradient.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/compositor.h"
#include "tolvey/geometry/exact.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/render/entry.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

// The stop record resolution works on: offset, interpolated values and the
// resolved colour, owned by this entry alone.
struct gradientEntry {
  double offset = 0;
  gradientValues values{};
  ResolvedColor resolved;
};

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
double encode(double linear) { return renderLinearToSRGB(clamp01(linear)); }
double decode(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

gradientValues valuesFromResolved(bool scRGB, const ResolvedColor& c) {
  if (scRGB) return {c.Linear[0], c.Linear[1], c.Linear[2], c.Alpha};
  return {encode(c.Linear[0]), encode(c.Linear[1]), encode(c.Linear[2]), c.Alpha};
}

ResolvedColor colorFromValues(bool scRGB, const gradientValues& v) {
  ResolvedColor c;
  const double alpha = clamp01(v[3]);
  std::array<double, 3> enc{};
  for (int j = 0; j < 3; ++j) {
    if (scRGB) {
      c.Linear[size_t(j)] = v[size_t(j)];
      enc[size_t(j)] = encode(v[size_t(j)]);
    } else {
      enc[size_t(j)] = clamp01(v[size_t(j)]);
      c.Linear[size_t(j)] = decode(enc[size_t(j)]);
    }
  }
  c.Space = scRGB ? ColorSpace::kSCRGB : ColorSpace::kSRGB;
  c.ColorSpace = scRGB ? "scRGB" : "sRGB";
  c.Gray = encode(0.2126 * c.Linear[0] + 0.7152 * c.Linear[1] + 0.0722 * c.Linear[2]);
  auto q8 = [](double x) { return uint8_t(std::floor(clamp01(x) * 255 + 0.5)); };
  auto q16 = [](double x) { return uint16_t(std::floor(clamp01(x) * 65535 + 0.5)); };
  c.SRGB = SRGB8{q8(enc[0]), q8(enc[1]), q8(enc[2]), q8(alpha)};
  c.SRGB16 = tolvey::SRGB16{q16(enc[0]), q16(enc[1]), q16(enc[2]), q16(alpha)};
  c.Components = {v[0], v[1], v[2]};
  c.Alpha = alpha;
  return c;
}

double blendOne(double t, double a, double b) {
  if (std::signbit(a) == std::signbit(b)) return a + (b - a) * t;
  return a * (1 - t) + b * t;
}

ResolvedColor blendColors(bool scRGB, double t, const ResolvedColor& l, const ResolvedColor& r,
                          const gradientValues& v) {
  ResolvedColor c = colorFromValues(scRGB, v);
  auto blendList = [&](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
      out[i] = clamp01(t <= 0 ? a[i] : t >= 1 ? b[i] : blendOne(t, a[i], b[i]));
    return out;
  };
  if (l.Space == ColorSpace::kContextColor && r.Space == ColorSpace::kContextColor && !l.ProfilePart.empty() &&
      l.ProfilePart == r.ProfilePart && l.ProfileSpace == r.ProfileSpace && !l.Components.empty() &&
      l.Components.size() == r.Components.size() && l.SpotName.empty() && r.SpotName.empty() &&
      l.SpotColors.empty() && r.SpotColors.empty()) {
    c.Space = ColorSpace::kContextColor;
    c.ColorSpace = l.ColorSpace;
    c.ProfilePart = l.ProfilePart;
    c.ProfileSpace = l.ProfileSpace;
    c.Components = blendList(l.Components, r.Components);
    if (l.DeviceComponents.size() == l.Components.size() && r.DeviceComponents.size() == r.Components.size())
      c.DeviceComponents = blendList(l.DeviceComponents, r.DeviceComponents);
  }
  if (l.HasCMYK && r.HasCMYK && l.ProfilePart == r.ProfilePart) {
    c.HasCMYK = true;
    for (size_t i = 0; i < 4; ++i)
      c.CMYK[i] = clamp01(t <= 0 ? l.CMYK[i] : t >= 1 ? r.CMYK[i] : blendOne(t, l.CMYK[i], r.CMYK[i]));
  }
  return c;
}

Result<ResolvedColor> resolveStopColor(const platform::Context& ctx, const colorPartSource* source,
                                       ColorResolver* resolver, const std::string& part, RenderingIntent intent,
                                       const Color& color) {
  ColorResolveOptions o;
  o.Intent = intent;
  if (resolver) return resolver->ResolveColor(&ctx, part, &o, color);
  if (source) return resolveColorWithCache(&ctx, source, part, &o, nullptr, color);
  if (color.Space == ColorSpace::kContextColor)
    return Errorf("%w: context color requires Reader or ColorResolver", ErrInvalidDocument());
  return resolveLocalColor(color, &o);
}

// Inserts midpoints where interpolating the sRGB encodings of two
// neighbours misses the encoding of their true midpoint by more than eps,
// worst pair first, until no pair does or the list holds m entries.
Result<std::vector<gradientEntry>> resample(const platform::Context& ctx, std::vector<gradientEntry> list, int64_t m,
                                            double eps) {
  if (list.size() < 2 || int64_t(list.size()) >= m) return list;
  while (int64_t(list.size()) < m) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    double worst = eps;
    size_t at = list.size();
    gradientValues mid{};
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      const gradientEntry &L = list[i], &R = list[i + 1];
      if (!(R.offset - L.offset > 1e-6)) continue;
      const gradientValues v = gradientBlend(0.5, L.values, R.values);
      double err = 0;
      for (size_t j = 0; j < 3; ++j)
        err = std::max(err, std::abs(encode(v[j]) - (encode(L.values[j]) + encode(R.values[j])) * 0.5));
      if (err > worst) {
        worst = err;
        at = i;
        mid = v;
      }
    }
    if (at == list.size()) break;
    gradientEntry e;
    e.offset = (list[at].offset + list[at + 1].offset) * 0.5;
    e.values = mid;
    e.resolved = blendColors(true, 0.5, list[at].resolved, list[at + 1].resolved, mid);
    list.insert(list.begin() + std::ptrdiff_t(at) + 1, std::move(e));
  }
  return list;
}

}  // namespace

gradientValues gradientBlend(double t, const gradientValues& a, const gradientValues& b) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  gradientValues out;
  for (size_t i = 0; i < 4; ++i) out[i] = blendOne(t, a[i], b[i]);
  return out;
}

gradientValues gradientAverage(const std::vector<double>& offsets, const std::vector<gradientValues>& values) {
  mpq_class S = 0;
  mpq_class Sj[3] = {0, 0, 0};
  for (size_t i = 0; i + 1 < offsets.size() && i + 1 < values.size(); ++i) {
    const double lo = offsets[i], hi = offsets[i + 1];
    if (!(lo >= 0) || !(hi <= 1) || hi == lo || !std::isfinite(lo) || !std::isfinite(hi)) continue;
    const mpq_class w = exactOf(hi) - exactOf(lo);
    const gradientValues &L = values[i], &R = values[i + 1];
    bool finite = true;
    for (double v : L) finite = finite && std::isfinite(v);
    for (double v : R) finite = finite && std::isfinite(v);
    if (!finite) continue;
    const mpq_class aL = exactOf(L[3]), aR = exactOf(R[3]);
    S += w * (aL + aR) / 2;
    for (size_t j = 0; j < 3; ++j)
      Sj[j] += (exactOf(L[j]) * (2 * aL + aR) + exactOf(R[j]) * (aL + 2 * aR)) * w / 6;
  }
  if (S == 0) return {0, 0, 0, 0};
  return {nearestDouble(Sj[0] / S), nearestDouble(Sj[1] / S), nearestDouble(Sj[2] / S), nearestDouble(S)};
}

Result<ResolvedGradient> ResolveGradientStops(const platform::Context* ctxIn, const colorPartSource* source,
                                              const Brush* brush, const std::string& partArg, const WalkState& state,
                                              const GradientResolveOptions* optionsIn) {
  const platform::Context background;
  const platform::Context& ctx = ctxIn ? *ctxIn : background;
  VARNEL_RETURN_IF_ERROR(ctx.Err());
  if (!brush || (brush->Kind != BrushKind::kLinearGradient && brush->Kind != BrushKind::kRadialGradient))
    return Errorf("%w: expected gradient brush", ErrInvalidDocument());
  if (uint8_t(brush->ColorInterpolationMode) > 1 || uint8_t(brush->SpreadMethod) > 2 ||
      !std::isfinite(brush->Opacity) || brush->Opacity < 0 || brush->Opacity > 1 || brush->Stops.size() < 2)
    return Errorf("%w: invalid gradient attributes or stops", ErrInvalidDocument());
  VARNEL_RETURN_IF_ERROR(validatePrintColor(uint8_t(state.PrintColor.Mode), state.PrintColor.DeviceBitsPerPixel,
                                            state.PrintColor.DriverBitsPerPixel));
  const GradientResolveOptions o = optionsIn ? *optionsIn : GradientResolveOptions{};
  if (uint8_t(o.Intent) > 4 || !std::isfinite(o.MaxColorError) || o.MaxColorError < 0 || o.MaxStops < 0)
    return Errorf("%w: invalid gradient resolve options", ErrInvalidDocument());
  Matrix m = state.Matrix == Matrix{} ? Matrix::Identity() : state.Matrix;
  if (!m.finite()) return Errorf("%w: non-finite gradient state matrix", ErrInvalidDocument());
  if (brush->Transform) {
    if (!brush->Transform->finite()) return Errorf("%w: non-finite gradient brush transform", ErrInvalidDocument());
    m = strokePathCompose(m, *brush->Transform);
    if (!m.finite()) return Errorf("%w: gradient transform composition overflow", ErrResourceLimitExceeded());
  }
  const std::string part = !brush->Part.empty()     ? brush->Part
                           : !partArg.empty()       ? partArg
                           : !state.PagePart.empty() ? state.PagePart
                                                     : std::string("/");
  RenderingIntent intent = o.Intent;
  if (intent == RenderingIntent::kDefault && state.PrintColorPlan) intent = state.PrintColorPlan->Intent;
  // The interpolated values follow the brush's interpolation mode: encoded
  // sRGB for sRGB gradients, linear light for scRGB ones.
  const bool scRGB = brush->ColorInterpolationMode == ColorInterpolationMode::kScRgbLinearInterpolation;
  std::vector<gradientEntry> entries;
  entries.reserve(brush->Stops.size());
  for (size_t i = 0; i < brush->Stops.size(); ++i) {
    VARNEL_RETURN_IF_ERROR(ctx.Err());
    const GradientStop& s = brush->Stops[i];
    if (!std::isfinite(s.Offset)) return Errorf("%w: non-finite gradient stop offset", ErrInvalidDocument());
    auto c = resolveStopColor(ctx, source, o.ColorResolver, part, intent, s.Color);
    if (!c.ok()) return Errorf("gradient stop %d: %w", int64_t(i), c.error());
    entries.push_back(gradientEntry{s.Offset, valuesFromResolved(scRGB, *c), std::move(*c)});
  }
  entries = normalizeGradientStops<gradientEntry>(
      std::move(entries), [](const gradientEntry& e) { return e.offset; },
      [](const gradientEntry& e, double o) {
        gradientEntry c = e;  // the resolved colour's lists are copied with it
        c.offset = o;
        return c;
      },
      [scRGB](double o, double t, const gradientEntry& l, const gradientEntry& r) {
        gradientEntry e;
        e.offset = o;
        e.values = gradientBlend(t, l.values, r.values);
        e.resolved = blendColors(scRGB, t, l.resolved, r.resolved, e.values);
        return e;
      });
  if (scRGB && (o.ResampleScRGB || o.MaxColorError > 0)) {
    VARNEL_ASSIGN_OR_RETURN(entries, resample(ctx, std::move(entries), o.MaxStops == 0 ? 64 : o.MaxStops,
                                              o.MaxColorError == 0 ? 0.002 : o.MaxColorError));
  }
  ResolvedGradient g;
  for (const gradientEntry& e : entries) g.Stops.push_back(ResolvedGradientStop{e.offset, e.resolved});
  g.Kind = brush->Kind;
  g.SpreadMethod = brush->SpreadMethod;
  g.ColorInterpolationMode = brush->ColorInterpolationMode;
  g.Opacity = brush->Opacity;
  g.ShadingToPage = m;
  g.Negative = state.Negative;
  g.PrintColor = state.PrintColor.Mode;
  g.PostProcessColor = state.Negative || state.PrintColor.Mode == PrintColorMode::kGrayscale ||
                       state.PrintColor.Mode == PrintColorMode::kMonochrome;
  if (brush->Kind == BrushKind::kLinearGradient) {
    const Point &a = brush->StartPoint, &b = brush->EndPoint;
    if (!std::isfinite(a.X) || !std::isfinite(a.Y) || !std::isfinite(b.X) || !std::isfinite(b.Y))
      return Errorf("%w: non-finite linear gradient points", ErrInvalidDocument());
    VARNEL_ASSIGN_OR_RETURN(g.StartPoint, geometryFillPoint(m, a.X, a.Y));
    VARNEL_ASSIGN_OR_RETURN(g.EndPoint, geometryFillPoint(m, b.X, b.Y));
    g.ShadingToPage = Matrix::Identity();
    if (g.StartPoint == g.EndPoint) {
      g.Constant = true;
      std::vector<double> offsets;
      std::vector<gradientValues> values;
      for (const gradientEntry& e : entries) {
        offsets.push_back(e.offset);
        values.push_back(e.values);
      }
      g.ConstantColor = colorFromValues(scRGB, gradientAverage(offsets, values));
    }
    return g;
  }
  const Point &c = brush->Center, &f = brush->GradientOrigin;
  const double rx = brush->RadiusX, ry = brush->RadiusY;
  if (!std::isfinite(c.X) || !std::isfinite(c.Y) || !std::isfinite(f.X) || !std::isfinite(f.Y) ||
      !std::isfinite(rx) || !std::isfinite(ry) || rx < 0 || ry < 0)
    return Errorf("%w: invalid radial gradient geometry", ErrInvalidDocument());
  if (rx > 0 && ry > 0) {
    const Point focus{(f.X - c.X) / rx, (f.Y - c.Y) / ry};
    if (!std::isfinite(focus.X) || !std::isfinite(focus.Y))
      return Errorf("%w: radial gradient focus overflow", ErrResourceLimitExceeded());
    g.ShadingToPage = strokePathCompose(m, Matrix{rx, 0, 0, ry, c.X, c.Y});
    if (!g.ShadingToPage.finite()) return Errorf("%w: radial gradient transform overflow", ErrResourceLimitExceeded());
    g.Center = Point{0, 0};
    g.Focus = focus;
    g.Radius = g.RadiusX = g.RadiusY = 1;
    g.FocusOutsideEllipse = std::hypot(focus.X, focus.Y) > 1;
    return g;
  }
  g.Degenerate = true;
  g.Center = c;
  g.Focus = f;
  g.Radius = 0;
  g.RadiusX = rx;
  g.RadiusY = ry;
  if (rx == 0 && ry == 0) g.FocusOutsideEllipse = f.X != c.X || f.Y != c.Y;
  else if (rx == 0) g.FocusOutsideEllipse = f.X != c.X || std::abs(f.Y - c.Y) > ry;
  else g.FocusOutsideEllipse = f.Y != c.Y || std::abs(f.X - c.X) > rx;
  return g;
}

}  // namespace tolvey
