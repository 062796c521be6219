// Tile patterns of image and visual brushes: the tile's size, the period
// after which the mirrored arrangement of a FlipX, FlipY or FlipXY brush
// repeats, each mirrored tile's place within that period, and the mappings
// from viewbox to tile and from period to page, every value checked to be
// finite so that a consumer building a repeating pattern never meets an
// infinity or a NaN.
#pragma once

#include <vector>

#include "internal/platform/result.h"
#include "tolvey/geometry/element.h"
#include "tolvey/geometry/matrix.h"

namespace tolvey {

// Lengths in XPS units of the tile's own space (before the brush transform).
struct BrushTilePattern {
  double TileWidth = 0, TileHeight = 0;  // the Viewport size, both > 0
  double StepX = 0, StepY = 0;           // the period: one tile, or two along a mirrored axis
  tolvey::TileMode TileMode = TileMode::kNone;
  // One matrix per tile of the period, tile coordinates to period
  // coordinates; the first is the identity.
  std::vector<Matrix> Cells;
  Matrix PatternToPage;  // period space (origin at the Viewport's corner) to page
  Matrix ViewboxToTile;  // the Viewbox onto 0..TileWidth × 0..TileHeight
};

// The pattern of an image or visual brush under the state matrix of the
// element it paints (six zeros stand for the identity). Pure: no lock, no
// change to the brush. Unusable input wraps the invalid-document error,
// overflowing results the resource-limit error.
platform::Result<BrushTilePattern> ResolveBrushTilePattern(const Brush* brush, const Matrix& state);

}  // namespace tolvey
