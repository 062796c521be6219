// Sampling prepared scenes at single points: scene nodes evaluated at one
// device sample (clip and fill regions by exact point-in-region tests,
// paints from their samplers, source-over, opacity and masks), work drawn
// by workers in leases, and the visual brush samplers built on it: the
// point sampler, the pre-rasterised tile, and the filtered brush that
// averages tiles smaller than a device pixel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

// Charges sampling work: per worker in leases of at least 4,096 units when
// the renderer renders concurrently with an atomic budget, else through the
// renderer's charge. Units 0 only test cancellation.
[[nodiscard]] platform::Error chargeSample(sceneRenderer& r, imageSampleCache* cache, uint64_t units);

// The colour of the node's subtree at sample P with pixel centre C; errors
// name the node's part and element.
platform::Result<renderColor> sampleNode(sceneRenderer& r, const sceneNode& n, imageSampleCache* cache, Point P,
                                         Point C);
platform::Result<renderColor> sampleNodeCore(sceneRenderer& r, const sceneNode& n, imageSampleCache* cache, Point P,
                                             Point C);
platform::Result<bool> regionContainsIndexed(sceneRenderer& r, const rasterRegion& region,
                                             const rasterRegionYIndex* index, bool aliased, imageSampleCache* cache,
                                             Point P, Point C);
// Builds the y-indexes of regions with more than 5 edges, once, before
// sampling.
void buildVisualRegionIndices(sceneNode& n);

// The visual brush's sample function under the element's device matrix; it
// also sets the renderer's brushMeta.sampleCached.
platform::Result<sceneSample> visualBrush(sceneRenderer& r, const Brush& b, bool aliased, int64_t depth, bool maskOnly,
                                          const Matrix& m);
platform::Result<sceneSample> filteredVisualBrush(sceneRenderer& r, const Brush& b, bool aliased, int64_t depth,
                                                  bool filterX, bool filterY, const Matrix& m);

struct visualSampler {
  sceneRenderer* renderer = nullptr;
  sceneNodeRef node;
  Matrix transform, inverse;
  Rect viewport;
  TileMode tile = TileMode::kNone;
  double opacity = 1;

  struct mapped {
    bool covered = false;
    Point point, centre;
  };
  platform::Result<mapped> coordinate(Point P, Point C) const;
  platform::Result<renderColor> sampleCached(Point P, Point C, imageSampleCache* cache) const;
};

struct visualTileSampler {
  sceneRenderer* renderer = nullptr;
  Matrix inverse;
  Rect viewport;
  TileMode tile = TileMode::kTile;
  int64_t tileW = 0, tileH = 0;
  std::vector<renderColor> cells;
  int64_t reserved = 0;

  platform::Result<renderColor> sampleCached(Point P, Point C, imageSampleCache* cache) const;
  void release();
};

// Pre-rasterises a small, axis-aligned, whole-sample tile; none (and no
// error) when any condition fails.
platform::Result<std::shared_ptr<visualTileSampler>> tryPreRasterVisualTile(sceneRenderer& r, const visualSampler& s);
bool visualNodeUsesCenter(const sceneNode* n);

struct visualBrushFilterValue {
  double point = 0, center = 0;
  renderColor color;
  bool valid = false;
};

class visualBrushFilter : public std::enable_shared_from_this<visualBrushFilter> {
 public:
  sceneRenderer* renderer = nullptr;
  sceneNodeRef node;
  Matrix inverse = Matrix::Identity();
  Rect viewport;
  double width = 64, height = 64;
  bool filterX = false, filterY = false, pointX = false, pointY = false;
  TileMode tile = TileMode::kNone;
  double opacity = 1;
  std::atomic<bool> constReady{false};
  renderColor constColor;
  std::vector<visualBrushFilterValue> cache;
  int64_t reserved = 0;
  int64_t next = 0;
  std::shared_mutex mu;
  std::mutex constMu;

  platform::Result<renderColor> sampleCached(Point P, Point C, imageSampleCache* cache);
  platform::Result<renderColor> integrate(imageSampleCache* cache, Point point, Point centre);
  void releaseFilter();
};

struct visualFilterPhase {
  bool inside = false;
  double point = 0, centre = 0;
};
platform::Result<visualFilterPhase> visualFilterAxis(bool filter, bool tiled, bool flip, double p, double c,
                                                     double origin, double size);

}  // namespace tolvey
