#include "internal/platform/image/image.h"

#include <algorithm>
#include <limits>

#include "internal/platform/format.h"

namespace platform::image {

Rectangle Rectangle::Intersect(const Rectangle& o) const {
  Rectangle r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)}, {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
  if (r.Empty()) return {};
  return r;
}

Rectangle Rect(int x0, int y0, int x1, int y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {{x0, y0}, {x1, y1}};
}

Result<int64_t> CheckedPixelBytes(Rectangle r, int bytesPerPixel, int64_t maxBytes) {
  const int64_t w = static_cast<int64_t>(r.Max.X) - r.Min.X;
  const int64_t h = static_cast<int64_t>(r.Max.Y) - r.Min.Y;
  if (w <= 0 || h <= 0 || bytesPerPixel <= 0) return Errorf("image: invalid size %dx%d", w, h);
  const int64_t row = w * bytesPerPixel;  // at most 2^32 * 16, no overflow
  if (row > std::numeric_limits<int>::max() || h > std::numeric_limits<int64_t>::max() / row)
    return Errorf("image: %dx%d pixels too large", w, h);
  const int64_t total = row * h;
  if (maxBytes > 0 && total > maxBytes) return Errorf("image: %dx%d pixels exceed %d bytes", w, h, maxBytes);
  return total;
}

namespace {

// Clamp of a 16.16 fixed-point sum: the value shifted when its top eight bits
// are clear, else 0 (negative) or the maximum.
inline uint32_t clampFixed(int32_t v, int shift, uint32_t max) {
  if ((static_cast<uint32_t>(v) & 0xff000000u) == 0) return static_cast<uint32_t>(v) >> shift;
  return v < 0 ? 0 : max;
}

inline std::array<int32_t, 3> ycbcrSums(uint8_t y, uint8_t cb, uint8_t cr) {
  const int32_t y1 = static_cast<int32_t>(y) * 0x10101;
  const int32_t cb1 = static_cast<int32_t>(cb) - 128;
  const int32_t cr1 = static_cast<int32_t>(cr) - 128;
  return {y1 + 91881 * cr1, y1 - 22554 * cb1 - 46802 * cr1, y1 + 116130 * cb1};
}

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

std::array<uint32_t, 4> Color::RGBA64() const {
  const uint32_t v0 = V[0], v1 = V[1], v2 = V[2], v3 = V[3];
  switch (Kind) {
    case ColorKind::kRGBA: return {v0 * 257, v1 * 257, v2 * 257, v3 * 257};
    case ColorKind::kNRGBA: return {v0 * 257 * v3 / 255, v1 * 257 * v3 / 255, v2 * 257 * v3 / 255, v3 * 257};
    case ColorKind::kRGBA64: return {v0, v1, v2, v3};
    case ColorKind::kNRGBA64: return {v0 * v3 / 65535, v1 * v3 / 65535, v2 * v3 / 65535, v3};
    case ColorKind::kGray: return {v0 * 257, v0 * 257, v0 * 257, 65535};
    case ColorKind::kGray16: return {v0, v0, v0, 65535};
    case ColorKind::kAlpha: return {v0 * 257, v0 * 257, v0 * 257, v0 * 257};
    case ColorKind::kAlpha16: return {v0, v0, v0, v0};
    case ColorKind::kCMYK: {
      const uint32_t w = 65535 - (v3 & 0xff) * 257;
      return {(65535 - (v0 & 0xff) * 257) * w / 65535, (65535 - (v1 & 0xff) * 257) * w / 65535,
              (65535 - (v2 & 0xff) * 257) * w / 65535, 65535};
    }
    case ColorKind::kYCbCr:
    case ColorKind::kNYCbCrA: {
      auto s = ycbcrSums(static_cast<uint8_t>(v0), static_cast<uint8_t>(v1), static_cast<uint8_t>(v2));
      uint32_t r = clampFixed(s[0], 8, 65535), g = clampFixed(s[1], 8, 65535), b = clampFixed(s[2], 8, 65535);
      if (Kind == ColorKind::kYCbCr) return {r, g, b, 65535};
      const uint32_t a = (v3 & 0xff) * 257;
      return {r * a / 65535, g * a / 65535, b * a / 65535, a};
    }
  }
  return {0, 0, 0, 0};
}

Color RGBA::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::RGBA(0, 0, 0, 0);
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return Color::RGBA(p[0], p[1], p[2], p[3]);
}

Color NRGBA::At(int x, int y) const {
  auto c = NRGBAAt(x, y);
  return Color::NRGBA(c[0], c[1], c[2], c[3]);
}

std::array<uint8_t, 4> NRGBA::NRGBAAt(int x, int y) const {
  if (!Rect.Contains(x, y)) return {0, 0, 0, 0};
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return {p[0], p[1], p[2], p[3]};
}

Color RGBA64::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::RGBA64(0, 0, 0, 0);
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return Color::RGBA64(be16(p), be16(p + 2), be16(p + 4), be16(p + 6));
}

Color NRGBA64::At(int x, int y) const {
  auto c = NRGBA64At(x, y);
  return Color::NRGBA64(c[0], c[1], c[2], c[3]);
}

