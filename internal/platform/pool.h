// A thread-safe pool of reusable objects (scratch buffers, compressors).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

template <class T>
class Pool {
 public:
  explicit Pool(std::function<std::unique_ptr<T>()> make, size_t max_idle = 64)
      : make_(std::move(make)), max_idle_(max_idle) {}

  // An object from the pool, or a new one.
  std::unique_ptr<T> Get() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        auto p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    return make_();
  }

  // Gives an object back; beyond max_idle it is dropped.
  void Put(std::unique_ptr<T> p) {
    if (!p) return;
    std::lock_guard lk(mu_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(p));
  }

  size_t Idle() const {
    std::lock_guard lk(mu_);
    return idle_.size();
  }

 private:
  std::function<std::unique_ptr<T>()> make_;
  size_t max_idle_;
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace platform
