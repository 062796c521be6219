#include "cardel/surface/surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cardel/base/errors.h"
#include "cardel/surface/color.h"

namespace cardel {
namespace {

TEST(SurfaceTest, ToRGBA8RoundsAndClamps) {
  struct Case {
    Color c;
    std::array<uint8_t, 4> want;
  } cases[] = {
      {{1, 1, 1, 1}, {255, 255, 255, 255}},
      {{1, 1, 1, 0.5f}, {128, 128, 128, 128}},
      {{1, 0.5f, 0, 2}, {255, 128, 0, 255}},         // alpha clamped to 1
      {{1, 1, 1, -1}, {0, 0, 0, 0}},                 // negative alpha
      {{NAN, 2, -1, 1}, {0, 255, 0, 255}},           // NaN and out-of-range channels
      {{1, 1, 1, NAN}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(ToRGBA8(c.c), c.want) << c.c.R << " " << c.c.A;
}

TEST(SurfaceTest, NewSurfaceChecksSizes) {
  EXPECT_TRUE(platform::Is(NewSurface(0, 1, FormatRGBA8, {}).error(), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(NewSurface(1, -3, FormatRGBA8, {}).error(), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(NewSurface(1 << 30, 1 << 30, FormatRGBAF32, {}).error(), ErrInvalidArgument()));
  auto s = NewSurface(3, 2, FormatGray8, {});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Stride, 3);
  EXPECT_EQ(s->Channels, 1);
  EXPECT_TRUE(s->Opaque);
  EXPECT_TRUE(s->valid());
  auto t = NewSurface(3, 2, FormatRGBA8, {});
  ASSERT_TRUE(t.ok());
  EXPECT_NE(s->ID, t->ID);
  EXPECT_FALSE(t->Opaque);
}

TEST(SurfaceTest, PixelPremulAtReadsEveryFormat) {
  auto s = NewSurface(2, 1, FormatBGRA8, {});
  ASSERT_TRUE(s.ok());
  const uint8_t px[4] = {51, 102, 255, 255};
  std::copy(px, px + 4, s->Data.begin() + 4);
  const auto got = s->PixelPremulAt(1, 0);
  const float want[4] = {1.0f, 0.4f, 0.2f, 1.0f};
  for (int k = 0; k < 4; k++) EXPECT_NEAR(got[k], want[k], 1e-6) << k;
  EXPECT_EQ(s->PixelPremulAt(2, 0), (std::array<float, 4>{0, 0, 0, 0}));
  auto g = NewSurface(1, 1, FormatGray16, {});
  ASSERT_TRUE(g.ok());
  const uint16_t v = 65535;
  std::memcpy(g->Data.data(), &v, 2);
  EXPECT_EQ(g->PixelPremulAt(0, 0), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST(SurfaceTest, YCbCrPackMatchesTheImageModel) {
  const auto& t = ycbcrTables();
  for (int y = 0; y < 256; y += 5) {
    for (int cb = 0; cb < 256; cb += 7) {
      for (int cr = 0; cr < 256; cr += 3) {
        const uint32_t p = ycbcrPixelPack(y, t.crR[cr], t.cbG[cb] + t.crG[cr], t.cbB[cb]);
        const auto want = platform::image::YCbCrToRGB(y, cb, cr);
        ASSERT_EQ(p, want[0] | want[1] << 8 | want[2] << 16 | 0xff000000u) << y << " " << cb << " " << cr;
      }
    }
  }
}

TEST(SurfaceTest, ValidYCbCrImage) {
  using platform::image::Rect;
  platform::image::YCbCr img(Rect(1, 1, 9, 7), platform::image::SubsampleRatio::k420);
  EXPECT_TRUE(validYCbCrImage(img, img.Rect));
  auto cut = img;
  cut.Cr.resize(cut.Cr.size() - 1);
  EXPECT_FALSE(validYCbCrImage(cut, cut.Rect));
  auto narrow = img;
  narrow.YStride = 7;
  EXPECT_FALSE(validYCbCrImage(narrow, narrow.Rect));
  EXPECT_FALSE(validYCbCrImage(img, Rect(1, 1, 1, 7)));
}

TEST(SurfaceTest, SurfaceFromImageConvertsKinds) {
  platform::image::Gray g(platform::image::Rect(5, 5, 7, 6));
  g.Pix = {10, 200};
  auto s = surfaceFromImageInternal(platform::Context::Background(), g, {}, false);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Width, 2);
  EXPECT_EQ(std::vector<uint8_t>(s->Data.begin(), s->Data.end()),
            (std::vector<uint8_t>{10, 10, 10, 255, 200, 200, 200, 255}));
  platform::image::NRGBA n(platform::image::Rect(0, 0, 1, 1));
  n.Pix = {255, 0, 0, 128};
  auto t = surfaceFromImageInternal(platform::Context::Background(), n, {}, false);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(std::vector<uint8_t>(t->Data.begin(), t->Data.end()), (std::vector<uint8_t>{128, 0, 0, 128}));
}

}  // namespace
}  // namespace cardel
