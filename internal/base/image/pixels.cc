#include "internal/base/image/pixels.h"

#include <algorithm>
#include <cstring>

#include "internal/base/image/edge.h"
#include "internal/base/image/encoded.h"

namespace image {

using pimg::ImageKind;

namespace {

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

template <class T>
const T& as(const pimg::Image& img) {
  return static_cast<const T&>(img);
}

bool isEightBitColorKind(pimg::ColorKind k) {
  switch (k) {
    case pimg::ColorKind::kRGBA:
    case pimg::ColorKind::kNRGBA:
    case pimg::ColorKind::kGray:
    case pimg::ColorKind::kAlpha:
    case pimg::ColorKind::kYCbCr:
    case pimg::ColorKind::kNYCbCrA:
    case pimg::ColorKind::kCMYK:
      return true;
    default:
      return false;
  }
}

// The standard conversion to 8-bit straight colour: rule 2 without the
// clamp; an 8-bit straight colour is taken as it is.
NRGBA8 standard8(const pimg::Color& c) {
  if (c.Kind == pimg::ColorKind::kNRGBA)
    return {static_cast<uint8_t>(c.V[0]), static_cast<uint8_t>(c.V[1]), static_cast<uint8_t>(c.V[2]),
            static_cast<uint8_t>(c.V[3])};
  const auto p = c.RGBA64();
  if (p[3] == 0) return {0, 0, 0, 0};
  if (p[3] == 65535) return {static_cast<uint8_t>(p[0] >> 8), static_cast<uint8_t>(p[1] >> 8), static_cast<uint8_t>(p[2] >> 8), 255};
  return {static_cast<uint8_t>((p[0] * 65535 / p[3]) >> 8), static_cast<uint8_t>((p[1] * 65535 / p[3]) >> 8),
          static_cast<uint8_t>((p[2] * 65535 / p[3]) >> 8), static_cast<uint8_t>(p[3] >> 8)};
}

NRGBA16 standard16(const pimg::Color& c) {
  if (c.Kind == pimg::ColorKind::kNRGBA64) return {c.V[0], c.V[1], c.V[2], c.V[3]};
  const auto p = c.RGBA64();
  if (p[3] == 0) return {0, 0, 0, 0};
  if (p[3] == 65535)
    return {static_cast<uint16_t>(p[0]), static_cast<uint16_t>(p[1]), static_cast<uint16_t>(p[2]), 65535};
  return {static_cast<uint16_t>(p[0] * 65535 / p[3]), static_cast<uint16_t>(p[1] * 65535 / p[3]),
          static_cast<uint16_t>(p[2] * 65535 / p[3]), static_cast<uint16_t>(p[3])};
}

bool paletteIndexValid(const pimg::Paletted& p, uint8_t i) { return i < p.Palette.size(); }

}  // namespace

NRGBA8 unpremultiply8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a == 255) return {r, g, b, a};
  if (a == 0) return {0, 0, 0, 0};
  auto u = [a](uint8_t c) {
    const uint32_t m = std::min<uint32_t>(c, a);
    return static_cast<uint8_t>((m * 65535u / a) >> 8);
  };
  return {u(r), u(g), u(b), a};
}

NRGBA8 unpremultiply16to8(const std::array<uint32_t, 4>& c) {
  const uint32_t a = c[3];
  if (a == 0) return {0, 0, 0, 0};
  if (a == 65535) return {static_cast<uint8_t>(c[0] >> 8), static_cast<uint8_t>(c[1] >> 8), static_cast<uint8_t>(c[2] >> 8), 255};
  auto u = [a](uint32_t v) { return static_cast<uint8_t>((std::min(v, a) * 65535u / a) >> 8); };
  return {u(c[0]), u(c[1]), u(c[2]), static_cast<uint8_t>(a >> 8)};
}

NRGBA16 unpremultiply16(const std::array<uint32_t, 4>& c) {
  const uint32_t a = c[3];
  if (a == 0) return {0, 0, 0, 0};
  if (a == 65535) return {static_cast<uint16_t>(c[0]), static_cast<uint16_t>(c[1]), static_cast<uint16_t>(c[2]), 65535};
  auto u = [a](uint32_t v) { return static_cast<uint16_t>(std::min(v, a) * 65535u / a); };
  return {u(c[0]), u(c[1]), u(c[2]), static_cast<uint16_t>(a)};
}

uint8_t grayOf16(const std::array<uint32_t, 4>& c) {
  return static_cast<uint8_t>((19595u * c[0] + 38470u * c[1] + 7471u * c[2] + 32768u) >> 24);
}

