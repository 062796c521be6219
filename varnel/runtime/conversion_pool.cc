#include "varnel/runtime/conversion_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include "internal/platform/format.h"

namespace varnel {

namespace {

// While memory is polled, a waiter re-checks this often even without a release.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

const platform::Error& errInvalidPoolOptions() {
  static const platform::Error e = platform::Error::New("invalid conversion pool options");
  return e;
}

// A negative byte estimate means "nothing"; acquire and release both apply
// this, so their accounting stays paired.
int64_t imageBytes(int64_t bytes) { return bytes < 0 ? 0 : bytes; }

// memory_ is a sum of caller estimates; wrap instead of overflowing so that a
// paired release always restores it exactly.
int64_t wrappingAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrappingSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

}  // namespace

const conversionPoolKeyType conversionPoolKey{};

const platform::Error& errMemoryBudget() {
  static const platform::Error e = platform::Error::New("memory budget exceeded");
  return e;
}

platform::Context withConversionPool(const platform::Context& ctx, std::shared_ptr<const ConversionPool> pool) {
  if (!pool || ctx.Value(&conversionPoolKey)) return ctx;
  return platform::WithValue(ctx, &conversionPoolKey, std::static_pointer_cast<const void>(std::move(pool)));
}

platform::Context contextWithWorkers(int64_t parallelism) {
  ConversionPoolOptions o;
  o.Parallelism = parallelism;
  auto pool = NewConversionPool(o);
  if (!pool.ok()) return platform::Context::Background();
  return withConversionPool(platform::Context::Background(), *pool);
}

int processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? static_cast<int>(hc) : 1;
}

platform::Result<std::shared_ptr<ConversionPool>> NewConversionPool(ConversionPoolOptions opts) {
  if (opts.Parallelism < 0 || opts.MemoryLimit < 0) return errInvalidPoolOptions();
  if (opts.Parallelism == 0) opts.Parallelism = processorCount();
  return std::shared_ptr<ConversionPool>(new ConversionPool(std::move(opts)));
}

ConversionPool::ConversionPool(ConversionPoolOptions opts)
    : options_(std::move(opts)), changed_(std::make_shared<platform::Signal>()) {}

int64_t ConversionPool::parallelism() const {
  const int64_t p = options_.Parallelism > 0 ? options_.Parallelism : processorCount();
  return p < 1 ? 1 : p;
}

int64_t ConversionPool::memoryLimit() const {
  const int64_t configured = options_.MemoryLimit > 0 ? options_.MemoryLimit : -1;
  if (!options_.AvailableMemory) return configured;
  int64_t available = options_.AvailableMemory();
  if (available < 0) available = 0;
  if (configured < 0) return available;
  return available < configured ? available : configured;
}

platform::Error ConversionPool::acquire(const platform::Context& ctx, bool image, int64_t bytes) {
  bytes = image ? imageBytes(bytes) : 0;
  for (;;) {
    if (auto err = ctx.Err()) return err;
    // Outside the mutex: the callback may be slow.
    const int64_t limit = memoryLimit();
    const int64_t p = parallelism();
    std::shared_ptr<platform::Signal> changed;
    {
      std::lock_guard lk(mu_);
      bool admitted;
      if (!image) {
        // Beside running conversions a new one needs some memory free: one
        // that would start with the memory all taken would only fail, or
        // make the running ones fail.
        admitted = active_ < p && (active_ == 0 || limit < 0 ||
                                   (limit > 0 && static_cast<__int128>(memory_) + conversionHeadroom(limit) <=
                                                     static_cast<__int128>(limit)));
      } else {
        admitted = images_ < p &&
                   (images_ == 0 || limit < 0 ||
                    static_cast<__int128>(bytes) + memory_ <= static_cast<__int128>(limit));
      }
      if (admitted) {
        if (image) {
          ++images_;
          memory_ = wrappingAdd(memory_, bytes);
        } else {
          ++active_;
        }
        return {};
      }
      if (!changed_) changed_ = std::make_shared<platform::Signal>();
      changed = changed_;
    }
    std::optional<platform::TimePoint> deadline;
    if (options_.AvailableMemory) deadline = platform::Clock::now() + kPollInterval;
    platform::WaitAny({changed.get(), &ctx.Done()}, deadline);
  }
}

