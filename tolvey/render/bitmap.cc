#include "tolvey/render/bitmap.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

int64_t floorLog2(uint64_t v) { return v == 0 ? 0 : 63 - std::countl_zero(v); }

// The distance from v to the interval [a, a + 1] (0 inside).
double distanceTo(double v, double a) {
  if (v < a) return a - v;
  if (v > a + 1) return v - (a + 1);
  return 0;
}

}  // namespace

platform::Result<uint8_t> sceneBitmapGlyph::coverage(const sceneCharge& charge, double x, double y) const {
  if (auto err = charge(1)) return err;
  const double u = x * inverse.A + y * inverse.C + inverse.E;
  const double v = x * inverse.B + y * inverse.D + inverse.F;
  if (!std::isfinite(u) || !std::isfinite(v)) {
    return platform::WrapDetail(ErrResourceLimitExceeded(), "bitmap sample coordinates");
  }
  const double W = static_cast<double>(width), H = static_cast<double>(height);
  if (u < -radiusX || v < -radiusY || u >= W + radiusX || v >= H + radiusY) return uint8_t{0};
  const int64_t mw = mask ? mask->Rect.dx() : 0, mh = mask ? mask->Rect.dy() : 0;
  auto value = [&](int64_t i, int64_t j) -> uint8_t {
    const int64_t mx = ((2 * i + 1) * mw) / (2 * width), my = ((2 * j + 1) * mh) / (2 * height);
    if (mx < 0 || my < 0 || mx >= mw || my >= mh) return 0;
    return mask->Pix[static_cast<size_t>(my * mask->Stride + mx)];
  };
  if (radiusX == 0) return value(static_cast<int64_t>(std::floor(u)), static_cast<int64_t>(std::floor(v)));
  const int64_t i0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(u - radiusX)));
  const int64_t i1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(u + radiusX)), width);
  const int64_t j0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(v - radiusY)));
  const int64_t j1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(v + radiusY)), height);
  uint8_t best = 0;
  for (int64_t j = j0; j < j1; ++j) {
    for (int64_t i = i0; i < i1; ++i) {
      if (auto err = charge(1)) return err;
      const double dx = distanceTo(u, static_cast<double>(i)) / radiusX;
      const double dy = distanceTo(v, static_cast<double>(j)) / radiusY;
      if (dx * dx + dy * dy <= 1) best = std::max(best, value(i, j));
    }
  }
  return best;
}

platform::Result<int64_t> sceneBitmapIndex::build(const sceneCharge& charge, int64_t first, int64_t end) {
  const int64_t n = end - first;
  if (auto err = charge(static_cast<uint64_t>((2 * floorLog2(static_cast<uint64_t>(n)) + 3) * n))) return err;
  rasterRect b;
  for (int64_t i = first; i < end; ++i) b = b.unite(glyphs[static_cast<size_t>(i)].bounds);
  const int64_t k = static_cast<int64_t>(nodes.size());
  nodes.push_back(sceneBitmapNode{b, -1, -1, first});
  if (n > 1) {
    const bool tall = b.dx() < b.dy();
    // A stable sort, so that equal centres keep their run order.
    std::stable_sort(glyphs.begin() + first, glyphs.begin() + end,
                     [tall](const sceneBitmapGlyph& p, const sceneBitmapGlyph& q) {
                       return tall ? p.bounds.Min.Y + p.bounds.Max.Y < q.bounds.Min.Y + q.bounds.Max.Y
                                   : p.bounds.Min.X + p.bounds.Max.X < q.bounds.Min.X + q.bounds.Max.X;
                     });
    VARNEL_ASSIGN_OR_RETURN(const int64_t left, build(charge, first, first + n / 2));
    VARNEL_ASSIGN_OR_RETURN(const int64_t right, build(charge, first + n / 2, end));
    nodes[static_cast<size_t>(k)].left = left;
    nodes[static_cast<size_t>(k)].right = right;
  }
  return k;
}

platform::Result<uint8_t> sceneBitmapIndex::coverage(const sceneCharge& charge, int64_t node, double x, double y) const {
  if (auto err = charge(1)) return err;
  const sceneBitmapNode& nd = nodes[static_cast<size_t>(node)];
  if (x < static_cast<double>(nd.bounds.Min.X) || y < static_cast<double>(nd.bounds.Min.Y) ||
      x >= static_cast<double>(nd.bounds.Max.X) || y >= static_cast<double>(nd.bounds.Max.Y)) {
    return uint8_t{0};
  }
  if (nd.left < 0) return glyphs[static_cast<size_t>(nd.glyph)].coverage(charge, x, y);
  VARNEL_ASSIGN_OR_RETURN(const uint8_t l, coverage(charge, nd.left, x, y));
  if (l == 255) return l;
  auto r = coverage(charge, nd.right, x, y);
  if (!r.ok()) return r.error();
  return std::max(l, *r);
}

namespace {

template <class Call>
platform::Result<renderColor> scaledByCoverage(const sceneBitmapIndex& index, const sceneCharge& charge, bool aliased,
                                               Point p, Point c, Call&& brush) {
  const Point at = aliased ? c : p;
  VARNEL_ASSIGN_OR_RETURN(const uint8_t cov, index.coverage(charge, 0, at.X, at.Y));
  if (cov == 0) return renderColor{};
  VARNEL_ASSIGN_OR_RETURN(const renderColor col, brush());
  renderColor out;
  if (auto err = renderColorModulate(col, 1, cov / 255.0, &out)) return err;
  return out;
}

}  // namespace

sceneSample bitmapSample(std::shared_ptr<const sceneBitmapIndex> index, sceneCharge charge, bool aliased,
                         sceneSample brush) {
  return [index, charge, aliased, brush](Point p, Point c) {
    return scaledByCoverage(*index, charge, aliased, p, c, [&] { return brush(p, c); });
  };
}

sceneSampleCached bitmapSampleCached(std::shared_ptr<const sceneBitmapIndex> index, sceneCharge charge, bool aliased,
                                     sceneSampleCached brush) {
  return [index, charge, aliased, brush](Point p, Point c, imageSampleCache* cache) {
    return scaledByCoverage(*index, charge, aliased, p, c, [&] { return brush(p, c, cache); });
  };
}

}  // namespace tolvey
