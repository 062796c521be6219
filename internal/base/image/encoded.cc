#include "internal/base/image/encoded.h"

#include <openssl/sha.h>

#include "internal/base/image/jpeg_decode.h"
#include "internal/platform/format.h"

namespace image {

using platform::Error;
using platform::Result;

bool isEightBitRGBModel(pimg::Model m) {
  return m == pimg::Model::kRGBA || m == pimg::Model::kNRGBA || m == pimg::Model::kYCbCr;
}

Result<std::shared_ptr<EncodedImage>> EncodedImage::newEncodedImageContext(const platform::Context& ctx,
                                                                          SharedBytes data) {
  if (!data) data = std::make_shared<const std::string>();
  contextInput in(ctx, {reinterpret_cast<const uint8_t*>(data->data()), data->size()});
  auto cfg = pimg::DecodeConfig(in);
  if (auto e = ctx.Err()) return e;
  if (!cfg.ok()) return cfg.error();
  if (cfg->format != "jpeg" && cfg->format != "png")
    return platform::Errorf("unsupported encoded image %q", cfg->format);
  auto img = std::shared_ptr<EncodedImage>(new EncodedImage());
  img->data_ = std::move(data);
  img->format_ = cfg->format;
  img->config_ = std::move(cfg->config);
  // Embedded ICC profiles and PNG colour chunks are read by the colour
  // management module; without it images decode through the unmanaged path,
  // their samples taken as sRGB.
  return img;
}

std::pair<std::string, std::array<uint8_t, 32>> EncodedImage::ContentMeta() const {
  std::call_once(metaOnce_, [&] {
    SHA256(reinterpret_cast<const uint8_t*>(data_->data()), data_->size(), metaDigest_.data());
    metaMIME_ = "image/" + format_;
    if (data_->size() >= 2 && static_cast<uint8_t>((*data_)[0]) == 0xFF && static_cast<uint8_t>((*data_)[1]) == 0xD8)
      metaMIME_ = "image/jpeg";
  });
  return {metaMIME_, metaDigest_};
}

bool EncodedImage::NeedsColorTransform() const {
  return !profile_.empty() || hasPNGColor_ || config_.ColorModel == pimg::Model::kCMYK;
}

pimg::Model EncodedImage::ColorModel() const {
  if (NeedsColorTransform()) return pimg::Model::kNRGBA64;
  return config_.ColorModel.value_or(pimg::Model::kNRGBA);
}

pimg::Color EncodedImage::At(int x, int y) const {
  auto img = Image();
  if (!img.ok() || !*img) return pimg::Color::RGBA(0, 0, 0, 0);
  return (*img)->At(x, y);
}

Result<ImagePtr> EncodedImage::Image() const {
  if (auto r = result_.load()) {
    if (r->second) return r->second;
    return r->first;
  }
  return ImageContext(platform::Context::Background());
}

Result<ImagePtr> EncodedImage::ImageContext(const platform::Context& ctx) const {
  for (;;) {
    if (auto e = ctx.Err()) return e;
    if (auto r = result_.load()) {
      if (r->second) return r->second;
      return r->first;
    }
    std::shared_ptr<platform::Signal> wait;
    {
      std::unique_lock lock(mu_);
      if (result_.load()) continue;
      if (!pending_) {
        auto signal = std::make_shared<platform::Signal>();
        pending_ = signal;
        lock.unlock();
        return decodeContext(ctx, signal);
      }
      wait = pending_;
    }
    if (platform::WaitAny({wait.get(), &ctx.Done()}) == 1) return ctx.Err();
  }
}

Result<ImagePtr> EncodedImage::decodeContext(const platform::Context& ctx,
                                             const std::shared_ptr<platform::Signal>& pending) const {
  auto decoded = decodePixels(ctx);
  const Error ctxErr = ctx.Err();
  const Error decodeErr = decoded.ok() ? Error() : decoded.error();
  // A cancelled decode stores nothing: the next caller starts afresh.
  if (!ctxErr && !(decodeErr && platform::IsContextError(decodeErr))) {
    result_.store(std::make_shared<const std::pair<ImagePtr, Error>>(decoded.ok() ? *decoded : nullptr, decodeErr));
  }
  {
    std::lock_guard lock(mu_);
    pending_.reset();
  }
  pending->Close();
  if (ctxErr) return ctxErr;
  return decoded;
}

Result<ImagePtr> EncodedImage::decodeStep1(const platform::Context& ctx) const {
  if (format_ == "jpeg") return DecodeJPEGContext(ctx, Bytes());
  contextInput in(ctx, Bytes());
  auto d = pimg::Decode(in);
  if (!d.ok()) return d.error();
  return d->image;
}

Result<ImagePtr> EncodedImage::decodePixels(const platform::Context& ctx) const {
  // Without colour management the decoded samples are the result.
  return decodeStep1(ctx);
}

Result<ImagePtr> EncodedImage::decodeRawPixels(const platform::Context& ctx) const {
  if (auto e = ctx.Err()) return e;
  auto r = decodeStep1(ctx);
  if (auto e = ctx.Err()) return e;
  return r;
}

Result<ImagePtr> EncodedImage::decodeTransient(const platform::Context& ctx) const {
  if (auto e = ctx.Err()) return e;
  if (auto r = result_.load()) {
    if (r->second) return r->second;
    return r->first;
  }
  auto d = decodePixels(ctx);
  if (auto e = ctx.Err()) return e;
  return d;
}

}  // namespace image
