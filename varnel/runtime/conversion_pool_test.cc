#include "varnel/runtime/conversion_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "varnel/runtime/runtime.h"

namespace varnel {
namespace {

constexpr int64_t MiB = 1 << 20;
constexpr int64_t GiB = 1 << 30;

std::shared_ptr<ConversionPool> mustPool(ConversionPoolOptions o) {
  auto p = NewConversionPool(std::move(o));
  EXPECT_TRUE(p.ok());
  return p.ok() ? std::move(p).value() : nullptr;
}

// Starts an acquire on its own thread.
std::future<platform::Error> acquireAsync(const std::shared_ptr<ConversionPool>& pool, bool image, int64_t bytes,
                                          platform::Context ctx = {}) {
  return std::async(std::launch::async, [=] { return pool->acquire(ctx, image, bytes); });
}

// A waiter that is admitted wrongly would be admitted well within this; a
// correct waiter is never admitted, so this check cannot fail spuriously.
bool stillWaiting(std::future<platform::Error>& f) {
  return f.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
}

template <class F>
bool eventually(F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ConversionPoolTest, RefusesNegativeOptionsAndResolvesParallelism) {
  for (auto [par, mem] : {std::pair<int64_t, int64_t>{-1, 0}, {0, -1}, {-5, -5}}) {
    auto p = NewConversionPool({par, mem, nullptr});
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Text(), "invalid conversion pool options");
  }
  EXPECT_EQ(mustPool({})->options().Parallelism, processorCount());
  EXPECT_EQ(mustPool({7, 0, nullptr})->options().Parallelism, 7);
  EXPECT_GE(processorCount(), 1);
}

TEST(ConversionPoolTest, MemoryLimitCombinesConfiguredAndAvailable) {
  struct Case {
    int64_t limit;
    bool callback;
    int64_t available;
    int64_t want;
  };
  const Case cases[] = {
      {0, false, 0, -1},  // neither: no limit at all
      {GiB, false, 0, GiB},
      {0, true, 500, 500},
      {1000, true, 500, 500},
      {1000, true, 5000, 1000},
      {0, true, 0, 0},
      {0, true, -3, 0},  // a callback that cannot tell means nothing available
      {1000, true, -3, 0},
  };
  for (const auto& c : cases) {
    ConversionPoolOptions o{0, c.limit, nullptr};
    if (c.callback) o.AvailableMemory = [v = c.available] { return v; };
    EXPECT_EQ(mustPool(o)->memoryLimit(), c.want) << c.limit << " " << c.callback << " " << c.available;
  }
}

TEST(ConversionPoolTest, ParallelismBoundsConversionsAndSplitsWorkers) {
  auto pool = mustPool({2, 0, nullptr});
  platform::Context ctx = platform::WithValue(platform::Context(), &conversionPoolKey, pool);
  EXPECT_EQ(conversionWorkers(ctx), 2);  // nothing admitted yet counts as one
  ASSERT_FALSE(pool->acquire(ctx, false, 0));
  EXPECT_EQ(conversionWorkers(ctx), 2);
  ASSERT_FALSE(pool->acquire(ctx, false, 0));
  EXPECT_EQ(conversionWorkers(ctx), 1);

  auto third = acquireAsync(pool, false, 0);
  EXPECT_TRUE(stillWaiting(third));
  // Image jobs are counted separately from conversions.
  ASSERT_FALSE(pool->acquire(ctx, true, 0));
  pool->release(true, 0);

  pool->release(false, 0);
  EXPECT_FALSE(third.get());
  EXPECT_EQ(pool->usage().active, 2);
  pool->release(false, 0);
  pool->release(false, 0);
  EXPECT_EQ(pool->usage().active, 0);
}

TEST(ConversionPoolTest, WorkersShareParallelismAmongConversions) {
  auto pool = mustPool({8, 0, nullptr});
  platform::Context ctx = platform::WithValue(platform::Context(), &conversionPoolKey, pool);
  const int want[] = {8, 4, 2, 2, 1, 1, 1, 1, 1};
  for (int active = 1; active <= 9; active++) {
    auto f = acquireAsync(pool, false, 0);
    if (active <= 8) {
      ASSERT_FALSE(f.get());
      EXPECT_EQ(conversionWorkers(ctx), want[active - 1]) << active << " active";
    } else {
      EXPECT_TRUE(stillWaiting(f));
      pool->release(false, 0);
      ASSERT_FALSE(f.get());
    }
  }
  for (int i = 0; i < 8; i++) pool->release(false, 0);
  EXPECT_EQ(pool->usage().active, 0);

  // Without a pool: the processor count, not clamped.
  EXPECT_EQ(conversionWorkers(platform::Context()), processorCount());
}

TEST(ConversionPoolTest, ImageJobsAreBoundedByMemory) {
  auto pool = mustPool({4, GiB, nullptr});
  ASSERT_FALSE(pool->acquire({}, true, 600 * MiB));
  auto second = acquireAsync(pool, true, 600 * MiB);
  EXPECT_TRUE(stillWaiting(second));
  // A smaller one fits beside the first.
  ASSERT_FALSE(pool->acquire({}, true, 400 * MiB));
  EXPECT_EQ(pool->usage().memory, 1000 * MiB);
  EXPECT_TRUE(stillWaiting(second));
  pool->release(true, 600 * MiB);
  EXPECT_FALSE(second.get());
  EXPECT_EQ(pool->usage().images, 2);
  EXPECT_EQ(pool->usage().memory, 1000 * MiB);
  pool->release(true, 400 * MiB);
  pool->release(true, 600 * MiB);

  // A single job larger than the whole limit runs when it is alone.
  ASSERT_FALSE(pool->acquire({}, true, 3 * GiB));
  auto small = acquireAsync(pool, true, 1);
  EXPECT_TRUE(stillWaiting(small));
  pool->release(true, 3 * GiB);
  EXPECT_FALSE(small.get());
  pool->release(true, 1);
  EXPECT_EQ(pool->usage().images, 0);
  EXPECT_EQ(pool->usage().memory, 0);
}

TEST(ConversionPoolTest, WithoutMemoryLimitOnlyCountsLimit) {
  auto pool = mustPool({3, 0, nullptr});
  for (int i = 0; i < 3; i++) ASSERT_FALSE(pool->acquire({}, true, 100 * GiB));
  for (int i = 0; i < 3; i++) ASSERT_FALSE(pool->acquire({}, false, 0));
  auto fourth = acquireAsync(pool, true, 0);
  EXPECT_TRUE(stillWaiting(fourth));
  pool->release(true, 100 * GiB);
  EXPECT_FALSE(fourth.get());
}

TEST(ConversionPoolTest, NoMemoryAvailableAdmitsOneAtATimeAndPolls) {
  std::atomic<int64_t> available{0};
  std::atomic<int> polls{0};
  auto pool = mustPool({4, 0, [&] {
                          polls++;
                          return available.load();
                        }});
  ASSERT_FALSE(pool->acquire({}, false, 0));
  ASSERT_FALSE(pool->acquire({}, true, 10));
  const int before = polls;

  auto conversion = acquireAsync(pool, false, 0);
  auto image = acquireAsync(pool, true, 10);
  // Both waiters re-check on their own, without any release: two rounds each
  // at least, all refused.
  ASSERT_TRUE(eventually([&] { return polls >= before + 4; }));
  EXPECT_EQ(conversion.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(image.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Memory reported again: the next poll admits them, still without release.
  available = GiB;
  EXPECT_FALSE(conversion.get());
  EXPECT_FALSE(image.get());
  EXPECT_EQ(pool->usage().active, 2);
  EXPECT_EQ(pool->usage().images, 2);
}

TEST(ConversionPoolTest, CancelledWaiterReturnsAndHoldsNothing) {
  auto pool = mustPool({1, GiB, nullptr});
  ASSERT_FALSE(pool->acquire({}, false, 0));
  ASSERT_FALSE(pool->acquire({}, true, GiB));

  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  auto conversion = acquireAsync(pool, false, 0, ctx);
  auto image = acquireAsync(pool, true, 5, ctx);
  EXPECT_TRUE(stillWaiting(conversion));
  cancel({});
  EXPECT_TRUE(platform::Is(conversion.get(), platform::Canceled()));
  EXPECT_TRUE(platform::Is(image.get(), platform::Canceled()));
  auto u = pool->usage();
  EXPECT_EQ(u.active, 1);
  EXPECT_EQ(u.images, 1);
  EXPECT_EQ(u.memory, GiB);

  // An already-ended context is refused even when a slot is free.
  pool->release(false, 0);
  EXPECT_TRUE(platform::Is(pool->acquire(ctx, false, 0), platform::Canceled()));
  EXPECT_EQ(pool->usage().active, 0);
}

struct Page {
  double width, height;
  bool broken = false;
};

class FakeRenderer : public RasterPageSource<Page> {
 public:
  explicit FakeRenderer(double dpi) : dpi_(dpi) {}
  platform::Result<PageBoxMM> PageBoxContext(const platform::Context& ctx, const Page& page) const override {
    if (ctx.IsDone()) return ctx.Err();
    if (page.broken) return platform::Error::New("bad page area");
    return PageBoxMM{0, 0, page.width, page.height};
  }
  double DPI() const override { return dpi_; }

 private:
  double dpi_;
};

TEST(ConversionPoolTest, EstimatesRasterPageBytes) {
  FakeRenderer r300(300);
  const Page a4{210, 297};
  EXPECT_EQ(estimateRasterPageBytes<Page>(&r300, &a4), 34799360);  // 2480 x 3508 x 4
  EXPECT_EQ(estimateRasterPageBytes<Page>(nullptr, &a4), 0);
  EXPECT_EQ(estimateRasterPageBytes<Page>(&r300, nullptr), 0);
  const Page broken{210, 297, true};
  EXPECT_EQ(estimateRasterPageBytes<Page>(&r300, &broken), 0);
  const Page empty{0, 297};
  EXPECT_EQ(estimateRasterPageBytes<Page>(&r300, &empty), 0);
  const Page tooBig{100000, 100000};
  EXPECT_EQ(estimateRasterPageBytes<Page>(&r300, &tooBig), 0);
  FakeRenderer r0(0);
  EXPECT_EQ(estimateRasterPageBytes<Page>(&r0, &a4), 0);
}

TEST(ConversionPoolTest, RasterPixelSizeRoundsHalfUpWithinLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double w, h, dpi;
    int64_t wantW, wantH;
    const char* wantErr;
  };
  const Case cases[] = {
      {210, 297, 300, 2480, 3508, nullptr},
      {25.4, 25.4, 96, 96, 96, nullptr},
      {0.01, 0.01, 72, 1, 1, nullptr},  // at least one pixel
      {38.1, 12.7, 1, 2, 1, nullptr},  // 1.5 pixels round up
      {25.4 * 1048576, 25.4, 1, 1048576, 1, nullptr},
      {25.4 * 16384, 25.4 * 16384, 1, 16384, 16384, nullptr},  // exactly 2^28 pixels
      {25.4 * 1048577, 25.4, 1, 0, 0, "invalid raster pixel dimensions: 1.048577e+06 x 1"},
      {25.4 * 16385, 25.4 * 16384, 1, 0, 0, "invalid raster pixel dimensions: 16385 x 16384"},
      {0, 10, 300, 0, 0, "invalid raster page size or DPI"},
      {10, -1, 300, 0, 0, "invalid raster page size or DPI"},
      {10, 10, 0, 0, 0, "invalid raster page size or DPI"},
      {inf, 10, 300, 0, 0, "invalid raster page size or DPI"},
      {10, nan, 300, 0, 0, "invalid raster page size or DPI"},
      {10, 10, 1e-323, 0, 0, "invalid raster page size or DPI"},  // dpi / 25.4 underflows to 0
      {1e308, 1e308, 1e308, 0, 0, "invalid raster pixel dimensions: +Inf x +Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " @ " << c.dpi);
    auto got = rasterPixelSize(c.w, c.h, c.dpi);
    if (c.wantErr) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.wantErr);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->Width, c.wantW);
      EXPECT_EQ(got->Height, c.wantH);
    }
  }
}

