#include "tolvey/base/workers.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "tolvey/base/vocabulary.h"

namespace tolvey {
namespace {

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

bool isCancellation(const platform::Error& err) {
  return platform::Is(err, platform::Canceled()) || platform::Is(err, platform::DeadlineExceeded());
}

// What the slots report back, guarded by one mutex.
struct SlotOutcome {
  std::mutex mu;
  platform::Error err;
  int64_t errIndex = -1;
  std::exception_ptr thrown;
  int64_t thrownIndex = -1;

  void recordError(platform::Error e, int64_t index) {
    std::lock_guard<std::mutex> lock(mu);
    const bool cancel = isCancellation(e);
    bool replace = !err;
    if (err) {
      const bool keptCancel = isCancellation(err);
      if (keptCancel && !cancel) replace = true;
      else if (keptCancel == cancel && index < errIndex) replace = true;
    }
    if (replace) {
      err = std::move(e);
      errIndex = index;
    }
  }

  void recordException(std::exception_ptr p, int64_t index) {
    std::lock_guard<std::mutex> lock(mu);
    if (!thrown || index < thrownIndex) {
      thrown = std::move(p);
      thrownIndex = index;
    }
  }
};

}  // namespace

int resolveXPSWorkers(int requested, int64_t items) {
  if (items < 2 || requested == 1) return 1;
  int n = requested < 1 ? availableProcessors() : requested;
  if (static_cast<int64_t>(n) > items) n = static_cast<int>(items);
  return std::max(n, 1);
}

platform::Error runXPSWorkerSlots(const platform::Context& ctx, int workers, int64_t count, const XPSWork& work) {
  if (!work) return platform::WrapDetail(ErrInvalidDocument(), "nil worker function");
  if (ctx.IsDone()) return ctx.Err();
  if (count <= 0) return {};
  if (workers < 2 || count < 2) {
    for (int64_t i = 0; i < count; ++i) {
      if (ctx.IsDone()) return ctx.Err();
      if (platform::Error err = work(ctx, 0, i)) return err;
    }
    return ctx.Err();
  }

  auto derivedPair = platform::WithCancel(ctx);
  const platform::Context derived = derivedPair.first;
  const platform::CancelFunc cancel = derivedPair.second;
  const int slots = static_cast<int>(std::min<int64_t>(count, workers));
  std::atomic<int64_t> next{0};
  SlotOutcome outcome;
  auto runSlot = [&](int slot) {
    const platform::Context& derivedCtx = derived;
    while (!derivedCtx.IsDone()) {
      const int64_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        if (platform::Error err = work(derivedCtx, slot, index)) {
          outcome.recordError(std::move(err), index);
          cancel({});
          return;
        }
      } catch (...) {
        outcome.recordException(std::current_exception(), index);
        cancel({});
        return;
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(slots - 1));
  for (int s = 1; s < slots; ++s) {
    // A thread that cannot be started leaves its items to the other slots.
    try {
      threads.emplace_back(runSlot, s);
    } catch (const std::system_error&) {
      break;
    }
  }
  runSlot(0);
  for (std::thread& t : threads) t.join();
  cancel({});
  if (outcome.thrown) std::rethrow_exception(outcome.thrown);
  if (outcome.err) return outcome.err;
  return ctx.Err();
}

}  // namespace tolvey
