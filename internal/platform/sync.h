// Synchronisation helpers shared by the whole system: a one-shot broadcast
// signal that several waiters can select on together (the replacement for
// waiting on "whichever comes first"), a wait group, and a timer service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace platform {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A one-shot signal: once closed it stays closed and wakes every waiter.
// Thread-safe. Callbacks registered with OnClose run exactly once, on the
// closing thread (or at once on the registering thread if already closed),
// without any lock held.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  // Closes the signal; returns true when this call closed it.
  bool Close();
  bool IsClosed() const;
  void Wait() const;
  // Waits until closed or the deadline passes; true when closed.
  bool WaitUntil(TimePoint deadline) const;

  // Registers a callback; returns 0 when the signal was already closed (the
  // callback has then already run), else an id for Remove.
  uint64_t OnClose(std::function<void()> fn);
  // Unregisters a callback; true when it was still registered (and so will
  // never run). A callback that is running or has run is not waited for.
  bool Remove(uint64_t id);

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::function<void()>> callbacks_;
};

// Waits until one of the signals is closed or the deadline passes. Returns the
// index of a closed signal (the lowest if several are), or -1 on time-out.
// Null entries are ignored.
int WaitAny(std::span<const Signal* const> signals, std::optional<TimePoint> deadline = std::nullopt);
inline int WaitAny(std::initializer_list<const Signal*> signals,
                   std::optional<TimePoint> deadline = std::nullopt) {
  return WaitAny(std::span<const Signal* const>(signals.begin(), signals.size()), deadline);
}

// Counts running tasks; Wait blocks until the count is back at zero.
class WaitGroup {
 public:
  void Add(int n = 1);
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;
};

// A process-wide timer thread. Callbacks run on the timer thread and must be short.
class TimerService {
 public:
  static TimerService& Get();
  uint64_t Schedule(TimePoint when, std::function<void()> fn);
  // True when the timer was pending and will not run.
  bool Cancel(uint64_t id);

 private:
  TimerService();
  void Run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<TimePoint, std::pair<uint64_t, std::function<void()>>> queue_;
  std::map<uint64_t, TimePoint> index_;
  uint64_t next_id_ = 1;
};

}  // namespace platform
