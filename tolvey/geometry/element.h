// The least of the page elements that geometry bounds and stroke outlining
// read: a Path with its stroke settings, and the brush record whose presence
// decides what is painted. The scene parser fills these; the brush code owns
// the rest of a brush.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvey/geometry/matrix.h"
#include "tolvey/geometry/path.h"

namespace tolvey {

// A parsed brush. Kind: 1 solid colour, 2 linear gradient, 3 radial
// gradient, 4 image, 5 visual.
struct Brush {
  uint8_t Kind = 0;
  double Opacity = 1;
  std::string Part;
};
using BrushRef = std::shared_ptr<const Brush>;

// The XPS Path element. Cap names are "Flat", "Square", "Round" or
// "Triangle", join names "Miter", "Bevel" or "Round"; empty means absent.
struct Path {
  std::string Part;
  std::optional<Matrix> RenderTransform;
  GeometryRef Clip;
  double Opacity = 1;
  BrushRef OpacityMask;
  GeometryRef Data;
  BrushRef Fill;
  BrushRef Stroke;
  double StrokeThickness = 0;
  std::vector<double> StrokeDashArray;
  double StrokeDashOffset = 0;
  std::string StrokeDashCap;
  std::string StrokeStartLineCap;
  std::string StrokeEndLineCap;
  std::string StrokeLineJoin;
  double StrokeMiterLimit = 0;  // 0 or less when absent
  std::optional<bool> SnapsToDevicePixels;
  std::string AutomationName;
  std::string AutomationHelpText;
};

}  // namespace tolvey
