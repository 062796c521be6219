// Coverage of arbitrary regions: the bytes give the rectangle, the rules
// and the edge coordinates (any doubles, NaN and infinities included).
#include <cstdint>
#include <cmath>
#include <cstring>
#include <vector>

#include "tolvey/render/raster/band.h"
#include "tolvey/render/raster/raster.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvey;
  if (size < 4) return 0;
  const int64_t w = data[0] % 64, h = data[1] % 64;
  const int nRegions = 1 + data[2] % 3;
  const bool wide = data[3] & 1;
  data += 4;
  size -= 4;
  std::vector<rasterRegion> regions(static_cast<size_t>(nRegions));
  size_t k = 0;
  while (size >= (wide ? 32u : 4u)) {
    Point a, b;
    if (wide) {
      std::memcpy(&a, data, 16);
      std::memcpy(&b, data + 16, 16);
      data += 32;
      size -= 32;
    } else {
      a = {static_cast<double>(static_cast<int8_t>(data[0])) / 2, static_cast<double>(static_cast<int8_t>(data[1])) / 2};
      b = {static_cast<double>(static_cast<int8_t>(data[2])) / 2, static_cast<double>(static_cast<int8_t>(data[3])) / 2};
      data += 4;
      size -= 4;
    }
    auto& r = regions[k++ % regions.size()];
    r.rule = static_cast<GeometryFillRule>(k % 2);
    r.edges.push_back({a, b});
  }
  std::vector<const rasterRegion*> list;
  for (auto& r : regions) list.push_back(&r);
  rasterMask m;
  rasterScratch scratch;
  rasterRegionsCoverageBudget(list, {-w, -h}, {w, h}, 1 << 16, 1 << 12, 1 << 22, m, &scratch).Ignore();

  // The same edges through the band sweep.
  std::vector<rasterEdge> edges;
  for (size_t i = 0; i < regions.size(); ++i) {
    for (const auto& g : regions[i].edges) {
      if (!(g.start.Y != g.end.Y) || !std::isfinite(g.start.X + g.start.Y + g.end.X + g.end.Y)) continue;
      rasterEdge e;
      e.start = g.start.Y < g.end.Y ? g.start : g.end;
      e.end = g.start.Y < g.end.Y ? g.end : g.start;
      e.direction = g.start.Y < g.end.Y ? 1 : -1;
      e.region = static_cast<int32_t>(i);
      edges.push_back(e);
    }
  }
  std::vector<rasterBandEdge> band;
  rasterBandSweep sweep;
  int64_t exact = 4096;
  sweep.exact = &exact;
  sweep.scanBudget = 1 << 16;
  rasterBandSpans(edges, band, regions, -static_cast<double>(h), static_cast<double>(h), sweep).Ignore();
  return 0;
}
