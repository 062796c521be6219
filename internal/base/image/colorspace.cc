#include "internal/base/image/colorspace.h"

#include <openssl/sha.h>

#include <array>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "internal/platform/errors.h"

namespace image {
namespace {

using digest = std::array<uint8_t, 32>;

struct factoryHolder {
  std::mutex mu;
  ICCColorSpaceFactory factory;
};
factoryHolder& theFactory() {
  static factoryHolder* h = new factoryHolder();
  return *h;
}

platform::Result<ColorSpacePtr> buildSpace(std::span<const uint8_t> profile) {
  ICCColorSpaceFactory f;
  {
    std::lock_guard lock(theFactory().mu);
    f = theFactory().factory;
  }
  if (!f) return platform::Error::New("ICC colour spaces: colour management is not available in this build");
  return f(profile);
}

struct iccCache {
  std::mutex mu;
  std::list<std::pair<digest, ColorSpacePtr>> recency;  // most recent first
  std::map<digest, std::list<std::pair<digest, ColorSpacePtr>>::iterator> index;
};
iccCache& theICCCache() {
  static iccCache* c = new iccCache();
  return *c;
}

struct equivKey {
  ColorSpacePtr space;
  bool linear;
  bool operator<(const equivKey& o) const {
    if (space.get() != o.space.get()) return space.get() < o.space.get();
    return linear < o.linear;
  }
};
struct equivCache {
  std::shared_mutex mu;
  std::map<equivKey, bool> answers;
};
equivCache& theEquivCache() {
  static equivCache* c = new equivCache();
  return *c;
}

constexpr size_t kICCEntries = 64;
constexpr size_t kEquivEntries = 128;

}  // namespace

void InstallICCColorSpaceFactory(ICCColorSpaceFactory factory) {
  std::lock_guard lock(theFactory().mu);
  theFactory().factory = std::move(factory);
}

platform::Result<ColorSpacePtr> CachedICCColorSpace(std::span<const uint8_t> profile) {
  if (profile.empty()) return buildSpace(profile);
  digest key;
  SHA256(profile.data(), profile.size(), key.data());
  auto& c = theICCCache();
  {
    std::lock_guard lock(c.mu);
    auto it = c.index.find(key);
    if (it != c.index.end()) {
      c.recency.splice(c.recency.begin(), c.recency, it->second);
      return it->second->second;
    }
  }
  auto built = buildSpace(profile);
  if (!built.ok()) return built.error();
  std::lock_guard lock(c.mu);
  auto it = c.index.find(key);
  if (it != c.index.end()) {
    c.recency.splice(c.recency.begin(), c.recency, it->second);
    return it->second->second;
  }
  if (c.recency.size() >= kICCEntries) {
    c.index.erase(c.recency.back().first);
    c.recency.pop_back();
  }
  c.recency.emplace_front(key, *built);
  c.index[key] = c.recency.begin();
  return *built;
}

bool cachedEquivalentSRGB(const ColorSpacePtr& space, bool linearSRGB) {
  if (!space || space->Model() != "DeviceRGB") return false;
  auto& c = theEquivCache();
  const equivKey key{space, linearSRGB};
  {
    std::shared_lock lock(c.mu);
    auto it = c.answers.find(key);
    if (it != c.answers.end()) return it->second;
  }
  const bool answer = space->ComputeEquivalentSRGB(linearSRGB);
  std::unique_lock lock(c.mu);
  if (c.answers.size() >= kEquivEntries) c.answers.clear();
  c.answers[key] = answer;
  return answer;
}

void ResetColorSpaceCachesForTesting() {
  {
    auto& c = theICCCache();
    std::lock_guard lock(c.mu);
    c.recency.clear();
    c.index.clear();
  }
  auto& e = theEquivCache();
  std::unique_lock lock(e.mu);
  e.answers.clear();
}

size_t ICCCacheSizeForTesting() {
  auto& c = theICCCache();
  std::lock_guard lock(c.mu);
  return c.recency.size();
}

}  // namespace image