NRGBA8 colorToNRGBA(const pimg::Color& c) {
  switch (c.Kind) {
    case pimg::ColorKind::kRGBA:
      return unpremultiply8(static_cast<uint8_t>(c.V[0]), static_cast<uint8_t>(c.V[1]), static_cast<uint8_t>(c.V[2]),
                            static_cast<uint8_t>(c.V[3]));
    case pimg::ColorKind::kNRGBA:
      return {static_cast<uint8_t>(c.V[0]), static_cast<uint8_t>(c.V[1]), static_cast<uint8_t>(c.V[2]),
              static_cast<uint8_t>(c.V[3])};
    case pimg::ColorKind::kNRGBA64:
      return {static_cast<uint8_t>(c.V[0] >> 8), static_cast<uint8_t>(c.V[1] >> 8), static_cast<uint8_t>(c.V[2] >> 8),
              static_cast<uint8_t>(c.V[3] >> 8)};
    case pimg::ColorKind::kGray: {
      const uint8_t y = static_cast<uint8_t>(c.V[0]);
      return {y, y, y, 255};
    }
    case pimg::ColorKind::kYCbCr: {
      auto rgb = ycbcrToRGBExact(static_cast<uint8_t>(c.V[0]), static_cast<uint8_t>(c.V[1]), static_cast<uint8_t>(c.V[2]));
      return {rgb[0], rgb[1], rgb[2], 255};
    }
    default:
      return unpremultiply16to8(c.RGBA64());
  }
}

void fillPaletteNRGBALUT(std::array<NRGBA8, 256>& lut, const std::vector<pimg::Color>& palette) {
  for (size_t i = 0; i < palette.size() && i < 256; ++i) lut[i] = colorToNRGBA(palette[i]);
}

NRGBA8 NRGBAAt(const pimg::Image& img, int x, int y) {
  const bool in = img.Bounds().Contains(x, y);
  switch (img.Kind()) {
    case ImageKind::kNRGBA: {
      if (!in) return {0, 0, 0, 0};
      const auto& m = as<pimg::NRGBA>(img);
      const uint8_t* p = &m.Pix[m.PixOffset(x, y)];
      return {p[0], p[1], p[2], p[3]};
    }
    case ImageKind::kRGBA: {
      if (!in) return {0, 0, 0, 0};
      const auto& m = as<pimg::RGBA>(img);
      const uint8_t* p = &m.Pix[m.PixOffset(x, y)];
      return unpremultiply8(p[0], p[1], p[2], p[3]);
    }
    case ImageKind::kGray: {
      if (!in) return {0, 0, 0, 255};
      const auto& m = as<pimg::Gray>(img);
      const uint8_t g = m.Pix[m.PixOffset(x, y)];
      return {g, g, g, 255};
    }
    case ImageKind::kGray16: {
      if (!in) return {0, 0, 0, 255};
      const auto& m = as<pimg::Gray16>(img);
      const uint8_t g = m.Pix[m.PixOffset(x, y)];
      return {g, g, g, 255};
    }
    case ImageKind::kAlpha: {
      if (!in) return {0, 0, 0, 0};
      const auto& m = as<pimg::Alpha>(img);
      const uint8_t a = m.Pix[m.PixOffset(x, y)];
      if (a == 0) return {0, 0, 0, 0};
      return {255, 255, 255, a};
    }
    case ImageKind::kNRGBA64: {
      if (!in) return {0, 0, 0, 0};
      const auto& m = as<pimg::NRGBA64>(img);
      const uint8_t* p = &m.Pix[m.PixOffset(x, y)];
      return {p[0], p[2], p[4], p[6]};
    }
    case ImageKind::kYCbCr: {
      if (!in) return {0, 135, 0, 255};
      const auto& m = as<pimg::YCbCr>(img);
      const int64_t yi = m.YOffset(x, y), ci = m.COffset(x, y);
      auto rgb = ycbcrToRGBExact(m.Y[yi], m.Cb[ci], m.Cr[ci]);
      return {rgb[0], rgb[1], rgb[2], 255};
    }
    case ImageKind::kPaletted: {
      const auto& m = as<pimg::Paletted>(img);
      if (m.Palette.empty()) return {0, 0, 0, 0};
      if (!in) return colorToNRGBA(m.Palette[0]);
      const uint8_t i = m.Pix[m.PixOffset(x, y)];
      if (!paletteIndexValid(m, i)) return {0, 0, 0, 0};
      return colorToNRGBA(m.Palette[i]);
    }
    case ImageKind::kCMYK:
    case ImageKind::kRGBA64:
      return unpremultiply16to8(img.At(x, y).RGBA64());
    default:
      break;
  }
  if (auto* e = dynamic_cast<const transparentEdgeImage*>(&img)) return e->NRGBAAt(x, y);
  if (auto* n = dynamic_cast<const pimg::NRGBAAtImage*>(&img)) return n->NRGBAAt(x, y);
  if (auto* n = dynamic_cast<const pimg::NRGBA64AtImage*>(&img)) {
    auto c = n->NRGBA64At(x, y);
    return {static_cast<uint8_t>(c[0] >> 8), static_cast<uint8_t>(c[1] >> 8), static_cast<uint8_t>(c[2] >> 8),
            static_cast<uint8_t>(c[3] >> 8)};
  }
  const pimg::Color c = img.At(x, y);
  if (c.Kind == pimg::ColorKind::kNRGBA64)
    return {static_cast<uint8_t>(c.V[0] >> 8), static_cast<uint8_t>(c.V[1] >> 8), static_cast<uint8_t>(c.V[2] >> 8),
            static_cast<uint8_t>(c.V[3] >> 8)};
  return standard8(c);
}

