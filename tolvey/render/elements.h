// What a render takes besides the page scene (tolvey/scene/element.h): the
// identity of an element for cycle checks, and the brush services that turn
// brushes other than plain colours into samplers, which the brush samplers
// fill in.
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
#include "tolvey/scene/element.h"
#include "tolvey/render/surface/surface.h"

namespace tolvey {

// The identity of an element (its object), for cycle checks.
const void* elementIdentity(const ElementRef& e);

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
