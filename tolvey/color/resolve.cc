#include "tolvey/color/resolve.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/color/compositor.h"

namespace tolvey {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

constexpr std::string_view kICCProfileContentType = "application/vnd.ms-color.iccprofile";

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Wraps an error with the profile part unless it already names that part.
Error wrapPart(const std::string& part, Error err) {
  if (!err) return err;
  if (const PartError* pe = err.As<PartError>(); pe != nullptr && platform::AsciiEqualFold(pe->Part, part)) return err;
  return NewPartError(part, "", std::move(err));
}

// A standard content type matches without regard to case and never with
// parameters.
bool isICCProfileContentType(const std::string& declared) {
  return declared.find(';') == std::string::npos && platform::AsciiEqualFold(declared, kICCProfileContentType);
}

// Failures worth remembering: the same bytes give the same answer. A
// cancellation, a deadline or a spent budget may not recur.
bool lasting(const Error& e) { return !platform::IsContextError(e) && !platform::Is(e, ErrResourceLimitExceeded()); }

uint32_t iccIntent(RenderingIntent i) {
  return i == RenderingIntent::kDefault ? 1 : uint32_t(i) - 1;
}

std::string trimSpaces(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
  return s.substr(a, b - a);
}

// The memo key of a context colour: everything its resolution depends on.
std::string memoKey(const std::string& part, const ColorResolveOptions& o, const Color& c) {
  std::string k;
  k.reserve(64 + c.ProfileURI.size() + part.size());
  k.push_back(char(o.Intent));
  k.push_back(char(o.PrintColor));
  k.push_back(char(o.Negative));
  k.push_back(char(c.Components.size()));
  auto add = [&](double v) {
    char b[8];
    std::memcpy(b, &v, 8);
    k.append(b, 8);
  };
  add(c.Alpha);
  for (double v : c.Components) add(v);
  k.append(c.ProfileURI);
  k.push_back('\0');
  // A relative reference depends on the part it is written in.
  if (c.ProfileURI.empty() || c.ProfileURI[0] != '/') k.append(part);
  return k;
}

size_t approximateSize(const ResolvedColor& rc) {
  size_t n = sizeof(ResolvedColor) + rc.ColorSpace.size() + rc.ProfilePart.size() + rc.ProfileSpace.size() +
             rc.SpotName.size() + 8 * (rc.DeviceComponents.size() + rc.Components.size());
  for (const auto& s : rc.SpotColors) n += sizeof(s) + s.Name.size() + 8 * (s.FullDevice.size() + s.Device.size());
  return n;
}

class readLockGuard {
 public:
  explicit readLockGuard(const colorPartSource* s) : s_(s) {}
  ~readLockGuard() { s_->readUnlock(); }
  readLockGuard(const readLockGuard&) = delete;
  readLockGuard& operator=(const readLockGuard&) = delete;

 private:
  const colorPartSource* s_;
};

}  // namespace

std::string String(RenderingIntent i) {
  static const char* kNames[] = {"Default", "Perceptual", "RelativeColorimetric", "Saturation",
                                 "AbsoluteColorimetric"};
  if (uint8_t(i) < 5) return kNames[uint8_t(i)];
  return platform::Sprintf("RenderingIntent(%d)", int(i));
}

std::string String(PrintColorMode m) {
  static const char* kNames[] = {"Original", "Preserve", "Grayscale", "Monochrome"};
  if (uint8_t(m) < 4) return kNames[uint8_t(m)];
  return platform::Sprintf("PrintColorMode(%d)", int(m));
}

Result<std::array<double, 4>> applyPrintLinearColor(bool negative, PrintColorMode mode, double r, double g,
                                                     double b) {
  if (negative) {
    for (double* c : {&r, &g, &b}) {
      *c = renderSignedSRGBToLinear(1 - renderSignedLinearToSRGB(*c));
      if (!std::isfinite(*c)) return Errorf("%w: negative color arithmetic", ErrResourceLimitExceeded());
    }
  }
  double grey = clamp01(0.2126 * r + 0.7152 * g + 0.0722 * b);
  if (mode == PrintColorMode::kGrayscale) {
    r = g = b = grey;
  } else if (mode == PrintColorMode::kMonochrome) {
    grey = grey >= 0.5 ? 1 : 0;
    r = g = b = grey;
  }
  return std::array<double, 4>{grey, r, g, b};
}

