#include "tolvey/geometry/element.h"

#include "internal/platform/format.h"

namespace tolvey {

namespace {

std::string named(const char* const* names, size_t count, unsigned v, const char* type) {
  if (v < count) return names[v];
  return platform::Sprintf("%s(%d)", type, v);
}

}  // namespace

std::string String(BrushKind k) {
  static const char* const kNames[] = {"Unknown", "SolidColor", "LinearGradient", "RadialGradient", "Image", "Visual"};
  return named(kNames, std::size(kNames), static_cast<unsigned>(k), "BrushKind");
}

std::string String(ColorInterpolationMode m) {
  static const char* const kNames[] = {"SRgbLinearInterpolation", "ScRgbLinearInterpolation"};
  return named(kNames, std::size(kNames), static_cast<unsigned>(m), "ColorInterpolationMode");
}

std::string String(SpreadMethod m) {
  static const char* const kNames[] = {"Pad", "Reflect", "Repeat"};
  return named(kNames, std::size(kNames), static_cast<unsigned>(m), "SpreadMethod");
}

std::string String(TileMode m) {
  static const char* const kNames[] = {"None", "Tile", "FlipX", "FlipY", "FlipXY"};
  return named(kNames, std::size(kNames), static_cast<unsigned>(m), "TileMode");
}

}  // namespace tolvey
