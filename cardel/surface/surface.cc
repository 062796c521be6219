#include "cardel/surface/surface.h"

#include <cstring>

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

}  // namespace cardel
