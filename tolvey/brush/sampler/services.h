// The brush services of a render over a package: solid colours, gradient
// samplers (ContextColor stops resolved through the render's colour cache),
// image samplers over the render's image cache, and visual brushes; the
// render image cache that reads and decodes each image part of one render
// once within count, byte and pixel budgets and attaches its colour.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/image/raster/raster.h"
#include "tolvey/package/opc.h"
#include "tolvey/render/colorcache.h"
#include "tolvey/render/elements.h"

namespace tolvey {

// The parts of a package as the render caches read them.
class packagePartSource final : public scenePartSource {
 public:
  explicit packagePartSource(const packageReader* pkg) : pkg_(pkg) {}
  platform::Result<int64_t> partSize(const std::string& part) const override;
  platform::Result<std::string> contentType(const std::string& part) const override;
  platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context* ctx,
                                                                         const std::string& part) const override;
  platform::Result<std::string> resolvePart(const std::string& base, const std::string& reference) const override;

 private:
  const packageReader* pkg_;
};

class sceneImageCache {
 public:
  // Decoding warnings (a zero resolution taken as 96 dpi, ...) go to `warn`;
  // without one they are dropped, never turned into failures.
  sceneImageCache(const scenePartSource* pkg, sceneColorCache* colors, Format format, int64_t maxImages,
                  uint64_t pixels, int64_t bytes, platform::Context ctx, WarningFunc warn = nullptr)
      : pkg_(pkg), colors_(colors), format_(format), maxImages_(maxImages), pixels_(pixels), bytes_(bytes),
        ctx_(std::move(ctx)), warn_(warn ? std::move(warn) : WarningFunc([](const Diagnostic&) {})) {}

  // The decoded image of an image brush with its colour attached.
  platform::Result<std::shared_ptr<const rasterImage>> load(const Brush& b);
  platform::Result<std::shared_ptr<const rasterImage>> colorImage(const Brush& b, const std::string& part,
                                                                  std::shared_ptr<const rasterImage> img);

 private:
  const scenePartSource* pkg_;
  sceneColorCache* colors_;
  Format format_;
  int64_t maxImages_;
  uint64_t pixels_;
  int64_t bytes_;
  platform::Context ctx_;
  WarningFunc warn_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const rasterImage>> images_;
  // Images with their colour attached, by part, brush part and profile
  // reference: profiles are parsed and transforms built once per render.
  std::map<std::string, std::shared_ptr<const rasterImage>> colored_;
};

// The services; `colors` resolves ContextColor gradient stops (absent: such
// stops fail), `images` loads image brushes (absent: image brushes fail).
sceneBrushServices newSceneBrushServices(std::shared_ptr<sceneColorCache> colors,
                                         std::shared_ptr<sceneImageCache> images);

}  // namespace tolvey
