// What page content reading needs of the page model beyond decoding: the
// typed deep copy handed to callers that change pages (the editor).
#pragma once

#include "internal/platform/context.h"
#include "internal/platform/result.h"
#include "varnel/page/page_model.h"

namespace varnel {

// A deep copy of a page (templates, page resource list, actions, layers,
// blocks and objects) that shares no record with the source, with the
// page-block tree of every layer filled: a layer in the lean form (ordered
// list only) gets it rebuilt from the objects' block chains. Fails only
// with the context's error, tested before each layer.
platform::Result<PageContent> typedPageCopy(const platform::Context& ctx, const PageContent& page);

// The cost a cached page is charged: 16 bytes per byte of its part plus
// 4,096.
inline int64_t pageContentCost(size_t partBytes) { return static_cast<int64_t>(partBytes) * 16 + 4096; }

// The largest part the cache takes under a limit: (limit / 4 - 4,096) / 16,
// at least 0, so that one entry never costs more than a quarter of it.
inline int64_t pageContentCacheBound(int64_t limit) {
  const int64_t s = (limit / 4 - 4096) / 16;
  return s < 0 ? 0 : s;
}

}  // namespace varnel
