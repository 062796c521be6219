// Image pixels to compositor colours: range checks, transfer curves, tone
// mapping and premultiplication of RGB values, and the standalone colour of
// a decoded image (its embedded profile attached as a transform).
#pragma once

#include <memory>

#include "internal/platform/result.h"
#include "tolvey/color/compositor.h"
#include "tolvey/image/raster/raster.h"

namespace tolvey {

// input 1: sRGB-encoded values in 0..1; input 2: linear values. A peak above
// 0 tone-maps linear values into the sRGB blend space.
platform::Result<renderColor> imageRGBToRenderColor(int input, renderColorSpace space, double r, double g, double b,
                                                    double alpha, double peak);

// The image with its embedded profile attached as an input transform, or
// the image itself when it already has colour attached, has CICP code points
// that apply, or has no profile.
platform::Result<std::shared_ptr<const rasterImage>> standaloneImageColor(std::shared_ptr<const rasterImage> img);

// Whether an image's CICP code points apply (present and not all unspecified).
bool imageCICPApplies(const rasterImage& img);

// Whether these values must not pass through a clamping ICC pipeline.
bool imageRejectClampedLUT(const rasterImage& img, const double* values, int n);

}  // namespace tolvey
