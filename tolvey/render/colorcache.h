// The per-render colour profile cache: every profile part is read and
// parsed at most once and every input transform built at most once per
// intent, within a profile count and byte budget; ContextColor values are
// resolved through it into linear sRGB (scRGB) colours.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/result.h"
#include "tolvey/color/resolve.h"
#include "tolvey/color/syntax.h"
#include "tolvey/icc/profile.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

// What the cache reads of the package.
class scenePartSource {
 public:
  virtual ~scenePartSource() = default;
  virtual platform::Result<int64_t> partSize(const std::string& part) const = 0;
  virtual platform::Result<std::string> contentType(const std::string& part) const = 0;
  virtual platform::Result<std::shared_ptr<const std::vector<uint8_t>>> readPart(const platform::Context* ctx,
                                                                                 const std::string& part) const = 0;
  // The absolute part name of a reference relative to a base part.
  virtual platform::Result<std::string> resolvePart(const std::string& base, const std::string& reference) const = 0;
};

// Whether a profile failure means "ignore the profile and go on": invalid
// or unsupported profiles are ignored; budgets, cancellation and deadlines
// (and anything else) fail the render.
bool colorProfileUnusable(const platform::Error& err);

class sceneColorCache {
 public:
  using ProfileRef = std::shared_ptr<const iccProfile>;
  using TransformRef = std::shared_ptr<const iccTransform>;

  sceneColorCache(const scenePartSource* pkg, int64_t byteBudget, int64_t maxProfiles,
                  RenderingIntent sourceIntent = RenderingIntent::kDefault);

  // A profile, or the error of a profile that failed to parse, with whether
  // that failure may be ignored.
  struct usability {
    ProfileRef profile;
    bool unusable = false;
    platform::Error err;
  };
  // Parses bytes under a key without locking (the caller holds the lock or
  // is the cache's only user).
  platform::Result<ProfileRef> cacheProfile(const std::string& key, std::shared_ptr<const std::vector<uint8_t>> data);
  platform::Result<usability> profileUsability(const std::string& base, const std::string& uri,
                                               const platform::Context* ctx);
  platform::Result<usability> profileResolved(const std::string& part, const platform::Context* ctx);
  platform::Result<ProfileRef> cachedProfileData(const std::string& key,
                                                 std::shared_ptr<const std::vector<uint8_t>> data,
                                                 const std::function<platform::Error(int64_t)>& charge);
  bool hasCachedProfile(const std::string& key);
  platform::Result<TransformRef> transform(const std::string& base, const std::string& uri, int intent);
  platform::Result<TransformRef> profileTransform(const std::string& key, const ProfileRef& profile, int intent);
  // A ContextColor as an scRGB colour; other colours unchanged.
  platform::Result<Color> vector(const std::string& base, const Color& c);

  int64_t bytesLeftForTesting() const { return bytes_; }

 private:
  platform::Result<ProfileRef> cacheProfileLocked(const std::string& key,
                                                  std::shared_ptr<const std::vector<uint8_t>> data);
  platform::Result<TransformRef> profileTransformLocked(const std::string& key, const ProfileRef& profile, int intent);
  size_t entries() const { return profiles_.size() + (profileErrors_ ? profileErrors_->size() : 0); }

  std::mutex mu_;
  const scenePartSource* pkg_;
  std::map<std::string, ProfileRef> profiles_;
  std::optional<std::map<std::string, platform::Error>> profileErrors_;
  std::map<std::string, std::array<TransformRef, 4>> transforms_;
  std::optional<std::map<std::string, std::array<platform::Error, 4>>> transformErrors_;
  int64_t bytes_;
  int64_t maxProfiles_;
  RenderingIntent sourceIntent_;
};

}  // namespace tolvey
