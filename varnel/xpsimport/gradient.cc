// Gradient brushes to OFD shadings.

#include "varnel/xpsimport/gradient.h"

#include <algorithm>
#include <cmath>

#include "internal/codec/xps/xps.h"
#include "internal/platform/format.h"
#include "varnel/xpsimport/import.h"

namespace varnel {

using platform::Context;
using XMatrix = tolvey::Matrix;
using xps::kXPSUnitToMM;

namespace {

double clamp01(double x) { return x > 0 ? std::min(x, 1.0) : 0; }  // NaN counts as 0

const XMatrix kScale{kXPSUnitToMM, 0, 0, kXPSUnitToMM, 0, 0};

tolvey::Point apply(const XMatrix& m, tolvey::Point p) {
  return {m.A * p.X + m.C * p.Y + m.E, m.B * p.X + m.D * p.Y + m.F};
}

std::string point(double x, double y) { return xps::FormatNumbers({x, y}); }

std::string mapType(tolvey::SpreadMethod s) {
  switch (s) {
    case tolvey::SpreadMethod::kReflect: return "Reflect";
    case tolvey::SpreadMethod::kRepeat: return "Repeat";
    default: return "Direct";
  }
}

xpsPaint raster() {
  xpsPaint p;
  p.rasterFallback = true;
  return p;
}

// The last stop's colour, always in its sRGB form.
xpsPaint lastStop(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                  const tolvey::ResolvedGradient& g, double opacity) {
  xpsPaint p;
  p.color = resolvedColorToFill(imp, src, ctx, "", opacity, tolvey::Color{}, g.Stops.back().Color, 0);
  return p;
}

}  // namespace

std::vector<ShdSegment> buildShdSegments(const std::vector<tolvey::ResolvedGradientStop>& stops, double opacity) {
  std::vector<ShdSegment> out;
  out.reserve(stops.size());
  for (const tolvey::ResolvedGradientStop& s : stops) {
    ShdSegment seg;
    seg.Position = clamp01(s.Offset);
    seg.Color.Value = platform::Sprintf("%d %d %d", s.Color.SRGB.R, s.Color.SRGB.G, s.Color.SRGB.B);
    const uint8_t a = xpsClampByte(clamp01(s.Color.Alpha) * clamp01(opacity));
    if (a < 255) seg.Color.Alpha = a;
    out.push_back(std::move(seg));
  }
  return out;
}

xpsPaint linearShading(xpsImporter& imp, const xpsColorSource& src, const Context& ctx, const tolvey::Brush& brush,
                       const tolvey::ResolvedGradient& g, double opacity, double bx, double by,
                       const tolvey::WalkState& state) {
  if (g.Constant) {
    xpsPaint p;
    p.color = resolvedColorToFill(imp, src, ctx, "", opacity, tolvey::Color{}, g.ConstantColor, 0);
    return p;
  }
  if (g.Stops.empty()) return {};
  if (g.Degenerate || g.Stops.size() == 1) return lastStop(imp, src, ctx, g, opacity);

  XMatrix m = state.Matrix;
  if (m == XMatrix{}) m = XMatrix::Identity();
  if (brush.Transform) m = xps::Multiply(*brush.Transform, m);
  const XMatrix G = xps::Multiply(m, kScale);

  const double dx = brush.EndPoint.X - brush.StartPoint.X, dy = brush.EndPoint.Y - brush.StartPoint.Y;
  const double L = dx * dx + dy * dy;
  if (!std::isfinite(L) || L <= 1e-12) return lastStop(imp, src, ctx, g, opacity);
  XMatrix inv;
  if (!xps::Invert(G, &inv)) return raster();
  // The parameter's gradient in page space: one repetition is g/N long.
  const double gx = inv.A * dx / L + inv.B * dy / L, gy = inv.C * dx / L + inv.D * dy / L;
  const double N = gx * gx + gy * gy;
  if (!std::isfinite(N) || N <= 1e-18) return raster();
  const double ux = gx / N, uy = gy / N, len = std::hypot(ux, uy);
  if (!std::isfinite(len) || len <= 1e-6) return lastStop(imp, src, ctx, g, opacity);

  std::vector<ShdSegment> segs = buildShdSegments(g.Stops, opacity);
  if (segs.empty()) return {};
  const tolvey::Point p0 = apply(G, brush.StartPoint);
  AxialShd shd;
  shd.MapType = mapType(g.SpreadMethod);
  shd.MapUnit = shd.MapType == "Direct" ? 0 : len;
  shd.Extend = "3";
  shd.StartPoint = point(p0.X - bx, p0.Y - by);
  shd.EndPoint = point(p0.X - bx + ux, p0.Y - by + uy);
  shd.Segment = std::move(segs);
  xpsPaint p;
  p.color = FillColor{};
  p.color->AxialShd = std::move(shd);
  return p;
}

xpsPaint radialShading(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                       const tolvey::ResolvedGradient& g, double opacity, double bx, double by) {
  if (g.Constant) {
    xpsPaint p;
    p.color = resolvedColorToFill(imp, src, ctx, "", opacity, tolvey::Color{}, g.ConstantColor, 0);
    return p;
  }
  if (g.Stops.empty()) return {};
  if (g.Degenerate || g.Radius <= 1e-6 || g.Stops.size() == 1) return lastStop(imp, src, ctx, g, opacity);

  const XMatrix G = xps::Multiply(g.ShadingToPage, kScale);
  const double p = G.A * G.A + G.C * G.C, q = G.B * G.B + G.D * G.D;
  const double delta = p - q, tau = 2 * (G.A * G.B + G.C * G.D);
  const double lambda = (p + q + std::hypot(delta, tau)) / 2;  // the longer semi-axis, squared
  const double det = G.A * G.D - G.B * G.C;
  if (!std::isfinite(lambda) || !std::isfinite(det) || lambda <= 1e-12 || std::fabs(det) <= 1e-12) return raster();
  double e = std::sqrt(std::max(0.0, 1 - det * det / (lambda * lambda)));
  if (!std::isfinite(e) || e >= 0.999999) return raster();
  double angle = 90 * std::atan2(tau, delta) / M_PI;
  const double R = std::sqrt(lambda) * g.Radius;
  if (!std::isfinite(R) || R <= 1e-6) return lastStop(imp, src, ctx, g, opacity);
  if (e <= 1e-6) e = 0, angle = 0;

  tolvey::Point f = g.Focus;
  const double r = std::hypot(f.X - g.Center.X, f.Y - g.Center.Y);
  if (r >= 0.9999 * g.Radius && r > 1e-12) {
    // A focus on or outside the ellipse has no OFD form; just inside it
    // looks the same.
    const double k = 0.999 * g.Radius / r;
    f = {g.Center.X + (f.X - g.Center.X) * k, g.Center.Y + (f.Y - g.Center.Y) * k};
  }
  std::vector<ShdSegment> segs = buildShdSegments(g.Stops, opacity);
  if (segs.empty()) return {};
  const tolvey::Point s = apply(G, f), c = apply(G, g.Center);
  RadialShd shd;
  shd.MapType = mapType(g.SpreadMethod);
  if (shd.MapType != "Direct") {
    const double d = std::hypot(c.X - s.X, c.Y - s.Y);
    shd.MapUnit = d > 1e-6 ? d : R;
  }
  shd.Eccentricity = e;
  shd.Angle = angle;
  shd.Extend = "3";
  shd.StartPoint = point(s.X - bx, s.Y - by);
  shd.StartRadius = 0;
  shd.EndPoint = point(c.X - bx, c.Y - by);
  shd.EndRadius = R;
  shd.Segment = std::move(segs);
  xpsPaint out;
  out.color = FillColor{};
  out.color->RadialShd = std::move(shd);
  return out;
}

platform::Result<xpsPaint> buildGradientBrush(xpsImporter& imp, const xpsColorSource& src, const Context& ctx,
                                              const tolvey::Brush& brush, const std::string& part, double opacity,
                                              double bx, double by, const tolvey::WalkState& state) {
  tolvey::SceneSource* source = imp.sceneSource();
  if (source == nullptr) return raster();
  tolvey::GradientResolveOptions opts;
  opts.ResampleScRGB = true;
  auto g = source->ResolveGradientStops(&ctx, brush, part, state, &opts);
  if (!g.ok()) {
    if (platform::Error e = ctx.Err()) return e;
    return raster();
  }
  if (brush.Kind == tolvey::BrushKind::kLinearGradient) {
    return linearShading(imp, src, ctx, brush, *g, opacity, bx, by, state);
  }
  return radialShading(imp, src, ctx, *g, opacity, bx, by);
}

}  // namespace varnel
