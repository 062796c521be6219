#include "tolvey/brush/sampler/tile.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/fill.h"
#include "tolvey/package/partname.h"

namespace tolvey {

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

bool finiteRect(const Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height) &&
         std::isfinite(r.X + r.Width) && std::isfinite(r.Y + r.Height);
}
bool zeroRect(const Rect& r) { return r.X == 0 && r.Y == 0 && r.Width == 0 && r.Height == 0; }
bool finitePoint(Point p) { return std::isfinite(p.X) && std::isfinite(p.Y); }
bool allZero(const Matrix& m) { return m.A == 0 && m.B == 0 && m.C == 0 && m.D == 0 && m.E == 0 && m.F == 0; }

// A box's tile: its sizes of 0 become 1.
platform::Result<Rect> boxTile(double x0, double y0, double x1, double y1, std::string_view what) {
  Rect r{x0, y0, x1 - x0, y1 - y0};
  if (!finiteRect(r)) return limit(what);
  if (r.Width == 0) r.Width = 1;
  if (r.Height == 0) r.Height = 1;
  return r;
}

}  // namespace

platform::Error validateBrushTileColor(const Color& c) {
  if (!std::isfinite(c.Alpha) || c.Alpha < 0 || c.Alpha > 1) return invalid("invalid brush color alpha");
  for (double v : c.Components) {
    if (!std::isfinite(v)) return invalid("non-finite brush color component");
  }
  switch (c.Space) {
    case ColorSpace::kSRGB:
      if (c.Components.size() != 3) return invalid("sRGB color requires three components");
      for (double v : c.Components) {
        if (v < 0 || v > 1) return invalid("sRGB component outside unit range");
      }
      return {};
    case ColorSpace::kSCRGB:
      if (c.Components.size() != 3) return invalid("scRGB color requires three components");
      return {};
    case ColorSpace::kContextColor: {
      const auto first = c.ProfileURI.find_first_not_of(" \t\r\n");
      if (first == std::string::npos || c.Components.empty() || c.Components.size() > 15) {
        return invalid("invalid ContextColor profile or components");
      }
      return {};
    }
    default:
      return invalid("unknown brush color space");
  }
}

platform::Error validateBrushTileGradient(const Brush& b) {
  if (static_cast<int>(b.ColorInterpolationMode) > 1 || static_cast<int>(b.SpreadMethod) > 2 || b.Stops.size() < 2) {
    return invalid("invalid gradient attributes or stops");
  }
  for (size_t i = 0; i < b.Stops.size(); ++i) {
    if (!std::isfinite(b.Stops[i].Offset)) {
      return platform::Errorf("%w: gradient stop %d offset", ErrInvalidDocument(), static_cast<int64_t>(i));
    }
    if (auto err = validateBrushTileColor(b.Stops[i].Color)) {
      return platform::Errorf("gradient stop %d: %w", static_cast<int64_t>(i), err);
    }
  }
  return {};
}

