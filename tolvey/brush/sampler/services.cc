#include "tolvey/brush/sampler/services.h"

#include <algorithm>

#include "internal/platform/format.h"
#include "tolvey/brush/sampler/gradient.h"
#include "tolvey/brush/sampler/image.h"
#include "tolvey/brush/sampler/pixel.h"
#include "tolvey/brush/sampler/visual.h"
#include "tolvey/image/image.h"
#include "tolvey/package/partname.h"
#include "tolvey/render/renderer.h"

namespace tolvey {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A copy of the image without any colour management attached.
std::shared_ptr<const rasterImage> stripped(const rasterImage& img) {
  auto c = std::make_shared<rasterImage>(img);
  c->profile.reset();
  c->profileCompressed = false;
  c->transform.reset();
  c->selectedProfile.reset();
  c->associatedProfile = false;
  c->inflated = std::make_shared<rasterImage::profileCache>();
  return c;
}

}  // namespace

platform::Result<int64_t> packagePartSource::partSize(const std::string& part) const {
  VARNEL_ASSIGN_OR_RETURN(uint64_t n, pkg_->partSize(lower(part)));
  return static_cast<int64_t>(n);
}

platform::Result<std::string> packagePartSource::contentType(const std::string& part) const {
  return pkg_->contentType(part);
}

