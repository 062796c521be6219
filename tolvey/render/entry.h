// Rendering one element in its place on its page, with the state the page
// walk accumulated for it (matrix, clips, opacity, opacity mask, edge mode,
// negative flag, print colour), into straight-alpha RGBA with the pixel
// rectangle it occupies and the mapping back to page coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include <functional>
#include <mutex>
#include <shared_mutex>
#include "tolvey/package/opc.h"
#include "tolvey/render/elements.h"
#include "tolvey/render/options.h"

namespace tolvey {

// One clip of the walk: its geometry placed on the page by its matrix.
struct renderWalkClip {
  GeometryRef Geometry;
  tolvey::Matrix Matrix;
  bool Aliased = false;
};

struct renderPrintColor {
  uint8_t Mode = 0;  // 0 unspecified, 1 preserve, 2 luminance, 3 luminance thresholded
  int64_t DeviceBitsPerPixel = 0;
  int64_t DriverBitsPerPixel = 0;
};

// What the render reads of the page walk's state for one element.
struct renderWalkState {
  std::string PagePart;
  tolvey::Matrix Matrix = tolvey::Matrix::Identity();  // element to page
  std::vector<renderWalkClip> Clip;
  double Opacity = 1;
  BrushRef OpacityMask;
  std::string EdgeMode;
  renderPrintColor PrintColor;
  bool Negative = false;
};

// Checks a print colour setting: a mode without bit depths when unspecified,
// modes up to 3, no negative depth.
[[nodiscard]] platform::Error validatePrintColor(uint8_t mode, int64_t deviceBits, int64_t driverBits);

// A shallow copy of the element placed directly on the page: the walk
// state's matrix, opacity and mask replace the element's own, clips come
// from the walk state, brushes and defaults are filled in.
platform::Result<ElementRef> isolateElementNode(const ElementRef& e, const std::string& part, const renderWalkState& state);

// The reader's shared lock, taken for the whole render (empty: none).
using renderReadLock = std::function<platform::Result<std::shared_lock<std::shared_mutex>>()>;

// Renders the element under the walk state. The part name, when not empty,
// replaces the state's page part. Glyphs read their fonts from `fonts`, the
// package being rendered, through a font cache of the render's own; without
// one, Glyphs elements fail.
platform::Result<RenderedElement> renderElementMapped(const platform::Context* ctx, const renderReadLock& readLock,
                                                      const std::string& part, const ElementRef& element,
                                                      const RenderOptions* options, const renderWalkState& state,
                                                      const sceneBrushServices& brushes,
                                                      const packageReader* fonts = nullptr);

}  // namespace tolvey
