// Emboldening of arbitrary polygons: coordinates, fill rule, strength and
// matrix come from the bytes; every failure must be a clean error.
#include <cstdint>
#include <cstring>

#include "tolvey/render/bold/bold.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvey;
  if (size < 8) return 0;
  Geometry g;
  g.FillRule = static_cast<GeometryFillRule>(data[0] & 1);
  const double r = (data[1] + 1) / 32.0;
  const bool aliased = data[6] & 1;
  const Matrix m{(static_cast<int8_t>(data[2])) / 16.0, (static_cast<int8_t>(data[3])) / 64.0,
                 (static_cast<int8_t>(data[4])) / 64.0, (static_cast<int8_t>(data[5])) / 16.0, 0, 0};
  data += 8;
  size -= 8;
  GeometryFigure f;
  f.IsClosed = f.IsFilled = true;
  bool first = true;
  while (size >= 2) {
    const Point p{static_cast<int8_t>(data[0]) / 4.0, static_cast<int8_t>(data[1]) / 4.0};
    data += 2;
    size -= 2;
    if (first) {
      f.StartPoint = p;
      first = false;
    } else if (p.X == 127 / 4.0) {  // a new figure
      g.Figures.push_back(f);
      f.Segments.clear();
      first = true;
    } else {
      GeometrySegment s;
      s.Point = p;
      f.Segments.push_back(s);
    }
  }
  g.Figures.push_back(f);
  int64_t edges = 1 << 14, exact = 4096;
  uint64_t work = 1 << 22;
  boldBudget b;
  b.charge = [&](uint64_t n) -> platform::Error {
    if (n > work) return platform::Error::New("work");
    work -= n;
    return {};
  };
  b.edges = &edges;
  b.exact = &exact;
  b.tolerance = 0.05;
  boldGeometryEdges(&g, aliased, r, m, b).Ignore();
  return 0;
}
