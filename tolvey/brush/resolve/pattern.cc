// Tile patterns of image and visual brushes.
#include "tolvey/brush/resolve/pattern.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/geometry/fill.h"

namespace tolvey {

using platform::Errorf;
using platform::Result;

namespace {

bool finiteBox(const Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.Width) && std::isfinite(r.Height) &&
         std::isfinite(r.X + r.Width) && std::isfinite(r.Y + r.Height) && r.Width > 0 && r.Height > 0;
}

}  // namespace

Result<BrushTilePattern> ResolveBrushTilePattern(const Brush* brush, const Matrix& stateIn) {
  if (!brush || (brush->Kind != BrushKind::kImage && brush->Kind != BrushKind::kVisual) ||
      uint8_t(brush->TileMode) > 4)
    return Errorf("%w: tile pattern requires image or visual brush", ErrInvalidDocument());
  Matrix state = stateIn == Matrix{} ? Matrix::Identity() : stateIn;
  if (!state.finite()) return Errorf("%w: non-finite tile pattern state matrix", ErrInvalidDocument());
  const Rect &vb = brush->Viewbox, &vp = brush->Viewport;
  if (!finiteBox(vb) || !finiteBox(vp)) return Errorf("%w: invalid brush viewbox or viewport", ErrInvalidDocument());
  Matrix m = state;
  if (brush->Transform) {
    if (!brush->Transform->finite()) return Errorf("%w: non-finite brush transform", ErrInvalidDocument());
    m = strokePathCompose(state, *brush->Transform);
    if (!m.finite()) return Errorf("%w: brush pattern transform overflow", ErrResourceLimitExceeded());
  }
  m = strokePathCompose(m, Matrix{1, 0, 0, 1, vp.X, vp.Y});
  if (!m.finite()) return Errorf("%w: brush pattern origin overflow", ErrResourceLimitExceeded());

  BrushTilePattern p;
  p.PatternToPage = m;
  const double sx = vp.Width / vb.Width, sy = vp.Height / vb.Height;
  p.ViewboxToTile = Matrix{sx, 0, 0, sy, -vb.X * sx, -vb.Y * sy};
  auto corner = geometryFillPoint(p.ViewboxToTile, vb.X + vb.Width, vb.Y + vb.Height);
  if (!p.ViewboxToTile.finite() || !corner.ok() || !std::isfinite(corner->X) || !std::isfinite(corner->Y))
    return Errorf("%w: brush viewbox mapping overflow", ErrResourceLimitExceeded());

  const double w = vp.Width, h = vp.Height;
  p.TileWidth = w;
  p.TileHeight = h;
  p.TileMode = brush->TileMode;
  const bool flipX = brush->TileMode == TileMode::kFlipX || brush->TileMode == TileMode::kFlipXY;
  const bool flipY = brush->TileMode == TileMode::kFlipY || brush->TileMode == TileMode::kFlipXY;
  p.StepX = flipX ? 2 * w : w;
  p.StepY = flipY ? 2 * h : h;
  if (!std::isfinite(p.StepX) || !std::isfinite(p.StepY))
    return Errorf("%w: brush super tile period overflow", ErrResourceLimitExceeded());
  p.Cells.push_back(Matrix::Identity());
  if (flipX) p.Cells.push_back(Matrix{-1, 0, 0, 1, 2 * w, 0});
  if (flipY) p.Cells.push_back(Matrix{1, 0, 0, -1, 0, 2 * h});
  if (flipX && flipY) p.Cells.push_back(Matrix{-1, 0, 0, -1, 2 * w, 2 * h});

  const Point corners[6] = {{w, 0}, {0, h}, {w, h}, {p.StepX, 0}, {0, p.StepY}, {p.StepX, p.StepY}};
  for (const Point& c : corners) {
    auto q = geometryFillPoint(p.PatternToPage, c.X, c.Y);
    if (!q.ok() || !std::isfinite(q->X) || !std::isfinite(q->Y))
      return Errorf("%w: brush pattern tile corner overflow", ErrResourceLimitExceeded());
  }
  return p;
}

}  // namespace tolvey
