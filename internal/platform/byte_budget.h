// A bound on the bytes that many holders keep at once (requests being
// decoded, answers waiting to be sent), so that no number of clients can make
// them together hold more than the bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform {

class ByteBudget {
 public:
  // A limit of 0 or less means no bound (the bytes are still counted).
  explicit ByteBudget(int64_t limit) : limit_(limit) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Charges n bytes when they fit; false (nothing charged) when they do not.
  bool TryCharge(int64_t n);
  void Release(int64_t n);

  int64_t used() const { return used_.load(std::memory_order_relaxed); }
  int64_t limit() const { return limit_; }

 private:
  const int64_t limit_;
  std::atomic<int64_t> used_{0};
};

// The bytes one holder has charged to a budget; all are given back when it is
// reset or destroyed. Without a budget every charge succeeds and nothing is
// counted. Move-only.
class ByteCharge {
 public:
  ByteCharge() = default;
  explicit ByteCharge(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
  ByteCharge(ByteCharge&& o) noexcept : budget_(std::move(o.budget_)), bytes_(o.bytes_) { o.bytes_ = 0; }
  ByteCharge& operator=(ByteCharge&& o) noexcept;
  ByteCharge(const ByteCharge&) = delete;
  ByteCharge& operator=(const ByteCharge&) = delete;
  ~ByteCharge() { Reset(); }

  // Charges n more bytes; false (nothing charged) when the budget has no room.
  bool Grow(int64_t n);
  void Reset();
  int64_t bytes() const { return bytes_; }

 private:
  std::shared_ptr<ByteBudget> budget_;
  int64_t bytes_ = 0;
};

}  // namespace platform
