#include "tolvey/render/surface/surface.h"

#include <cmath>
#include <cstring>

#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace {

constexpr int64_t kCoordLimit = int64_t{1} << 30;
constexpr int64_t kSideLimit = int64_t{1} << 20;
constexpr int64_t kCellBytes = static_cast<int64_t>(sizeof(renderColor));

// The process-wide pool of pixel lists. Unlike a collector-backed pool it
// never drops entries on its own, so its total is capped: a hostile render
// that released thousands of surfaces leaves at most the cap behind.
struct surfacePool {
  std::mutex mu;
  std::vector<std::vector<renderColor>> lists;
  int64_t bytes = 0;
};

surfacePool& pool() {
  static surfacePool* p = new surfacePool;  // never destroyed: workers may release during exit
  return *p;
}

platform::Error overflowError() {
  return platform::WrapDetail(ErrResourceLimitExceeded(), "compositor arithmetic overflow");
}

// Source-over of premultiplied colours; each product rounded before the sum.
inline renderColor over(const renderColor& s, const renderColor& d) {
  const double l = 1 - s.a;
  return renderColor{s.r + d.r * l, s.g + d.g * l, s.b + d.b * l, s.a + d.a * l};
}

inline bool finite(const renderColor& c) {
  return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// The part of the surface the mask reaches; calls fn(x, y, cell) for every
// covered sample in row order, stopping at the first error.
template <class Fn>
platform::Error forCovered(renderSurface& s, const rasterMask& mask, Fn&& fn) {
  const rasterRect r = s.bounds.intersect(mask.Rect);
  if (r.empty()) return {};
  const int64_t sw = s.bounds.dx();
  for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
    const uint8_t* m = mask.Pix.data() + (y - mask.Rect.Min.Y) * mask.Stride + (r.Min.X - mask.Rect.Min.X);
    renderColor* row = s.pixels.data() + (y - s.bounds.Min.Y) * sw + (r.Min.X - s.bounds.Min.X);
    for (int64_t x = r.Min.X; x < r.Max.X; ++x, ++m, ++row) {
      if (*m == 0) continue;
      if (auto err = fn(x, y, *row)) return err;
    }
  }
  return {};
}

// Sample index to device position, (i + 0.5) / samples. For a power of two
// the reciprocal is exact, so multiplying gives the same value as dividing
// without a division per sample.
struct samplePosition {
  double samples, inv;
  bool pow2;
  explicit samplePosition(double s) : samples(s), inv(1.0 / s) {
    int e = 0;
    pow2 = std::isfinite(s) && s > 0 && std::frexp(s, &e) == 0.5;
  }
  double operator()(int64_t i) const {
    const double v = static_cast<double>(i) + 0.5;
    return pow2 ? v * inv : v / samples;
  }
};

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

platform::Result<int64_t> validateRenderSurface(rasterPoint min, rasterPoint max, renderColorSpace space,
                                                int64_t pixelBudget) {
  if (space != renderColorSpace::kSRGB && space != renderColorSpace::kLinear) {
    return platform::WrapDetail(ErrUnsupportedFeature(), "surface color space");
  }
  if (pixelBudget < 0 || max.X < min.X || max.Y < min.Y) {
    return platform::WrapDetail(ErrInvalidDocument(), "surface bounds or pixel budget");
  }
  if (min.X < -kCoordLimit || min.Y < -kCoordLimit || max.X > kCoordLimit || max.Y > kCoordLimit) {
    return platform::WrapDetail(ErrResourceLimitExceeded(), "surface coordinate range");
  }
  const int64_t w = max.X - min.X, h = max.Y - min.Y;
  if (w > kSideLimit || h > kSideLimit) return platform::WrapDetail(ErrResourceLimitExceeded(), "surface dimensions");
  const int64_t n = w * h;
  if (n > pixelBudget) return platform::WrapDetail(ErrResourceLimitExceeded(), "surface pixel budget");
  return n;
}

std::unique_ptr<renderSurface> allocRenderSurface(rasterPoint min, rasterPoint max, renderColorSpace space,
                                                  int64_t count) {
  auto s = std::make_unique<renderSurface>();
  s->bounds = rasterRect{min, max};
  s->space = space;
  if (count > 0 && count <= kRenderSurfacePoolCells) {
    std::vector<renderColor> list;
    {
      surfacePool& p = pool();
      std::lock_guard<std::mutex> lock(p.mu);
      if (!p.lists.empty()) {
        list = std::move(p.lists.back());
        p.lists.pop_back();
        p.bytes -= static_cast<int64_t>(list.capacity()) * kCellBytes;
      }
    }
    if (list.capacity() >= static_cast<size_t>(count)) {
      list.resize(static_cast<size_t>(count));
      std::fill(list.begin(), list.end(), renderColor{});
      s->pixels = std::move(list);
      return s;
    }
  }
  if (count > 0) s->pixels.assign(static_cast<size_t>(count), renderColor{});
  return s;
}

void releaseRenderSurface(renderSurface* s) {
  if (s == nullptr || s->pixels.capacity() == 0) return;
  const int64_t cap = static_cast<int64_t>(s->pixels.capacity());
  if (cap <= kRenderSurfacePoolCells) {
    surfacePool& p = pool();
    std::lock_guard<std::mutex> lock(p.mu);
    if (p.bytes + cap * kCellBytes <= kRenderSurfacePoolBytes) {
      p.bytes += cap * kCellBytes;
      p.lists.push_back(std::move(s->pixels));
    }
  }
  s->pixels = std::vector<renderColor>();
  s->reserved = 0;
}

