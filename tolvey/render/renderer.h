// One render of elements into pixels: the prepared scene nodes, the
// renderer with its budgets (work, exact arithmetic, live pixels, edges,
// elements, glyphs), the per-worker scratch state and its pool, and the
// driver that runs the scene tile by tile on one or several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/color/compositor.h"
#include "tolvey/render/elements.h"
#include "tolvey/scene/parser.h"
#include "tolvey/render/options.h"
#include "tolvey/render/raster/raster.h"
#include "tolvey/render/surface/surface.h"

namespace tolvey {

// The brush just resolved; callers copy it into the paint or node at once.
struct sceneBrushMeta {
  bool solid = false;
  renderColor solidColor;
  std::shared_ptr<const sceneGradientSampler> gradient;
  std::shared_ptr<sceneImageSampler> image;
  bool visual = false;
  sceneSampleCached sampleCached;
};

// One painted area with one brush.
struct scenePaint {
  std::vector<rasterRegion> regions;
  std::vector<std::shared_ptr<const rasterRegionYIndex>> regionIndices;
  std::vector<rasterRect> regionBounds;  // empty, or one per region when there are two or more
  rasterRect bounds;
  sceneSample sample;
  sceneSampleCached sampleCached;
  bool aliased = false;
  bool solid = false;
  renderColor solidColor;
  std::shared_ptr<const sceneGradientSampler> gradient;
  std::shared_ptr<sceneImageSampler> image;
  bool visual = false;
};

// One element, prepared.
struct sceneNode {
  std::string part;
  std::string kind;  // "Canvas", "Path" or "Glyphs"
  rasterRect bounds;
  double opacity = 1;
  bool aliased = false;
  sceneSample mask;
  sceneSampleCached maskCached;
  bool maskVisual = false;
  std::shared_ptr<const sceneGradientSampler> maskGradient;
  std::shared_ptr<sceneImageSampler> maskImage;
  std::shared_ptr<rasterRegion> clip;
  std::shared_ptr<const rasterRegionYIndex> clipIndex;
  std::vector<scenePaint> paints;
  std::vector<std::shared_ptr<sceneNode>> children;
  bool negative = false;
};
using sceneNodeRef = std::shared_ptr<sceneNode>;

// Scratch of one tile worker, reused through a process-wide pool.
struct sceneWorkerState {
  rasterScratch raster;
  std::vector<const rasterRegion*> regions;
  rasterMask mask, coarse, part, clip;
  std::deque<rasterMask> clipStack;  // a deque: masks in use keep their place as it grows
  imageSampleCache imageCache;
  std::vector<std::unique_ptr<renderSurface>> isolated;
  uint64_t workLocal = 0;
  uint32_t ctxTick = 0;
};

// Takes a worker state from the pool (a new one when it is empty).
std::unique_ptr<sceneWorkerState> acquireSceneWorker();
// Trims the state as the pool rules say and returns it to the pool, which
// keeps at most kSceneWorkerPoolBytes of retained scratch.
void releaseSceneWorker(std::unique_ptr<sceneWorkerState> w);
inline constexpr int64_t kSceneWorkerPoolBytes = int64_t{32} << 20;
int64_t sceneWorkerPoolBytesForTesting();
size_t sceneWorkerPoolSizeForTesting();

class sceneRenderer {
 public:
  explicit sceneRenderer(sceneRenderOptions options);
  ~sceneRenderer();
  sceneRenderer(const sceneRenderer&) = delete;
  sceneRenderer& operator=(const sceneRenderer&) = delete;

  // Settings and budgets.
  sceneRenderOptions options;
  sceneBrushServices brushes;
  std::set<const void*> active;
  int64_t elements = 0;
  int64_t edges = 0;
  uint64_t work = 0;
  std::atomic<uint64_t> workAtomic{0};
  bool workAtomicMode = false;
  uint64_t workerCount = 0;
  int64_t live = 0;
  int64_t glyphs = 0;
  int64_t exact = kRasterExactWork;
  std::atomic<int64_t> exactAtomic{0};
  bool exactAtomicMode = false;
  sceneBrushMeta brushMeta;
  bool hasFiltered = false;
  bool maskOnly = false;
  bool concurrent = false;
  std::atomic<bool> cancelled{false};
  std::atomic<double> sceneHDRPeakNits{0};
  std::mutex budgetMu;
  std::mutex visualMu;
  std::vector<std::function<void()>> cleanups;

  // Work charges; charge(0) only tests cancellation.
  [[nodiscard]] platform::Error charge(uint64_t n);
  [[nodiscard]] platform::Error consumeWorkAtomic(uint64_t n);
  [[nodiscard]] platform::Error chargeWorker(sceneWorkerState* w, uint64_t n);
  // The charge function handed to other subsystems.
  std::function<platform::Error(uint64_t)> chargeFunc();

  // Live pixels and cleanups.
  [[nodiscard]] platform::Error reservePixels(int64_t n);
  void releaseLive(int64_t n);
  void registerCleanup(std::function<void()> fn);
  void cleanup();