void ConversionPool::release(bool image, int64_t bytes) {
  std::shared_ptr<platform::Signal> old;
  {
    std::lock_guard lk(mu_);
    if (image) {
      --images_;
      memory_ = wrappingSub(memory_, imageBytes(bytes));
    } else {
      --active_;
    }
    old = std::move(changed_);
    changed_ = std::make_shared<platform::Signal>();
  }
  // Wake every waiter at once; each re-runs the admission rules.
  if (old) old->Close();
}

int64_t ConversionPool::conversionHeadroom(int64_t limit) { return std::max<int64_t>(limit / 16, 1); }

platform::Error ConversionPool::charge(int64_t bytes) {
  if (bytes <= 0 || !limitsMemory()) return {};
  // Outside the mutex: the callback may be slow.
  const int64_t limit = memoryLimit();
  std::lock_guard lk(mu_);
  if (limit >= 0 && static_cast<__int128>(memory_) + bytes > static_cast<__int128>(limit)) {
    return platform::Errorf("%w (%d more bytes wanted, %d of %d in use)", errMemoryBudget(), bytes, memory_, limit);
  }
  memory_ = wrappingAdd(memory_, bytes);
  return {};
}

void ConversionPool::uncharge(int64_t bytes) {
  if (bytes <= 0 || !limitsMemory()) return;
  std::shared_ptr<platform::Signal> old;
  {
    std::lock_guard lk(mu_);
    memory_ = wrappingSub(memory_, bytes);
    old = std::move(changed_);
    changed_ = std::make_shared<platform::Signal>();
  }
  if (old) old->Close();
}

platform::Error memoryCharge::grow(int64_t n) {
  if (n <= 0 || !pool_) return {};
  if (platform::Error e = pool_->charge(n)) return e;
  bytes_ += n;
  return {};
}

void memoryCharge::shrink(int64_t n) {
  n = std::min(n, bytes_);
  if (n <= 0 || !pool_) return;
  bytes_ -= n;
  pool_->uncharge(n);
}

ConversionPool::Usage ConversionPool::usage() const {
  std::lock_guard lk(mu_);
  return Usage{active_, images_, memory_};
}

std::shared_ptr<ConversionPool> conversionPoolFromContext(const platform::Context& ctx) {
  auto v = ctx.ValueAs<ConversionPool>(&conversionPoolKey);
  return std::const_pointer_cast<ConversionPool>(v);
}

int conversionWorkers(const platform::Context& ctx) {
  auto pool = conversionPoolFromContext(ctx);
  if (!pool) return processorCount();
  int64_t active;
  {
    std::lock_guard lk(pool->mu_);
    active = pool->active_;
  }
  const int64_t p = pool->parallelism();
  int64_t n = p / (active > 1 ? active : 1);
  if (n < 1) n = 1;
  if (n > std::numeric_limits<int>::max()) n = std::numeric_limits<int>::max();
  return static_cast<int>(n);
}

platform::Result<RasterPixelSize> rasterPixelSize(double widthMM, double heightMM, double dpi) {
  static const platform::Error errSize = platform::Error::New("invalid raster page size or DPI");
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  if (!positive(widthMM) || !positive(heightMM) || !positive(dpi)) return errSize;
  const double s = dpi / 25.4;
  if (!positive(s)) return errSize;
  const double w = std::max(1.0, std::floor(widthMM * s + 0.5));
  const double h = std::max(1.0, std::floor(heightMM * s + 0.5));
  constexpr double kMaxSide = 1048576;
  constexpr double kMaxArea = 268435456;
  const double area = w * h;
  if (!std::isfinite(w) || !std::isfinite(h) || w > kMaxSide || h > kMaxSide || !std::isfinite(area) ||
      area > kMaxArea) {
    return platform::Errorf("invalid raster pixel dimensions: %g x %g", w, h);
  }
  return RasterPixelSize{static_cast<int64_t>(w), static_cast<int64_t>(h)};
}

}  // namespace varnel
