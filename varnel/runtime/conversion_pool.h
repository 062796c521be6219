// The conversion pool decides how much work runs at once in the whole process.
//
// It admits two kinds of work: conversions (one slot per conversion) and image
// jobs (memory-heavy steps inside a conversion such as rasterising a page or
// re-encoding an image, each with an estimate of the bytes it will hold).
// Both are limited by the parallelism count; image jobs also by memory. The
// first conversion and the first image job are always admitted, so work
// always makes progress; memory only holds back the second and later ones.
//
// The pool travels with a conversion inside its cancellation context, so that
// every parallel step can size its worker count (conversionWorkers).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "internal/platform/sync.h"

namespace varnel {

struct ConversionPoolOptions {
  // How many conversions, and separately how many image jobs, may run at
  // once; 0 means the number of processors the process may use.
  int64_t Parallelism = 0;
  // Bytes that admitted image jobs may hold together; 0 means no limit.
  int64_t MemoryLimit = 0;
  // Optional: the bytes currently available to the process, polled while
  // waiting. Called without any lock of the pool held.
  std::function<int64_t()> AvailableMemory;
};

class ConversionPool {
 public:
  ConversionPool(const ConversionPool&) = delete;
  ConversionPool& operator=(const ConversionPool&) = delete;

  // The effective memory limit now: -1 means no limit at all, 0 means
  // nothing is available, a positive value is a number of bytes. Calls
  // AvailableMemory when it is set.
  int64_t memoryLimit() const;

  // Waits until the work is admitted, or returns the context's error when the
  // context ends first (then nothing is held and release must not be called).
  // `bytes` is 0 for conversions.
  platform::Error acquire(const platform::Context& ctx, bool image, int64_t bytes);

  // Gives back what a successful acquire with the same arguments took and
  // wakes every waiter.
  void release(bool image, int64_t bytes);

  // Working memory of running conversions (package entries being read, page
  // lists), charged against the same limit as image jobs so that no number
  // of conversions can hold more than it together. A charge never waits:
  // bytes that do not fit fail at once with errMemoryBudget, and the
  // conversion that asked for them ends with that error while the others go
  // on. A pool without any memory limit counts nothing and refuses nothing.
  platform::Error charge(int64_t bytes);
  // Gives back charged bytes; wakes conversions waiting for memory.
  void uncharge(int64_t bytes);
  // Whether this pool limits memory at all (a configured limit or an
  // available-memory callback).
  bool limitsMemory() const { return options_.MemoryLimit > 0 || static_cast<bool>(options_.AvailableMemory); }

  // The options with Parallelism resolved.
  const ConversionPoolOptions& options() const { return options_; }
  // What is admitted right now.
  struct Usage {
    int64_t active = 0;  // conversions
    int64_t images = 0;  // image jobs
    int64_t memory = 0;  // bytes held by image jobs
  };
  Usage usage() const;

 private:
  friend platform::Result<std::shared_ptr<ConversionPool>> NewConversionPool(ConversionPoolOptions opts);
  friend int conversionWorkers(const platform::Context& ctx);
  explicit ConversionPool(ConversionPoolOptions opts);

  int64_t parallelism() const;

  // The memory a new conversion needs free to be admitted beside others.
  static int64_t conversionHeadroom(int64_t limit);

  ConversionPoolOptions options_;
  mutable std::mutex mu_;
  // Closed (and replaced) on every release; waiters re-check when it closes.
  std::shared_ptr<platform::Signal> changed_;
  int64_t active_ = 0;
  int64_t images_ = 0;
  int64_t memory_ = 0;
};

// "memory budget exceeded": working memory that the pool's limit cannot hold.
const platform::Error& errMemoryBudget();

// Bytes of working memory one holder has charged to a pool; all are given
// back when it is reset or destroyed. Without a pool, or with a pool that
// limits no memory, every charge succeeds and nothing is counted. Move-only.
class memoryCharge {
 public:
  memoryCharge() = default;
  explicit memoryCharge(std::shared_ptr<ConversionPool> pool)
      : pool_(pool && pool->limitsMemory() ? std::move(pool) : nullptr) {}
  memoryCharge(memoryCharge&& o) noexcept : pool_(std::move(o.pool_)), bytes_(std::exchange(o.bytes_, 0)) {}
  memoryCharge& operator=(memoryCharge&& o) noexcept {
    if (this != &o) {
      reset();
      pool_ = std::move(o.pool_);
      bytes_ = std::exchange(o.bytes_, 0);
    }
    return *this;
  }
  memoryCharge(const memoryCharge&) = delete;
  memoryCharge& operator=(const memoryCharge&) = delete;
  ~memoryCharge() { reset(); }

