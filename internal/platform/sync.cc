#include "internal/platform/sync.h"

#include <thread>
#include <vector>

namespace platform {

bool Signal::Close() {
  std::map<uint64_t, std::function<void()>> cbs;
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    closed_ = true;
    cbs.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& [id, fn] : cbs) fn();
  return true;
}

bool Signal::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

void Signal::Wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_; });
}

bool Signal::WaitUntil(TimePoint deadline) const {
  std::unique_lock lk(mu_);
  return cv_.wait_until(lk, deadline, [&] { return closed_; });
}

uint64_t Signal::OnClose(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      const uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

bool Signal::Remove(uint64_t id) {
  if (id == 0) return false;
  std::lock_guard lk(mu_);
  return callbacks_.erase(id) > 0;
}

namespace {
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  int fired = -1;
};
}  // namespace

int WaitAny(std::span<const Signal* const> signals, std::optional<TimePoint> deadline) {
  for (size_t i = 0; i < signals.size(); ++i)
    if (signals[i] && signals[i]->IsClosed()) return static_cast<int>(i);
  auto w = std::make_shared<Waiter>();
  std::vector<uint64_t> ids(signals.size(), 0);
  for (size_t i = 0; i < signals.size(); ++i) {
    if (!signals[i]) continue;
    const int idx = static_cast<int>(i);
    ids[i] = const_cast<Signal*>(signals[i])->OnClose([w, idx] {
      {
        std::lock_guard lk(w->mu);
        if (w->fired < 0 || idx < w->fired) w->fired = idx;
      }
      w->cv.notify_all();
    });
  }
  int result;
  {
    std::unique_lock lk(w->mu);
    if (deadline)
      w->cv.wait_until(lk, *deadline, [&] { return w->fired >= 0; });
    else
      w->cv.wait(lk, [&] { return w->fired >= 0; });
    result = w->fired;
  }
  for (size_t i = 0; i < signals.size(); ++i)
    if (signals[i] && ids[i]) const_cast<Signal*>(signals[i])->Remove(ids[i]);
  return result;
}

void WaitGroup::Add(int n) {
  std::lock_guard lk(mu_);
  count_ += n;
  if (count_ <= 0) cv_.notify_all();
}

void WaitGroup::Done() { Add(-1); }

void WaitGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return count_ <= 0; });
}

TimerService& TimerService::Get() {
  // Never destroyed: timers may be armed by objects that outlive static destruction order.
  static TimerService* svc = new TimerService();
  return *svc;
}

TimerService::TimerService() {
  std::thread([this] { Run(); }).detach();
}

uint64_t TimerService::Schedule(TimePoint when, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  const uint64_t id = next_id_++;
  queue_.emplace(when, std::make_pair(id, std::move(fn)));
  index_.emplace(id, when);
  cv_.notify_all();
  return id;
}

bool TimerService::Cancel(uint64_t id) {
  std::lock_guard lk(mu_);
  auto it = index_.find(id);
  if (it == index_.end()) return false;
  auto range = queue_.equal_range(it->second);
  for (auto q = range.first; q != range.second; ++q) {
    if (q->second.first == id) {
      queue_.erase(q);
      break;
    }
  }
  index_.erase(it);
  return true;
}

void TimerService::Run() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto first = queue_.begin();
    if (Clock::now() < first->first) {
      cv_.wait_until(lk, first->first);
      continue;
    }
    auto fn = std::move(first->second.second);
    index_.erase(first->second.first);
    queue_.erase(first);
    lk.unlock();
    fn();
    lk.lock();
  }
}

}  // namespace platform
