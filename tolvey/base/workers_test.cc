#include "tolvey/base/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

TEST(WorkerSlots, WorkerCount) {
  const int procs = resolveXPSWorkers(0, 1 << 20);
  EXPECT_GE(procs, 1);
  EXPECT_EQ(resolveXPSWorkers(1, 100), 1);
  EXPECT_EQ(resolveXPSWorkers(8, 1), 1);
  EXPECT_EQ(resolveXPSWorkers(0, 100), std::min(procs, 100));
  EXPECT_EQ(resolveXPSWorkers(8, 3), 3);
  EXPECT_EQ(resolveXPSWorkers(-5, 2), std::min(procs, 2));
}

TEST(WorkerSlots, EveryIndexOnceAndSlotsInRange) {
  for (int workers : {1, 4}) {
    std::mutex mu;
    std::multiset<int64_t> seen;
    std::set<int> slots;
    ASSERT_TRUE(runXPSWorkerSlots(platform::Context(), workers, 200,
                                  [&](const platform::Context&, int slot, int64_t i) {
                                    std::lock_guard<std::mutex> lock(mu);
                                    seen.insert(i);
                                    slots.insert(slot);
                                    return platform::Error();
                                  })
                    .ok());
    ASSERT_EQ(seen.size(), 200u);
    for (int64_t i = 0; i < 200; ++i) EXPECT_EQ(seen.count(i), 1u);
    EXPECT_GE(*slots.begin(), 0);
    EXPECT_LT(*slots.rbegin(), workers);
  }
  int calls = 0;
  EXPECT_TRUE(runXPSWorkerSlots(platform::Context(), 4, 0, [&](const platform::Context&, int, int64_t) {
                ++calls;
                return platform::Error();
              }).ok());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(runXPSWorkerSlots(platform::Context(), 4, 3, nullptr).Text(), "invalid document: nil worker function");
}

// Items 3 and 7 fail, 7 first in time: item 3's error wins. A real error
// beats a cancellation of a lower index.
TEST(WorkerSlots, LowestIndexedRealErrorWins) {
  const platform::Error e3 = platform::Error::New("item 3");
  const platform::Error e7 = platform::Error::New("item 7");
  std::atomic<bool> sevenDone{false};
  auto err = runXPSWorkerSlots(platform::Context(), 4, 10, [&](const platform::Context&, int, int64_t i) {
    if (i == 7) {
      sevenDone = true;
      return e7;
    }
    if (i == 3) {
      while (!sevenDone) std::this_thread::yield();
      return e3;
    }
    return platform::Error();
  });
  EXPECT_TRUE(err.SameAs(e3)) << err.Text();

  // Item 1 starts, item 0 then fails by cancellation, item 1 with a real error.
  std::atomic<bool> oneStarted{false};
  auto mixed = runXPSWorkerSlots(platform::Context(), 2, 8, [&](const platform::Context& ctx, int, int64_t i) {
    if (i == 0) {
      while (!oneStarted) std::this_thread::yield();
      return platform::Error::Wrap("slot stopped", platform::Canceled());
    }
    if (i == 1) {
      oneStarted = true;
      ctx.Done().Wait();
      return e7;
    }
    return platform::Error();
  });
  EXPECT_TRUE(mixed.SameAs(e7)) << mixed.Text();
}

TEST(WorkerSlots, ExceptionsReachTheCaller) {
  EXPECT_THROW(
      (void)runXPSWorkerSlots(platform::Context(), 3, 50,
                              [&](const platform::Context&, int, int64_t i) -> platform::Error {
                                if (i == 5) throw std::runtime_error("boom");
                                return {};
                              }),
      std::runtime_error);
  EXPECT_THROW((void)runXPSWorkerSlots(platform::Context(), 1, 3,
                                       [&](const platform::Context&, int, int64_t) -> platform::Error {
                                         throw std::runtime_error("boom");
                                       }),
               std::runtime_error);
}

TEST(WorkerSlots, CancelledParent) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  EXPECT_TRUE(platform::Is(runXPSWorkerSlots(ctx, 4, 10, [](const platform::Context&, int, int64_t) {
                             return platform::Error();
                           }),
                           platform::Canceled()));
  // Cancelled mid-way: the items left are not started.
  auto [ctx2, cancel2] = platform::WithCancel(platform::Context());
  std::atomic<int> calls{0};
  auto err = runXPSWorkerSlots(ctx2, 2, 1000, [&, c = cancel2](const platform::Context& wctx, int, int64_t i) {
    ++calls;
    if (i == 10) c({});
    return wctx.IsDone() ? wctx.Err() : platform::Error();
  });
  EXPECT_TRUE(platform::Is(err, platform::Canceled())) << err.Text();
  EXPECT_LT(calls.load(), 1000);
}

}  // namespace
}  // namespace tolvey