NRGBA16 NRGBA64At(const pimg::Image& img, int x, int y) {
  const bool in = img.Bounds().Contains(x, y);
  switch (img.Kind()) {
    case ImageKind::kNRGBA: {
      if (!in) return {0, 0, 0, 0};
      const auto& m = as<pimg::NRGBA>(img);
      const uint8_t* p = &m.Pix[m.PixOffset(x, y)];
      return {static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257), static_cast<uint16_t>(p[2] * 257),
              static_cast<uint16_t>(p[3] * 257)};
    }
    case ImageKind::kAlpha: {
      if (!in) return {0, 0, 0, 0};
      const auto& m = as<pimg::Alpha>(img);
      const uint16_t a = static_cast<uint16_t>(m.Pix[m.PixOffset(x, y)] * 257);
      if (a == 0) return {0, 0, 0, 0};
      return {65535, 65535, 65535, a};
    }
    case ImageKind::kGray: {
      if (!in) return {0, 0, 0, 65535};
      const auto& m = as<pimg::Gray>(img);
      const uint16_t g = static_cast<uint16_t>(m.Pix[m.PixOffset(x, y)] * 257);
      return {g, g, g, 65535};
    }
    case ImageKind::kGray16: {
      if (!in) return {0, 0, 0, 65535};
      const auto& m = as<pimg::Gray16>(img);
      const uint16_t g = be16(&m.Pix[m.PixOffset(x, y)]);
      return {g, g, g, 65535};
    }
    case ImageKind::kCMYK:
    case ImageKind::kYCbCr:
    case ImageKind::kRGBA:
    case ImageKind::kRGBA64:
      // The kinds' own outside colours (white for CMYK, Y = Cb = Cr = 0 for
      // YCbCr, transparent otherwise) come from At.
      return unpremultiply16(img.At(x, y).RGBA64());
    default:
      break;
  }
  if (auto* n = dynamic_cast<const pimg::NRGBA64AtImage*>(&img)) return n->NRGBA64At(x, y);
  const pimg::Color c = img.At(x, y);
  if (c.Kind == pimg::ColorKind::kNRGBA)
    return {static_cast<uint16_t>(c.V[0] * 257), static_cast<uint16_t>(c.V[1] * 257), static_cast<uint16_t>(c.V[2] * 257),
            static_cast<uint16_t>(c.V[3] * 257)};
  return standard16(c);
}

uint32_t AlphaAt(const pimg::Image& img, int x, int y) {
  const bool in = img.Bounds().Contains(x, y);
  switch (img.Kind()) {
    case ImageKind::kRGBA: {
      if (!in) return 0;
      const auto& m = as<pimg::RGBA>(img);
      return m.Pix[m.PixOffset(x, y) + 3] * 257u;
    }
    case ImageKind::kAlpha: {
      if (!in) return 0;
      const auto& m = as<pimg::Alpha>(img);
      return m.Pix[m.PixOffset(x, y)] * 257u;
    }
    case ImageKind::kRGBA64: {
      if (!in) return 0;
      const auto& m = as<pimg::RGBA64>(img);
      return be16(&m.Pix[m.PixOffset(x, y) + 6]);
    }
    case ImageKind::kNRGBA64: {
      if (!in) return 0;
      const auto& m = as<pimg::NRGBA64>(img);
      return be16(&m.Pix[m.PixOffset(x, y) + 6]);
    }
    case ImageKind::kNRGBA: {
      if (!in) return 0;
      return NRGBAAt(img, x, y)[3] * 257u;
    }
    case ImageKind::kYCbCr:
    case ImageKind::kGray:
    case ImageKind::kGray16:
    case ImageKind::kCMYK:
      return 65535;
    default:
      break;
  }
  if (auto* r = dynamic_cast<const pimg::RGBA64AtImage*>(&img)) return r->RGBA64At(x, y)[3];
  return img.At(x, y).RGBA64()[3];
}