  // Surfaces.
  platform::Result<std::unique_ptr<renderSurface>> acquireSurface(rasterPoint min, rasterPoint max);
  void releaseSurface(std::unique_ptr<renderSurface> s);
  platform::Result<renderSurface*> acquireIsolatedSurface(rasterPoint min, rasterPoint max, size_t depth,
                                                          sceneWorkerState& w);
  // Binary coverage of regions over a sample rectangle into dst (or the
  // returned mask for aliased regions spread from pixels).
  platform::Result<rasterMask*> coverageScratch(std::span<const rasterRegion* const> regions, bool aliased,
                                                rasterRect r, rasterMask& dst, sceneWorkerState& w);

  // Preparation (scene nodes).
  platform::Result<std::vector<sceneNodeRef>> prepare(const std::vector<ElementRef>& elements, bool aliased,
                                                      int64_t depth, const Matrix& m);
  platform::Result<sceneNodeRef> node(const ElementRef& e, bool aliased, int64_t depth, const Matrix& m);
  rasterRect regionBounds(const std::vector<geometryEdge>& edges, bool aliased) const;
  [[nodiscard]] platform::Error geometryWork(const Geometry* g);
  platform::Result<rasterRegion> fill(const Geometry* g, bool aliased, const Matrix& m);
  platform::Result<rasterRegion> region(std::vector<geometryEdge> edges, GeometryFillRule rule, bool aliased);
  platform::Result<sceneSample> brushMode(const Brush* b, bool aliased, int64_t depth, bool maskFlag,
                                          const Matrix& m);
  // Emboldening with a budget of exact work of its own.
  platform::Result<std::vector<geometryEdge>> bold(const Geometry* g, bool aliased, double r, const Matrix& m);

  // Drawing.
  [[nodiscard]] platform::Error tile(const std::vector<sceneNodeRef>& nodes, renderSurface& surface,
                                     platform::image::NRGBA* out, sceneWorkerState& w, rasterPoint min,
                                     rasterPoint max);
  [[nodiscard]] platform::Error draw(const sceneNode& n, renderSurface& target, rasterRect pixels,
                                     const rasterMask* clip, size_t depth, rasterRect samples, size_t clipDepth,
                                     sceneWorkerState& w);
  [[nodiscard]] platform::Error composite(const sceneNode& n, renderSurface& isolated, renderSurface& parent,
                                          rasterRect pixels, const rasterMask* clip, sceneWorkerState& w);
  platform::Result<nrgbaPixel> resolveOutputColor(const renderColor& c, double peak) const;

  // The render of prepared nodes over a pixel rectangle.
  platform::Result<platform::image::NRGBA> renderPrepared(const std::vector<sceneNodeRef>& nodes, rasterPoint min,
                                                          rasterPoint max);

 private:
  platform::Error drawPaint(const scenePaint& p, renderSurface& target, rasterRect pixels, const rasterMask* clip,
                            rasterRect samples, sceneWorkerState& w);
};

// Checks the output rectangle against the settings; its pixel count.
platform::Result<int64_t> validateSceneOutput(int64_t x0, int64_t y0, int64_t x1, int64_t y1, const Matrix& m,
                                              const sceneRenderOptions& s);
// Prepares and renders elements over a pixel rectangle (output pixels
// reserved up front).
platform::Result<platform::image::NRGBA> renderScene(const std::vector<ElementRef>& elements, int64_t x0, int64_t y0,
                                                     int64_t x1, int64_t y1, const Matrix& m,
                                                     const sceneRenderOptions& s, const sceneBrushServices& brushes);

using sceneAcquire = std::function<platform::Result<std::unique_ptr<renderSurface>>(rasterPoint, rasterPoint)>;
using sceneRelease = std::function<void(std::unique_ptr<renderSurface>)>;
using sceneTile = std::function<platform::Error(renderSurface&, rasterPoint, rasterPoint, sceneWorkerState&)>;
[[nodiscard]] platform::Error runPreparedTiles(sceneRenderer& r, const std::vector<sceneNodeRef>& nodes,
                                               rasterRect rect, int64_t memoryFactor, const sceneAcquire& acquire,
                                               const sceneRelease& release, const sceneTile& tile);

uint64_t defaultScaledSceneWork(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t samples, uint64_t work);
int64_t sceneMaxIsolatedDepthMode(const std::vector<sceneNodeRef>& nodes, bool clipCounts);
std::pair<int64_t, int64_t> renderSubClipInterval(int64_t lo, int64_t hi, double start, double stop);
// Whether the clip is one axis-aligned rectangle, and the part of the
// sample rectangle it lets through.
std::pair<rasterRect, bool> renderAxisAlignedClipRect(const std::vector<geometryEdge>& edges, GeometryFillRule rule,
                                                      bool aliased, int64_t samples, rasterRect r);
void sceneIntersectAlphaMask(rasterMask* d, const rasterMask* a);
// wrapPartError (labelling an error with the element's part and kind once
// per part) is the scene parser's, tolvey/scene/parser.h.

}  // namespace tolvey
