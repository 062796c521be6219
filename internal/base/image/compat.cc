#include "internal/base/image/compat.h"

#include <algorithm>

#include "internal/base/image/decode.h"
#include "internal/platform/format.h"

namespace image {

using pimg::ImageKind;

namespace {

// Entry a: the smallest integer not below 255 x 2^20 / a.
const std::array<uint32_t, 256>& whiteTable() {
  static const std::array<uint32_t, 256> t = [] {
    std::array<uint32_t, 256> v{};
    for (uint32_t a = 1; a < 255; ++a) v[a] = (267386879u + a) / a;
    return v;
  }();
  return t;
}

bool layoutHolds(size_t len, int stride, int64_t rowBytes, int h) {
  if (stride < rowBytes) return false;
  return static_cast<int64_t>(len) >= rowBytes + static_cast<int64_t>(stride) * (h - 1);
}

std::array<uint32_t, 4> premul16(const pimg::Image& img, int x, int y) {
  if (auto* r = dynamic_cast<const pimg::RGBA64AtImage*>(&img)) return r->RGBA64At(x, y);
  return img.At(x, y).RGBA64();
}

}  // namespace

bool isOpaqueImage(const pimg::Image* img) {
  if (!img) return false;
  switch (img->Kind()) {
    case ImageKind::kYCbCr:
    case ImageKind::kGray:
    case ImageKind::kGray16:
    case ImageKind::kCMYK:
      return true;
    default:
      return false;
  }
}

platform::Result<bool> IsFullyOpaque(const platform::Context& ctx, const pimg::Image* img) {
  if (auto e = ctx.Err()) return e;
  if (!img) return false;
  if (isOpaqueImage(img)) return true;
  const auto b = img->Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) return false;
  const bool cancellable = ctx.CanBeCancelled();
  auto scan = [&](const std::vector<uint8_t>& pix, int stride, int bpp, int alphaOff, int alphaBytes) -> platform::Result<bool> {
    if (!layoutHolds(pix.size(), stride, static_cast<int64_t>(w) * bpp, h)) {
      if (auto e = ctx.Err()) return e;
      return false;
    }
    for (int y = 0; y < h; ++y) {
      if (cancellable)
        if (auto e = ctx.Err()) return e;
      const uint8_t* row = pix.data() + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = row + static_cast<size_t>(x) * bpp + alphaOff;
        if (p[0] != 255 || (alphaBytes == 2 && p[1] != 255)) return false;
      }
    }
    if (auto e = ctx.Err()) return e;
    return true;
  };
  switch (img->Kind()) {
    case ImageKind::kNRGBA: {
      const auto& m = static_cast<const pimg::NRGBA&>(*img);
      return scan(m.Pix, m.Stride, 4, 3, 1);
    }
    case ImageKind::kRGBA: {
      const auto& m = static_cast<const pimg::RGBA&>(*img);
      return scan(m.Pix, m.Stride, 4, 3, 1);
    }
    case ImageKind::kNRGBA64: {
      const auto& m = static_cast<const pimg::NRGBA64&>(*img);
      return scan(m.Pix, m.Stride, 8, 6, 2);
    }
    case ImageKind::kRGBA64: {
      const auto& m = static_cast<const pimg::RGBA64&>(*img);
      return scan(m.Pix, m.Stride, 8, 6, 2);
    }
    case ImageKind::kAlpha: {
      const auto& m = static_cast<const pimg::Alpha&>(*img);
      return scan(m.Pix, m.Stride, 1, 0, 1);
    }
    case ImageKind::kPaletted: {
      const auto& m = static_cast<const pimg::Paletted&>(*img);
      if (m.Palette.empty()) return false;
      std::array<bool, 256> opaque;
      opaque.fill(true);  // indices beyond the palette count as opaque
      bool all = true;
      for (size_t i = 0; i < m.Palette.size() && i < 256; ++i) {
        opaque[i] = m.Palette[i].RGBA64()[3] > 65534;
        all = all && opaque[i];
      }
      if (all) return true;
      if (!layoutHolds(m.Pix.size(), m.Stride, w, h)) {
        if (auto e = ctx.Err()) return e;
        return false;
      }
      for (int y = 0; y < h; ++y) {
        if (cancellable)
          if (auto e = ctx.Err()) return e;
        const uint8_t* row = m.Pix.data() + static_cast<size_t>(y) * m.Stride;
        for (int x = 0; x < w; ++x)
          if (!opaque[row[x]]) return false;
      }
      if (auto e = ctx.Err()) return e;
      return true;
    }
    default:
      break;
  }
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    if (cancellable)
      if (auto e = ctx.Err()) return e;
    for (int x = b.Min.X; x < b.Max.X; ++x)
      if (premul16(*img, x, y)[3] != 65535) return false;
  }
  if (auto e = ctx.Err()) return e;
  return true;
}