platform::Result<std::shared_ptr<const std::vector<uint8_t>>> packagePartSource::readPart(
    const platform::Context* ctx, const std::string& part) const {
  const platform::Context background;
  VARNEL_ASSIGN_OR_RETURN(auto bytes, pkg_->readPartContext(ctx ? *ctx : background, part));
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

platform::Result<std::string> packagePartSource::resolvePart(const std::string& base,
                                                             const std::string& reference) const {
  return tolvey::resolvePart(base, reference);
}

platform::Result<std::shared_ptr<const rasterImage>> sceneImageCache::load(const Brush& b) {
  std::lock_guard<std::mutex> lock(mu_);
  VARNEL_ASSIGN_OR_RETURN(std::string name, pkg_->resolvePart(b.Part, b.ImageSource));
  const std::string key = lower(name);
  const std::string colorKey = key + "\n" + b.Part + "\n" + b.ImageProfileURI;
  if (auto c = colored_.find(colorKey); c != colored_.end()) return c->second;
  auto remember = [&](platform::Result<std::shared_ptr<const rasterImage>> r) {
    if (r.ok()) colored_[colorKey] = *r;
    return r;
  };
  auto it = images_.find(key);
  if (it != images_.end()) return remember(colorImage(b, name, it->second));
  if (static_cast<int64_t>(images_.size()) >= maxImages_) {
    return platform::WrapDetail(ErrResourceLimitExceeded(), "render image count");
  }
  auto wrap = [&](platform::Error err) { return NewPartError(name, "", std::move(err)); };
  auto size = pkg_->partSize(key);
  if (!size.ok()) return wrap(size.error());
  if (bytes_ < 0 || static_cast<uint64_t>(bytes_) < static_cast<uint64_t>(*size)) {
    return wrap(platform::WrapDetail(ErrResourceLimitExceeded(), "render image byte budget"));
  }
  auto type = pkg_->contentType(name);
  if (!type.ok()) return wrap(type.error());
  auto data = pkg_->readPart(nullptr, name);
  if (!data.ok()) return wrap(data.error());
  auto img = decodeRasterImageWithWarning(ctx_, **data, *type, pixels_, bytes_, name, warn_);
  if (!img.ok()) return wrap(img.error());
  bytes_ -= static_cast<int64_t>((*data)->size());
  pixels_ -= std::min(pixels_, (*img)->pixelUnits());
  std::shared_ptr<const rasterImage> decoded = std::move(*img);
  images_[key] = decoded;
  return remember(colorImage(b, name, decoded));
}

platform::Result<std::shared_ptr<const rasterImage>> sceneImageCache::colorImage(
    const Brush& b, const std::string& part, std::shared_ptr<const rasterImage> img) {
  if (auto err = ctx_.Err()) return err;
  const bool embeddedApplies = img->profile && !img->profile->empty() && !imageCICPApplies(*img);
  if (b.ImageProfileURI.empty() && !embeddedApplies) return img;
  if (!colors_) return platform::WrapDetail(ErrUnsupportedFeature(), "image color resource loader is unavailable");
  auto wrap = [&](platform::Error err) { return NewPartError(part, "", std::move(err)); };
  platform::Error pending;
  std::shared_ptr<const iccTransform> transform;
  if (!b.ImageProfileURI.empty()) {
    auto u = colors_->profileUsability(b.Part, b.ImageProfileURI, &ctx_);
    if (!u.ok()) return wrap(u.error());
    if (u->err) {
      if (!u->unusable) return wrap(u->err);
      pending = u->err;
    } else {
      if (format_ == Format::kXPS) {
        auto ok = imageICCCompatible(*img, *u->profile);
        if (!ok.ok()) return wrap(ok.error());
        if (!*ok) return stripped(*img);
      }
      constexpr uint32_t kRGB = 0x52474220, kNmcl = 0x6E6D636C;
      const int intent = (u->profile->space != kRGB || u->profile->class_ == kNmcl) ? 1 : 0;
      auto t = colors_->transform(b.Part, b.ImageProfileURI, intent);
      if (!t.ok()) {
        if (!colorProfileUnusable(t.error())) return wrap(t.error());
        pending = t.error();
      } else if (!imageProfileCompatible(*img, **t)) {
        if (format_ == Format::kXPS) return stripped(*img);
        auto profilePart = tolvey::resolvePart(b.Part, b.ImageProfileURI);
        pending = NewPartError(profilePart.ok() ? *profilePart : b.ImageProfileURI, "",
                               platform::WrapDetail(ErrInvalidDocument(), "associated image profile channels"));
      } else {
        transform = *t;
      }
    }
    if (format_ == Format::kXPS && pending) return wrap(pending);
  }
  if (!transform && embeddedApplies) {
    auto withColor = standaloneImageColor(img);
    if (auto err = ctx_.Err()) return err;
    if (!withColor.ok()) {
      if (platform::Is(withColor.error(), ErrInvalidDocument()) && format_ == Format::kXPS) return stripped(*img);
      if (pending) return wrap(platform::Errorf("%w\n%w", pending, withColor.error()));
      return wrap(withColor.error());
    }
    return *withColor;
  }
  if (transform) {
    auto copy = std::make_shared<rasterImage>(*img);
    copy->transform = transform;
    return std::shared_ptr<const rasterImage>(std::move(copy));
  }
  return wrap(pending);
}

sceneBrushServices newSceneBrushServices(std::shared_ptr<sceneColorCache> colors,
                                         std::shared_ptr<sceneImageCache> images) {
  sceneBrushServices s;
  s.solidColor = [](const Brush& b) -> platform::Result<Color> { return b.Color; };
  s.gradient = [colors](const Brush& b,
                        const Matrix& m) -> platform::Result<std::shared_ptr<const sceneGradientSampler>> {
    const Brush* use = &b;
    Brush copy;
    bool context = false;
    for (const auto& st : b.Stops) context = context || st.Color.Space == ColorSpace::kContextColor;
    if (context && colors) {
      copy = b;
      for (auto& st : copy.Stops) {
        if (st.Color.Space != ColorSpace::kContextColor) continue;
        VARNEL_ASSIGN_OR_RETURN(st.Color, colors->vector(b.Part, st.Color));
      }
      use = &copy;
    }
    VARNEL_ASSIGN_OR_RETURN(auto g, newGradientSampler(use, m));
    return std::shared_ptr<const sceneGradientSampler>(std::move(g));
  };
  if (images) {
    s.image = [images](sceneRenderer& r, const Brush& b, bool maskOnly,
                       const Matrix& m) -> platform::Result<std::shared_ptr<sceneImageSampler>> {
      VARNEL_ASSIGN_OR_RETURN(auto img, images->load(b));
      VARNEL_ASSIGN_OR_RETURN(auto smp, newImageSampler(&b, img, r.options.space, maskOnly, 0, m, r.options.hdrPeakNits));
      smp->charge = r.chargeFunc();
      smp->reserve = [&r](int64_t n) { return r.reservePixels(n); };
      smp->release = [&r](int64_t n) { r.releaseLive(n); };
      return std::shared_ptr<sceneImageSampler>(std::move(smp));
    };
  }
  s.visual = [](sceneRenderer& r, const Brush& b, bool aliased, int64_t depth, bool maskOnly, const Matrix& m) {
    return visualBrush(r, b, aliased, depth, maskOnly, m);
  };
  return s;
}

}  // namespace tolvey
