#include "tolvey/render/colorcache.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The ICC profile content type, compared as a content type: case-blind
// type and subtype, parameters ignored.
bool isProfileType(const std::string& t) {
  std::string base = t.substr(0, t.find(';'));
  const char* ws = " \t";
  const size_t a = base.find_first_not_of(ws);
  if (a == std::string::npos) return false;
  base = base.substr(a, base.find_last_not_of(ws) - a + 1);
  return lower(base) == "application/vnd.ms-color.iccprofile";
}

}  // namespace

bool colorProfileUnusable(const platform::Error& err) {
  if (!err) return false;
  if (platform::Is(err, ErrResourceLimitExceeded())) return false;
  if (platform::Is(err, platform::Canceled())) return false;
  if (platform::Is(err, platform::DeadlineExceeded())) return false;
  return platform::Is(err, ErrInvalidDocument()) || platform::Is(err, ErrUnsupportedFeature());
}

sceneColorCache::sceneColorCache(const scenePartSource* pkg, int64_t byteBudget, int64_t maxProfiles,
                                 RenderingIntent sourceIntent)
    : pkg_(pkg), bytes_(byteBudget), maxProfiles_(maxProfiles), sourceIntent_(sourceIntent) {}

platform::Result<sceneColorCache::ProfileRef> sceneColorCache::cacheProfileLocked(
    const std::string& key, std::shared_ptr<const std::vector<uint8_t>> data) {
  bytes_ -= static_cast<int64_t>(data->size());
  auto p = parseICCProfileShared(std::move(data));
  if (!p.ok()) {
    if (!profileErrors_) profileErrors_.emplace();
    (*profileErrors_)[key] = p.error();
    return p.error();
  }
  profiles_[key] = *p;
  return *p;
}

platform::Result<sceneColorCache::ProfileRef> sceneColorCache::cacheProfile(
    const std::string& key, std::shared_ptr<const std::vector<uint8_t>> data) {
  return cacheProfileLocked(key, std::move(data));
}

platform::Result<sceneColorCache::usability> sceneColorCache::profileResolved(const std::string& part,
                                                                             const platform::Context* ctx) {
  auto wrap = [&](platform::Error e) { return wrapPartError(part, "", std::move(e)); };
  std::lock_guard<std::mutex> lock(mu_);
  const std::string key = lower(part);
  if (auto it = profiles_.find(key); it != profiles_.end()) return usability{it->second, false, {}};
  if (profileErrors_) {
    if (auto it = profileErrors_->find(key); it != profileErrors_->end()) {
      return usability{nullptr, colorProfileUnusable(it->second), wrap(it->second)};
    }
  }
  if (static_cast<int64_t>(entries()) >= maxProfiles_) {
    return wrap(platform::WrapDetail(ErrResourceLimitExceeded(), "render color profile count"));
  }
  auto size = pkg_->partSize(key);
  if (!size.ok()) return wrap(size.error());
  if (bytes_ < 0 || bytes_ < *size) {
    return wrap(platform::WrapDetail(ErrResourceLimitExceeded(), "render color profile byte budget"));
  }
  auto type = pkg_->contentType(part);
  if (!type.ok()) return wrap(type.error());
  if (!isProfileType(*type)) {
    return wrap(platform::Errorf("%w: color profile content type %q", ErrInvalidDocument(), *type));
  }
  auto data = pkg_->readPart(ctx, part);
  if (!data.ok()) return wrap(data.error());
  if (ctx) {
    if (auto err = ctx->Err()) {
      bytes_ -= static_cast<int64_t>((*data)->size());
      return wrap(err);
    }
  }
  auto p = cacheProfileLocked(key, *data);
  if (!p.ok()) return usability{nullptr, colorProfileUnusable(p.error()), wrap(p.error())};
  return usability{*p, false, {}};
}

platform::Result<sceneColorCache::usability> sceneColorCache::profileUsability(const std::string& base,
                                                                              const std::string& uri,
                                                                              const platform::Context* ctx) {
  if (ctx) {
    if (auto err = ctx->Err()) return err;
  }
  VARNEL_ASSIGN_OR_RETURN(const std::string part, pkg_->resolvePart(base, uri));
  return profileResolved(part, ctx);
}

