#include "internal/base/image/edge.h"

#include <algorithm>
#include <cstring>

#include "internal/base/image/compat.h"
#include "internal/base/image/decode.h"
#include "internal/platform/format.h"
#include "internal/base/image/encoded.h"

namespace image {

using pimg::ImageKind;

transparentEdgeImage::transparentEdgeImage(std::shared_ptr<pimg::Image> source, pimg::Rectangle rect)
    : source_(std::move(source)), rect_(rect) {
  srcBounds_ = source_->Bounds();
  srcW_ = srcBounds_.Dx();
  srcH_ = srcBounds_.Dy();
  switch (source_->Kind()) {
    case ImageKind::kNRGBA: nrgba_ = static_cast<const pimg::NRGBA*>(source_.get()); break;
    case ImageKind::kRGBA: rgba_ = static_cast<const pimg::RGBA*>(source_.get()); break;
    case ImageKind::kPaletted:
      pal_ = static_cast<const pimg::Paletted*>(source_.get());
      fillPaletteNRGBALUT(palLUT_, pal_->Palette);
      break;
    default: break;
  }
}

NRGBA8 transparentEdgeImage::readSource(int sx, int sy) const {
  if (nrgba_) {
    const uint8_t* p = &nrgba_->Pix[nrgba_->PixOffset(sx, sy)];
    return {p[0], p[1], p[2], p[3]};
  }
  if (pal_) return palLUT_[pal_->Pix[pal_->PixOffset(sx, sy)]];
  if (rgba_) {
    const uint8_t* p = &rgba_->Pix[rgba_->PixOffset(sx, sy)];
    return unpremultiply8(p[0], p[1], p[2], p[3]);
  }
  return image::NRGBAAt(*source_, sx, sy);
}

// The 3 x 3 window around (x, y), row by row, left to right, skipping the
// pixel itself: the first neighbour with the highest alpha, stopping at the
// first fully opaque one.
std::pair<NRGBA8, bool> transparentEdgeImage::fillColor(int x, int y) const {
  NRGBA8 best{0, 0, 0, 0};
  uint8_t bestAlpha = 0;
  for (int ny = std::max(y - 1, srcBounds_.Min.Y); ny <= std::min(y + 1, srcBounds_.Max.Y - 1); ++ny)
    for (int nx = std::max(x - 1, srcBounds_.Min.X); nx <= std::min(x + 1, srcBounds_.Max.X - 1); ++nx) {
      if (nx == x && ny == y) continue;
      const NRGBA8 c = readSource(nx, ny);
      if (c[3] > bestAlpha) {
        best = c;
        bestAlpha = c[3];
        if (bestAlpha == 255) goto done;
      }
    }
done:
  if (bestAlpha == 0) return {{0, 0, 0, 0}, false};
  return {{best[0], best[1], best[2], 1}, true};
}

std::pair<NRGBA8, bool> transparentEdgeColor(const pimg::Image& img, int x, int y) {
  const auto b = img.Bounds();
  NRGBA8 best{0, 0, 0, 0};
  uint8_t bestAlpha = 0;
  for (int ny = std::max(y - 1, b.Min.Y); ny <= std::min(y + 1, b.Max.Y - 1); ++ny)
    for (int nx = std::max(x - 1, b.Min.X); nx <= std::min(x + 1, b.Max.X - 1); ++nx) {
      if (nx == x && ny == y) continue;
      NRGBA8 c;
      if (img.Kind() == ImageKind::kNRGBA) {
        const auto& m = static_cast<const pimg::NRGBA&>(img);
        const uint8_t* p = &m.Pix[m.PixOffset(nx, ny)];
        c = {p[0], p[1], p[2], p[3]};
      } else {
        c = NRGBAAt(img, nx, ny);
      }
      if (c[3] > bestAlpha) {
        best = c;
        bestAlpha = c[3];
        if (bestAlpha == 255) return {{best[0], best[1], best[2], 1}, true};
      }
    }
  if (bestAlpha == 0) return {{0, 0, 0, 0}, false};
  return {{best[0], best[1], best[2], 1}, true};
}

NRGBA8 transparentEdgeImage::NRGBAAt(int x, int y) const {
  if (!rect_.Contains(x, y)) return {0, 0, 0, 0};
  const int sx = static_cast<int>(std::clamp<int64_t>(x - 1, 0, srcW_ - 1)) + srcBounds_.Min.X;
  const int sy = static_cast<int>(std::clamp<int64_t>(y - 1, 0, srcH_ - 1)) + srcBounds_.Min.Y;
  NRGBA8 c = readSource(sx, sy);
  if (c[3] == 0) {
    auto [fill, found] = fillColor(sx, sy);
    if (found) c = fill;
  }
  if (x == 0 || y == 0 || x == rect_.Dx() - 1 || y == rect_.Dy() - 1) c[3] = 1;
  return c;
}

pimg::Color transparentEdgeImage::At(int x, int y) const {
  auto c = NRGBAAt(x, y);
  return pimg::Color::NRGBA(c[0], c[1], c[2], c[3]);
}

std::array<uint32_t, 4> transparentEdgeImage::RGBA64At(int x, int y) const {
  auto c = NRGBAAt(x, y);
  const uint32_t a = c[3];
  if (a == 255) return {c[0] * 257u, c[1] * 257u, c[2] * 257u, 65535};
  if (a == 0) return {0, 0, 0, 0};
  return {c[0] * 257u * a / 255, c[1] * 257u * a / 255, c[2] * 257u * a / 255, a * 257};
}

void transparentEdgeImage::CopyRowToNRGBA(std::span<uint8_t> dst, int row) const {
  const int w = rect_.Dx(), h = rect_.Dy();
  if (w <= 0 || row < 0 || row >= h || dst.size() < static_cast<size_t>(w) * 4) return;
  uint8_t* out = dst.data();
  const int sy = static_cast<int>(std::clamp<int64_t>(row - 1, 0, srcH_ - 1)) + srcBounds_.Min.Y;
  if (nrgba_) {
    std::memcpy(out + 4, &nrgba_->Pix[nrgba_->PixOffset(srcBounds_.Min.X, sy)], static_cast<size_t>(srcW_) * 4);
  } else {
    for (int64_t i = 0; i < srcW_; ++i) {
      const NRGBA8 c = readSource(static_cast<int>(i) + srcBounds_.Min.X, sy);
      std::memcpy(out + 4 + 4 * i, c.data(), 4);
    }
  }
  for (int64_t i = 0; i < srcW_; ++i) {
    uint8_t* p = out + 4 + 4 * i;
    if (p[3] != 0) continue;
    auto [fill, found] = fillColor(static_cast<int>(i) + srcBounds_.Min.X, sy);
    if (found) std::memcpy(p, fill.data(), 4);
  }
  std::memcpy(out, out + 4, 4);
  out[3] = 1;
  std::memcpy(out + 4 * (w - 1), out + 4 * (w - 2), 4);
  out[4 * (w - 1) + 3] = 1;
  if (row == 0 || row == h - 1)
    for (int i = 0; i < w; ++i) out[4 * i + 3] = 1;
}

platform::Error transparentEdgeImage::CopyToNRGBA(const platform::Context& ctx, pimg::NRGBA& dst) const {
  const int w = rect_.Dx(), h = rect_.Dy();
  if (w <= 0 || h <= 0) return ctx.Err();
  if (dst.Rect.Dx() < w || dst.Rect.Dy() < h || dst.Stride < 4 * w) return ctx.Err();
  const bool cancellable = ctx.CanBeCancelled();
  auto rowSpan = [&](int y) { return std::span<uint8_t>(dst.Pix.data() + static_cast<size_t>(y) * dst.Stride, static_cast<size_t>(w) * 4); };
  if (h >= 3) {
    for (int y = 1; y <= h - 2; ++y) {
      if (cancellable && y % 32 == 0)
        if (auto e = ctx.Err()) return e;
      CopyRowToNRGBA(rowSpan(y), y);
    }
    auto first = rowSpan(0), second = rowSpan(1), last = rowSpan(h - 1), beforeLast = rowSpan(h - 2);
    std::memcpy(first.data(), second.data(), first.size());
    std::memcpy(last.data(), beforeLast.data(), last.size());
    for (int i = 0; i < w; ++i) first[4 * i + 3] = 1, last[4 * i + 3] = 1;
  } else {
    for (int y = 0; y < h; ++y) {
      if (cancellable)
        if (auto e = ctx.Err()) return e;
      CopyRowToNRGBA(rowSpan(y), y);
    }
  }
  return ctx.Err();
}

NRGBA16 transparentEdgeImage64::NRGBA64At(int x, int y) const {
  if (!rect_.Contains(x, y)) return {0, 0, 0, 0};
  const auto sb = source_->Bounds();
  const int64_t sw = sb.Dx(), sh = sb.Dy();
  const int sx = static_cast<int>(std::clamp<int64_t>(x - 1, 0, sw - 1)) + sb.Min.X;
  const int sy = static_cast<int>(std::clamp<int64_t>(y - 1, 0, sh - 1)) + sb.Min.Y;
  NRGBA16 c = image::NRGBA64At(*source_, sx, sy);
  if (c[3] == 0) {
    NRGBA16 best{0, 0, 0, 0};
    uint16_t bestAlpha = 0;
    for (int ny = std::max(sy - 1, sb.Min.Y); ny <= std::min(sy + 1, sb.Max.Y - 1); ++ny)
      for (int nx = std::max(sx - 1, sb.Min.X); nx <= std::min(sx + 1, sb.Max.X - 1); ++nx) {
        const NRGBA16 n = image::NRGBA64At(*source_, nx, ny);
        if (n[3] > bestAlpha) {
          best = n;
          bestAlpha = n[3];
        }
      }
    if (bestAlpha > 0) c = {best[0], best[1], best[2], 1};
  }
  if (x == 0 || y == 0 || x == rect_.Dx() - 1 || y == rect_.Dy() - 1) c[3] = 1;
  return c;
}

pimg::Color transparentEdgeImage64::At(int x, int y) const {
  auto c = NRGBA64At(x, y);
  return pimg::Color::NRGBA64(c[0], c[1], c[2], c[3]);
}

std::array<uint32_t, 4> transparentEdgeImage64::RGBA64At(int x, int y) const {
  auto c = NRGBA64At(x, y);
  const uint32_t a = c[3];
  return {c[0] * a / 65535, c[1] * a / 65535, c[2] * a / 65535, a};
}

namespace {

// Whether the stored layout holds h rows of rowBytes at the stride.
bool layoutHolds(size_t len, int stride, int64_t rowBytes, int h) {
  if (stride < rowBytes) return false;
  return static_cast<int64_t>(len) >= rowBytes + static_cast<int64_t>(stride) * (h - 1);
}

}  // namespace

platform::Result<bool> hasMixedZeroAlpha(const platform::Context& ctx, const pimg::Image& img) {
  const auto b = img.Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) {
    if (auto e = ctx.Err()) return e;
    return false;
  }
  auto scan = [&](const uint8_t* pix, size_t len, int stride, int bpp, int alphaOff, int alphaBytes) -> platform::Result<bool> {
    if (!layoutHolds(len, stride, static_cast<int64_t>(w) * bpp, h)) {
      if (auto e = ctx.Err()) return e;
      return false;
    }
    auto zero = [&](const uint8_t* p) { return alphaBytes == 1 ? p[alphaOff] == 0 : (p[alphaOff] == 0 && p[alphaOff + 1] == 0); };
    const bool first = zero(pix);
    for (int y = 0; y < h; ++y) {
      if (auto e = ctx.Err()) return e;
      const uint8_t* row = pix + static_cast<size_t>(y) * stride;
      for (int x = 0; x < w; ++x) {
        if (x % 256 == 255)
          if (auto e = ctx.Err()) return e;
        if (zero(row + static_cast<size_t>(x) * bpp) != first) {
          if (auto e = ctx.Err()) return e;
          return true;
        }
      }
    }
    if (auto e = ctx.Err()) return e;
    return false;
  };
  switch (img.Kind()) {
    case ImageKind::kNRGBA: {
      const auto& m = static_cast<const pimg::NRGBA&>(img);
      return scan(m.Pix.data(), m.Pix.size(), m.Stride, 4, 3, 1);
    }
    case ImageKind::kRGBA: {
      const auto& m = static_cast<const pimg::RGBA&>(img);
      return scan(m.Pix.data(), m.Pix.size(), m.Stride, 4, 3, 1);
    }
    case ImageKind::kNRGBA64: {
      const auto& m = static_cast<const pimg::NRGBA64&>(img);
      return scan(m.Pix.data(), m.Pix.size(), m.Stride, 8, 6, 2);
    }
    case ImageKind::kRGBA64: {
      const auto& m = static_cast<const pimg::RGBA64&>(img);
      return scan(m.Pix.data(), m.Pix.size(), m.Stride, 8, 6, 2);
    }
    case ImageKind::kAlpha: {
      const auto& m = static_cast<const pimg::Alpha&>(img);
      return scan(m.Pix.data(), m.Pix.size(), m.Stride, 1, 0, 1);
    }
    case ImageKind::kPaletted: {
      const auto& m = static_cast<const pimg::Paletted&>(img);
      std::array<bool, 256> zeroEntry{};
      bool anyZero = false, anyNonZero = false;
      for (size_t i = 0; i < m.Palette.size() && i < 256; ++i) {
        zeroEntry[i] = m.Palette[i].RGBA64()[3] == 0;
        (zeroEntry[i] ? anyZero : anyNonZero) = true;
      }
      if (!anyZero || !anyNonZero) {
        if (auto e = ctx.Err()) return e;
        return false;
      }
      if (!layoutHolds(m.Pix.size(), m.Stride, w, h)) {
        if (auto e = ctx.Err()) return e;
        return false;
      }
      const bool first = zeroEntry[m.Pix[0]];
      for (int y = 0; y < h; ++y) {
        if (auto e = ctx.Err()) return e;
        const uint8_t* row = m.Pix.data() + static_cast<size_t>(y) * m.Stride;
        for (int x = 0; x < w; ++x) {
          if (x % 256 == 255)
            if (auto e = ctx.Err()) return e;
          if (zeroEntry[row[x]] != first) {
            if (auto e = ctx.Err()) return e;
            return true;
          }
        }
      }
      if (auto e = ctx.Err()) return e;
      return false;
    }
    default:
      break;
  }
  const bool first = AlphaAt(img, b.Min.X, b.Min.Y) == 0;
  for (int y = b.Min.Y; y < b.Max.Y; ++y) {
    if (auto e = ctx.Err()) return e;
    for (int x = b.Min.X; x < b.Max.X; ++x) {
      if ((x - b.Min.X) % 256 == 255)
        if (auto e = ctx.Err()) return e;
      if ((AlphaAt(img, x, y) == 0) != first) {
        if (auto e = ctx.Err()) return e;
        return true;
      }
    }
  }
  if (auto e = ctx.Err()) return e;
  return false;
}

