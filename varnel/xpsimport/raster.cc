// Raster fallback: an element OFD cannot express is drawn into pixels by
// the package's element rasteriser and placed as one PNG image object.

#include <algorithm>

#include "internal/codec/xps/xps.h"
#include "internal/platform/io.h"
#include "tolvey/visitor/source/source.h"
#include "varnel/xpsimport/import.h"
#include "varnel/xpsimport/scene.h"

namespace varnel {

using platform::Context;
using platform::Error;
using xps::kXPSUnitToMM;

namespace {

// The pixels of the images decoded while one element is drawn.
constexpr uint64_t kFallbackMaxImagePixels = uint64_t{1} << 27;

}  // namespace

Error xpsSceneConverter::rasterizeElement(const Context& ctx, const tolvey::ElementRef& element,
                                          const tolvey::WalkState& state) {
  if (!importer_.source) return Error::New("XPS raster fallback: no open package");
  tolvey::RenderOptions o;
  o.DPI = importer_.rasterDPI;
  o.Limits.MaxImagePixels = kFallbackMaxImagePixels;
  auto r = importer_.source->RenderElementMapped(&ctx, element, state, &o);
  if (!r.ok()) return r.error();
  const platform::image::NRGBA& img = r->Image;
  const tolvey::Rect pr = r->PageRect;
  if (img.Rect.Dx() <= 0 || img.Rect.Dy() <= 0 || !(pr.Width > 0) || !(pr.Height > 0)) return {};

  auto id = importer_.registerRenderedImage(ctx, img);
  if (!id.ok()) return id.error();

  const double x = pr.X * kXPSUnitToMM, y = pr.Y * kXPSUnitToMM;
  const double w = std::max(pr.Width * kXPSUnitToMM, 1e-6), h = std::max(pr.Height * kXPSUnitToMM, 1e-6);
  std::vector<Action> actions = resolveActions(ctx, state);
  Ref<ImageObject> io = arena_.allocImage();
  io->Boundary.set(xps::FormatNumbers({x, y, w, h}));
  io->CTM.set(xps::FormatNumbers({w, 0, 0, h, 0, 0}));
  io->ResourceID = *id;
  io->Actions = std::move(actions);
  GraphicObject g;
  g.Kind = ObjectKind::Image;
  g.ImageObject = std::move(io);
  objects_.push_back(std::move(g));
  std::lock_guard<std::mutex> l(importer_.mu);
  ++importer_.report.ImageObjects;
  return {};
}

Error xpsSceneConverter::rasterizePathGeometry(const Context& ctx, const tolvey::GeometryRef& g,
                                               const tolvey::BrushRef& brush, const tolvey::WalkState& state) {
  auto p = std::make_shared<tolvey::Path>();
  p->Opacity = 1;
  p->Data = g;
  p->Fill = brush;
  p->StrokeThickness = 1;
  p->StrokeMiterLimit = 10;
  p->StrokeDashCap = p->StrokeStartLineCap = p->StrokeEndLineCap = "Flat";
  p->StrokeLineJoin = "Miter";
  return rasterizeElement(ctx, p, state);
}

}  // namespace varnel