uint8_t GrayAt(const pimg::Image& img, int x, int y) {
  if (auto* e = dynamic_cast<const EncodedImage*>(&img)) {
    auto d = e->Image();
    if (!d.ok() || !*d) return 0;
    return GrayAt(**d, x, y);
  }
  auto edgeGray = [&](const pimg::Image& src, pimg::Rectangle wrapper) -> uint8_t {
    if (x <= wrapper.Min.X || y <= wrapper.Min.Y || x >= wrapper.Max.X - 1 || y >= wrapper.Max.Y - 1) return 0;
    const auto sb = src.Bounds();
    return GrayAt(src, x - 1 + sb.Min.X, y - 1 + sb.Min.Y);
  };
  if (auto* e = dynamic_cast<const transparentEdgeImage*>(&img)) return edgeGray(e->Source(), e->Bounds());
  if (auto* e = dynamic_cast<const transparentEdgeImage64*>(&img)) return edgeGray(e->Source(), e->Bounds());
  if (img.Kind() == ImageKind::kGray) {
    if (!img.Bounds().Contains(x, y)) return 0;
    const auto& m = as<pimg::Gray>(img);
    return m.Pix[m.PixOffset(x, y)];
  }
  if (img.Kind() == ImageKind::kPaletted) {
    const pimg::Color c = img.At(x, y);
    if (c.Kind == pimg::ColorKind::kGray) return static_cast<uint8_t>(c.V[0]);
    return grayOf16(c.RGBA64());
  }
  if (auto* g = dynamic_cast<const pimg::GrayAtImage*>(&img)) return g->GrayAt(x, y);
  if (auto* r = dynamic_cast<const pimg::RGBA64AtImage*>(&img)) return grayOf16(r->RGBA64At(x, y));
  const pimg::Color c = img.At(x, y);
  if (c.Kind == pimg::ColorKind::kGray) return static_cast<uint8_t>(c.V[0]);
  return grayOf16(c.RGBA64());
}

void CopyRowToNRGBA(std::span<uint8_t> dst, const pimg::Image& img, int row) {
  if (auto* e = dynamic_cast<const transparentEdgeImage*>(&img)) {
    e->CopyRowToNRGBA(dst, row);
    return;
  }
  const auto b = img.Bounds();
  const int w = b.Dx();
  if (w <= 0 || dst.size() < static_cast<size_t>(w) * 4) return;
  const int y = b.Min.Y + row, x0 = b.Min.X;
  if (row < 0 || y >= b.Max.Y) return;
  uint8_t* out = dst.data();
  switch (img.Kind()) {
    case ImageKind::kYCbCr: {
      const auto& m = as<pimg::YCbCr>(img);
      const int64_t yi = static_cast<int64_t>(y - b.Min.Y) * m.YStride + (x0 - b.Min.X);
      const int64_t c0 = m.COffset(x0, y);
      const bool full = m.Ratio == pimg::SubsampleRatio::k444 || m.Ratio == pimg::SubsampleRatio::k440;
      const bool half = (m.Ratio == pimg::SubsampleRatio::k422 || m.Ratio == pimg::SubsampleRatio::k420) && x0 % 2 == 0;
      if (full || half) {
        // The chroma terms are computed once per chroma sample and shared by
        // the one or two luma samples that use it.
        const int step = full ? 1 : 2;
        const uint8_t* ys = &m.Y[yi];
        const uint8_t* cbs = &m.Cb[c0];
        const uint8_t* crs = &m.Cr[c0];
        auto clamp = [](int32_t v) -> uint8_t {
          if ((static_cast<uint32_t>(v) & 0xff000000u) == 0) return static_cast<uint8_t>(static_cast<uint32_t>(v) >> 16);
          return v < 0 ? 0 : 255;
        };
        for (int i = 0, c = 0; i < w; i += step, ++c) {
          const int32_t cb1 = static_cast<int32_t>(cbs[c]) - 128, cr1 = static_cast<int32_t>(crs[c]) - 128;
          const int32_t r = 91881 * cr1, g = -22554 * cb1 - 46802 * cr1, bl = 116130 * cb1;
          for (int k = i; k < i + step && k < w; ++k) {
            const int32_t y1 = static_cast<int32_t>(ys[k]) * 0x10101;
            uint8_t* o = out + 4 * k;
            o[0] = clamp(y1 + r), o[1] = clamp(y1 + g), o[2] = clamp(y1 + bl), o[3] = 255;
          }
        }
        return;
      }
      for (int i = 0; i < w; ++i) {
        const int64_t ci = m.COffset(x0 + i, y);
        auto rgb = ycbcrToRGBExact(m.Y[yi + i], m.Cb[ci], m.Cr[ci]);
        out[4 * i] = rgb[0], out[4 * i + 1] = rgb[1], out[4 * i + 2] = rgb[2], out[4 * i + 3] = 255;
      }
      return;
    }
    case ImageKind::kNRGBA: {
      const auto& m = as<pimg::NRGBA>(img);
      std::memcpy(out, &m.Pix[m.PixOffset(x0, y)], static_cast<size_t>(w) * 4);
      return;
    }
    case ImageKind::kGray: {
      const auto& m = as<pimg::Gray>(img);
      const uint8_t* s = &m.Pix[m.PixOffset(x0, y)];
      for (int i = 0; i < w; ++i) out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = s[i], out[4 * i + 3] = 255;
      return;
    }
    case ImageKind::kPaletted: {
      const auto& m = as<pimg::Paletted>(img);
      std::array<NRGBA8, 256> lut{};
      fillPaletteNRGBALUT(lut, m.Palette);
      const uint8_t* s = &m.Pix[m.PixOffset(x0, y)];
      for (int i = 0; i < w; ++i) std::memcpy(out + 4 * i, lut[s[i]].data(), 4);
      return;
    }
    case ImageKind::kRGBA: {
      const auto& m = as<pimg::RGBA>(img);
      const uint8_t* s = &m.Pix[m.PixOffset(x0, y)];
      for (int i = 0; i < w; ++i) {
        auto c = unpremultiply8(s[4 * i], s[4 * i + 1], s[4 * i + 2], s[4 * i + 3]);
        std::memcpy(out + 4 * i, c.data(), 4);
      }
      return;
    }
    default:
      for (int i = 0; i < w; ++i) {
        auto c = NRGBAAt(img, x0 + i, y);
        std::memcpy(out + 4 * i, c.data(), 4);
      }
  }
}

