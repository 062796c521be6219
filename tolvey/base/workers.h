// Worker slots: indexed work items spread over a bounded number of threads
// with first-error cancellation. Used wherever the library splits one job
// (tiles of an element, blocks of an image, pages of a package) into items.
#pragma once

#include <cstdint>
#include <functional>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"

namespace tolvey {

// The number of workers to use for `items` items when `requested` were asked
// for: 1 for fewer than 2 items or a request of exactly 1; a request below 1
// means the processors available to the process; never more than the items.
int resolveXPSWorkers(int requested, int64_t items);

// The work of one item. `slot` runs from 0 to the slot count - 1 and is
// stable for the thread, so work may keep per-slot scratch state unlocked.
using XPSWork = std::function<platform::Error(const platform::Context& ctx, int slot, int64_t index)>;

// Calls work for every index in [0, count). With at least 2 workers and 2
// items, slots 1.. run on new threads and slot 0 on the calling thread, all
// taking the next index from one shared counter. The first recorded error
// cancels the others; the result is the lowest-indexed error that is not a
// cancellation (else the lowest-indexed cancellation), else the parent
// context's error. An exception thrown by work is rethrown here after every
// slot has ended.
platform::Error runXPSWorkerSlots(const platform::Context& ctx, int workers, int64_t count, const XPSWork& work);

}  // namespace tolvey
