#include "varnel/runtime/render_cache.h"

#include <limits>

namespace varnel {

const platform::Error& cacheLoadingInterrupted() {
  static const platform::Error e = platform::Error::New("cache loading interrupted");
  return e;
}

int64_t renderCacheLimit(const Runtime* rt, int64_t base) {
  if (rt == nullptr) return base;
  constexpr int64_t kDefaultBudget = 268435456;  // the budget at which a cache gets its base
  int64_t total = rt->options().CacheBytes;
  if (total == std::numeric_limits<int64_t>::max()) total--;
  if (base <= 0 || total <= base) return total;
  if (total <= kDefaultBudget) return base;
  const double scaled = (static_cast<double>(total) * (1.0 / static_cast<double>(kDefaultBudget))) *
                        static_cast<double>(base);
  if (static_cast<double>(total) > scaled) return static_cast<int64_t>(scaled);
  return total;
}

}  // namespace varnel
