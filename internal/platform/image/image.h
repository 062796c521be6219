// In-memory raster images shared by every codec, decoder and renderer: the
// standard pixel layouts (straight and premultiplied RGBA at 8 and 16 bits,
// grey, alpha, CMYK, planar YCbCr, paletted) behind one small interface, and
// the colour values they report.
//
// Pixel (x, y) of a raster kind starts at PixOffset(x, y) =
// (y - Rect.Min.Y) * Stride + (x - Rect.Min.X) * bytes-per-pixel; 16-bit
// samples are stored big-endian. Rectangles are half-open.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "internal/platform/result.h"

namespace platform::image {

struct Point {
  int X = 0;
  int Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rectangle {
  Point Min;
  Point Max;

  int Dx() const { return Max.X - Min.X; }
  int Dy() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  bool Contains(int x, int y) const { return Min.X <= x && x < Max.X && Min.Y <= y && y < Max.Y; }
  // The overlap, or the zero rectangle when there is none.
  Rectangle Intersect(const Rectangle& o) const;
  bool operator==(const Rectangle&) const = default;
};

// A rectangle with its corners put in order.
Rectangle Rect(int x0, int y0, int x1, int y1);

// The kinds of colour value.
enum class ColorKind : uint8_t {
  kRGBA,     // 8-bit premultiplied
  kNRGBA,    // 8-bit straight
  kRGBA64,   // 16-bit premultiplied
  kNRGBA64,  // 16-bit straight
  kGray,
  kGray16,
  kAlpha,
  kAlpha16,
  kCMYK,     // C, M, Y, K in v[0..3]
  kYCbCr,    // Y, Cb, Cr in v[0..2]
  kNYCbCrA,  // Y, Cb, Cr, A in v[0..3]
};

// One colour value: its kind and up to four samples (8-bit kinds use the low
// byte of each).
struct Color {
  ColorKind Kind = ColorKind::kRGBA;
  std::array<uint16_t, 4> V{};

  // Premultiplied 16-bit R, G, B, A (0..65535).
  std::array<uint32_t, 4> RGBA64() const;
  bool operator==(const Color&) const = default;

  static Color RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {ColorKind::kRGBA, {r, g, b, a}}; }
  static Color NRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return {ColorKind::kNRGBA, {r, g, b, a}}; }
  static Color RGBA64(uint16_t r, uint16_t g, uint16_t b, uint16_t a) { return {ColorKind::kRGBA64, {r, g, b, a}}; }
  static Color NRGBA64(uint16_t r, uint16_t g, uint16_t b, uint16_t a) { return {ColorKind::kNRGBA64, {r, g, b, a}}; }
  static Color Gray(uint8_t y) { return {ColorKind::kGray, {y, 0, 0, 0}}; }
  static Color Gray16(uint16_t y) { return {ColorKind::kGray16, {y, 0, 0, 0}}; }
  static Color Alpha(uint8_t a) { return {ColorKind::kAlpha, {a, 0, 0, 0}}; }
  static Color Alpha16(uint16_t a) { return {ColorKind::kAlpha16, {a, 0, 0, 0}}; }
  static Color CMYK(uint8_t c, uint8_t m, uint8_t y, uint8_t k) { return {ColorKind::kCMYK, {c, m, y, k}}; }
  static Color YCbCr(uint8_t y, uint8_t cb, uint8_t cr) { return {ColorKind::kYCbCr, {y, cb, cr, 0}}; }
  static Color NYCbCrA(uint8_t y, uint8_t cb, uint8_t cr, uint8_t a) { return {ColorKind::kNYCbCrA, {y, cb, cr, a}}; }
};

// The colour model an image names: one of the standard models, or its palette.
enum class Model : uint8_t {
  kRGBA, kNRGBA, kRGBA64, kNRGBA64, kGray, kGray16, kAlpha, kAlpha16, kCMYK, kYCbCr, kNYCbCrA, kPaletted,
};

// Which concrete raster kind an image is (kOther for every other image).
enum class ImageKind : uint8_t {
  kOther, kRGBA, kNRGBA, kRGBA64, kNRGBA64, kGray, kGray16, kAlpha, kAlpha16, kCMYK, kYCbCr, kNYCbCrA, kPaletted,
};

class Image {
 public:
  virtual ~Image() = default;
  virtual ImageKind Kind() const { return ImageKind::kOther; }
  virtual Model ColorModel() const = 0;
  virtual Rectangle Bounds() const = 0;
  // The colour at a point; outside the bounds each kind answers its own
  // "outside" colour (transparent for most, black for grey, white for CMYK).
  virtual Color At(int x, int y) const = 0;
};

// Optional capabilities, found with dynamic_cast.
class RGBA64AtImage {
 public:
  virtual ~RGBA64AtImage() = default;
  virtual std::array<uint32_t, 4> RGBA64At(int x, int y) const = 0;
};
class NRGBAAtImage {
 public:
  virtual ~NRGBAAtImage() = default;
  virtual std::array<uint8_t, 4> NRGBAAt(int x, int y) const = 0;
};
class NRGBA64AtImage {
 public:
  virtual ~NRGBA64AtImage() = default;
  virtual std::array<uint16_t, 4> NRGBA64At(int x, int y) const = 0;
};
class GrayAtImage {
 public:
  virtual ~GrayAtImage() = default;
  virtual uint8_t GrayAt(int x, int y) const = 0;
};

// A raster with interleaved samples: bytesPerPixel bytes a pixel.
template <ImageKind K, Model M, int BytesPerPixel>
class InterleavedImage : public Image, public RGBA64AtImage {
 public:
  static constexpr int kBytesPerPixel = BytesPerPixel;
  std::vector<uint8_t> Pix;
  int Stride = 0;
  Rectangle Rect;

