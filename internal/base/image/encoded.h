// Lazily decoded JPEG and PNG images: the encoded bytes and their
// configuration are kept, and the pixels are decoded once, on first read,
// however many threads ask at the same time.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "internal/base/image/colorspace.h"
#include "internal/platform/context.h"
#include "internal/platform/image/format.h"
#include "internal/platform/image/image.h"
#include "internal/platform/sync.h"

namespace image {

namespace pimg = platform::image;
using ImagePtr = std::shared_ptr<pimg::Image>;
// Image bytes shared with their owner; decoders keep a reference, never a copy.
using SharedBytes = std::shared_ptr<const std::string>;

// A reader over memory that asks the context before every read, so that a
// decoder reading through it stops at its next read after a cancellation.
class contextInput final : public platform::Reader {
 public:
  contextInput(const platform::Context& ctx, std::span<const uint8_t> data) : ctx_(ctx), r_(data) {}
  platform::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (auto e = ctx_.Err()) return e;
    return r_.Read(buf);
  }

 private:
  const platform::Context& ctx_;
  platform::BytesReader r_;
};

class EncodedImage final : public pimg::Image {
 public:
  // Reads the configuration (and, once colour management exists, the
  // embedded colour information); decodes nothing.
  static platform::Result<std::shared_ptr<EncodedImage>> newEncodedImageContext(const platform::Context& ctx,
                                                                               SharedBytes data);

  std::span<const uint8_t> Bytes() const {
    return {reinterpret_cast<const uint8_t*>(data_->data()), data_->size()};
  }
  const SharedBytes& SharedData() const { return data_; }
  const std::string& Format() const { return format_; }
  const pimg::Config& Config() const { return config_; }
  // "image/<format>" ("image/jpeg" for data starting FF D8) and the SHA-256 of
  // the bytes, computed once.
  std::pair<std::string, std::array<uint8_t, 32>> ContentMeta() const;
  std::string MIME() const { return "image/" + format_; }
  // True when the bytes cannot be shown as they are: a kept profile or PNG
  // colour information, or CMYK samples.
  bool NeedsColorTransform() const;
  bool HasProfile() const { return !profile_.empty(); }
  bool HasPNGColor() const { return hasPNGColor_; }
  size_t ProfileCapacity() const { return profile_.capacity(); }

  pimg::Model ColorModel() const override;
  pimg::Rectangle Bounds() const override { return pimg::Rect(0, 0, config_.Width, config_.Height); }
  // The decoded colour; transparent when decoding fails.
  pimg::Color At(int x, int y) const override;

  // The decoded picture, decoded once and kept.
  platform::Result<ImagePtr> Image() const;
  platform::Result<ImagePtr> ImageContext(const platform::Context& ctx) const;
  // The kept result, if a decode has finished (no waiting, no decoding).
  std::shared_ptr<const std::pair<ImagePtr, platform::Error>> StoredResult() const { return result_.load(); }
  // Decodes for one use without keeping the result.
  platform::Result<ImagePtr> decodeTransient(const platform::Context& ctx) const;
  // Decodes without any colour conversion, anew on every call.
  platform::Result<ImagePtr> decodeRawPixels(const platform::Context& ctx) const;

 private:
  EncodedImage() = default;
  platform::Result<ImagePtr> decodePixels(const platform::Context& ctx) const;
  platform::Result<ImagePtr> decodeStep1(const platform::Context& ctx) const;
  platform::Result<ImagePtr> decodeContext(const platform::Context& ctx,
                                           const std::shared_ptr<platform::Signal>& pending) const;

  SharedBytes data_;
  std::string format_;
  pimg::Config config_;
  std::vector<uint8_t> profile_;  // a vector: an empty one holds no bytes
  ColorSpacePtr colorSpace_;
  bool hasPNGColor_ = false;

  mutable std::atomic<std::shared_ptr<const std::pair<ImagePtr, platform::Error>>> result_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<platform::Signal> pending_;
  mutable std::once_flag metaOnce_;
  mutable std::array<uint8_t, 32> metaDigest_{};
  mutable std::string metaMIME_;
};

// Whether the model is an 8-bit RGB model (straight or premultiplied RGBA,
// or YCbCr).
bool isEightBitRGBModel(pimg::Model m);

}  // namespace image
