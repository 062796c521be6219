// One tile of a brush rendered into an image at the resolution the tile has
// on the device, for consumers that repeat a picture but cannot paint the
// brush themselves; and the checks that give a brush's tile rectangle.
#pragma once

#include <functional>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/image/image.h"
#include "internal/platform/result.h"
#include "tolvey/geometry/element.h"
#include "tolvey/render/entry.h"
#include "tolvey/render/options.h"

namespace tolvey {

inline constexpr double kBrushTileMaxSide = 1048576;

// The tile rectangle of a brush in its own space (image and visual brushes
// before their transform, gradients after it).
platform::Result<Rect> brushTileViewport(const Brush& b);
[[nodiscard]] platform::Error validateBrushTileGradient(const Brush& b);
[[nodiscard]] platform::Error validateBrushTileColor(const Color& c);

// Renders the elements into pixels (0, 0)-(w, h) under the matrix and the
// settings.
using brushTileRenderFunc = std::function<platform::Result<platform::image::NRGBA>(
    const std::vector<ElementRef>& elements, int64_t w, int64_t h, const Matrix& m, const sceneRenderOptions& s)>;

struct brushTileResult {
  platform::image::NRGBA image;  // (0, 0)-(0, 0) when nothing is painted
  Rect tile;
};

// The brush painted once over its tile rectangle, the tile's edges along the
// image's edges. `part` names the part when the brush does not; the state's
// page part comes last. The caller holds the reader's lock and buffers
// warnings; `printPlan` says that the state carries a print colour plan,
// whose preview this build does not render.
platform::Result<brushTileResult> renderBrushTile(const platform::Context* ctx, const Brush* brush,
                                                  const std::string& part, const RenderOptions* options,
                                                  const renderWalkState& state, bool printPlan,
                                                  const brushTileRenderFunc& render);

}  // namespace tolvey