std::array<uint16_t, 4> NRGBA64::NRGBA64At(int x, int y) const {
  if (!Rect.Contains(x, y)) return {0, 0, 0, 0};
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return {be16(p), be16(p + 2), be16(p + 4), be16(p + 6)};
}

Color Gray::At(int x, int y) const { return Color::Gray(GrayAt(x, y)); }

uint8_t Gray::GrayAt(int x, int y) const {
  if (!Rect.Contains(x, y)) return 0;
  return Pix[PixOffset(x, y)];
}

Color Gray16::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::Gray16(0);
  return Color::Gray16(be16(&Pix[PixOffset(x, y)]));
}

Color Alpha::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::Alpha(0);
  return Color::Alpha(Pix[PixOffset(x, y)]);
}

Color Alpha16::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::Alpha16(0);
  return Color::Alpha16(be16(&Pix[PixOffset(x, y)]));
}

Color CMYK::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::CMYK(0, 0, 0, 0);
  const uint8_t* p = &Pix[PixOffset(x, y)];
  return Color::CMYK(p[0], p[1], p[2], p[3]);
}

Color Paletted::At(int x, int y) const {
  if (Palette.empty()) return Color::RGBA(0, 0, 0, 0);
  if (!Rect.Contains(x, y)) return Palette[0];
  const uint8_t i = Pix[PixOffset(x, y)];
  if (i >= Palette.size()) return Color::RGBA(0, 0, 0, 0);
  return Palette[i];
}

namespace {

// Chroma plane size for a luma rectangle.
void chromaSize(Rectangle r, SubsampleRatio ratio, int& cw, int& ch) {
  const int w = r.Dx(), h = r.Dy();
  switch (ratio) {
    case SubsampleRatio::k422: cw = (r.Max.X + 1) / 2 - r.Min.X / 2; ch = h; break;
    case SubsampleRatio::k420: cw = (r.Max.X + 1) / 2 - r.Min.X / 2; ch = (r.Max.Y + 1) / 2 - r.Min.Y / 2; break;
    case SubsampleRatio::k440: cw = w; ch = (r.Max.Y + 1) / 2 - r.Min.Y / 2; break;
    case SubsampleRatio::k411: cw = (r.Max.X + 3) / 4 - r.Min.X / 4; ch = h; break;
    case SubsampleRatio::k410: cw = (r.Max.X + 3) / 4 - r.Min.X / 4; ch = (r.Max.Y + 1) / 2 - r.Min.Y / 2; break;
    default: cw = w; ch = h; break;
  }
}

}  // namespace

YCbCr::YCbCr(Rectangle r, SubsampleRatio ratio) : Ratio(ratio), Rect(r) {
  int cw = 0, ch = 0;
  chromaSize(r, ratio, cw, ch);
  YStride = r.Dx();
  CStride = cw;
  Y.assign(static_cast<size_t>(r.Dx()) * static_cast<size_t>(r.Dy()), 0);
  Cb.assign(static_cast<size_t>(cw) * static_cast<size_t>(ch), 0);
  Cr.assign(Cb.size(), 0);
}

int64_t YCbCr::YOffset(int x, int y) const {
  return static_cast<int64_t>(y - Rect.Min.Y) * YStride + (x - Rect.Min.X);
}

int64_t YCbCr::COffset(int x, int y) const {
  switch (Ratio) {
    case SubsampleRatio::k422: return static_cast<int64_t>(y - Rect.Min.Y) * CStride + (x / 2 - Rect.Min.X / 2);
    case SubsampleRatio::k420: return static_cast<int64_t>(y / 2 - Rect.Min.Y / 2) * CStride + (x / 2 - Rect.Min.X / 2);
    case SubsampleRatio::k440: return static_cast<int64_t>(y / 2 - Rect.Min.Y / 2) * CStride + (x - Rect.Min.X);
    case SubsampleRatio::k411: return static_cast<int64_t>(y - Rect.Min.Y) * CStride + (x / 4 - Rect.Min.X / 4);
    case SubsampleRatio::k410: return static_cast<int64_t>(y / 2 - Rect.Min.Y / 2) * CStride + (x / 4 - Rect.Min.X / 4);
    default: return static_cast<int64_t>(y - Rect.Min.Y) * CStride + (x - Rect.Min.X);
  }
}

Color YCbCr::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::YCbCr(0, 0, 0);
  const int64_t yi = YOffset(x, y), ci = COffset(x, y);
  return Color::YCbCr(Y[yi], Cb[ci], Cr[ci]);
}

NYCbCrA::NYCbCrA(Rectangle r, SubsampleRatio ratio) : YCbCr(r, ratio) {
  AStride = r.Dx();
  A.assign(Y.size(), 0);
}

Color NYCbCrA::At(int x, int y) const {
  if (!Rect.Contains(x, y)) return Color::NYCbCrA(0, 0, 0, 0);
  const int64_t yi = YOffset(x, y), ci = COffset(x, y);
  const int64_t ai = static_cast<int64_t>(y - Rect.Min.Y) * AStride + (x - Rect.Min.X);
  return Color::NYCbCrA(Y[yi], Cb[ci], Cr[ci], A[ai]);
}

}  // namespace platform::image
