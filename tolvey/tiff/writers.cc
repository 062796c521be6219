// The TIFF pixel writers: one decoded row (after decompression, bit order
// and predictor) into the image's storage, one writer per storage kind.
#include <cmath>
#include <cstring>

#include "internal/platform/format.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {

namespace pimg = platform::image;
using platform::Error;
using platform::Errorf;

namespace {

// The eight pixels of each byte of a 1-bit grey row, for both photometric
// interpretations (index 0: white is zero, 1: black is zero).
struct grayExpansion {
  uint8_t table[2][256][8];
  grayExpansion() {
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i) {
        const bool set = (b >> (7 - i)) & 1;
        table[1][b][i] = set ? 255 : 0;
        table[0][b][i] = set ? 0 : 255;
      }
  }
};
const grayExpansion& expansion() {
  static const grayExpansion e;
  return e;
}

uint32_t scale16(uint32_t bits) {
  switch (bits) {
    case 1: return 65535;
    case 2: return 21845;
    case 4: return 4369;
    case 8: return 257;
    default: return 1;
  }
}
uint32_t scale8(uint32_t bits) {
  switch (bits) {
    case 1: return 255;
    case 2: return 85;
    case 4: return 17;
    default: return 1;
  }
}

// min(65535, floor((c * 65535 + floor(a / 2)) / a)) for a > 0.
inline uint32_t unpremultiply(uint32_t c, uint32_t a) {
  const uint64_t v = (uint64_t(c) * 65535 + a / 2) / a;
  return v > 65535 ? 65535 : static_cast<uint32_t>(v);
}

inline void put16(uint8_t* p, uint32_t v) { imagePutBE16(p, v); }

}  // namespace

uint16_t tiffClampUint16(double v) {
  if (!(v > 0)) return 0;
  if (v >= 65535) return 65535;
  return static_cast<uint16_t>(std::floor(v + 0.5));
}

