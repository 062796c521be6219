#include "cardel/surface/surface.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "cardel/base/errors.h"

namespace cardel {

namespace {

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

int BytesPerPixel(PixelFormat f) {
  switch (f) {
    case FormatRGBA16: return 8;
    case FormatRGBAF32: return 16;
    case FormatA8:
    case FormatGray8: return 1;
    case FormatGray16: return 2;
    default: return 4;
  }
}

int Channels(PixelFormat f) { return f == FormatA8 || f == FormatGray8 || f == FormatGray16 ? 1 : 4; }

bool Surface::valid() const {
  if (Width < 1 || Height < 1) return false;
  const int64_t b = BytesPerPixel(Format);
  if (Width > INT64_MAX / b) return false;
  const int64_t row = Width * b;
  if (Stride < row) return false;
  if (Height - 1 > (INT64_MAX - row) / Stride) return false;
  return static_cast<uint64_t>(Data.size()) >= static_cast<uint64_t>(row + Stride * (Height - 1));
}

std::array<float, 4> Surface::PixelPremulAt(int64_t x, int64_t y) const {
  if (!valid() || x < 0 || x >= Width || y < 0 || y >= Height || Format > FormatGray16) return {0, 0, 0, 0};
  const uint8_t* p = Data.data() + y * Stride + x * BytesPerPixel(Format);
  switch (Format) {
    case FormatRGBA8: return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    case FormatBGRA8: return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
    case FormatRGBA16:
      return {le16(p) / 65535.0f, le16(p + 2) / 65535.0f, le16(p + 4) / 65535.0f, le16(p + 6) / 65535.0f};
    case FormatRGBAF32: {
      std::array<float, 4> v;
      std::memcpy(v.data(), p, 16);
      return v;
    }
    case FormatA8: {
      const float a = p[0] / 255.0f;
      return {a, a, a, a};
    }
    case FormatGray8: {
      const float v = p[0] / 255.0f;
      return {v, v, v, 1};
    }
    default: {
      const float v = le16(p) / 65535.0f;
      return {v, v, v, 1};
    }
  }
}

namespace {

std::atomic<uint64_t> nextSurfaceID{1};

}  // namespace

platform::Result<Surface> NewSurface(int64_t width, int64_t height, PixelFormat format, const ColorSpace& space) {
  if (width < 1 || height < 1 || format > FormatGray16) return ErrInvalidArgument();
  const int64_t b = BytesPerPixel(format);
  if (width > INT64_MAX / b) return ErrInvalidArgument();
  const int64_t row = width * b;
  if (height > INT64_MAX / row) return ErrInvalidArgument();
  const int64_t total = row * height;
  if (static_cast<uint64_t>(total) > std::numeric_limits<size_t>::max() / 2) return ErrInvalidArgument();
  Surface s;
  s.ID = nextSurfaceID.fetch_add(1, std::memory_order_relaxed);
  s.Width = width;
  s.Height = height;
  s.Stride = row;
  s.Channels = Channels(format);
  s.Format = format;
  s.Space = space;
  s.Opaque = format == FormatGray8 || format == FormatGray16;
  s.owner = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(total));
  s.Data = std::span<uint8_t>(s.owner->data(), s.owner->size());
  return s;
}

platform::Result<Surface> surfaceFromImageInternal(const platform::Context& ctx, const platform::image::Image& img,
                                                   const ColorSpace& space, bool pooled) {
  using platform::image::ImageKind;
  if (auto err = ctx.Err()) return err;
  const auto b = img.Bounds();
  auto made = NewSurface(b.Dx(), b.Dy(), FormatRGBA8, space);
  if (!made.ok()) return made.error();
  Surface s = std::move(made).value();
  const int64_t w = s.Width;
  for (int64_t y = 0; y < s.Height; y++) {
    if (y % 64 == 0 && y > 0) {
      if (auto err = ctx.Err()) return err;
    }
    uint8_t* out = s.Data.data() + y * s.Stride;
    const int sy = b.Min.Y + static_cast<int>(y);
    switch (img.Kind()) {
      case ImageKind::kRGBA: {
        const auto& m = static_cast<const platform::image::RGBA&>(img);
        std::memcpy(out, m.Pix.data() + m.PixOffset(b.Min.X, sy), static_cast<size_t>(w) * 4);
        break;
      }
      case ImageKind::kGray: {
        const auto& m = static_cast<const platform::image::Gray&>(img);
        const uint8_t* in = m.Pix.data() + m.PixOffset(b.Min.X, sy);
        for (int64_t x = 0; x < w; x++) {
          out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x];
          out[4 * x + 3] = 255;
        }
        break;
      }
      default:
        for (int64_t x = 0; x < w; x++) {
          const auto c = img.At(b.Min.X + static_cast<int>(x), sy).RGBA64();
          for (int k = 0; k < 4; k++) out[4 * x + k] = static_cast<uint8_t>(c[static_cast<size_t>(k)] >> 8);
        }
        break;
    }
  }
  return s;
}

bool validYCbCrImage(const platform::image::YCbCr& img, const platform::image::Rectangle& r) {
  const int64_t w = static_cast<int64_t>(r.Max.X) - r.Min.X, h = static_cast<int64_t>(r.Max.Y) - r.Min.Y;
  if (w < 1 || h < 1) return false;
  if (img.YStride < w || img.CStride < 0) return false;
  const int64_t y0 = img.YOffset(r.Min.X, r.Min.Y);
  const int64_t ylen = static_cast<int64_t>(img.Y.size());
  if (y0 < 0 || y0 >= ylen) return false;
  if (y0 + w + static_cast<int64_t>(img.YStride) * (h - 1) > ylen) return false;
  const int64_t c0 = img.COffset(r.Min.X, r.Min.Y);
  const int64_t c1 = img.COffset(r.Max.X - 1, r.Max.Y - 1);
  if (c0 < 0 || c1 < c0) return false;
  const int64_t clen = static_cast<int64_t>(std::min(img.Cb.size(), img.Cr.size()));
  return c1 < clen;
}

}  // namespace cardel
