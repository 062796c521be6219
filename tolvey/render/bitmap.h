// Bitmap glyph coverage: a decoded glyph bitmap placed in device space,
// sampled nearest-neighbour (or, for simulated bold, as the largest value
// within an ellipse around the point), and a bounding-volume tree over the
// glyphs of one run so that a point query visits few of them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/render/raster/raster.h"
#include "tolvey/render/surface/surface.h"

namespace tolvey {

using sceneCharge = std::function<platform::Error(uint64_t)>;

struct sceneBitmapGlyph {
  std::shared_ptr<const rasterMask> mask;  // the decoded bitmap, from (0, 0)
  Matrix inverse;                          // device pixels to scaled bitmap pixels
  int64_t width = 1, height = 1;           // the scaled bitmap
  double radiusX = 0, radiusY = 0;         // emboldening, in scaled bitmap pixels
  rasterRect bounds;                       // device pixels of the glyph's quadrilateral

  platform::Result<uint8_t> coverage(const sceneCharge& charge, double x, double y) const;
};

struct sceneBitmapNode {
  rasterRect bounds;
  int64_t left = -1, right = -1;
  int64_t glyph = 0;
};

// Built once per run; read by all workers afterwards.
struct sceneBitmapIndex {
  std::vector<sceneBitmapGlyph> glyphs;
  std::vector<sceneBitmapNode> nodes;  // node 0 is the root

  // Builds the tree over glyphs [first, end); the node's index.
  platform::Result<int64_t> build(const sceneCharge& charge, int64_t first, int64_t end);
  platform::Result<uint8_t> coverage(const sceneCharge& charge, int64_t node, double x, double y) const;
};

// The sample function of a bitmap paint: the brush's colour scaled by the
// index's coverage at the pixel centre (aliased) or the sample point.
sceneSample bitmapSample(std::shared_ptr<const sceneBitmapIndex> index, sceneCharge charge, bool aliased,
                         sceneSample brush);
sceneSampleCached bitmapSampleCached(std::shared_ptr<const sceneBitmapIndex> index, sceneCharge charge, bool aliased,
                                     sceneSampleCached brush);

}  // namespace tolvey