  InterleavedImage() = default;
  explicit InterleavedImage(Rectangle r) : Stride(r.Dx() * BytesPerPixel), Rect(r) {
    Pix.assign(static_cast<size_t>(r.Dx()) * static_cast<size_t>(r.Dy()) * BytesPerPixel, 0);
  }

  ImageKind Kind() const override { return K; }
  Model ColorModel() const override { return M; }
  Rectangle Bounds() const override { return Rect; }
  int64_t PixOffset(int x, int y) const {
    return static_cast<int64_t>(y - Rect.Min.Y) * Stride + static_cast<int64_t>(x - Rect.Min.X) * BytesPerPixel;
  }
  std::array<uint32_t, 4> RGBA64At(int x, int y) const override { return At(x, y).RGBA64(); }
};

// The byte size of a raster of the rectangle at bytesPerPixel, or an error
// for an empty or inverted rectangle, an overflow, or more than maxBytes:
// callers check this before they allocate from a size read from a file.
Result<int64_t> CheckedPixelBytes(Rectangle r, int bytesPerPixel, int64_t maxBytes);

class RGBA : public InterleavedImage<ImageKind::kRGBA, Model::kRGBA, 4> {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
};
class NRGBA : public InterleavedImage<ImageKind::kNRGBA, Model::kNRGBA, 4>, public NRGBAAtImage {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
  std::array<uint8_t, 4> NRGBAAt(int x, int y) const override;
};
class RGBA64 : public InterleavedImage<ImageKind::kRGBA64, Model::kRGBA64, 8> {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
};
class NRGBA64 : public InterleavedImage<ImageKind::kNRGBA64, Model::kNRGBA64, 8>, public NRGBA64AtImage {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
  std::array<uint16_t, 4> NRGBA64At(int x, int y) const override;
};
class Gray : public InterleavedImage<ImageKind::kGray, Model::kGray, 1>, public GrayAtImage {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
  uint8_t GrayAt(int x, int y) const override;
};
class Gray16 : public InterleavedImage<ImageKind::kGray16, Model::kGray16, 2> {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
};
class Alpha : public InterleavedImage<ImageKind::kAlpha, Model::kAlpha, 1> {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
};
class Alpha16 : public InterleavedImage<ImageKind::kAlpha16, Model::kAlpha16, 2> {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
};
class CMYK : public InterleavedImage<ImageKind::kCMYK, Model::kCMYK, 4> {
 public:
  using InterleavedImage::InterleavedImage;
  Color At(int x, int y) const override;
};

// One index byte a pixel into Palette.
class Paletted : public InterleavedImage<ImageKind::kPaletted, Model::kPaletted, 1> {
 public:
  std::vector<Color> Palette;

  Paletted() = default;
  Paletted(Rectangle r, std::vector<Color> palette) : InterleavedImage(r), Palette(std::move(palette)) {}
  // Palette entry of the index (entry 0 outside the bounds; transparent with
  // an empty palette or an index past its end).
  Color At(int x, int y) const override;
};

enum class SubsampleRatio : uint8_t { k444, k422, k420, k440, k411, k410 };

// Planar Y, Cb, Cr samples (8 bits each) with subsampled chroma.
class YCbCr : public Image, public RGBA64AtImage {
 public:
  std::vector<uint8_t> Y, Cb, Cr;
  int YStride = 0;
  int CStride = 0;
  SubsampleRatio Ratio = SubsampleRatio::k444;
  Rectangle Rect;

  YCbCr() = default;
  YCbCr(Rectangle r, SubsampleRatio ratio);

  ImageKind Kind() const override { return ImageKind::kYCbCr; }
  Model ColorModel() const override { return Model::kYCbCr; }
  Rectangle Bounds() const override { return Rect; }
  Color At(int x, int y) const override;
  std::array<uint32_t, 4> RGBA64At(int x, int y) const override { return At(x, y).RGBA64(); }
  int64_t YOffset(int x, int y) const;
  int64_t COffset(int x, int y) const;
};

// YCbCr with a separate 8-bit alpha plane (straight alpha).
class NYCbCrA : public YCbCr {
 public:
  std::vector<uint8_t> A;
  int AStride = 0;

  NYCbCrA() = default;
  NYCbCrA(Rectangle r, SubsampleRatio ratio);
  ImageKind Kind() const override { return ImageKind::kNYCbCrA; }
  Model ColorModel() const override { return Model::kNYCbCrA; }
  Color At(int x, int y) const override;
};

// The JFIF YCbCr to RGB conversion in 16.16 fixed point, clamped to 0..255:
// a sum is shifted down when its top eight bits are clear, else it is 0
// (negative) or 255.
inline std::array<uint8_t, 3> YCbCrToRGB(uint8_t y, uint8_t cb, uint8_t cr) {
  const int32_t y1 = static_cast<int32_t>(y) * 0x10101;
  const int32_t cb1 = static_cast<int32_t>(cb) - 128;
  const int32_t cr1 = static_cast<int32_t>(cr) - 128;
  auto clamp = [](int32_t v) -> uint8_t {
    if ((static_cast<uint32_t>(v) & 0xff000000u) == 0) return static_cast<uint8_t>(static_cast<uint32_t>(v) >> 16);
    return v < 0 ? 0 : 255;
  };
  return {clamp(y1 + 91881 * cr1), clamp(y1 - 22554 * cb1 - 46802 * cr1), clamp(y1 + 116130 * cb1)};
}

}  // namespace platform::image
