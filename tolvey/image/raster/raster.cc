#include "tolvey/image/raster/raster.h"

#include <limits>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Errorf;

std::string ImageColorSpaceString(ImageColorSpace c) {
  switch (c) {
    case ImageColorSpace::kUnknown: return "Unknown";
    case ImageColorSpace::kGray: return "Gray";
    case ImageColorSpace::kRGB: return "RGB";
    case ImageColorSpace::kYCC: return "YCC";
    case ImageColorSpace::kCMYK: return "CMYK";
    case ImageColorSpace::kMultiChannel: return "MultiChannel";
  }
  return platform::Sprintf("ImageColorSpace(%d)", static_cast<int>(c));
}

pimg::Rectangle rasterImage::bounds() const {
  if (native) return native->bounds;
  if (pixels) return pixels->Bounds();
  return {};
}

uint64_t rasterImage::pixelUnits() const {
  const pimg::Rectangle r = bounds();
  if (r.Empty()) return 0;
  const uint64_t area = static_cast<uint64_t>(r.Dx()) * static_cast<uint64_t>(r.Dy());
  uint64_t factor = 1;
  if (native) {
    const uint64_t n = static_cast<uint64_t>(native->samplesPerPixel());
    factor = native->floating.empty() ? (n + 3) / 4 : n;
  }
  return area * factor;
}

int64_t rasterImage::channelCount() const {
  if (channels != 0) return channels;
  if (native) return native->channels;
  if (pixels) {
    switch (pixels->Kind()) {
      case pimg::ImageKind::kGray:
      case pimg::ImageKind::kGray16: return 1;
      case pimg::ImageKind::kCMYK: return 4;
      default: return 3;
    }
  }
  return 3;
}

platform::Result<std::shared_ptr<imageComponents>> newImageComponents(int64_t minX, int64_t minY, int64_t maxX,
                                                                      int64_t maxY, int64_t channels, bool alpha,
                                                                      uint64_t pixelBudget) {
  if (minX != 0 || minY != 0 || maxX <= 0 || maxY <= 0 || channels < 1 || channels > 8)
    return Errorf("%w: image component layout", ErrInvalidDocument());
  const int64_t n = channels + (alpha ? 1 : 0);
  const uint64_t units = static_cast<uint64_t>((n + 3) / 4);
  if (maxX > kImageMaxSide || maxY > kImageMaxSide ||
      static_cast<uint64_t>(maxX) * static_cast<uint64_t>(maxY) > pixelBudget / units)
    return Errorf("%w: image component storage", ErrResourceLimitExceeded());
  auto c = std::make_shared<imageComponents>();
  c->bounds = pimg::Rect(0, 0, static_cast<int>(maxX), static_cast<int>(maxY));
  c->channels = channels;
  c->alpha = alpha;
  c->values.assign(static_cast<size_t>(maxX) * static_cast<size_t>(maxY) * static_cast<size_t>(n), 0);
  return c;
}

namespace {

std::array<uint16_t, 4> straighten(const std::array<uint32_t, 4>& p) {
  const uint32_t a = p[3];
  if (a == 0) return {0, 0, 0, 0};
  if (a == 65535) return {uint16_t(p[0]), uint16_t(p[1]), uint16_t(p[2]), 65535};
  auto un = [a](uint32_t v) { return static_cast<uint16_t>(std::min<uint32_t>(v * 65535 / a, 65535)); };
  return {un(p[0]), un(p[1]), un(p[2]), uint16_t(a)};
}

}  // namespace

std::array<uint16_t, 4> imagePixel(const pimg::Image& img, int x, int y) {
  switch (img.Kind()) {
    case pimg::ImageKind::kNRGBA64:
      return static_cast<const pimg::NRGBA64&>(img).NRGBA64At(x, y);
    case pimg::ImageKind::kNRGBA: {
      const auto c = static_cast<const pimg::NRGBA&>(img).NRGBAAt(x, y);
      return {uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257), uint16_t(c[3] * 257)};
    }
    case pimg::ImageKind::kGray: {
      const uint16_t v = static_cast<uint16_t>(static_cast<const pimg::Gray&>(img).GrayAt(x, y) * 257);
      return {v, v, v, 65535};
    }
    case pimg::ImageKind::kGray16: {
      const uint16_t v = static_cast<uint16_t>(img.At(x, y).V[0]);
      return {v, v, v, 65535};
    }
    case pimg::ImageKind::kYCbCr: {
      const auto c = img.At(x, y).RGBA64();
      return {uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2]), 65535};
    }
    case pimg::ImageKind::kNYCbCrA: {
      const pimg::Color c = img.At(x, y);
      pimg::Color opaque = pimg::Color::YCbCr(uint8_t(c.V[0]), uint8_t(c.V[1]), uint8_t(c.V[2]));
      const auto rgb = opaque.RGBA64();
      return {uint16_t(rgb[0]), uint16_t(rgb[1]), uint16_t(rgb[2]), uint16_t((c.V[3] & 0xff) * 257)};
    }
    case pimg::ImageKind::kPaletted: {
      const auto& p = static_cast<const pimg::Paletted&>(img);
      if (!p.Rect.Contains(x, y)) return {0, 0, 0, 0};
      const uint8_t i = p.Pix[p.PixOffset(x, y)];
      if (i >= p.Palette.size()) return {0, 0, 0, 0};
      return straighten(p.Palette[i].RGBA64());
    }
    default: return straighten(img.At(x, y).RGBA64());
  }
}

}  // namespace tolvey