  // Charges n more bytes; errMemoryBudget when they do not fit (nothing is
  // charged then).
  platform::Error grow(int64_t n);
  // Gives back n of the charged bytes (at most all of them).
  void shrink(int64_t n);
  void reset() { shrink(bytes_); }
  int64_t bytes() const { return bytes_; }
  bool counting() const { return pool_ != nullptr; }
  // The same pool, nothing charged yet: for a second holder of the same work.
  memoryCharge sibling() const { return memoryCharge(pool_); }

 private:
  std::shared_ptr<ConversionPool> pool_;
  int64_t bytes_ = 0;
};

// Fails with "invalid conversion pool options" for a negative Parallelism or
// MemoryLimit.
platform::Result<std::shared_ptr<ConversionPool>> NewConversionPool(ConversionPoolOptions opts);

// The context key under which a conversion carries its pool. Only its address
// matters.
struct conversionPoolKeyType {};
extern const conversionPoolKeyType conversionPoolKey;

// The context carrying the pool (the context itself when it already carries
// one, or when the pool is null).
platform::Context withConversionPool(const platform::Context& ctx, std::shared_ptr<const ConversionPool> pool);

// A background context whose conversion may use `parallelism` workers: for
// tests and benchmarks that compare worker counts.
platform::Context contextWithWorkers(int64_t parallelism);

// The pool carried by the context, or null.
std::shared_ptr<ConversionPool> conversionPoolFromContext(const platform::Context& ctx);

// How many worker threads a parallel step of the current conversion may use:
// the pool's parallelism shared among the admitted conversions (the caller's
// own included), at least 1. Without a pool in the context, the number of
// processors the process may use.
int conversionWorkers(const platform::Context& ctx);

// The number of processors this process may run on (its CPU affinity), at
// least 1.
int processorCount();

// A page box in millimetres.
struct PageBoxMM {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
};

// What a page raster estimate needs of a renderer: the box of a page and the
// resolution it rasterises at.
template <class Page>
class RasterPageSource {
 public:
  virtual ~RasterPageSource() = default;
  virtual platform::Result<PageBoxMM> PageBoxContext(const platform::Context& ctx, const Page& page) const = 0;
  virtual double DPI() const = 0;
};

struct RasterPixelSize {
  int64_t Width = 0;
  int64_t Height = 0;
};

// The pixel size of a raster page of the given millimetre size at `dpi`: each
// side is max(1, floor(mm * dpi / 25.4 + 0.5)). Fails with "invalid raster
// page size or DPI" for a size or resolution that is not a finite positive
// number, and "invalid raster pixel dimensions: %g x %g" when a side exceeds
// 1,048,576 pixels or the area exceeds 2^28 pixels.
platform::Result<RasterPixelSize> rasterPixelSize(double widthMM, double heightMM, double dpi);

// Bytes of one rasterised page: 4 bytes per pixel. Never fails: 0 when the
// renderer or page is missing or the size cannot be determined.
template <class Page>
int64_t estimateRasterPageBytes(const RasterPageSource<Page>* renderer, const Page* page) {
  if (renderer == nullptr || page == nullptr) return 0;
  auto box = renderer->PageBoxContext(platform::Context::Background(), *page);
  if (!box.ok()) return 0;
  auto size = rasterPixelSize(box->Width, box->Height, renderer->DPI());
  if (!size.ok()) return 0;
  // The pixel limits keep this far below overflow (at most 2^30).
  return size->Width * size->Height * 4;
}

}  // namespace varnel
