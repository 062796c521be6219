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
  // The image position of the last colour point: every sub-sample of a
  // pixel shares its centre, so the mapping is done once per pixel. Only
  // meaningful for `sampler`.
  bool mappedValid = false;
  Point mappedCentre;
  Point mappedPos;
  // Colours of source pixels whose conversion is costly (colour profiles,
  // wide or linear formats): neighbouring device pixels interpolate between
  // the same source pixels. Entries of an older generation are stale; the
  // generation moves on whenever the cache changes sampler.
  struct pixelEntry {
    int64_t x = 0, y = 0;
    uint64_t generation = 0;
    renderColor color;
  };
  static constexpr size_t kPixelMemo = 512;
  std::vector<pixelEntry> pixelMemo;
  uint64_t pixelGeneration = 1;

  // A new sampler takes the cache: its memories no longer apply.
  void retarget(const void* s) {
    valid = false;
    mappedValid = false;
    ++pixelGeneration;
    sampler = s;
  }

  // Forgets the sampler, the cached colour and the row state.
  void forget() {
    valid = false;
    mappedValid = false;
    ++pixelGeneration;
    sampler = nullptr;
    color = {};
    rowState.reset();
  }
};

using sceneSampleCached =
    std::function<platform::Result<renderColor>(Point sample, Point centre, imageSampleCache* cache)>;

// A painter's memory of gradient colours by gradient parameter: samples of
// one paint often share a parameter exactly (pad regions, gradients that run
// along one axis), and the colour of a parameter never changes, so the
// stop blend and colour conversion are done once per distinct value.
// Entries belong to the generation that wrote them; `next` starts a fresh
// table for another gradient without clearing it.
struct gradientColorMemo {
  static constexpr size_t kSize = 1024;
  struct entry {
    uint64_t key = 0;
    uint64_t generation = 0;
    renderColor color;
  };
  std::vector<entry> entries;
  uint64_t generation = 0;

  void next() {
    if (entries.empty()) entries.resize(kSize);
    ++generation;
  }
  entry& slot(uint64_t key) {
    uint64_t h = key * 0x9E3779B97F4A7C15ull;
    return entries[static_cast<size_t>(h >> 54) & (kSize - 1)];
  }
};

// What painting needs of a gradient sampler; safe for concurrent calls.
class sceneGradientSampler {
 public:
  virtual ~sceneGradientSampler() = default;
  virtual platform::Result<renderColor> sampleRenderColor(renderColorSpace space, double x, double y) const = 0;
  // The same colour as sampleRenderColor, served from the caller's memo
  // where the sampler can tell two points share one colour exactly.
  virtual platform::Result<renderColor> sampleRenderColorMemo(renderColorSpace space, double x, double y,
                                                              gradientColorMemo& /*memo*/) const {
    return sampleRenderColor(space, x, y);
  }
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