platform::Result<EdgeResult> WithTransparentEdge(const platform::Context& ctx, std::shared_ptr<pimg::Image> img) {
  if (auto e = ctx.Err()) return e;
  if (!img) return EdgeResult{nullptr, 0};
  if (isOpaqueImage(img.get())) return EdgeResult{img, 0};
  const auto b = img->Bounds();
  const int w = b.Dx(), h = b.Dy();
  if (w <= 0 || h <= 0) return EdgeResult{img, 0};
  auto* encoded = dynamic_cast<const EncodedImage*>(img.get());
  if (encoded && encoded->MIME() == "image/jpeg") {
    if (!encoded->HasProfile() && encoded->Config().ColorModel != pimg::Model::kCMYK) return EdgeResult{img, 0};
    auto d = encoded->ImageContext(ctx);
    if (!d.ok()) return d.error();
    return EdgeResult{*d, 0};
  }
  auto pix = PixelDataContext(ctx, img);
  if (!pix.ok()) return pix.error();
  std::shared_ptr<pimg::Image> unchanged = img;
  if (encoded && (encoded->HasProfile() || encoded->HasPNGColor())) unchanged = *pix;
  if (isOpaqueImage(pix->get())) return EdgeResult{unchanged, 0};
  auto mixed = hasMixedZeroAlpha(ctx, **pix);
  if (!mixed.ok()) return mixed.error();
  if (!*mixed) return EdgeResult{unchanged, 0};
  const pimg::Rectangle rect = pimg::Rect(0, 0, w + 2, h + 2);
  if (HighPrecision(**pix)) return EdgeResult{std::make_shared<transparentEdgeImage64>(*pix, rect), 1};
  return EdgeResult{std::make_shared<transparentEdgeImage>(*pix, rect), 1};
}

}  // namespace image
