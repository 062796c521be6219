// XPS colour values: "#" sRGB values, "sc#" scRGB values and ContextColor
// values with their profile reference, parsed into a Color record, and the
// check of the part references that colours and image brushes carry. Nothing
// is converted here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace tolvey {

// The syntax a colour was written in.
enum class ColorSpace : uint8_t { kUnknown = 0, kSRGB = 1, kSCRGB = 2, kContextColor = 3 };
// "Unknown", "sRGB", "scRGB", "ContextColor", else "ColorSpace(%d)".
std::string String(ColorSpace s);

struct Color {
  ColorSpace Space = ColorSpace::kUnknown;
  double Alpha = 0;
  // sRGB: three sRGB-encoded values in 0..1; scRGB: three linear values as
  // written; ContextColor: one to eight device values clamped to 0..1.
  std::vector<double> Components;
  std::string ProfileURI;  // ContextColor: the reference as written
  std::string Raw;         // the attribute text as passed
};

platform::Result<Color> ParseColor(std::string_view text);
// ParseColor for an element of the given namespace: XPS 1.0 ContextColor
// values need three to eight channels, OpenXPS ones one or more.
platform::Result<Color> parseBrushColor(std::string_view text, std::string_view namespaceURI);

platform::Result<std::vector<double>> colorComponents(std::string_view text, int least, int greatest);
// An optional "-", digits, optionally "." and at least one digit.
bool isColorDecimal(std::string_view s);
bool parseColorHexUint32(std::string_view digits, uint32_t* value);
// No error when the reference can name a package part (it is not resolved).
[[nodiscard]] platform::Error brushPartReference(std::string_view reference);

// The decimal text as the nearest double; an underflow gives a signed zero,
// an overflow false.
bool parseColorDouble(std::string_view decimal, double* value);

}  // namespace tolvey
