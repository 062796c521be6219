// Heap accounting for benchmarks. A program that links this library has its
// global operator new and delete replaced by counting forms: the number of
// allocations since the start, the bytes in use and their peak. Only
// benchmarks link it; the counters cost two relaxed atomic updates an
// allocation.
#pragma once

#include <cstdint>

namespace build {

// Allocations through the global operator new since the program started.
int64_t heapAllocations();
// Bytes held by live allocations (as the allocator sized them).
int64_t heapLiveBytes();
// The most bytes held at once since the last resetHeapPeak.
int64_t heapPeakBytes();
// Starts a new peak from the bytes held now.
void resetHeapPeak();

}  // namespace build
