// The outline records in which the font readers return glyphs: figures of
// line, quadratic and cubic segments in font units (y up), with the field
// names of the library's path geometry so that a glyph outline converts to
// it member for member.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace tolvey {

struct fontPoint {
  double X = 0;
  double Y = 0;
  bool operator==(const fontPoint&) const = default;
};

// x' = A·x + C·y + E, y' = B·x + D·y + F.
struct fontMatrix {
  double A = 1, B = 0, C = 0, D = 1, E = 0, F = 0;
  bool operator==(const fontMatrix&) const = default;
  bool finite() const {
    return std::isfinite(A) && std::isfinite(B) && std::isfinite(C) && std::isfinite(D) && std::isfinite(E) &&
           std::isfinite(F);
  }
  fontPoint apply(fontPoint p) const { return {A * p.X + C * p.Y + E, B * p.X + D * p.Y + F}; }
};

struct fontRect {
  double X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const fontRect&) const = default;
};

enum class fontSegmentKind : uint8_t { Line = 0, Cubic = 1, Quadratic = 2 };

struct fontSegment {
  fontSegmentKind Kind = fontSegmentKind::Line;
  fontPoint Point;     // end point
  fontPoint Control1;  // quadratic and cubic
  fontPoint Control2;  // cubic
  bool IsStroked = true;
  bool operator==(const fontSegment&) const = default;
};

struct fontFigure {
  fontPoint StartPoint;
  std::vector<fontSegment> Segments;
  bool IsClosed = true;
  bool IsFilled = true;
  bool operator==(const fontFigure&) const = default;
};

// Glyph outlines are always filled with the non-zero rule.
struct fontOutline {
  std::vector<fontFigure> Figures;
  bool operator==(const fontOutline&) const = default;
};

}  // namespace tolvey
