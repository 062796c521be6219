#include "internal/build/heap/heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace build {
namespace {

std::atomic<int64_t> allocations{0};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto size = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t now = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  int64_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void released(void* p) noexcept {
  if (p == nullptr) return;
  liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

int64_t heapAllocations() { return allocations.load(std::memory_order_relaxed); }
int64_t heapLiveBytes() { return liveBytes.load(std::memory_order_relaxed); }
int64_t heapPeakBytes() { return peakBytes.load(std::memory_order_relaxed); }
void resetHeapPeak() { peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace build

// Every global new is a malloc and every delete a free, which GCC's pairing
// check cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) { return build::counted(n); }
void* operator new[](size_t n) { return build::counted(n); }
void operator delete(void* p) noexcept { build::released(p); }
void operator delete[](void* p) noexcept { build::released(p); }
void operator delete(void* p, size_t) noexcept { build::released(p); }
void operator delete[](void* p, size_t) noexcept { build::released(p); }
