#include "internal/platform/image/image.h"

#include <gtest/gtest.h>

namespace platform::image {
namespace {

using C4 = std::array<uint32_t, 4>;

TEST(Image, ColorModelsToPremultiplied16) {
  struct Case {
    Color c;
    C4 want;
  } cases[] = {
      {Color::RGBA(10, 20, 30, 40), {2570, 5140, 7710, 10280}},
      {Color::NRGBA(255, 128, 0, 128), {32896, 16512, 0, 32896}},
      {Color::NRGBA64(65535, 0, 0, 32768), {32768, 0, 0, 32768}},
      {Color::Gray(7), {1799, 1799, 1799, 65535}},
      {Color::Alpha(2), {514, 514, 514, 514}},
      {Color::CMYK(0, 0, 0, 0), {65535, 65535, 65535, 65535}},
      {Color::CMYK(255, 0, 0, 128), {0, 32639, 32639, 65535}},
      // Y = Cb = Cr = 0 is not black: the reference value for pixels outside a YCbCr image.
      {Color::YCbCr(0, 0, 0), {0, 34678, 0, 65535}},
      {Color::YCbCr(255, 128, 128), {65535, 65535, 65535, 65535}},
      {Color::NYCbCrA(255, 128, 128, 0), {0, 0, 0, 0}},
  };
  for (const auto& k : cases) EXPECT_EQ(k.c.RGBA64(), k.want) << static_cast<int>(k.c.Kind);
}

TEST(Image, YCbCrToRGBClampsLikeJFIF) {
  EXPECT_EQ(YCbCrToRGB(0, 0, 0), (std::array<uint8_t, 3>{0, 135, 0}));
  EXPECT_EQ(YCbCrToRGB(255, 255, 255), (std::array<uint8_t, 3>{255, 121, 255}));
  EXPECT_EQ(YCbCrToRGB(128, 128, 128), (std::array<uint8_t, 3>{128, 128, 128}));
}

TEST(Image, OffsetsAndOutsideColours) {
  Gray g(Rect(2, 3, 6, 5));
  g.Pix[g.PixOffset(5, 4)] = 9;
  EXPECT_EQ(g.GrayAt(5, 4), 9);
  EXPECT_EQ(g.At(0, 0).RGBA64(), (C4{0, 0, 0, 65535}));
  CMYK k(Rect(0, 0, 1, 1));
  EXPECT_EQ(k.At(5, 5).RGBA64(), (C4{65535, 65535, 65535, 65535}));

  YCbCr y(Rect(1, 1, 6, 4), SubsampleRatio::k420);
  EXPECT_EQ(y.CStride, 3);  // (6+1)/2 - 1/2
  EXPECT_EQ(y.Cb.size(), 3u * 2u);
  EXPECT_EQ(y.COffset(1, 1), 0);
  EXPECT_EQ(y.COffset(2, 2), 3 + 1);
  EXPECT_EQ(y.At(0, 0).RGBA64(), (C4{0, 34678, 0, 65535}));

  Paletted p(Rect(0, 0, 2, 1), {Color::NRGBA(1, 2, 3, 255)});
  p.Pix[1] = 7;  // past the palette's end
  EXPECT_EQ(p.At(0, 0), Color::NRGBA(1, 2, 3, 255));
  EXPECT_EQ(p.At(1, 0).RGBA64(), (C4{0, 0, 0, 0}));
  EXPECT_EQ(p.At(9, 9), Color::NRGBA(1, 2, 3, 255));
}

TEST(Image, CheckedPixelBytes) {
  EXPECT_EQ(CheckedPixelBytes(Rect(0, 0, 3, 2), 4, 0).value(), 24);
  EXPECT_FALSE(CheckedPixelBytes(Rect(0, 0, 0, 2), 4, 0).ok());
  EXPECT_FALSE(CheckedPixelBytes(Rect(0, 0, 65535, 65535), 4, int64_t{1} << 30).ok());
  EXPECT_FALSE(CheckedPixelBytes(Rect(-2000000000, 0, 2000000000, 2), 4, 0).ok());
}

}  // namespace
}  // namespace platform::image
