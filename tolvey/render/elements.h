// The page elements a render takes: Path (the geometry library's record),
// Canvas and Glyphs, and the brush services that turn brushes other than
// plain colours into samplers. The scene parser and the brush samplers fill
// these in; the rasteriser reads only the fields below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/platform/result.h"
#include "tolvey/color/syntax.h"
#include "tolvey/geometry/element.h"
#include "tolvey/render/surface/surface.h"

namespace tolvey {

struct Canvas;
struct Glyphs;

// One element of a page: held by shared reference, never null in a list.
using Element = std::variant<std::shared_ptr<const Path>, std::shared_ptr<const Canvas>, std::shared_ptr<const Glyphs>>;

struct Canvas {
  std::string Part;
  std::optional<Matrix> RenderTransform;
  GeometryRef Clip;
  double Opacity = 1;
  BrushRef OpacityMask;
  std::vector<Element> Elements;
  std::string EdgeMode;  // "" or "Aliased"
};

struct Glyphs {
  std::string Part;
  std::optional<Matrix> RenderTransform;
  GeometryRef Clip;
  double Opacity = 1;
  BrushRef OpacityMask;
  BrushRef Fill;
  std::string FontURI;
  std::string FontPart;
  uint32_t CollectionIndex = 0;
  bool HasCollectionIndex = false;
  double FontRenderingEmSize = 0;
  bool IsSideways = false;
};

// The identity of an element (its object), for cycle checks.
const void* elementIdentity(const Element& e);

class sceneRenderer;

// What brushes need beyond this library: the brush samplers fill these in.
// A missing service fails the brush with an error naming it.
struct sceneBrushServices {
  // The colour of a solid colour brush (kind 1).
  std::function<platform::Result<Color>(const Brush&)> solidColor;
  // A gradient sampler (kinds 2, 3) under the element's matrix.
  std::function<platform::Result<std::shared_ptr<const sceneGradientSampler>>(const Brush&, const Matrix&)> gradient;
  // An image sampler (kind 4) and whether it filters.
  std::function<platform::Result<std::shared_ptr<sceneImageSampler>>(sceneRenderer&, const Brush&, bool maskOnly,
                                                                    const Matrix&)>
      image;
  // A visual brush's sample function (kind 5); it prepares the visual with
  // the renderer's prepare and charge, and may set brushMeta's visual and
  // sampleCached.
  std::function<platform::Result<sceneSample>(sceneRenderer&, const Brush&, bool aliased, int64_t depth,
                                              bool maskOnly, const Matrix&)>
      visual;
};

}  // namespace tolvey