platform::Result<Rect> brushTileViewport(const Brush& b) {
  auto sizedViewport = [&](std::string_view what) -> platform::Result<Rect> {
    if (!finiteRect(b.Viewport) || b.Viewport.Width < 0 || b.Viewport.Height < 0) return invalid(what);
    return b.Viewport;
  };
  switch (b.Kind) {
    case BrushKind::kSolidColor:
      if (auto err = validateBrushTileColor(b.Color)) return err;
      if (zeroRect(b.Viewport)) return Rect{0, 0, 1, 1};
      return sizedViewport("solid brush viewport");
    case BrushKind::kLinearGradient: {
      if (auto err = validateBrushTileGradient(b)) return err;
      if (!finitePoint(b.StartPoint) || !finitePoint(b.EndPoint)) return invalid("linear gradient brush points");
      if (b.Transform && !b.Transform->finite()) return invalid("linear gradient brush transform");
      if (!zeroRect(b.Viewport)) return sizedViewport("gradient brush viewport");
      Point s = b.StartPoint, e = b.EndPoint;
      if (b.Transform) {
        VARNEL_ASSIGN_OR_RETURN(s, geometryFillPoint(*b.Transform, s.X, s.Y));
        VARNEL_ASSIGN_OR_RETURN(e, geometryFillPoint(*b.Transform, e.X, e.Y));
      }
      return boxTile(std::min(s.X, e.X), std::min(s.Y, e.Y), std::max(s.X, e.X), std::max(s.Y, e.Y),
                     "linear gradient viewport range");
    }
    case BrushKind::kRadialGradient: {
      if (auto err = validateBrushTileGradient(b)) return err;
      if (!finitePoint(b.Center) || !finitePoint(b.GradientOrigin) || !std::isfinite(b.RadiusX) ||
          !std::isfinite(b.RadiusY) || b.RadiusX < 0 || b.RadiusY < 0) {
        return invalid("radial gradient brush geometry");
      }
      if (b.Transform && !b.Transform->finite()) return invalid("radial gradient brush transform");
      if (!zeroRect(b.Viewport)) return sizedViewport("gradient brush viewport");
      Point c = b.Center, o = b.GradientOrigin;
      double rx = b.RadiusX, ry = b.RadiusY;
      if (b.Transform) {
        const Matrix& m = *b.Transform;
        VARNEL_ASSIGN_OR_RETURN(c, geometryFillPoint(m, c.X, c.Y));
        VARNEL_ASSIGN_OR_RETURN(o, geometryFillPoint(m, o.X, o.Y));
        rx = std::hypot(b.RadiusX * m.A, b.RadiusY * m.C);
        ry = std::hypot(b.RadiusX * m.B, b.RadiusY * m.D);
        if (!std::isfinite(rx) || !std::isfinite(ry)) return limit("radial gradient viewport range");
      }
      const double x = std::min(c.X - rx, o.X), y = std::min(c.Y - ry, o.Y);
      return boxTile(x, y, std::max(c.X + rx, o.X), std::max(c.Y + ry, o.Y), "radial gradient viewport range");
    }
    case BrushKind::kImage:
    case BrushKind::kVisual: {
      const bool image = b.Kind == BrushKind::kImage;
      if ((image ? b.ImageSource.empty() : !b.Visual) || static_cast<int>(b.TileMode) > 4) {
        return invalid(image ? "image brush tile source" : "visual brush tile source");
      }
      if (b.Transform && !b.Transform->finite()) {
        return invalid(image ? "image brush tile transform" : "visual brush tile transform");
      }
      const std::string_view what = image ? "image brush tile rectangle" : "visual brush tile rectangle";
      if (!finiteRect(b.Viewbox) || b.Viewbox.Width < 0 || b.Viewbox.Height < 0) return invalid(what);
      return sizedViewport(what);
    }
    default:
      return platform::Errorf("%w: unsupported brush tile kind %d", ErrUnsupportedFeature(), static_cast<int>(b.Kind));
  }
}