platform::Result<sceneColorCache::ProfileRef> sceneColorCache::cachedProfileData(
    const std::string& key, std::shared_ptr<const std::vector<uint8_t>> data,
    const std::function<platform::Error(int64_t)>& charge) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = profiles_.find(key); it != profiles_.end()) return it->second;
  if (charge) {
    if (auto err = charge(static_cast<int64_t>(data->size()))) return err;
  }
  if (static_cast<int64_t>(entries()) < maxProfiles_ && bytes_ >= static_cast<int64_t>(data->size())) {
    return cacheProfileLocked(key, std::move(data));
  }
  return platform::WrapDetail(ErrResourceLimitExceeded(), "print ICC budget");
}

bool sceneColorCache::hasCachedProfile(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  return profiles_.count(key) != 0;
}

platform::Result<sceneColorCache::TransformRef> sceneColorCache::profileTransformLocked(const std::string& key,
                                                                                       const ProfileRef& profile,
                                                                                       int intent) {
  if (sourceIntent_ != RenderingIntent::kDefault) intent = static_cast<int>(sourceIntent_) - 1;
  if (intent < 0 || intent > 3) return platform::WrapDetail(ErrInvalidDocument(), "render color intent");
  const size_t i = static_cast<size_t>(intent);
  if (auto it = transforms_.find(key); it != transforms_.end() && it->second[i]) return it->second[i];
  if (transformErrors_) {
    if (auto it = transformErrors_->find(key); it != transformErrors_->end() && it->second[i]) return it->second[i];
  }
  auto t = prepareICCTransform(profile, static_cast<uint32_t>(intent));
  if (!t.ok()) {
    if (!transformErrors_) transformErrors_.emplace();
    (*transformErrors_)[key][i] = t.error();
    return t.error();
  }
  auto ref = std::make_shared<const iccTransform>(std::move(*t));
  transforms_[key][i] = ref;
  return ref;
}

platform::Result<sceneColorCache::TransformRef> sceneColorCache::profileTransform(const std::string& key,
                                                                                 const ProfileRef& profile,
                                                                                 int intent) {
  std::lock_guard<std::mutex> lock(mu_);
  return profileTransformLocked(key, profile, intent);
}

platform::Result<sceneColorCache::TransformRef> sceneColorCache::transform(const std::string& base,
                                                                          const std::string& uri, int intent) {
  VARNEL_ASSIGN_OR_RETURN(const std::string part, pkg_->resolvePart(base, uri));
  VARNEL_ASSIGN_OR_RETURN(const usability u, profileResolved(part, nullptr));
  if (u.err) return u.err;
  auto t = profileTransform(lower(part), u.profile, intent);
  if (!t.ok()) return wrapPartError(part, "", t.error());
  return *t;
}

platform::Result<Color> sceneColorCache::vector(const std::string& base, const Color& c) {
  if (c.Space != ColorSpace::kContextColor) return c;
  if (!std::isfinite(c.Alpha) || c.Alpha < 0 || c.Alpha > 1) {
    return platform::WrapDetail(ErrInvalidDocument(), "context color alpha");
  }
  VARNEL_ASSIGN_OR_RETURN(const TransformRef t, transform(base, c.ProfileURI, 1));
  std::vector<double> values = c.Components;
  const int precision = t->pipeline ? t->pipeline->inputPrecision : 0;
  if (precision == 1 || precision == 2) {
    const int channels = t->profile ? t->profile->channels : 0;
    if (static_cast<int>(values.size()) != channels || values.size() > 15) {
      return platform::WrapDetail(ErrInvalidDocument(), "context color channel count");
    }
    const double s = precision == 2 ? 65535 : 255;
    for (double& v : values) {
      if (!std::isfinite(v)) return platform::WrapDetail(ErrInvalidDocument(), "context color value");
      v = std::floor(std::clamp(v, 0.0, 1.0) * s + 0.5) / s;
    }
  }
  std::array<double, 3> rgb{};
  if (auto err = t->linearRGB(values, false, &rgb)) return err;
  Color out;
  out.Space = ColorSpace::kSCRGB;
  out.Alpha = c.Alpha;
  out.Components = {rgb[0], rgb[1], rgb[2]};
  return out;
}

}  // namespace tolvey
