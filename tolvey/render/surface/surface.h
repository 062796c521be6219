// Render surfaces: premultiplied floating-point colours on the supersampled
// grid, one per sample, with their validation, allocation from a
// process-wide pool bounded in bytes, and the binary painters that paint one
// brush through a 0/255 coverage mask with source-over.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/color/compositor.h"
#include "tolvey/geometry/matrix.h"
#include "tolvey/render/raster/raster.h"

namespace tolvey {

struct renderSurface {
  rasterRect bounds;  // samples
  renderColorSpace space = renderColorSpace::kSRGB;
  std::vector<renderColor> pixels;  // row-major, bounds width per row
  int64_t reserved = 0;             // live pixels held for it

  renderColor& at(int64_t x, int64_t y) {
    return pixels[static_cast<size_t>((y - bounds.Min.Y) * bounds.dx() + (x - bounds.Min.X))];
  }
};

// A brush's colour at a sample point and the centre of its device pixel
// (both in device pixel units), premultiplied in the working space.
using sceneSample = std::function<platform::Result<renderColor>(Point sample, Point centre)>;

// A worker's memory of an image sampler's last sample; the tile driver
// returns its local work reserve to the render after concurrent tiles.
struct imageSampleCache {
  bool valid = false;
  uint64_t localWork = 0;
  const void* sampler = nullptr;
  Point point;
  Point centre;
  renderColor color;
  std::shared_ptr<void> rowState;  // decoder state of the sampler's image rows
  uint32_t ctxTick = 0;  // lease calls, for the cancellation poll every 64th

  // Forgets the sampler, the cached colour and the row state.
  void forget() {
    valid = false;
    sampler = nullptr;
    color = {};
    rowState.reset();
  }
};

using sceneSampleCached =
    std::function<platform::Result<renderColor>(Point sample, Point centre, imageSampleCache* cache)>;

// What painting needs of a gradient sampler; safe for concurrent calls.
class sceneGradientSampler {
 public:
  virtual ~sceneGradientSampler() = default;
  virtual platform::Result<renderColor> sampleRenderColor(renderColorSpace space, double x, double y) const = 0;
};

// What painting needs of an image sampler.
class sceneImageSampler {
 public:
  virtual ~sceneImageSampler() = default;
  // Uses and refreshes the worker's cache; without one it serves a
  // concurrent caller from a pooled per-call cache.
  virtual platform::Result<renderColor> sampleAtCached(imageSampleCache* cache, bool concurrent, Point sample,
                                                       Point centre) = 0;
  // The nominal peak luminance of a high-dynamic-range image, 0 otherwise.
  virtual double hdrNominalPeak() const { return 0; }
  // Whether the sampler filters when minifying (in x or in y).
  virtual bool filters() const { return false; }
  // Frees the filter state; run when the render ends.
  virtual void releaseFilter() {}
};

// Checks a sample rectangle against the coordinate, side and pixel limits;
// its cell count.
platform::Result<int64_t> validateRenderSurface(rasterPoint min, rasterPoint max, renderColorSpace space,
                                                int64_t pixelBudget);
// A cleared surface of `count` cells, its storage taken from the pool when
// one fits.
std::unique_ptr<renderSurface> allocRenderSurface(rasterPoint min, rasterPoint max, renderColorSpace space,
                                                  int64_t count);
// Hands the surface's storage to the pool (when small enough and the pool
// has room) and clears it.
void releaseRenderSurface(renderSurface* s);

// Pooled storage is kept only for lists of at most this many cells, and
// the pool as a whole never holds more than kRenderSurfacePoolBytes.
inline constexpr int64_t kRenderSurfacePoolCells = 65536;
inline constexpr int64_t kRenderSurfacePoolBytes = int64_t{64} << 20;
// The bytes the pool holds now (for tests and diagnostics).
int64_t renderSurfacePoolBytesForTesting();
void renderSurfacePoolClearForTesting();

// The painters: every sample whose mask byte is non-zero gets the brush
// with full coverage (source-over); samples with byte 0 stay.
[[nodiscard]] platform::Error paintBinarySolid(renderSurface& s, const rasterMask& mask, renderColor c);
[[nodiscard]] platform::Error paintBinaryGradient(renderSurface& s, const rasterMask& mask,
                                                  const sceneGradientSampler& g, double samples);
[[nodiscard]] platform::Error paintBinaryImage(renderSurface& s, const rasterMask& mask, sceneImageSampler& img,
                                               imageSampleCache* cache, bool concurrent, double samples);
[[nodiscard]] platform::Error paintBinarySample(renderSurface& s, const rasterMask& mask, const sceneSample& fn,
                                                std::mutex* mu, double samples);
[[nodiscard]] platform::Error paintBinarySampleCached(renderSurface& s, const rasterMask& mask,
                                                      const sceneSampleCached& fn, imageSampleCache* cache,
                                                      std::mutex* mu, double samples);

}  // namespace tolvey