int64_t renderSurfacePoolBytesForTesting() {
  surfacePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mu);
  return p.bytes;
}

void renderSurfacePoolClearForTesting() {
  surfacePool& p = pool();
  std::lock_guard<std::mutex> lock(p.mu);
  p.lists.clear();
  p.bytes = 0;
}

platform::Error paintBinarySolid(renderSurface& s, const rasterMask& mask, renderColor c) {
  if (c.a == 0) return {};
  if (s.space == renderColorSpace::kLinear) {
    return forCovered(s, mask, [&](int64_t, int64_t, renderColor& d) -> platform::Error {
      const renderColor v = over(c, d);
      if (!finite(v)) return overflowError();
      d = v;
      return {};
    });
  }
  const rasterRect r = s.bounds.intersect(mask.Rect);
  if (r.empty()) return {};
  const int64_t sw = s.bounds.dx(), w = r.dx();
  const bool opaque = c.a == 1;
  for (int64_t y = r.Min.Y; y < r.Max.Y; ++y) {
    const uint8_t* m = mask.Pix.data() + (y - mask.Rect.Min.Y) * mask.Stride + (r.Min.X - mask.Rect.Min.X);
    renderColor* row = s.pixels.data() + (y - s.bounds.Min.Y) * sw + (r.Min.X - s.bounds.Min.X);
    int64_t x = 0;
    for (; x + 8 <= w; x += 8) {
      const uint64_t run = load8(m + x);
      if (run == 0) continue;
      if (opaque && run == ~uint64_t{0}) {
        for (int k = 0; k < 8; ++k) row[x + k] = c;
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        if (m[x + k] == 0) continue;
        row[x + k] = opaque ? c : over(c, row[x + k]);
      }
    }
    for (; x < w; ++x) {
      if (m[x] == 0) continue;
      row[x] = opaque ? c : over(c, row[x]);
    }
  }
  return {};
}

platform::Error paintBinaryGradient(renderSurface& s, const rasterMask& mask, const sceneGradientSampler& g,
                                    double samples) {
  const bool linear = s.space == renderColorSpace::kLinear;
  // One memo per thread: workers paint tiles concurrently, and a fresh
  // generation per paint keeps one gradient's colours from another's.
  thread_local gradientColorMemo memo;
  memo.next();
  const samplePosition pos(samples);
  return forCovered(s, mask, [&](int64_t x, int64_t y, renderColor& d) -> platform::Error {
    auto c = g.sampleRenderColorMemo(s.space, pos(x), pos(y), memo);
    if (!c.ok()) return c.error();
    if (c->a == 0) return {};
    const renderColor v = over(*c, d);
    if (linear && !finite(v)) return overflowError();
    d = v;
    return {};
  });
}

platform::Error paintBinaryImage(renderSurface& s, const rasterMask& mask, sceneImageSampler& img,
                                 imageSampleCache* cache, bool concurrent, double samples) {
  if (cache) cache->valid = false;
  const bool linear = s.space == renderColorSpace::kLinear;
  const samplePosition pos(samples);
  return forCovered(s, mask, [&](int64_t x, int64_t y, renderColor& d) -> platform::Error {
    const Point p{pos(x), pos(y)};
    const Point c{std::floor(p.X) + 0.5, std::floor(p.Y) + 0.5};
    auto v = img.sampleAtCached(cache, concurrent, p, c);
    if (!v.ok()) return v.error();
    if (v->a == 0) return {};
    const renderColor o = over(*v, d);
    if (linear && !finite(o)) return overflowError();
    d = o;
    return {};
  });
}

namespace {

template <class Call>
platform::Error paintFunction(renderSurface& s, const rasterMask& mask, std::mutex* mu, double samples, Call&& call) {
  std::unique_lock<std::mutex> lock;
  const samplePosition pos(samples);
  return forCovered(s, mask, [&](int64_t x, int64_t y, renderColor& d) -> platform::Error {
    if (mu && !lock.owns_lock()) lock = std::unique_lock<std::mutex>(*mu);
    const Point p{pos(x), pos(y)};
    const Point c{std::floor(p.X) + 0.5, std::floor(p.Y) + 0.5};
    auto v = call(p, c);
    if (!v.ok()) return v.error();
    if (auto err = v->validate()) return err;
    if (v->a == 0) return {};
    renderColor o;
    if (auto err = renderSourceOver(*v, d, &o)) return err;
    d = o;
    return {};
  });
}

}  // namespace

platform::Error paintBinarySample(renderSurface& s, const rasterMask& mask, const sceneSample& fn, std::mutex* mu,
                                  double samples) {
  return paintFunction(s, mask, mu, samples, [&](Point p, Point c) { return fn(p, c); });
}

platform::Error paintBinarySampleCached(renderSurface& s, const rasterMask& mask, const sceneSampleCached& fn,
                                        imageSampleCache* cache, std::mutex* mu, double samples) {
  return paintFunction(s, mask, mu, samples, [&](Point p, Point c) { return fn(p, c, cache); });
}

}  // namespace tolvey
