// What an image costs in memory, for the memory budget and the image caches,
// and whether an image is scaled by nearest neighbour.
#pragma once

#include <optional>

#include "internal/platform/image/image.h"

namespace image {

// Bytes the image holds (buffer capacities, never pixels walked), or
// limit + 1 as soon as the cost exceeds the limit.
int64_t StorageCost(const platform::image::Image* img, int64_t limit);

// An image that wraps another one reports it, so its cost is counted.
class BackingImageProvider {
 public:
  virtual ~BackingImageProvider() = default;
  virtual const platform::image::Image* BackingImage() const = 0;
};

// transform: a, b, c, d (device pixels per image pixel for the x axis (a, b)
// and the y axis (c, d)).
bool UseNearestNeighbor(platform::image::Rectangle bounds, std::optional<bool> interpolate, double a, double b,
                        double c, double d);

}  // namespace image