TEST(ConversionPoolTest, RuntimeCarriesItsPoolToWorkers) {
  RuntimeOptions o;
  o.Parallelism = 6;
  auto rt = NewRuntime(o);
  ASSERT_TRUE(rt.ok());
  platform::Context ctx = (*rt)->context(platform::Context());
  ASSERT_FALSE((*rt)->pool()->acquire(ctx, false, 0));
  ASSERT_FALSE((*rt)->pool()->acquire(ctx, false, 0));
  EXPECT_EQ(conversionWorkers(ctx), 3);
  (*rt)->pool()->release(false, 0);
  (*rt)->pool()->release(false, 0);
}

TEST(ConversionPoolTest, WorkingMemoryIsChargedAgainstTheLimitAndNeverWaits) {
  auto pool = mustPool({4, 1 * GiB, nullptr});
  {
    memoryCharge a(pool), b(pool);
    ASSERT_FALSE(a.grow(600 * MiB));
    // Image jobs and working memory share the limit.
    ASSERT_FALSE(pool->acquire({}, true, 300 * MiB));
    platform::Error refused = b.grow(200 * MiB);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(platform::Is(refused, errMemoryBudget()));
    EXPECT_EQ(refused.Text().rfind("memory budget exceeded (209715200 more bytes wanted, ", 0), 0u) << refused.Text();
    EXPECT_EQ(b.bytes(), 0);  // nothing charged by a refusal
    ASSERT_FALSE(b.grow(100 * MiB));
    EXPECT_EQ(pool->usage().memory, 1000 * MiB);
    a.shrink(100 * MiB);
    EXPECT_EQ(pool->usage().memory, 900 * MiB);
    pool->release(true, 300 * MiB);
  }
  EXPECT_EQ(pool->usage().memory, 0);  // every holder gave back what it held

  // Without a limit nothing is counted or refused.
  auto open = mustPool({4, 0, nullptr});
  memoryCharge c(open);
  EXPECT_FALSE(c.grow(int64_t{1} << 50));
  EXPECT_EQ(open->usage().memory, 0);
  EXPECT_FALSE(c.counting());
}

TEST(ConversionPoolTest, ConversionsWaitForMemoryBesideOthers) {
  // A second conversion starts only with some memory free; the first always does.
  auto pool = mustPool({4, 1 * GiB, nullptr});
  ASSERT_FALSE(pool->acquire({}, false, 0));
  memoryCharge held(pool);
  ASSERT_FALSE(held.grow(1 * GiB - 10 * MiB));
  auto second = acquireAsync(pool, false, 0);
  EXPECT_TRUE(stillWaiting(second));
  held.shrink(200 * MiB);  // a reading conversion lets go of its buffer
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(second.get());
  EXPECT_EQ(pool->usage().active, 2);
  pool->release(false, 0);
  pool->release(false, 0);
  held.reset();
  // Alone, a conversion is admitted whatever the memory says.
  memoryCharge all(pool);
  ASSERT_FALSE(all.grow(1 * GiB));
  EXPECT_FALSE(pool->acquire({}, false, 0));
  pool->release(false, 0);
}

}  // namespace
}  // namespace varnel