uint32_t tiffPixelFormat::code(const uint8_t* row, uint64_t k) const {
  switch (bits) {
    case 8: return row[k];
    case 16: return word(row + 2 * k);
    default: {
      const uint64_t bit = k * bits;
      const uint32_t shift = 8 - bits - static_cast<uint32_t>(bit & 7);
      return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}

uint16_t tiffPixelFormat::signedSample16(uint32_t c, int index, uint32_t scale) const {
  if (!hasSMin && !hasSMax) {
    if (bits == 16) return static_cast<uint16_t>(c ^ 0x8000);
    return static_cast<uint16_t>(((c ^ 0x80) & 0xff) * scale);
  }
  const double v = bits == 16 ? static_cast<double>(static_cast<int16_t>(c)) : static_cast<double>(static_cast<int8_t>(c));
  const double t = (v - sMin[index]) / (sMax[index] - sMin[index]);
  if (t <= 0) return 0;
  if (t >= 1) return 65535;
  return static_cast<uint16_t>(std::floor(t * 65535 + 0.5));
}

std::array<uint16_t, 4> tiffPixelFormat::ycbcrToNRGBA64(uint16_t a, uint32_t y, uint32_t cb, uint32_t cr) const {
  const bool eight = bits != 16;
  const double yRange = eight ? 255 : 65535, cRange = eight ? 127 : 32767, factor = eight ? 257 : 1;
  const auto& r = ycbcr.refBW;
  const double Y = yRange * (double(y) - r[0]) / (r[1] - r[0]);
  const double Cb = cRange * (double(cb) - r[2]) / (r[3] - r[2]);
  const double Cr = cRange * (double(cr) - r[4]) / (r[5] - r[4]);
  const double R = Y + (2 - 2 * ycbcr.lumaRed) * Cr;
  const double B = Y + (2 - 2 * ycbcr.lumaBlue) * Cb;
  const double G = (Y - ycbcr.lumaBlue * B - ycbcr.lumaRed * R) / ycbcr.lumaGreen;
  return {tiffClampUint16(R * factor), tiffClampUint16(G * factor), tiffClampUint16(B * factor), a};
}

Error tiffPixelFormat::writeRowImage(pimg::Image& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const {
  switch (img.Kind()) {
    case pimg::ImageKind::kGray: writeRowGray(static_cast<pimg::Gray&>(img), x, y, n, row); return {};
    case pimg::ImageKind::kGray16: writeRowGray16(static_cast<pimg::Gray16&>(img), x, y, n, row); return {};
    case pimg::ImageKind::kNRGBA: writeRowNRGBA(static_cast<pimg::NRGBA&>(img), x, y, n, row); return {};
    case pimg::ImageKind::kNRGBA64: writeRowRange(static_cast<pimg::NRGBA64&>(img), x, y, n, row); return {};
    default: return tiffInternalError("TIFF row writer for this image kind");
  }
}

void tiffPixelFormat::writeRowGray(pimg::Gray& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const {
  uint8_t* dst = img.Pix.data() + y * img.Stride + x;
  const bool white = photo == 0;
  const bool sign = sampleFormat == 2;
  if (channels == 1) {
    if (bits == 1) {
      const auto& t = expansion().table[white ? 0 : 1];
      const int64_t whole = n / 8;
      for (int64_t i = 0; i < whole; ++i) std::memcpy(dst + 8 * i, t[row[i]], 8);
      if (const int64_t rest = n % 8; rest) std::memcpy(dst + 8 * whole, t[row[whole]], static_cast<size_t>(rest));
      return;
    }
    if (bits == 8) {
      if (!sign && !white) {
        std::memcpy(dst, row, static_cast<size_t>(n));
      } else {
        const uint8_t flip = sign ? 0x80 : 0;
        for (int64_t i = 0; i < n; ++i) {
          const uint8_t v = static_cast<uint8_t>(row[i] ^ flip);
          dst[i] = white ? static_cast<uint8_t>(255 - v) : v;
        }
      }
      return;
    }
    const uint32_t s = scale8(bits);
    for (int64_t i = 0; i < n; ++i) {
      const uint32_t v = code(row, static_cast<uint64_t>(i)) * s;
      dst[i] = static_cast<uint8_t>(white ? 255 - v : v);
    }
    return;
  }
  const uint32_t s = scale8(bits);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t k = static_cast<uint64_t>(i) * channels;
    uint32_t v;
    if (bits == 8) v = sign ? (row[k] ^ 0x80u) : row[k];
    else v = code(row, k) * s;
    dst[i] = static_cast<uint8_t>(white ? 255 - v : v);
  }
}

void tiffPixelFormat::writeRowGray16(pimg::Gray16& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const {
  uint8_t* dst = img.Pix.data() + y * img.Stride + 2 * x;
  const bool sign = sampleFormat == 2;
  if (channels == 1 && bits == 16 && !sign && photo == 1 && big) {
    std::memcpy(dst, row, static_cast<size_t>(2 * n));
    return;
  }
  const uint32_t s = scale16(bits);
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t k = static_cast<uint64_t>(i) * channels;
    uint32_t v;
    if (bits == 8) v = sign ? signedSample16(row[k], 0, 257) : row[k] * 257u;
    else if (bits == 16) v = sign ? signedSample16(word(row + 2 * k), 0, 1) : word(row + 2 * k);
    else v = code(row, k) * s;
    if (photo == 0) v = 65535 - v;
    put16(dst + 2 * i, v);
  }
}

void tiffPixelFormat::writeRowNRGBA(pimg::NRGBA& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const {
  uint8_t* dst = img.Pix.data() + y * img.Stride + 4 * x;
  const bool sign = sampleFormat == 2;
  if (photo == 2 && bits == 8 && !sign) {
    if (channels == 4 && alpha != 0) {
      std::memcpy(dst, row, static_cast<size_t>(4 * n));
      return;
    }
    if (channels == 3) {
      for (int64_t i = 0; i < n; ++i) {
        dst[4 * i] = row[3 * i];
        dst[4 * i + 1] = row[3 * i + 1];
        dst[4 * i + 2] = row[3 * i + 2];
        dst[4 * i + 3] = 255;
      }
      return;
    }
  }
  if (photo == 3) {
    const uint64_t entries = uint64_t{1} << bits;
    const int hi = big ? 0 : 1;
    for (int64_t i = 0; i < n; ++i) {
      const uint64_t idx = code(row, static_cast<uint64_t>(i));
      dst[4 * i] = palette[2 * idx + hi];
      dst[4 * i + 1] = palette[2 * (entries + idx) + hi];
      dst[4 * i + 2] = palette[2 * (2 * entries + idx) + hi];
      dst[4 * i + 3] = 255;
    }
    return;
  }
  const uint32_t s = scale8(bits);
  for (int64_t i = 0; i < n; ++i) {
    uint32_t v[5] = {0, 0, 0, 0, 0};
    for (uint32_t c = 0; c < channels; ++c) {
      const uint64_t k = static_cast<uint64_t>(i) * channels + c;
      v[c] = bits == 8 ? (sign ? (row[k] ^ 0x80u) : row[k]) : code(row, k) * s;
    }
    if (photo == 0) v[0] = 255 - v[0];
    uint8_t* p = dst + 4 * i;
    p[0] = static_cast<uint8_t>(v[0]);
    p[1] = static_cast<uint8_t>(photo == 2 ? v[1] : v[0]);
    p[2] = static_cast<uint8_t>(photo == 2 ? v[2] : v[0]);
    p[3] = static_cast<uint8_t>(alpha != 0 ? v[channels - 1] : 255);
  }
}

void tiffPixelFormat::writeRowRange(pimg::NRGBA64& img, int64_t x, int64_t y, int64_t n, const uint8_t* row) const {
  uint8_t* dst = img.Pix.data() + y * img.Stride + 8 * x;
  const bool sign = sampleFormat == 2;
  const uint32_t s = scale16(bits);
  const uint32_t nc = std::min<uint32_t>(channels, 4);
  for (int64_t i = 0; i < n; ++i) {
    uint32_t v[4] = {0, 0, 0, 0};
    for (uint32_t c = 0; c < nc; ++c) {
      const uint64_t k = static_cast<uint64_t>(i) * channels + c;
      if (bits == 16) {
        const uint32_t w = word(row + 2 * k);
        v[c] = sign ? signedSample16(w, static_cast<int>(c), 1) : w;
      } else if (bits == 8 && sign) {
        v[c] = signedSample16(row[k], static_cast<int>(c), 257);
      } else {
        v[c] = code(row, k);
      }
    }
    uint8_t* p = dst + 8 * i;
    uint32_t R, G, B, A;
    if (photo == 3) {
      const uint64_t entries = uint64_t{1} << bits, idx = v[0];
      R = word(palette.data() + 2 * idx);
      G = word(palette.data() + 2 * (entries + idx));
      B = word(palette.data() + 2 * (2 * entries + idx));
      A = 65535;
    } else if (photo == 6) {
      A = alpha != 0 ? s * v[nc - 1] : 65535;
      const auto c = ycbcrToNRGBA64(static_cast<uint16_t>(A), v[0], v[1], v[2]);
      R = c[0], G = c[1], B = c[2];
      if (alpha == 1) {
        if (A == 0) R = G = B = 0;
        else R = unpremultiply(R, A), G = unpremultiply(G, A), B = unpremultiply(B, A);
      }
    } else {
      if (!sign)
        for (uint32_t c = 0; c < nc; ++c) v[c] *= s;
      if (alpha == 1) {
        const uint32_t last = v[nc - 1];
        for (uint32_t c = 0; c + 1 < nc; ++c) v[c] = last == 0 ? 0 : unpremultiply(v[c], last);
      }
      if (photo == 0) v[0] = 65535 - v[0];
      R = v[0];
      G = photo == 2 ? v[1] : v[0];
      B = photo == 2 ? v[2] : v[0];
      A = alpha != 0 ? v[nc - 1] : 65535;
      if (alpha == 1 && A == 0) R = G = B = 0;
    }
    put16(p, R), put16(p + 2, G), put16(p + 4, B), put16(p + 6, A);
  }
}

void tiffPixelFormat::writeComponentRange(imageComponents& c, int64_t x, int64_t y, int64_t n,
                                          const uint8_t* row) const {
  const bool sign = sampleFormat == 2;
  const int64_t width = c.bounds.Dx();
  const int64_t d = 4 + (c.alpha ? 1 : 0);
  uint16_t* out = c.values.data() + d * (x + y * width);
  for (int64_t i = 0; i < n; ++i) {
    uint32_t v[5] = {0, 0, 0, 0, 0};
    for (uint32_t k = 0; k < channels && k < 5; ++k) {
      const uint64_t at = static_cast<uint64_t>(i) * channels + k;
      if (bits == 16) {
        const uint32_t w = word(row + 2 * at);
        v[k] = sign ? signedSample16(w, static_cast<int>(k), 1) : w;
      } else {
        v[k] = sign ? signedSample16(row[at], static_cast<int>(k), 257) : row[at] * 257u;
      }
    }
    const uint32_t last = v[channels - 1];
    uint16_t* p = out + d * i;
    for (int ink = 0; ink < 4; ++ink) {
      uint32_t value = v[ink];
      if (alpha == 1) value = last == 0 ? 0 : unpremultiply(value, last);
      p[ink] = static_cast<uint16_t>(value);
    }
    if (c.alpha) p[4] = static_cast<uint16_t>(last);
  }
}

Error tiffPixelFormat::writeFloatRange(imageComponents& c, int64_t x, int64_t y, int64_t n, const uint8_t* row) const {
  const int64_t width = c.bounds.Dx();
  const int64_t colors = c.channels;
  const int64_t d = colors + (c.alpha ? 1 : 0);
  double* out = c.floating.data() + d * (x + y * width);
  auto sample = [&](uint64_t k) {
    const uint8_t* p = row + 4 * k;
    const uint32_t w = big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                           : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    float f;
    std::memcpy(&f, &w, 4);
    return static_cast<double>(f);
  };
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t first = static_cast<uint64_t>(i) * channels;
    double a = 1;
    if (alpha != 0) {
      a = sample(first + channels - 1);
      if (!std::isfinite(a)) return Errorf("%w: TIFF non-finite alpha", ErrUnsupportedFeature());
      a = a < 0 ? 0 : (a > 1 ? 1 : a);
    }
    double* p = out + d * i;
    for (int64_t k = 0; k < colors; ++k) {
      double v = sample(first + static_cast<uint64_t>(k));
      if (!std::isfinite(v)) return Errorf("%w: TIFF non-finite color", ErrUnsupportedFeature());
      if (alpha == 1) {
        if (a == 0) {
          v = 0;
        } else {
          v /= a;
          if (!std::isfinite(v)) return Errorf("%w: TIFF non-finite color", ErrUnsupportedFeature());
          if (photo == 0) v = 1 - v;
        }
      } else if (photo == 0) {
        v = 1 - v;
      }
      p[k] = v;
    }
    if (c.alpha) p[colors] = a;
  }
  return {};
}

void tiffPixelFormat::writeSubsampledYCbCrRow(pimg::NRGBA64& img, int64_t x, int64_t y, int64_t n, int64_t r,
                                              const uint8_t* block, const tiffLayout& layout,
                                              const std::array<int64_t, 5>& planeOffsets) const {
  const int64_t b = bits == 16 ? 2 : 1;
  const int64_t sx = ycbcr.subX, sy = ycbcr.subY;
  auto read = [&](int64_t at) -> uint32_t { return b == 2 ? word(block + at) : block[at]; };
  uint8_t* dst = img.Pix.data() + y * img.Stride + 8 * x;
  for (int64_t i = 0; i < n; ++i) {
    int64_t yAt, cbAt, crAt;
    if (layout.planes > 1) {
      const int64_t c = r / sy;
      yAt = planeOffsets[0] + r * layout.rowBytes + b * i;
      cbAt = planeOffsets[1] + c * layout.chromaRowBytes + b * (i / sx);
      crAt = planeOffsets[2] + c * layout.chromaRowBytes + b * (i / sx);
    } else {
      const int64_t u = r / sy, l = r % sy;
      const int64_t start = u * layout.rowBytes + (sx * sy + 2) * (i / sx) * b;
      yAt = start + b * (sx * l + i % sx);
      cbAt = start + sx * sy * b;
      crAt = start + (sx * sy + 1) * b;
    }
    const auto c = ycbcrToNRGBA64(65535, read(yAt), read(cbAt), read(crAt));
    uint8_t* p = dst + 8 * i;
    put16(p, c[0]), put16(p + 2, c[1]), put16(p + 4, c[2]), put16(p + 6, 65535);
  }
}

Error tiffPixelFormat::writeJPEGSamples(rasterImage& img, const imageComponents& samples, int64_t x0, int64_t y0,
                                        int64_t x1, int64_t y1) const {
  // Checked before the region: an image without storage has empty bounds,
  // and an empty intersection must not pass for a written block.
  if (!img.native && !img.pixels) return tiffInternalError("TIFF JPEG samples without image storage");
  const pimg::Rectangle ib = img.bounds();
  const int64_t ix0 = std::max<int64_t>(x0, ib.Min.X), iy0 = std::max<int64_t>(y0, ib.Min.Y);
  const int64_t ix1 = std::min<int64_t>(x1, ib.Max.X), iy1 = std::min<int64_t>(y1, ib.Max.Y);
  if (ix0 >= ix1 || iy0 >= iy1) return {};
  const int64_t rows = iy1 - iy0, cols = ix1 - ix0;
  const int64_t n = samples.channels, sw = samples.bounds.Dx();
  // Buffer row r, column c is the region's; the region starts at (x0, y0)
  // and the intersection at (ix0, iy0).
  const int64_t dx = ix0 - x0, dy = iy0 - y0;
  auto at = [&](int64_t r, int64_t c) { return samples.values.data() + ((r + dy) * sw + (c + dx)) * n; };
  if (img.native) {
    imageComponents& dst = *img.native;
    const int64_t d = dst.channels + (dst.alpha ? 1 : 0), W = dst.bounds.Dx();
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) {
        const uint16_t* s = at(r, c);
        const uint32_t a = s[n - 1];
        uint16_t* p = dst.values.data() + ((iy0 + r) * W + ix0 + c) * d;
        for (int64_t k = 0; k < dst.channels; ++k) {
          uint32_t v = k < n ? s[k] : 0;
          if (alpha == 1) v = a == 0 ? 0 : unpremultiply(v, a);
          p[k] = static_cast<uint16_t>(v);
        }
        if (dst.alpha) p[dst.channels] = static_cast<uint16_t>(a);
      }
    return {};
  }
  if (img.pixels->Kind() == pimg::ImageKind::kNRGBA64) {
    auto& dst = static_cast<pimg::NRGBA64&>(*img.pixels);
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) {
        const uint16_t* s = at(r, c);
        uint32_t v[5] = {0, 0, 0, 0, 0};
        for (int64_t k = 0; k < n && k < 5; ++k) v[k] = s[k];
        const uint32_t a = v[n - 1];
        if (alpha == 1)
          for (int64_t k = 0; k + 1 < n; ++k) v[k] = a == 0 ? 0 : unpremultiply(v[k], a);
        if (photo == 0) v[0] = 65535 - v[0];
        uint32_t R = v[0], G = photo == 2 ? v[1] : v[0], B = photo == 2 ? v[2] : v[0];
        const uint32_t A = alpha == 0 ? 65535 : a;
        if (alpha == 1 && a == 0) R = G = B = 0;
        uint8_t* p = dst.Pix.data() + (iy0 + r) * dst.Stride + 8 * (ix0 + c);
        put16(p, R), put16(p + 2, G), put16(p + 4, B), put16(p + 6, A);
      }
    return {};
  }
  if (img.pixels->Kind() == pimg::ImageKind::kNRGBA) {
    auto& dst = static_cast<pimg::NRGBA&>(*img.pixels);
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c) {
        const uint16_t* s = at(r, c);
        const uint32_t s0 = s[0] / 256;
        const uint32_t R = photo == 0 ? 255 - s0 : s0;
        const uint32_t G = photo == 2 && n > 1 ? s[1] / 256u : R;
        const uint32_t B = photo == 2 && n > 2 ? s[2] / 256u : R;
        const uint32_t A = alpha == 0 ? 255 : s[n - 1] / 256u;
        uint8_t* p = dst.Pix.data() + (iy0 + r) * dst.Stride + 4 * (ix0 + c);
        p[0] = uint8_t(R), p[1] = uint8_t(G), p[2] = uint8_t(B), p[3] = uint8_t(A);
      }
    return {};
  }
  return tiffInternalError("TIFF JPEG samples for this image kind");
}

}  // namespace tolvey