std::array<uint8_t, 4> unmultiplyWhitePixel(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t m = std::min({r, g, b});
  if (m == 255) return {0, 0, 0, 0};
  if (m == 0) return {r, g, b, 255};
  const uint32_t a = 255u - m;
  const uint32_t t = whiteTable()[a];
  auto f = [&](uint8_t c) { return static_cast<uint8_t>(((static_cast<uint32_t>(c) - m) * t + 524288u) >> 20); };
  return {f(r), f(g), f(b), static_cast<uint8_t>(a)};
}

platform::Result<std::shared_ptr<pimg::Image>> ApplyStampCompatibility(const platform::Context& ctx,
                                                                       std::shared_ptr<pimg::Image> img,
                                                                       bool transparentBackground, uint8_t alpha) {
  if (auto e = ctx.Err()) return e;
  if (!img) return img;
  if (!transparentBackground && alpha == 255) return img;
  auto pixr = PixelDataContext(ctx, img);
  if (!pixr.ok()) return pixr.error();
  const std::shared_ptr<pimg::Image> pix = *pixr;
  const auto b = pix->Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) return img;
  bool opaque = false;
  if (transparentBackground) {
    auto o = IsFullyOpaque(ctx, pix.get());
    if (!o.ok()) return o.error();
    opaque = *o;
  }
  if (!opaque && alpha == 255) return img;
  const bool cancellable = ctx.CanBeCancelled();
  auto fade = [alpha](uint32_t a) { return static_cast<uint8_t>((a * alpha + 127) / 255); };
  if (!opaque && HighPrecision(*pix)) {
    auto out = std::make_shared<pimg::NRGBA64>(b);
    for (int y = b.Min.Y; y < b.Max.Y; ++y) {
      if (cancellable)
        if (auto e = ctx.Err()) return e;
      for (int x = b.Min.X; x < b.Max.X; ++x) {
        NRGBA16 c = NRGBA64At(*pix, x, y);
        c[3] = static_cast<uint16_t>((static_cast<uint32_t>(c[3]) * alpha + 127) / 255);
        uint8_t* p = &out->Pix[out->PixOffset(x, y)];
        for (int i = 0; i < 4; ++i) p[2 * i] = static_cast<uint8_t>(c[i] >> 8), p[2 * i + 1] = static_cast<uint8_t>(c[i]);
      }
    }
    if (auto e = ctx.Err()) return e;
    return std::shared_ptr<pimg::Image>(out);
  }
  // Both steps on one 8-bit straight colour.
  auto finish = [&](NRGBA8 c) {
    if (opaque) {
      auto u = unmultiplyWhitePixel(c[0], c[1], c[2]);
      c = {u[0], u[1], u[2], u[3]};
    }
    if (alpha != 255) c[3] = fade(c[3]);
    return c;
  };
  std::array<NRGBA8, 256> lut{};
  const bool gray = pix->Kind() == ImageKind::kGray, paletted = pix->Kind() == ImageKind::kPaletted;
  if (gray) {
    for (int i = 0; i < 256; ++i) lut[i] = finish({static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 255});
  } else if (paletted) {
    const auto& m = static_cast<const pimg::Paletted&>(*pix);
    for (size_t i = 0; i < 256; ++i) lut[i] = i < m.Palette.size() ? finish(colorToNRGBA(m.Palette[i])) : NRGBA8{0, 0, 0, 0};
  }
  auto out = std::make_shared<pimg::NRGBA>(b);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    if (cancellable)
      if (auto e = ctx.Err()) return e;
    uint8_t* dst = &out->Pix[out->PixOffset(b.Min.X, y)];
    if (gray || paletted) {
      const uint8_t* s = nullptr;
      if (gray) {
        const auto& m = static_cast<const pimg::Gray&>(*pix);
        s = &m.Pix[m.PixOffset(b.Min.X, y)];
      } else {
        const auto& m = static_cast<const pimg::Paletted&>(*pix);
        s = &m.Pix[m.PixOffset(b.Min.X, y)];
      }
      for (int i = 0; i < w; ++i) std::copy(lut[s[i]].begin(), lut[s[i]].end(), dst + 4 * i);
      continue;
    }
    if (pix->Kind() == ImageKind::kRGBA) {
      const auto& m = static_cast<const pimg::RGBA&>(*pix);
      const uint8_t* s = &m.Pix[m.PixOffset(b.Min.X, y)];
      for (int i = 0; i < w; ++i) {
        const uint8_t* p = s + 4 * i;
        NRGBA8 c{p[0], p[1], p[2], p[3]};
        if (!opaque && c[3] != 0 && c[3] != 255) {
          const uint32_t a = c[3];
          for (int k = 0; k < 3; ++k) c[k] = static_cast<uint8_t>(std::min<uint32_t>((p[k] * 255u + a / 2) / a, 255));
        }
        c = finish(c);
        std::copy(c.begin(), c.end(), dst + 4 * i);
      }
      continue;
    }
    // YCbCr, straight RGBA and the rest read through the row copy, which
    // gives exactly their 8-bit straight colours.
    CopyRowToNRGBA(row, *pix, y - b.Min.Y);
    for (int i = 0; i < w; ++i) {
      NRGBA8 c{row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3]};
      c = finish(c);
      std::copy(c.begin(), c.end(), dst + 4 * i);
    }
  }
  if (auto e = ctx.Err()) return e;
  return std::shared_ptr<pimg::Image>(out);
}

