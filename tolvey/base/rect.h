// The XPS library's rectangle: an origin and a size in page units, as page
// boxes, viewboxes and bounds are written.
#pragma once

namespace tolvey {

struct Rect {
  double X = 0, Y = 0, Width = 0, Height = 0;

  bool operator==(const Rect&) const = default;
};

}  // namespace tolvey
