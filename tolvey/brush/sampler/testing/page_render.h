// Test support: one page of an XPS or OpenXPS file rendered through the
// element rasteriser with the brush samplers, as the comparisons against
// other renderers and the page benchmarks need it.
#pragma once

#include <cstdint>
#include <string>

#include "internal/platform/image/image.h"
#include "internal/platform/result.h"

namespace tolvey::testing {

struct PageRenderOptions {
  double dpi = 96;
  int64_t workers = 1;
  int64_t samples = 0;  // 0: the renderer's default
  // Glyphs elements are left out (for builds without a font source).
  bool dropGlyphs = false;
};

struct PageRenderResult {
  platform::image::NRGBA image;
  int64_t droppedGlyphs = 0;
};

platform::Result<PageRenderResult> RenderPackagePage(const std::string& path, int64_t page,
                                                     const PageRenderOptions& options);

// Writes 8-bit RGBA rows (no header) for the oracle scripts.
void WriteRawRGBA(const std::string& path, const platform::image::NRGBA& img);

}  // namespace tolvey::testing