platform::Result<brushTileResult> renderBrushTile(const platform::Context* ctx, const Brush* brush,
                                                  const std::string& partArg, const RenderOptions* options,
                                                  const renderWalkState& state, bool printPlan,
                                                  const brushTileRenderFunc& render) {
  const platform::Context background;
  const platform::Context& c = ctx ? *ctx : background;
  if (auto err = c.Err()) return err;
  if (brush == nullptr || !std::isfinite(brush->Opacity) || brush->Opacity < 0 || brush->Opacity > 1) {
    return invalid("brush tile source");
  }
  if (!state.EdgeMode.empty() && state.EdgeMode != "Aliased") return invalid("brush tile edge mode");
  if (auto err = validatePrintColor(state.PrintColor.Mode, state.PrintColor.DeviceBitsPerPixel,
                                    state.PrintColor.DriverBitsPerPixel)) {
    return err;
  }
  std::string part = !brush->Part.empty() ? brush->Part : !partArg.empty() ? partArg : state.PagePart;
  if (!part.empty()) {
    VARNEL_ASSIGN_OR_RETURN(part, opcPartName(part));
  }
  RenderOptions opts = options ? *options : RenderOptions{};
  opts.Background = platform::image::Color::NRGBA(0, 0, 0, 0);
  VARNEL_ASSIGN_OR_RETURN(auto set, settings(&c, &opts));
  sceneRenderOptions s = std::move(set.first);
  s.outputColor = state.PrintColor.Mode;
  VARNEL_ASSIGN_OR_RETURN(Rect tile, brushTileViewport(*brush));
  Matrix m = Matrix::Identity();
  if (opts.Transform) {
    if (geometryMatrixOrientation(*opts.Transform) == 0) return invalid("singular brush tile render transform");
    m = strokePathCompose(m, *opts.Transform);
  }
  if (!allZero(state.Matrix)) {
    if (!state.Matrix.finite()) return invalid("brush tile state matrix");
    m = strokePathCompose(m, state.Matrix);
  }
  const bool tiled = brush->Kind == BrushKind::kImage || brush->Kind == BrushKind::kVisual;
  if (tiled && brush->Transform) m = strokePathCompose(m, *brush->Transform);
  if (!m.finite()) return limit("brush tile scale range");
  const double sx = std::hypot(m.A, m.B), sy = std::hypot(m.C, m.D);
  if (!std::isfinite(sx) || !std::isfinite(sy)) return limit("brush tile scale range");
  brushTileResult out;
  out.tile = tile;
  if (tile.Width == 0 || tile.Height == 0 || brush->Opacity == 0 || sx == 0 || sy == 0 ||
      geometryMatrixOrientation(m) == 0) {
    return out;
  }
  const double dpi = opts.DPI == 0 ? 96 : opts.DPI;
  const double fw = dpi / 96 * tile.Width * sx, fh = dpi / 96 * tile.Height * sy;
  if (!std::isfinite(fw) || !std::isfinite(fh) || fw > kBrushTileMaxSide || fh > kBrushTileMaxSide) {
    return limit("brush tile pixel dimensions");
  }
  const int64_t pw = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(fw)));
  const int64_t ph = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(fh)));
  const double kx = static_cast<double>(pw) / tile.Width, ky = static_cast<double>(ph) / tile.Height;
  const Matrix toPixel{kx, 0, 0, ky, -tile.X * kx, -tile.Y * ky};
  if (!toPixel.finite() || geometryMatrixOrientation(toPixel) == 0) return limit("brush tile mapping range");

  auto copy = std::make_shared<Brush>(*brush);
  copy->Part = part;
  if (tiled) {
    copy->Transform.reset();
    copy->TileMode = TileMode::kNone;
  }
  auto geom = std::make_shared<Geometry>();
  geom->FillRule = GeometryFillRule::FillNonZero;
  GeometryFigure f;
  f.StartPoint = {tile.X, tile.Y};
  for (Point p : {Point{tile.X + tile.Width, tile.Y}, Point{tile.X + tile.Width, tile.Y + tile.Height},
                  Point{tile.X, tile.Y + tile.Height}}) {
    GeometrySegment seg;
    seg.Point = p;
    f.Segments.push_back(seg);
  }
  f.IsClosed = f.IsFilled = true;
  geom->Figures.push_back(f);
  auto path = std::make_shared<Path>();
  path->Part = part;
  path->Data = geom;
  path->Fill = copy;
  ElementRef element = path;
  if (state.EdgeMode == "Aliased") {
    auto canvas = std::make_shared<Canvas>();
    canvas->Part = part;
    canvas->EdgeMode = "Aliased";
    canvas->Elements = {element};
    element = canvas;
  }
  if (state.Negative) {
    auto canvas = std::make_shared<Canvas>();
    canvas->Part = part;
    canvas->Elements = {element};
    s.negative.insert(canvas.get());
    element = canvas;
  }
  if (printPlan) {
    return platform::WrapDetail(ErrUnsupportedFeature(), "print color preview of brush tiles");
  }
  VARNEL_ASSIGN_OR_RETURN(out.image, render({element}, pw, ph, toPixel, s));
  if (auto err = c.Err()) return err;
  return out;
}

}  // namespace tolvey