platform::Result<bool> IsAlphaOnlyMask(const platform::Context& ctx, const pimg::Image* img) {
  if (auto e = ctx.Err()) return e;
  if (!img || isOpaqueImage(img)) return false;
  const auto b = img->Bounds();
  if (b.Dx() <= 0 || b.Dy() <= 0) return false;
  const bool cancellable = ctx.CanBeCancelled();
  bool visible = false, notFull = false;
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    if (cancellable)
      if (auto e = ctx.Err()) return e;
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      if (img->Kind() == ImageKind::kRGBA) {
        const auto& m = static_cast<const pimg::RGBA&>(*img);
        const uint8_t* p = &m.Pix[m.PixOffset(x, y)];
        if (p[0] || p[1] || p[2]) return false;
        visible = visible || p[3] != 0;
        notFull = notFull || p[3] < 255;
      } else if (img->Kind() == ImageKind::kNRGBA) {
        const auto& m = static_cast<const pimg::NRGBA&>(*img);
        const uint8_t* p = &m.Pix[m.PixOffset(x, y)];
        if (p[3] == 0) {
          notFull = true;
          continue;
        }
        if (p[0] || p[1] || p[2]) return false;
        visible = true;
        notFull = notFull || p[3] < 255;
      } else {
        const auto c = premul16(*img, x, y);
        if (c[0] || c[1] || c[2]) return false;
        visible = visible || c[3] != 0;
        notFull = notFull || c[3] != 65535;
      }
    }
  }
  if (auto e = ctx.Err()) return e;
  return visible && notFull;
}

uint8_t RelaxedMaskAlphaAt(const pimg::Image& img, int x, int y, bool useAlpha) {
  const auto c = premul16(img, x, y);
  if (useAlpha) return static_cast<uint8_t>((c[3] + 128) / 257);
  const uint32_t lum = (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
  return static_cast<uint8_t>((lum + 128) / 257);
}

}  // namespace image
