// The image brush sampler: one image brush prepared over one decoded image.
// Device points map through the brush's Viewport, TileMode and Viewbox to
// image positions; colours come from bilinear interpolation of converted
// pixels, or from a box filter built once when a tile is smaller than a
// device pixel. Prepared on one thread, then shared by every render worker;
// its mutable state sits behind a once-guard, a mutex and atomics, and in
// each worker's sample cache.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/color/cicp.h"
#include "tolvey/color/compositor.h"
#include "tolvey/geometry/element.h"
#include "tolvey/image/raster/raster.h"
#include "tolvey/render/surface/surface.h"

namespace tolvey {

inline constexpr uint64_t kImageFilterWork = uint64_t{1} << 26;

// One axis of the minification footprint, in source pixels.
struct imageBrushFilterAxis {
  int64_t firstPixel = 0, endPixel = 0;
  double from = 0, to = 0, width = 0;
  bool filtered = false;

  double weight(int64_t i) const;
};
platform::Result<imageBrushFilterAxis> newImageBrushFilterAxis(int64_t size, bool filtered, double start,
                                                               double extent, double scale);

struct imageBrushFilter {
  std::vector<renderColor> values;
  int64_t first = 0;
};

// The source channel values of one pixel.
struct imageSourceComponents {
  std::array<double, 15> values{};
  int channels = 0;
  bool linear = false;
  double alpha = 0;
};

struct imageCoverage {
  bool covered = false;
  double px = 0, py = 0;
};

class imageSampler final : public sceneImageSampler {
 public:
  std::shared_ptr<const rasterImage> image;
  Matrix inverse = Matrix::Identity();
  Rect viewbox, viewport;
  TileMode tile = TileMode::kNone;
  double opacity = 1;
  renderColorSpace space = renderColorSpace::kSRGB;
  bool alphaOnly = false;
  bool filterX = false, filterY = false;
  std::function<platform::Error(uint64_t)> charge;
  std::function<platform::Error(int64_t)> reserve;
  std::function<void(int64_t)> release;
  int64_t reserved = 0;
  std::shared_ptr<const imageBrushFilter> filter;
  platform::Error filterErr;
  std::atomic<bool> filterReady{false};
  std::atomic<uint64_t> filterWork{0};
  imageSampleCache own;  // the cache of sampleAt
  std::optional<imageCICPTransform> cicp;
  double toneMapPeak = 0;
  double hdrNominal = 0;
  // Replaces the default colour conversion (print renderers).
  std::function<platform::Result<renderColor>(const std::array<double, 15>&, double alpha, bool linear)> convert;
  std::once_flag grayLUTOnce;
  bool grayLUTReady = false;
  std::array<renderColor, 256> grayLUT{};
  std::mutex mu;
  std::mutex poolMu;
  std::vector<std::unique_ptr<imageSampleCache>> cachePool;

  // sceneImageSampler
  platform::Result<renderColor> sampleAtCached(imageSampleCache* cache, bool concurrent, Point sample,
                                               Point centre) override;
  double hdrNominalPeak() const override { return hdrNominal; }
  bool filters() const override { return filterX || filterY; }
  void releaseFilter() override;

  platform::Result<imageCoverage> coordinate(bool coverage, double x, double y) const;
  // The same mapping for finite device points where no error can arise;
  // false leaves the decision to coordinate.
  bool coordinateFast(bool coverage, double x, double y, imageCoverage* out) const;
  platform::Result<renderColor> sampleAt(Point p0, Point p1);
  platform::Result<renderColor> sampleAtPooled(Point p0, Point p1);
  platform::Result<renderColor> sampleAtWith(imageSampleCache& cache, Point p0, Point p1);
  // cache: the caller's memory of converted source pixels, or none.
  platform::Result<renderColor> bilinear(double px, double py, imageSampleCache* cache = nullptr);
  platform::Result<renderColor> memoPixelColor(imageSampleCache* cache, int64_t x, int64_t y);
  // Whether a source pixel is read directly from its bytes without a
  // colour transform: too cheap to remember.
  bool cheapPixels() const;

  // Pixels (in image coordinates, bounds origin included).
  platform::Result<renderColor> pixelColor(int64_t x, int64_t y);
  platform::Result<imageSourceComponents> sampleSourceComponents(int64_t x, int64_t y) const;
  void initGrayLUT();

  // The minification filter.
  [[nodiscard]] platform::Error filterCharge(uint64_t units);
  [[nodiscard]] platform::Error prepareFilter();
  platform::Result<imageBrushFilter> buildFilter();
  platform::Result<renderColor> filteredColor(double px, double py);
  int channelCount() const;
};

// intent: 0 Default .. 4 AbsoluteColorimetric (kept for the colour set-up of
// images whose profile is chosen by the caller).
platform::Result<std::shared_ptr<imageSampler>> newImageSampler(const Brush* brush,
                                                                std::shared_ptr<const rasterImage> image,
                                                                renderColorSpace space, bool alphaOnly, uint8_t intent,
                                                                const Matrix& m, double peak);

// One axis of the device-to-image mapping: (covered, fraction).
platform::Result<std::pair<bool, double>> imageTileCoordinate(bool filtered, bool coverage, bool tiled, bool mirror,
                                                              double u, double origin, double extent);
double imageTileFraction(bool mirror, double f);

}  // namespace tolvey
