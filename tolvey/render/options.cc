#include "tolvey/render/options.h"

#include <cmath>

#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/fill.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

}  // namespace

std::array<uint32_t, 4> renderStraight16(const platform::image::Color& c) {
  using K = platform::image::ColorKind;
  if (c.Kind == K::kNRGBA64) return {c.V[0], c.V[1], c.V[2], c.V[3]};
  if (c.Kind == K::kNRGBA) {
    return {c.V[0] * 257u, c.V[1] * 257u, c.V[2] * 257u, c.V[3] * 257u};
  }
  const auto p = c.RGBA64();
  if (p[3] == 0) return {0, 0, 0, 0};
  if (p[3] == 0xffff) return {p[0], p[1], p[2], p[3]};
  return {p[0] * 0xffff / p[3], p[1] * 0xffff / p[3], p[2] * 0xffff / p[3], p[3]};
}

platform::Error apply(const RenderLimits& l, sceneRenderOptions& s) {
  const std::pair<int64_t, int64_t*> counts[] = {{l.MaxPixels, &s.pixels},  {l.MaxElements, &s.elements},
                                                 {l.MaxEdges, &s.edges},    {l.MaxGlyphs, &s.glyphs},
                                                 {l.MaxFonts, &s.fonts},    {l.MaxImages, &s.images},
                                                 {l.MaxProfiles, &s.profiles}};
  for (const auto& [v, dst] : counts) {
    if (v < 0) return invalid("negative render resource limit");
    if (v > 0) *dst = v;
  }
  const std::pair<int64_t, int64_t*> bytes[] = {
      {l.MaxFontBytes, &s.fontBytes}, {l.MaxImageBytes, &s.imageBytes}, {l.MaxProfileBytes, &s.profileBytes}};
  for (const auto& [v, dst] : bytes) {
    if (v < 0) return invalid("negative render byte limit");
    if (v > 0) *dst = v;
  }
  if (l.MaxWork != 0) s.work = l.MaxWork;
  if (l.MaxImagePixels != 0) s.imagePixels = l.MaxImagePixels;
  return {};
}

platform::Result<std::pair<sceneRenderOptions, Matrix>> settings(const platform::Context* ctx,
                                                                 const RenderOptions* options) {
  const RenderOptions none;
  const RenderOptions& o = options ? *options : none;
  sceneRenderOptions s;
  if (ctx) s.context = *ctx;
  const double dpi = o.DPI == 0 ? 96 : o.DPI;
  const bool samplesOK = o.Samples == 0 || o.Samples == 1 || o.Samples == 2 || o.Samples == 4 || o.Samples == 8;
  if (!std::isfinite(dpi) || !std::isfinite(o.Tolerance) || !std::isfinite(o.HDRPeakNits) || dpi < 0 ||
      o.Tolerance < 0 || o.HDRPeakNits < 0 || o.Workers < 0 || !samplesOK) {
    return invalid("render resolution or sampling");
  }
  s.workers = o.Workers;
  s.hdrPeakNits = o.HDRPeakNits;
  if (o.Samples != 0) s.samples = o.Samples;
  if (o.Tolerance != 0) s.tolerance = o.Tolerance;
  switch (o.ColorSpace) {
    case ColorSpace::kUnknown:
    case ColorSpace::kSRGB:
      s.space = renderColorSpace::kSRGB;
      break;
    case ColorSpace::kSCRGB:
      s.space = renderColorSpace::kLinear;
      break;
    default:
      return invalid("render blend color space");
  }
  if (auto err = apply(o.Limits, s)) return err;
  const auto bg = renderStraight16(o.Background.value_or(platform::image::Color::Gray16(0xffff)));
  if (bg[3] != 0) {
    Color c;
    c.Space = ColorSpace::kSRGB;
    c.Components = {bg[0] / 65535.0, bg[1] / 65535.0, bg[2] / 65535.0};
    c.Alpha = bg[3] / 65535.0;
    if (auto err = renderColorFromColor(c, s.space, &s.background)) return err;
  }
  const double scale = dpi / 96;
  if (scale == 0) return limit("render resolution precision");
  Matrix m{scale, 0, 0, scale, 0, 0};
  if (o.Transform) {
    if (!o.Transform->finite()) return invalid("render transform");
    m = strokePathCompose(m, *o.Transform);
  }
  if (!m.finite()) return limit("render transform range");
  return std::make_pair(std::move(s), m);
}

platform::Result<Rect> renderBoundsToPageRect(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Matrix& pageToPixel,
                                              const RenderOptions& options) {
  const double fx0 = static_cast<double>(x0), fy0 = static_cast<double>(y0);
  const double fx1 = static_cast<double>(x1), fy1 = static_cast<double>(y1);
  if (options.Transform) {
    VARNEL_ASSIGN_OR_RETURN(const Matrix inv, Inverse(pageToPixel));
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    const Point corners[4] = {{fx0, fy0}, {fx1, fy0}, {fx0, fy1}, {fx1, fy1}};
    for (int i = 0; i < 4; ++i) {
      VARNEL_ASSIGN_OR_RETURN(const Point p, geometryFillPoint(inv, corners[i].X, corners[i].Y));
      if (i == 0 || p.X < minX) minX = p.X;
      if (i == 0 || p.Y < minY) minY = p.Y;
      if (i == 0 || p.X > maxX) maxX = p.X;
      if (i == 0 || p.Y > maxY) maxY = p.Y;
    }
    const Rect r{minX, minY, maxX - minX, maxY - minY};
    if (!std::isfinite(r.Width) || !std::isfinite(r.Height)) return limit("element page bounds overflow");
    return r;
  }
  const double s = (options.DPI == 0 ? 96 : options.DPI) / 96;
  const Rect r{fx0 / s, fy0 / s, (fx1 - fx0) / s, (fy1 - fy0) / s};
  if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Width) || !std::isfinite(r.Height) ||
      !std::isfinite(r.X + r.Width) || !std::isfinite(r.Y + r.Height)) {
    return limit("element page bounds overflow");
  }
  return r;
}

}  // namespace tolvey
