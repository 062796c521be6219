#include "internal/platform/byte_budget.h"

namespace platform {

bool ByteBudget::TryCharge(int64_t n) {
  if (n <= 0) return true;
  int64_t cur = used_.load(std::memory_order_relaxed);
  for (;;) {
    int64_t next;
    if (__builtin_add_overflow(cur, n, &next)) return false;
    if (limit_ > 0 && next > limit_) return false;
    if (used_.compare_exchange_weak(cur, next, std::memory_order_relaxed)) return true;
  }
}

void ByteBudget::Release(int64_t n) {
  if (n > 0) used_.fetch_sub(n, std::memory_order_relaxed);
}

ByteCharge& ByteCharge::operator=(ByteCharge&& o) noexcept {
  if (this != &o) {
    Reset();
    budget_ = std::move(o.budget_);
    bytes_ = o.bytes_;
    o.bytes_ = 0;
  }
  return *this;
}

bool ByteCharge::Grow(int64_t n) {
  if (n <= 0 || !budget_) return true;
  if (!budget_->TryCharge(n)) return false;
  bytes_ += n;
  return true;
}

void ByteCharge::Reset() {
  if (budget_ && bytes_ > 0) budget_->Release(bytes_);
  bytes_ = 0;
}

}  // namespace platform
