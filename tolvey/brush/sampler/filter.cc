// The box filter of minified image brushes: the Viewbox footprint averaged
// along each axis on which one tile is smaller than a device pixel, built
// once per sampler under a work budget of its own and the owner's budgets.
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/sampler/image.h"

namespace tolvey {

namespace {

platform::Error limit(std::string_view d) { return platform::WrapDetail(ErrResourceLimitExceeded(), d); }

constexpr int64_t kMaxFilterSize = int64_t{1} << 52;
constexpr int64_t kMaxFilterValues = int64_t{1} << 20;

}  // namespace

platform::Result<imageBrushFilterAxis> newImageBrushFilterAxis(int64_t size, bool filtered, double start,
                                                               double extent, double scale) {
  if (size < 1 || size > kMaxFilterSize) return limit("image brush filter source precision");
  imageBrushFilterAxis a;
  a.filtered = filtered;
  a.from = start * scale;
  a.width = extent * scale;
  a.to = a.from + a.width;
  if (!std::isfinite(a.from) || !std::isfinite(a.width) || !std::isfinite(a.to)) {
    return limit("image brush filter source range");
  }
  const double n = static_cast<double>(size);
  if (filtered && a.width > 0) {
    const double lo = std::max(a.from, 0.0), hi = std::min(n, a.to);
    if (hi > lo) {
      a.firstPixel = static_cast<int64_t>(std::floor(lo));
      a.endPixel = static_cast<int64_t>(std::ceil(hi));
    } else if (a.from == a.to && a.from >= 0 && a.from < n) {
      a.firstPixel = static_cast<int64_t>(std::floor(a.from));
      a.endPixel = a.firstPixel + 1;
    }
    return a;
  }
  if ((a.width == 0 && (a.from < 0 || a.from >= n)) || a.to < 0 || a.from >= n) return a;
  a.firstPixel = static_cast<int64_t>(std::floor(std::clamp(a.from - 0.5, 0.0, n - 1)));
  a.endPixel = std::min(static_cast<int64_t>(std::floor(std::clamp(a.to - 0.5, 0.0, n - 1))) + 2, size);
  return a;
}

double imageBrushFilterAxis::weight(int64_t i) const {
  if (!filtered) return 1;
  const double x = static_cast<double>(i);
  if (width > 0) {
    if (from >= x && from < x + 1) return std::min(width, x + 1 - from) / width;
    return std::max(std::min(x + 1, to) - std::max(x, from), 0.0) / width;
  }
  const double t = std::min(std::clamp(from - 0.5, 0.0, static_cast<double>(endPixel - 1)) -
                                static_cast<double>(firstPixel),
                            1.0);
  return i == firstPixel ? 1 - t : t;
}

platform::Error imageSampler::filterCharge(uint64_t units) {
  if (units != 0) {
    uint64_t cur = filterWork.load();
    while (true) {
      if (units > kImageFilterWork - std::min(cur, kImageFilterWork)) return limit("image brush filter work");
      if (filterWork.compare_exchange_weak(cur, cur + units)) break;
    }
  }
  if (charge) return charge(units);
  return {};
}

platform::Result<imageBrushFilter> imageSampler::buildFilter() {
  const auto b = image->bounds();
  VARNEL_ASSIGN_OR_RETURN(auto X, newImageBrushFilterAxis(b.Dx(), filterX, viewbox.X, viewbox.Width, image->dpi.X / 96));
  VARNEL_ASSIGN_OR_RETURN(auto Y, newImageBrushFilterAxis(b.Dy(), filterY, viewbox.Y, viewbox.Height, image->dpi.Y / 96));
  const int64_t nx = X.endPixel - X.firstPixel, ny = Y.endPixel - Y.firstPixel;
  imageBrushFilter f;
  int64_t count = 1;
  if (!X.filtered) {
    count = nx;
    f.first = X.firstPixel;
  } else if (!Y.filtered) {
    count = ny;
    f.first = Y.firstPixel;
  }
  const bool empty = nx == 0 || ny == 0;
  if (empty) {
    count = 1;
    f.first = 0;
  }
  if (count > kMaxFilterValues || (ny != 0 && static_cast<int64_t>(kImageFilterWork) / ny < nx)) {
    return limit("image brush filter cache");
  }
  if (auto err = filterCharge(static_cast<uint64_t>(nx * ny + 4 * count))) return err;
  bool reservedNow = false;
  if (reserve) {
    if (auto err = reserve(count)) return err;
    reserved += count;
    reservedNow = true;
  }
  auto fail = [&](platform::Error err) -> platform::Error {
    if (reservedNow && release) {
      reserved -= count;
      release(count);
    }
    return err;
  };
  f.values.assign(static_cast<size_t>(count), renderColor{});
  if (empty) return f;
  uint64_t step = 0;
  for (int64_t y = Y.firstPixel; y < Y.endPixel; ++y) {
    const double wy = Y.weight(y);
    for (int64_t x = X.firstPixel; x < X.endPixel; ++x, ++step) {
      if (step % 256 == 0) {
        if (auto err = filterCharge(0)) return fail(err);
      }
      const double w = X.weight(x) * wy;
      if (w == 0) continue;
      auto c = pixelColor(b.Min.X + x, b.Min.Y + y);
      if (!c.ok()) return fail(c.error());
      const int64_t idx = !X.filtered ? x - f.first : !Y.filtered ? y - f.first : 0;
      renderColor& v = f.values[static_cast<size_t>(idx)];
      v.r += w * c->r;
      v.g += w * c->g;
      v.b += w * c->b;
      v.a += w * c->a;
    }
  }
  if (auto err = filterCharge(0)) return fail(err);
  return f;
}

platform::Error imageSampler::prepareFilter() {
  if (filterReady.load(std::memory_order_acquire)) return filterErr;
  std::lock_guard<std::mutex> lock(mu);
  if (filterReady.load(std::memory_order_acquire)) return filterErr;
  auto f = buildFilter();
  if (!f.ok()) {
    filterErr = f.error();
  } else {
    filter = std::make_shared<const imageBrushFilter>(std::move(*f));
  }
  filterReady.store(true, std::memory_order_release);
  return filterErr;
}

platform::Result<renderColor> imageSampler::filteredColor(double px, double py) {
  if (auto err = prepareFilter()) return err;
  const auto& vals = filter->values;
  if (filterX && filterY) {
    renderColor c = vals[0];
    c.a = std::clamp(c.a, 0.0, 1.0);
    return c;
  }
  const auto b = image->bounds();
  const double n = static_cast<double>(!filterX ? b.Dx() : b.Dy());
  const double pos = !filterX ? px : py;
  const double p = std::clamp(pos - 0.5, 0.0, n - 1);
  const double fl = std::floor(p);
  const double t = p - fl;
  const int64_t count = static_cast<int64_t>(vals.size());
  const int64_t f = static_cast<int64_t>(fl);
  const int64_t i0 = std::clamp<int64_t>(f - filter->first, 0, count - 1);
  const int64_t i1 = std::clamp<int64_t>(f - filter->first + 1, 0, count - 1);
  const renderColor& a = vals[static_cast<size_t>(i0)];
  const renderColor& c = vals[static_cast<size_t>(i1)];
  renderColor out{(1 - t) * a.r + t * c.r, (1 - t) * a.g + t * c.g, (1 - t) * a.b + t * c.b,
                  std::clamp((1 - t) * a.a + t * c.a, 0.0, 1.0)};
  return out;
}

void imageSampler::releaseFilter() {
  filter.reset();
  filterErr = {};
  filterReady.store(false);
  own.forget();
  if (reserved != 0 && release) {
    const int64_t r = reserved;
    reserved = 0;
    release(r);
  }
}

}  // namespace tolvey