platform::Error CopyToNRGBA(const platform::Context& ctx, pimg::NRGBA& dst, const pimg::Image& img) {
  if (auto e = ctx.Err()) return e;
  if (auto* c = dynamic_cast<const CopyToNRGBAImage*>(&img)) return c->CopyToNRGBA(ctx, dst);
  const auto b = img.Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) return {};
  if (dst.Rect.Dx() < w || dst.Rect.Dy() < h || dst.Stride < 4 * w) return {};
  const bool cancellable = ctx.CanBeCancelled();
  std::array<NRGBA8, 256> lut{};
  const bool paletted = img.Kind() == ImageKind::kPaletted;
  if (paletted) fillPaletteNRGBALUT(lut, as<pimg::Paletted>(img).Palette);
  for (int y = 0; y < h; ++y) {
    if (cancellable && y % 32 == 0)
      if (auto e = ctx.Err()) return e;
    uint8_t* out = dst.Pix.data() + static_cast<size_t>(y) * dst.Stride;
    if (paletted) {
      const auto& m = as<pimg::Paletted>(img);
      const uint8_t* s = &m.Pix[m.PixOffset(b.Min.X, b.Min.Y + y)];
      for (int i = 0; i < w; ++i) std::memcpy(out + 4 * i, lut[s[i]].data(), 4);
    } else {
      CopyRowToNRGBA(std::span<uint8_t>(out, static_cast<size_t>(w) * 4), img, y);
    }
  }
  return ctx.Err();
}

platform::Result<std::shared_ptr<pimg::NRGBA>> ToNRGBA(const platform::Context& ctx, const pimg::Image& img) {
  const auto b = img.Bounds();
  auto out = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, std::max(b.Dx(), 0), std::max(b.Dy(), 0)));
  if (auto e = CopyToNRGBA(ctx, *out, img)) return e;
  return out;
}

bool HighPrecision(const pimg::Image& img) {
  switch (img.ColorModel()) {
    case pimg::Model::kNRGBA64:
    case pimg::Model::kRGBA64:
    case pimg::Model::kGray16:
    case pimg::Model::kAlpha16:
      return true;
    case pimg::Model::kPaletted: {
      const auto* p = dynamic_cast<const pimg::Paletted*>(&img);
      if (!p) return false;
      for (const auto& c : p->Palette) {
        if (isEightBitColorKind(c.Kind)) continue;
        for (uint16_t v : standard16(c))
          if (v % 257 != 0) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace image