Error finalizeResolvedColor(ResolvedColor* rc, const ColorResolveOptions* options, double r, double g, double b) {
  const ColorResolveOptions o = options ? *options : ColorResolveOptions{};
  auto processed = applyPrintLinearColor(o.Negative, o.PrintColor, r, g, b);
  if (!processed.ok()) return processed.error();
  const auto& p = *processed;
  rc->Linear = {p[1], p[2], p[3]};
  rc->Gray = renderLinearToSRGB(p[0]);
  double s[3];
  for (size_t i = 0; i < 3; i++) s[i] = renderLinearToSRGB(clamp01(p[i + 1]));
  auto to8 = [](double v) { return uint8_t(std::floor(clamp01(v) * 255 + 0.5)); };
  auto to16 = [](double v) { return uint16_t(std::floor(clamp01(v) * 65535 + 0.5)); };
  rc->SRGB = {to8(s[0]), to8(s[1]), to8(s[2]), to8(rc->Alpha)};
  rc->SRGB16 = {to16(s[0]), to16(s[1]), to16(s[2]), to16(rc->Alpha)};
  return {};
}

Result<ResolvedColor> resolveLocalColor(const Color& c, const ColorResolveOptions* options) {
  if (!std::isfinite(c.Alpha) || c.Alpha < 0 || c.Alpha > 1)
    return Errorf("%w: invalid color alpha", ErrInvalidDocument());
  for (double v : c.Components)
    if (!std::isfinite(v)) return Errorf("%w: non-finite color component", ErrInvalidDocument());
  ResolvedColor rc;
  double lin[3];
  switch (c.Space) {
    case ColorSpace::kSRGB:
      if (c.Components.size() != 3) return Errorf("%w: sRGB color requires three components", ErrInvalidDocument());
      for (size_t i = 0; i < 3; i++) {
        const double v = c.Components[i];
        if (v < 0 || v > 1) return Errorf("%w: sRGB component outside unit range", ErrInvalidDocument());
        lin[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      }
      rc.ColorSpace = "sRGB";
      break;
    case ColorSpace::kSCRGB:
      if (c.Components.size() != 3) return Errorf("%w: scRGB color requires three components", ErrInvalidDocument());
      for (size_t i = 0; i < 3; i++) lin[i] = c.Components[i];
      rc.ColorSpace = "scRGB";
      break;
    case ColorSpace::kContextColor:
      return Errorf("%w: context color requires Reader or ColorResolver", ErrUnsupportedFeature());
    default:
      return Errorf("%w: unsupported color space", ErrInvalidDocument());
  }
  rc.Space = c.Space;
  rc.Alpha = c.Alpha;
  rc.Components = c.Components;
  if (Error e = finalizeResolvedColor(&rc, options, lin[0], lin[1], lin[2])) return e;
  return rc;
}

iccNamedSpotMetadata resolveICCNamedSpotMetadata(const std::string& space, const std::vector<iccNamedColor>& named,
                                                 const std::vector<double>& tints) {
  const bool additive = space == "RGB " || space == "GRAY";
  iccNamedSpotMetadata m;
  auto spot = [&](const iccNamedColor& n, double t) {
    ResolvedSpotColor s;
    s.Name = n.prefix + n.name + n.suffix;
    s.Tint = t;
    s.PCS = n.pcs;
    s.FullDevice = n.device;
    for (double d : n.device) s.Device.push_back(additive ? 1 - (1 - d) * t : d * t);
    return s;
  };
  for (size_t i = 0; i < named.size(); i++) {
    const double t = clamp01(i < tints.size() ? tints[i] : 0);
    if (t > 0) m.spots.push_back(spot(named[i], t));
  }
  if (m.spots.empty()) {
    for (const auto& n : named) m.spots.push_back(spot(n, 0));
  }
  if (m.spots.size() == 1) {
    m.spotName = m.spots[0].Name;
    m.device = m.spots[0].Device;
  } else {
    for (size_t i = 0; i < m.spots.size(); i++) m.spotName += (i ? ", " : "") + m.spots[i].Name;
  }
  return m;
}

Result<ResolvedColor> resolveColorWithCache(const platform::Context* ctxp, const colorPartSource* source,
                                            const std::string& part, const ColorResolveOptions* options,
                                            ColorResolver* resolver, const Color& color) {
  const platform::Context background;
  const platform::Context& ctx = ctxp ? *ctxp : background;
  if (Error e = ctx.Err()) return e;
  if (source == nullptr) return Errorf("%w: nil reader", ErrInvalidDocument());
  if (Error e = source->readLock()) return e;
  readLockGuard guard(source);

  const ColorResolveOptions o = options ? *options : ColorResolveOptions{};
  if (uint8_t(o.Intent) > 4 || uint8_t(o.PrintColor) > 3) return Errorf("%w: color resolve options", ErrInvalidDocument());
  if (color.Space != ColorSpace::kContextColor) return resolveLocalColor(color, &o);
  if (!std::isfinite(color.Alpha) || color.Alpha < 0 || color.Alpha > 1)
    return Errorf("%w: invalid color alpha", ErrInvalidDocument());
  for (double v : color.Components)
    if (!std::isfinite(v)) return Errorf("%w: non-finite color component", ErrInvalidDocument());

  std::string memo;
  if (resolver) {
    memo = memoKey(part, o, color);
    ResolvedColor hit;
    if (resolver->memoLookup(memo, &hit)) return hit;
  }

  const std::string base = part.empty() && !color.ProfileURI.empty() && color.ProfileURI[0] == '/' ? "/" : part;
  auto resolved = source->resolvePart(base, color.ProfileURI);
  if (!resolved.ok()) return resolved.error();
  const std::string& profilePart = *resolved;
  const std::string key = platform::ToLower(profilePart);
  const uint32_t intent = iccIntent(o.Intent);

  ColorResolver::cached c;
  if (resolver) {
    c = resolver->lookup(key, intent);
    if (c.failure) return c.failure;
  }
  if (!c.profile) {
    auto load = [&]() -> Result<std::shared_ptr<const iccProfile>> {
      auto type = source->contentType(profilePart);
      if (!type.ok()) return type.error();
      if (!isICCProfileContentType(*type))
        return Errorf("%w: color profile content type %q", ErrInvalidDocument(), *type);
      auto bytes = source->readPart(ctx, profilePart);
      if (!bytes.ok()) return bytes.error();
      return parseICCProfileShared(std::move(bytes).value());
    };
    auto loaded = load();
    if (!loaded.ok()) {
      Error e = wrapPart(profilePart, loaded.error());
      if (resolver && lasting(e)) resolver->storeFailure(key, -1, nullptr, e);
      return e;
    }
    c.profile = std::move(loaded).value();
  }
  if (!c.transform) {
    auto t = prepareICCTransform(c.profile, intent);
    if (!t.ok()) {
      Error e = wrapPart(profilePart, t.error());
      if (resolver && lasting(e)) resolver->storeFailure(key, int(intent), c.profile, e);
      return e;
    }
    c.transform = std::make_shared<const iccTransform>(std::move(t).value());
    if (resolver) resolver->store(key, intent, c.profile, c.transform);
  }
  const iccTransform& t = *c.transform;
  const iccProfile& p = *c.profile;
  const size_t expected = t.named.empty() ? size_t(p.channels) : t.named.size();
  if (color.Components.size() != expected)
    return wrapPart(profilePart, Errorf("%w: context color channel count", ErrInvalidDocument()));
  std::array<double, 3> lin;
  if (Error e = t.linearRGB(color.Components, false, &lin)) return wrapPart(profilePart, e);

  ResolvedColor rc;
  rc.Alpha = color.Alpha;
  if (Error e = finalizeResolvedColor(&rc, &o, lin[0], lin[1], lin[2])) return e;
  rc.Space = ColorSpace::kContextColor;
  rc.ProfilePart = profilePart;
  rc.ProfileSpace = iccSigText(p.space);
  rc.ColorSpace = trimSpaces(rc.ProfileSpace);
  rc.Components = color.Components;
  if (!o.Negative && (o.PrintColor == PrintColorMode::kOriginal || o.PrintColor == PrintColorMode::kPreserve)) {
    const bool namedProfile = p.class_ == iccSig("nmcl");
    if (namedProfile && !t.named.empty()) {
      auto m = resolveICCNamedSpotMetadata(rc.ProfileSpace, t.named, color.Components);
      rc.SpotName = std::move(m.spotName);
      rc.DeviceComponents = std::move(m.device);
      rc.SpotColors = std::move(m.spots);
    } else {
      rc.DeviceComponents = color.Components;
    }
    if (rc.ProfileSpace == "CMYK" && !namedProfile && color.Components.size() == 4) {
      for (size_t i = 0; i < 4; i++) rc.CMYK[i] = clamp01(color.Components[i]);
      rc.HasCMYK = true;
    }
  }
  if (resolver) resolver->memoStore(memo, rc);
  return rc;
}

// ---- ColorResolver ----

ColorResolver::ColorResolver(const colorPartSource* source, colorPageView* view, int maxEntries,
                             int64_t maxProfileBytes)
    : reader_(source), view_(view), maxEntries_(maxEntries), maxProfileBytes_(maxProfileBytes) {}

Result<ResolvedColor> ColorResolver::ResolveColor(const platform::Context* ctx, const std::string& part,
                                                  const ColorResolveOptions* options, const Color& color) {
  if (view_ == nullptr && reader_ == nullptr) return Errorf("%w: color resolver has no reader", ErrInvalidDocument());
  if (view_ != nullptr) {
    const platform::Context background;
    auto call = view_->prepareCall(ctx ? *ctx : background);
    if (!call.ok()) return call.error();
    auto r = resolveColorWithCache(&call->ctx, call->source, part, options, this, color);
    if (call->release) call->release();
    return r;
  }
  return resolveColorWithCache(ctx, reader_, part, options, this, color);
}

ColorResolver::cached ColorResolver::lookup(const std::string& key, uint32_t intent) const {
  std::shared_lock lock(mu_);
  cached c;
  auto it = entries_.find(key);
  if (it == entries_.end() || intent > 3) return c;
  const entry& e = it->second;
  c.profile = e.profile;
  c.transform = e.transforms[intent];
  c.failure = e.profileFailure ? e.profileFailure : e.transformFailures[intent];
  return c;
}

ColorResolver::entry* ColorResolver::insertLocked(const std::string& key, std::shared_ptr<const iccProfile> profile) {
  auto it = entries_.find(key);
  if (it != entries_.end()) return &it->second;
  const int64_t bytes = profile ? int64_t(profile->data.size()) : 0;
  // A profile larger than the whole budget is used but never kept.
  if (bytes > maxProfileBytes_) return nullptr;
  while (!order_.empty() &&
         (int64_t(entries_.size()) >= maxEntries_ || profileBytes_ + bytes > maxProfileBytes_)) {
    auto old = entries_.find(order_.front());
    if (old != entries_.end()) {
      profileBytes_ -= old->second.bytes;
      entries_.erase(old);
    }
    order_.pop_front();
  }
  entry& e = entries_[key];
  e.profile = std::move(profile);
  e.bytes = bytes;
  profileBytes_ += bytes;
  order_.push_back(key);
  return &e;
}

void ColorResolver::store(const std::string& key, uint32_t intent, std::shared_ptr<const iccProfile> profile,
                          std::shared_ptr<const iccTransform> transform) {
  if (intent > 3) return;
  std::unique_lock lock(mu_);
  entry* e = insertLocked(key, std::move(profile));
  if (e != nullptr) e->transforms[intent] = std::move(transform);
}

void ColorResolver::storeFailure(const std::string& key, int intent, std::shared_ptr<const iccProfile> profile,
                                 Error failure) {
  if (intent > 3) return;
  std::unique_lock lock(mu_);
  entry* e = insertLocked(key, std::move(profile));
  if (e == nullptr) return;
  if (intent < 0) {
    e->profileFailure = std::move(failure);
  } else {
    e->transformFailures[size_t(intent)] = std::move(failure);
  }
}

bool ColorResolver::memoLookup(const std::string& key, ResolvedColor* out) const {
  std::shared_lock lock(mu_);
  auto it = memo_.find(key);
  if (it == memo_.end()) return false;
  *out = it->second;
  return true;
}

void ColorResolver::memoStore(const std::string& key, const ResolvedColor& rc) {
  const size_t size = approximateSize(rc) + key.size();
  if (size > kMemoBytes / 64) return;
  std::unique_lock lock(mu_);
  if (memo_.count(key) != 0) return;
  while (!memoOrder_.empty() && (memo_.size() >= kMemoEntries || memoBytes_ + size > kMemoBytes)) {
    auto old = memo_.find(memoOrder_.front());
    if (old != memo_.end()) {
      memoBytes_ -= approximateSize(old->second) + old->first.size();
      memo_.erase(old);
    }
    memoOrder_.pop_front();
  }
  memo_.emplace(key, rc);
  memoOrder_.push_back(key);
  memoBytes_ += size;
}

size_t ColorResolver::entryCountForTesting() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

size_t ColorResolver::memoSizeForTesting() const {
  std::shared_lock lock(mu_);
  return memo_.size();
}

int64_t ColorResolver::profileBytesForTesting() const {
  std::shared_lock lock(mu_);
  return profileBytes_;
}

}  // namespace tolvey
