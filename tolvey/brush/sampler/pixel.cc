#include "tolvey/brush/sampler/pixel.h"

#include <cmath>

#include "internal/platform/format.h"
#include "tolvey/base/vocabulary.h"
#include "tolvey/brush/sampler/image.h"
#include "tolvey/image/image.h"
#include "tolvey/icc/transform.h"

namespace tolvey {

namespace pimg = platform::image;

namespace {

platform::Error invalid(std::string_view d) { return platform::WrapDetail(ErrInvalidDocument(), d); }
platform::Error unsupported(std::string_view d) { return platform::WrapDetail(ErrUnsupportedFeature(), d); }

double decodeSRGB(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// 8-bit values as fractions, and their sRGB decoding.
struct byteTables {
  std::array<double, 256> unit{}, linear{};
  byteTables() {
    for (int i = 0; i < 256; ++i) {
      unit[static_cast<size_t>(i)] = static_cast<double>(i * 257) / 65535.0;
      linear[static_cast<size_t>(i)] = decodeSRGB(unit[static_cast<size_t>(i)]);
    }
  }
};
const byteTables& tables() {
  static const byteTables t;
  return t;
}

renderColor opaqueValue(double v) { return renderColor{v, v, v, 1}; }

// The fast path's answer; false when the pixel type has none.
bool fastPixel(const imageSampler& s, const pimg::Image& img, int64_t x64, int64_t y64, renderColor* out) {
  const auto& T = tables();
  const bool lin = s.space == renderColorSpace::kLinear;
  const int x = static_cast<int>(x64), y = static_cast<int>(y64);
  const bool inside = img.Bounds().Contains(x, y);
  auto L8 = [&](uint8_t v) { return lin ? T.linear[v] : T.unit[v]; };
  auto L = [&](double v) { return lin ? decodeSRGB(v) : v; };
  switch (img.Kind()) {
    case pimg::ImageKind::kGray: {
      if (!inside || s.alphaOnly) {
        *out = {0, 0, 0, 1};
        return true;
      }
      const auto& g = static_cast<const pimg::Gray&>(img);
      *out = opaqueValue(L8(g.Pix[static_cast<size_t>(g.PixOffset(x, y))]));
      return true;
    }
    case pimg::ImageKind::kGray16: {
      if (!inside || s.alphaOnly) {
        *out = {0, 0, 0, 1};
        return true;
      }
      const auto& g = static_cast<const pimg::Gray16&>(img);
      const uint8_t* p = &g.Pix[static_cast<size_t>(g.PixOffset(x, y))];
      *out = opaqueValue(L(imageBE16(p) / 65535.0));
      return true;
    }
    case pimg::ImageKind::kNRGBA: {
      if (!inside) {
        *out = {};
        return true;
      }
      const auto& n = static_cast<const pimg::NRGBA&>(img);
      const uint8_t* p = &n.Pix[static_cast<size_t>(n.PixOffset(x, y))];
      if (p[3] == 0) {
        *out = {};
        return true;
      }
      const double a = T.unit[p[3]];
      *out = s.alphaOnly ? renderColor{0, 0, 0, a} : renderColor{L8(p[0]) * a, L8(p[1]) * a, L8(p[2]) * a, a};
      return true;
    }
    case pimg::ImageKind::kRGBA: {
      if (!inside) {
        *out = {};
        return true;
      }
      const auto& n = static_cast<const pimg::RGBA&>(img);
      const uint8_t* p = &n.Pix[static_cast<size_t>(n.PixOffset(x, y))];
      const uint32_t a8 = p[3];
      if (a8 == 0) {
        *out = {};
        return true;
      }
      const double a = T.unit[a8];
      if (s.alphaOnly) {
        *out = {0, 0, 0, a};
        return true;
      }
      double c[3];
      for (int i = 0; i < 3; ++i) {
        if (a8 == 255) {
          c[i] = L8(p[i]);
        } else {
          const uint64_t straight = uint64_t{p[i]} * 16842495u / (uint64_t{a8} * 257u);
          c[i] = L(static_cast<double>(straight) / 65535.0);
        }
      }
      *out = {c[0] * a, c[1] * a, c[2] * a, a};
      return true;
    }
    case pimg::ImageKind::kNRGBA64: {
      if (!inside) {
        *out = {};
        return true;
      }
      const auto& n = static_cast<const pimg::NRGBA64&>(img);
      const uint8_t* p = &n.Pix[static_cast<size_t>(n.PixOffset(x, y))];
      const uint16_t a16 = imageBE16(p + 6);
      if (a16 == 0) {
        *out = {};
        return true;
      }
      const double a = a16 / 65535.0;
      if (s.alphaOnly) {
        *out = {0, 0, 0, a};
        return true;
      }
      *out = {L(imageBE16(p) / 65535.0) * a, L(imageBE16(p + 2) / 65535.0) * a, L(imageBE16(p + 4) / 65535.0) * a, a};
      return true;
    }
    case pimg::ImageKind::kYCbCr: {
      if (!inside || s.alphaOnly) {
        *out = {0, 0, 0, 1};
        return true;
      }
      const auto c = img.At(x, y).RGBA64();
      *out = {L8(static_cast<uint8_t>(c[0] >> 8)), L8(static_cast<uint8_t>(c[1] >> 8)),
              L8(static_cast<uint8_t>(c[2] >> 8)), 1};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool imageCICPApplies(const rasterImage& img) {
  return img.cicp && !(img.cicp->primaries == 2 && img.cicp->transfer == 2 && img.cicp->matrix == 0);
}

bool imageRejectClampedLUT(const rasterImage& img, const double* v, int n) {
  const bool extended = img.native && !img.native->floating.empty();
  bool outside = false;
  for (int i = 0; i < n; ++i) outside = outside || v[i] < 0 || v[i] > 1;
  if (img.linear) return extended || outside;
  return extended && outside;
}

platform::Result<renderColor> imageRGBToRenderColor(int input, renderColorSpace space, double r, double g, double b,
                                                    double alpha, double peak) {
  if (space != renderColorSpace::kSRGB && space != renderColorSpace::kLinear) return unsupported("compositor color space");
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b) || !std::isfinite(alpha)) {
    return invalid("non-finite color component");
  }
  if (input == 1) {
    if (r < 0 || r > 1 || g < 0 || g > 1 || b < 0 || b > 1) return invalid("sRGB component outside unit range");
    if (space == renderColorSpace::kLinear) {
      r = decodeSRGB(r);
      g = decodeSRGB(g);
      b = decodeSRGB(b);
    }
  } else if (space == renderColorSpace::kSRGB) {
    if (peak > 0) {
      const auto m = renderBT2446MethodA(peak, {r, g, b});
      r = m[0];
      g = m[1];
      b = m[2];
    }
    r = renderLinearToSRGB(std::clamp(r, 0.0, 1.0));
    g = renderLinearToSRGB(std::clamp(g, 0.0, 1.0));
    b = renderLinearToSRGB(std::clamp(b, 0.0, 1.0));
  }
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (alpha == 0) return renderColor{};
  return renderColor{r * alpha, g * alpha, b * alpha, alpha};
}

platform::Result<std::shared_ptr<const rasterImage>> standaloneImageColor(std::shared_ptr<const rasterImage> img) {
  if (!img || img->transform || img->selectedProfile || imageCICPApplies(*img) || !img->profile ||
      img->profile->empty()) {
    return img;
  }
  VARNEL_ASSIGN_OR_RETURN(auto bytes, imageEmbeddedProfileBytes(img.get(), kImageICCBudget));
  if (!bytes) return img;
  VARNEL_ASSIGN_OR_RETURN(auto profile, parseICCProfileShared(bytes));
  constexpr uint32_t kRGB = 0x52474220, kNmcl = 0x6E6D636C;
  const uint32_t intent = (profile->space != kRGB || profile->class_ == kNmcl) ? 1 : 0;
  VARNEL_ASSIGN_OR_RETURN(auto t, prepareICCTransform(profile, intent));
  if (!imageProfileCompatible(*img, t)) return invalid("embedded image profile channels");
  auto copy = std::make_shared<rasterImage>(*img);
  copy->transform = std::make_shared<const iccTransform>(std::move(t));
  return std::shared_ptr<const rasterImage>(std::move(copy));
}

platform::Result<imageSourceComponents> imageSampler::sampleSourceComponents(int64_t x, int64_t y) const {
  imageSourceComponents c;
  const rasterImage& img = *image;
  bool nativeFloat = false;
  if (img.native) {
    const imageComponents& n = *img.native;
    if (n.channels < 1 || n.channels > 15) return unsupported("image source channels");
    const int64_t spp = n.samplesPerPixel();
    const int64_t w = n.bounds.Dx();
    const int64_t px = x - n.bounds.Min.X, py = y - n.bounds.Min.Y;
    if (px < 0 || py < 0 || px >= w || py >= n.bounds.Dy()) return unsupported("image source channels");
    const size_t base = static_cast<size_t>(spp * (py * w + px));
    c.channels = static_cast<int>(n.channels);
    if (!n.floating.empty()) {
      nativeFloat = true;
      for (int i = 0; i < c.channels; ++i) c.values[static_cast<size_t>(i)] = n.floating[base + static_cast<size_t>(i)];
      c.alpha = n.alpha ? n.floating[base + static_cast<size_t>(n.channels)] : 1;
    } else {
      for (int i = 0; i < c.channels; ++i) c.values[static_cast<size_t>(i)] = n.values[base + static_cast<size_t>(i)] / 65535.0;
      c.alpha = n.alpha ? n.values[base + static_cast<size_t>(n.channels)] / 65535.0 : 1;
    }
  } else if (img.pixels && img.pixels->Kind() == pimg::ImageKind::kCMYK) {
    const auto& k = static_cast<const pimg::CMYK&>(*img.pixels);
    if (!k.Rect.Contains(static_cast<int>(x), static_cast<int>(y))) {
      c.channels = 4;
      c.alpha = 1;
    } else {
      const uint8_t* p = &k.Pix[static_cast<size_t>(k.PixOffset(static_cast<int>(x), static_cast<int>(y)))];
      for (int i = 0; i < 4; ++i) c.values[static_cast<size_t>(i)] = p[i] / 255.0;
      c.channels = 4;
      c.alpha = 1;
    }
  } else if (img.pixels) {
    const auto p = imagePixel(*img.pixels, static_cast<int>(x), static_cast<int>(y));
    for (int i = 0; i < 3; ++i) c.values[static_cast<size_t>(i)] = p[static_cast<size_t>(i)] / 65535.0;
    c.alpha = p[3] / 65535.0;
    c.channels = channelCount() == 1 ? 1 : 3;
  } else {
    return unsupported("image source channels");
  }
  if (!std::isfinite(c.alpha)) return unsupported("non-finite raster alpha interpretation");
  if (c.alpha == 0) return c;
  if (alphaOnly && !convert) {
    c.alpha = std::clamp(c.alpha, 0.0, 1.0);
    c.linear = false;
    return c;
  }
  if (nativeFloat) {
    for (int i = 0; i < c.channels; ++i) {
      if (!std::isfinite(c.values[static_cast<size_t>(i)])) return unsupported("non-finite raster color interpretation");
    }
  }
  const bool icc = img.transform || img.selectedProfile;
  if (!icc && cicp) {
    const auto rgb = cicp->toLinearSRGB(c.channels == 1, c.values[0], c.values[1], c.values[2]);
    c.values[0] = rgb[0];
    c.values[1] = rgb[1];
    c.values[2] = rgb[2];
    c.channels = 3;
    c.linear = true;
  }
  if (c.channels == 1 && !icc) {
    c.values[1] = c.values[0];
    c.values[2] = c.values[0];
  }
  if (img.linear) c.linear = true;
  return c;
}

void imageSampler::initGrayLUT() {
  std::call_once(grayLUTOnce, [this] {
    std::array<renderColor, 256> lut;
    const rasterImage& img = *image;
    const bool extended = img.linear || (img.native && !img.native->floating.empty());
    for (int i = 0; i < 256; ++i) {
      const double v = static_cast<double>(i * 257) / 65535.0;
      std::array<double, 3> rgb{};
      if (img.transform) {
        const iccTransform& t = *img.transform;
        if (!imageProfileCompatible(img, t)) return;
        const int n = !t.named.empty() ? static_cast<int>(t.named.size()) : t.profile->channels;
        double vals[15] = {};
        if (n == 3) {
          vals[0] = vals[1] = vals[2] = v;
        } else {
          vals[0] = v;
        }
        if (t.pipeline && !t.pipeline->floating && imageRejectClampedLUT(img, vals, n)) return;
        if (t.linearRGB(std::span<const double>(vals, static_cast<size_t>(std::max(n, 1))), extended, &rgb)) return;
      } else if (cicp) {
        rgb = cicp->toLinearSRGB(true, v, v, v);
      } else {
        return;
      }
      auto rc = imageRGBToRenderColor(2, space, rgb[0], rgb[1], rgb[2], 1, toneMapPeak);
      if (!rc.ok()) return;
      lut[static_cast<size_t>(i)] = *rc;
    }
    grayLUT = lut;
    grayLUTReady = true;
  });
}

platform::Result<renderColor> imageSampler::pixelColor(int64_t x, int64_t y) {
  const rasterImage& img = *image;
  const bool plain = !img.native && !convert && !img.transform && !cicp && toneMapPeak == 0 && !img.linear;
  if (plain && img.pixels) {
    renderColor out;
    if (fastPixel(*this, *img.pixels, x, y, &out)) return out;
  }
  if (!img.native && !convert && !alphaOnly && !img.linear && img.pixels &&
      img.pixels->Kind() == pimg::ImageKind::kGray && (img.transform || cicp) &&
      img.pixels->Bounds().Contains(static_cast<int>(x), static_cast<int>(y))) {
    initGrayLUT();
    if (grayLUTReady) {
      const auto& g = static_cast<const pimg::Gray&>(*img.pixels);
      return grayLUT[g.Pix[static_cast<size_t>(g.PixOffset(static_cast<int>(x), static_cast<int>(y)))]];
    }
  }
  VARNEL_ASSIGN_OR_RETURN(auto c, sampleSourceComponents(x, y));
  if (c.alpha == 0) return renderColor{};
  if (alphaOnly && !convert) return renderColor{0, 0, 0, c.alpha};
  if (!img.transform) {
    if (convert) {
      if (c.channels < 1 || c.channels > 15) return unsupported("image source channels");
      return convert(c.values, c.alpha, c.linear);
    }
    if (c.channels == 4 && !img.multiChannel) {
      const double C = std::clamp(c.values[0], 0.0, 1.0), M = std::clamp(c.values[1], 0.0, 1.0);
      const double Y = std::clamp(c.values[2], 0.0, 1.0), K = std::clamp(c.values[3], 0.0, 1.0);
      c.values[0] = (1 - C) * (1 - K);
      c.values[1] = (1 - M) * (1 - K);
      c.values[2] = (1 - Y) * (1 - K);
    } else if (c.channels != 1 && c.channels != 3) {
      return unsupported("default device image color conversion");
    }
    return imageRGBToRenderColor(c.linear ? 2 : 1, space, c.values[0], c.values[1], c.values[2], c.alpha, toneMapPeak);
  }
  if (c.channels < 1 || c.channels > 15) return unsupported("image source channels");
  if (convert) return convert(c.values, c.alpha, img.linear);
  const iccTransform& t = *img.transform;
  if (!imageProfileCompatible(img, t)) return invalid("image profile channels");
  const int n = !t.named.empty() ? static_cast<int>(t.named.size()) : t.profile->channels;
  if (t.pipeline && !t.pipeline->floating && imageRejectClampedLUT(img, c.values.data(), n)) {
    return unsupported("extended-range image requires floating-point ICC DToB or matrix-TRC transform");
  }
  const bool extended = img.linear || (img.native && !img.native->floating.empty());
  std::array<double, 3> rgb{};
  if (auto err = t.linearRGB(std::span<const double>(c.values.data(), static_cast<size_t>(std::clamp(n, 1, 15))),
                             extended, &rgb)) {
    return err;
  }
  return imageRGBToRenderColor(2, space, rgb[0], rgb[1], rgb[2], c.alpha, toneMapPeak);
}

}  // namespace tolvey
