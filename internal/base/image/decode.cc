#include "internal/base/image/decode.h"

#include <cstring>

#include "internal/base/image/adapters.h"
#include "internal/base/image/bmp.h"
#include "internal/base/image/pixels.h"
#include "internal/platform/format.h"

namespace image {

using platform::Error;
using platform::Result;

namespace {

enum class signature { none, jpegOrPNG, tiff, jxr, jxl, jp2, j2k, jbig2 };

bool startsWith(std::span<const uint8_t> d, std::initializer_list<uint8_t> sig) {
  if (d.size() < sig.size()) return false;
  return std::equal(sig.begin(), sig.end(), d.begin());
}

signature sniff(std::span<const uint8_t> d) {
  if (startsWith(d, {0xFF, 0xD8}) || startsWith(d, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
    return signature::jpegOrPNG;
  if (startsWith(d, {0x49, 0x49, 0x2A, 0x00}) || startsWith(d, {0x4D, 0x4D, 0x00, 0x2A})) return signature::tiff;
  if (startsWith(d, {0x49, 0x49, 0xBC, 0x01}) || startsWith(d, {'W', 'M', 'P', 'H', 'O', 'T', 'O', 0x00}))
    return signature::jxr;
  if (startsWith(d, {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A}) || startsWith(d, {0xFF, 0x0A}))
    return signature::jxl;
  if (startsWith(d, {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A})) return signature::jp2;
  if (startsWith(d, {0xFF, 0x4F, 0xFF, 0x51})) return signature::j2k;
  if (startsWith(d, {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A})) return signature::jbig2;
  return signature::none;
}

std::span<const uint8_t> bytesOf(const SharedBytes& data) {
  return {reinterpret_cast<const uint8_t*>(data->data()), data->size()};
}

// TIFF files are recognised and named; their decoder is not in this build.
Error tiffUnavailable() { return platform::Errorf("TIFF decoder: %w", ErrCodecNotAvailable()); }

template <class T>
T finish(const platform::Context& ctx, T r) {
  if (auto e = ctx.Err()) {
    r.err = e;
    if constexpr (std::is_same_v<T, Decoded>) r.image = nullptr;
    else r.config = {};
  }
  return r;
}

}  // namespace

std::string normalizeFormatName(const std::string& name) {
  if (name == "hdp" || name == "wdp") return "jxr";
  if (name == "jb2" || name == "gbig2") return "jbig2";
  if (name == "jpg") return "jpeg";
  return name;
}

Decoded DecodeContext(const platform::Context& ctx, SharedBytes data) {
  if (auto e = ctx.Err()) return {nullptr, "", e};
  if (!data) data = std::make_shared<const std::string>();
  const auto bytes = bytesOf(data);
  auto fromResult = [&](Result<ImagePtr> r, std::string name) {
    Decoded d;
    d.format = std::move(name);
    if (r.ok()) d.image = std::move(*r);
    else d.err = r.error();
    return finish(ctx, std::move(d));
  };
  switch (sniff(bytes)) {
    case signature::jpegOrPNG: {
      auto e = EncodedImage::newEncodedImageContext(ctx, data);
      if (!e.ok()) return finish(ctx, Decoded{nullptr, "", e.error()});
      const std::string fmt = (*e)->Format();
      return finish(ctx, Decoded{*e, fmt, {}});
    }
    case signature::tiff: return fromResult(tiffUnavailable(), "tiff");
    case signature::jxr: return fromResult(DecodeJXRWithInfoContext(ctx, bytes, 0, nullptr), "jxr");
    case signature::jxl: return fromResult(DecodeJXLWithInfoContext(ctx, bytes, 0, nullptr), "jxl");
    case signature::jp2: return fromResult(DecodeJ2KContext(ctx, bytes), "jp2");
    case signature::j2k: return fromResult(DecodeJ2KContext(ctx, bytes), "j2k");
    case signature::jbig2: return fromResult(DecodeJBIG2Context(ctx, bytes), "jbig2");
    case signature::none: break;
  }
  contextInput in(ctx, bytes);
  auto reg = pimg::Decode(in);
  if (reg.ok()) return finish(ctx, Decoded{reg->image, normalizeFormatName(reg->format), {}});
  if (auto e = ctx.Err()) return {nullptr, "", e};
  auto bmp = DecodeBMPContext(ctx, bytes);
  if (bmp.ok()) return finish(ctx, Decoded{*bmp, "bmp", {}});
  return finish(ctx, Decoded{nullptr, "", reg.error()});
}

Decoded DecodePixelsContext(const platform::Context& ctx, SharedBytes data) {
  Decoded d = DecodeContext(ctx, std::move(data));
  if (d.err) return d;
  auto pix = PixelDataContext(ctx, d.image);
  if (!pix.ok()) return {nullptr, d.format, pix.error()};
  return {*pix, d.format, {}};
}

DecodedConfig DecodeConfigDataContext(const platform::Context& ctx, SharedBytes data) {
  if (auto e = ctx.Err()) return {{}, "", e};
  if (!data) data = std::make_shared<const std::string>();
  const auto bytes = bytesOf(data);
  auto fromResult = [&](Result<pimg::Config> r, std::string name) {
    DecodedConfig d;
    d.format = std::move(name);
    if (r.ok()) d.config = std::move(*r);
    else d.err = r.error();
    return finish(ctx, std::move(d));
  };
  switch (sniff(bytes)) {
    case signature::tiff: return fromResult(tiffUnavailable(), "tiff");
    case signature::jxr: return fromResult(DecodeJXRConfigContext(ctx, bytes), "jxr");
    case signature::jxl: return fromResult(DecodeJXLConfigContext(ctx, bytes), "jxl");
    case signature::jp2: return fromResult(platform::Errorf("JPEG 2000 decoder: %w", ErrCodecNotAvailable()), "jp2");
    case signature::j2k: return fromResult(platform::Errorf("JPEG 2000 decoder: %w", ErrCodecNotAvailable()), "j2k");
    case signature::jbig2: return fromResult(DecodeJBIG2ConfigContext(ctx, bytes), "jbig2");
    default: break;
  }
  contextInput in(ctx, bytes);
  auto reg = pimg::DecodeConfig(in);
  if (reg.ok()) return finish(ctx, DecodedConfig{reg->config, normalizeFormatName(reg->format), {}});
  auto bmp = decodeBMPConfig(bytes);
  if (bmp.ok()) return finish(ctx, DecodedConfig{*bmp, "bmp", {}});
  return finish(ctx, DecodedConfig{{}, "", reg.error()});
}

namespace {

// A stream reader that remembers what it has read, so that the first bytes
// can be looked at and then handed on.
class peekReader final : public platform::Reader {
 public:
  explicit peekReader(platform::Reader& src) : src_(src) {}
  Result<std::span<const uint8_t>> Peek(size_t n) {
    while (buf_.size() - pos_ < n && !eof_) {
      uint8_t tmp[4096];
      auto k = src_.Read(tmp);
      if (!k.ok()) {
        if (!platform::Is(k.error(), platform::Eof())) return k.error();
        eof_ = true;
        break;
      }
      buf_.insert(buf_.end(), tmp, tmp + *k);
    }
    return std::span<const uint8_t>(buf_.data() + pos_, std::min(n, buf_.size() - pos_));
  }
  Result<size_t> Read(std::span<uint8_t> out) override {
    if (pos_ < buf_.size()) {
      const size_t n = std::min(out.size(), buf_.size() - pos_);
      std::memcpy(out.data(), buf_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return src_.Read(out);
  }

 private:
  platform::Reader& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace

DecodedConfig DecodeConfig(platform::Reader& r) {
  peekReader pr(r);
  auto head = pr.Peek(34);
  if (!head.ok()) return {{}, "", head.error()};
  const auto h = *head;
  const signature sig = sniff(h);
  if (h.size() >= 4 && sig == signature::tiff) return {{}, "tiff", tiffUnavailable()};
  if (sig == signature::jxl) return {{}, "jxl", platform::Errorf("JPEG XL decoder: %w", ErrCodecNotAvailable())};
  // BMP layouts the platform decoder does not read: read the headers (and
  // the colour masks after a 40-byte header) and answer from them.
  if (h.size() == 34 && h[0] == 'B' && h[1] == 'M') {
    auto le16 = [&](size_t o) { return static_cast<uint32_t>(h[o] | h[o + 1] << 8); };
    auto le32 = [&](size_t o) { return le16(o) | le16(o + 2) << 16; };
    const uint32_t bits = le16(28), compression = le32(30), info = le32(14);
    const bool ours = bits == 16 || (bits == 32 && compression == 3) ||
                      ((bits == 24 || bits == 32) && compression == 0 && info > 40);
    if (ours && (info == 40 || info == 52 || info == 56 || info == 108 || info == 124)) {
      const size_t need = (info == 40 && compression == 3) ? 66 : info + 14;
      auto all = pr.Peek(need);
      if (!all.ok()) return {{}, "bmp", all.error()};
      if (all->size() < need) return {{}, "bmp", platform::UnexpectedEof()};
      auto c = decodeBMPConfig(*all);
      if (!c.ok()) return {{}, "bmp", c.error()};
      return {*c, "bmp", {}};
    }
  }
  auto reg = pimg::DecodeConfig(pr);
  if (!reg.ok()) return {{}, "", reg.error()};
  return {reg->config, reg->format, {}};
}

Result<ImagePtr> PixelData(const ImagePtr& img) {
  if (auto* p = dynamic_cast<const PixelSourceImage*>(img.get())) return p->ImageContext(platform::Context::Background());
  if (auto* e = dynamic_cast<const EncodedImage*>(img.get())) return e->Image();
  return img;
}

Result<ImagePtr> PixelDataContext(const platform::Context& ctx, const ImagePtr& img) {
  if (auto e = ctx.Err()) return e;
  if (auto* p = dynamic_cast<const PixelSourceImage*>(img.get())) return p->ImageContext(ctx);
  if (auto* e = dynamic_cast<const EncodedImage*>(img.get())) return e->ImageContext(ctx);
  auto r = PixelData(img);
  if (auto e = ctx.Err()) return e;
  return r;
}

Result<ImagePtr> PixelDataTransientContext(const platform::Context& ctx, const ImagePtr& img) {
  if (auto e = ctx.Err()) return e;
  if (auto* e = dynamic_cast<const EncodedImage*>(img.get())) return e->decodeTransient(ctx);
  return PixelDataContext(ctx, img);
}

Result<ImagePtr> RawPixelDataContext(const platform::Context& ctx, const ImagePtr& img) {
  if (auto e = ctx.Err()) return e;
  if (auto* e = dynamic_cast<const EncodedImage*>(img.get())) return e->decodeRawPixels(ctx);
  // The TIFF wrappers that keep a raw source arrive with the TIFF decoder;
  // every other image is its own raw source.
  return PixelDataContext(ctx, img);
}

}  // namespace image
