#include <gtest/gtest.h>

#include <cmath>

#include "internal/base/image/compat.h"
#include "internal/base/image/decode.h"
#include "internal/base/image/edge.h"
#include "internal/base/image/pixels.h"
#include "internal/base/image/storage.h"

namespace image {
namespace {

using platform::Context;

TEST(Pixels, OutsideValuesAndConversionRules) {
  pimg::YCbCr ycc(pimg::Rect(0, 0, 2, 2), pimg::SubsampleRatio::k420);
  pimg::Gray gray(pimg::Rect(0, 0, 1, 1));
  pimg::NRGBA nrgba(pimg::Rect(0, 0, 1, 1));
  pimg::RGBA rgba(pimg::Rect(0, 0, 2, 1));
  pimg::CMYK cmyk(pimg::Rect(0, 0, 1, 1));
  EXPECT_EQ(NRGBAAt(ycc, 5, 5), (NRGBA8{0, 135, 0, 255}));
  EXPECT_EQ(NRGBAAt(gray, 5, 5), (NRGBA8{0, 0, 0, 255}));
  EXPECT_EQ(NRGBAAt(nrgba, 5, 5), (NRGBA8{0, 0, 0, 0}));
  EXPECT_EQ(NRGBAAt(cmyk, 5, 5), (NRGBA8{255, 255, 255, 255}));
  EXPECT_EQ(NRGBA64At(ycc, 5, 5), (NRGBA16{0, 34678, 0, 65535}));
  // A transparent straight pixel keeps its colour; a premultiplied one does not.
  nrgba.Pix = {10, 20, 30, 0};
  EXPECT_EQ(NRGBAAt(nrgba, 0, 0), (NRGBA8{10, 20, 30, 0}));
  rgba.Pix = {10, 20, 30, 0, 200, 10, 10, 100};
  EXPECT_EQ(NRGBAAt(rgba, 0, 0), (NRGBA8{0, 0, 0, 0}));
  // Red 200 is clamped to alpha 100 first: (100 x 65535 / 100) >> 8 = 255.
  EXPECT_EQ(NRGBAAt(rgba, 1, 0)[0], 255);
  EXPECT_EQ(ycbcrToRGBExact(255, 128, 128), (std::array<uint8_t, 3>{255, 255, 255}));
  // Alpha of opaque kinds is full even outside; of a palette, entry 0's.
  EXPECT_EQ(AlphaAt(gray, -3, 9), 65535u);
  EXPECT_EQ(AlphaAt(ycc, 99, 0), 65535u);
  pimg::Paletted pal(pimg::Rect(0, 0, 1, 1), {pimg::Color::NRGBA(1, 2, 3, 7), pimg::Color::RGBA(0, 0, 0, 255)});
  EXPECT_EQ(AlphaAt(pal, 9, 9), 7u * 257u);
  EXPECT_EQ(AlphaAt(rgba, 9, 9), 0u);
  pal.Pix[0] = 200;  // beyond the palette: transparent black everywhere
  EXPECT_EQ(NRGBAAt(pal, 0, 0), (NRGBA8{0, 0, 0, 0}));
  EXPECT_EQ(GrayAt(pal, 0, 0), 0);
  EXPECT_EQ(GrayAt(pimg::Paletted(pimg::Rect(0, 0, 1, 1), {pimg::Color::Gray(77)}), 0, 0), 77);
}

TEST(Pixels, CopiesAndPrecision) {
  // ToNRGBA moves the origin to (0, 0) and keeps the size.
  pimg::Gray g(pimg::Rect(10, 20, 13, 22));
  for (size_t i = 0; i < g.Pix.size(); ++i) g.Pix[i] = static_cast<uint8_t>(i * 40);
  auto n = ToNRGBA(Context::Background(), g);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ((*n)->Rect, pimg::Rect(0, 0, 3, 2));
  EXPECT_EQ(NRGBAAt(**n, 2, 1), (NRGBA8{200, 200, 200, 255}));
  // A 4:2:0 image with an odd origin takes each pixel's own chroma sample.
  pimg::YCbCr ycc(pimg::Rect(1, 0, 5, 2), pimg::SubsampleRatio::k420);
  for (size_t i = 0; i < ycc.Cb.size(); ++i) ycc.Cb[i] = static_cast<uint8_t>(60 * i), ycc.Cr[i] = 128;
  std::fill(ycc.Y.begin(), ycc.Y.end(), 128);
  std::vector<uint8_t> row(16);
  CopyRowToNRGBA(row, ycc, 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ((NRGBA8{row[4 * i], row[4 * i + 1], row[4 * i + 2], row[4 * i + 3]}), NRGBAAt(ycc, 1 + i, 1));

  pimg::Paletted eight(pimg::Rect(0, 0, 1, 1), {pimg::Color::RGBA(1, 2, 3, 255)});
  EXPECT_FALSE(HighPrecision(eight));
  pimg::Paletted sixteen(pimg::Rect(0, 0, 1, 1), {pimg::Color::NRGBA64(1000, 2, 3, 65535)});
  EXPECT_TRUE(HighPrecision(sixteen));
  EXPECT_TRUE(HighPrecision(pimg::Gray16(pimg::Rect(0, 0, 1, 1))));
}

// An image whose row 40 cancels the context when it is read.
class cancellingImage final : public pimg::Image {
 public:
  explicit cancellingImage(platform::CancelFunc cancel) : cancel_(std::move(cancel)) {}
  pimg::Model ColorModel() const override { return pimg::Model::kNRGBA; }
  pimg::Rectangle Bounds() const override { return pimg::Rect(0, 0, 2, 100); }
  pimg::Color At(int, int y) const override {
    if (y == 40) cancel_({});
    maxRow = std::max(maxRow, y);
    return pimg::Color::NRGBA(1, 2, 3, 4);
  }
  mutable int maxRow = -1;

 private:
  platform::CancelFunc cancel_;
};

TEST(Pixels, CopyStopsAtTheNextCheckAfterCancellation) {
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancellingImage img(cancel);
  pimg::NRGBA dst(pimg::Rect(0, 0, 2, 100));
  EXPECT_TRUE(platform::Is(CopyToNRGBA(ctx, dst, img), platform::Canceled()));
  EXPECT_EQ(img.maxRow, 63);
}

TEST(Stamp, WhiteUnmixingAndFading) {
  EXPECT_EQ(unmultiplyWhitePixel(255, 255, 255), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(unmultiplyWhitePixel(255, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(unmultiplyWhitePixel(255, 128, 128), (std::array<uint8_t, 4>{255, 0, 0, 127}));
  const Context bg;
  auto grey = std::make_shared<pimg::Gray>(pimg::Rect(0, 0, 1, 1));
  grey->Pix[0] = 200;
  auto a = ApplyStampCompatibility(bg, grey, true, 255);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(NRGBAAt(**a, 0, 0), (NRGBA8{0, 0, 0, 55}));
  auto b = ApplyStampCompatibility(bg, grey, true, 128);
  EXPECT_EQ(NRGBAAt(**b, 0, 0), (NRGBA8{0, 0, 0, 28}));
  // Nothing to do: the same image, undecoded.
  EXPECT_EQ(ApplyStampCompatibility(bg, grey, false, 255).value().get(), grey.get());
  // A stamp with transparency keeps its alpha and colours; it is only faded.
  auto t = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 2, 1));
  t->Pix = {255, 255, 255, 0, 255, 255, 255, 200};
  EXPECT_EQ(ApplyStampCompatibility(bg, t, true, 255).value().get(), t.get());
  auto faded = ApplyStampCompatibility(bg, t, true, 128);
  EXPECT_EQ(NRGBAAt(**faded, 1, 0), (NRGBA8{255, 255, 255, (200 * 128 + 127) / 255}));

  auto opaqueNRGBA = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 1, 1));
  opaqueNRGBA->Pix = {1, 2, 3, 254};
  EXPECT_FALSE(IsFullyOpaque(bg, opaqueNRGBA.get()).value());
  pimg::Paletted unusedClear(pimg::Rect(0, 0, 1, 1), {pimg::Color::RGBA(0, 0, 0, 255), pimg::Color::RGBA(0, 0, 0, 0)});
  EXPECT_TRUE(IsFullyOpaque(bg, &unusedClear).value());

  pimg::NRGBA mask(pimg::Rect(0, 0, 3, 1));
  mask.Pix = {0, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 255};
  EXPECT_TRUE(IsAlphaOnlyMask(bg, &mask).value());
  mask.Pix[4] = 1;
  EXPECT_FALSE(IsAlphaOnlyMask(bg, &mask).value());
  pimg::RGBA solid(pimg::Rect(0, 0, 1, 1));
  solid.Pix = {0, 0, 0, 255};
  EXPECT_FALSE(IsAlphaOnlyMask(bg, &solid).value());
  pimg::RGBA mid(pimg::Rect(0, 0, 1, 1));
  mid.Pix = {128, 128, 128, 255};
  EXPECT_EQ(RelaxedMaskAlphaAt(mid, 0, 0, false), 128);
  EXPECT_EQ(RelaxedMaskAlphaAt(mid, 0, 0, true), 255);
}

TEST(Edge, FillColoursFrameAndCopies) {
  const Context bg;
  // 3 x 2 with one transparent pixel: a 5 x 4 wrapper and padding 1.
  auto img = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 3, 2));
  img->Pix = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 100, 0, 255, 0, 255, 9, 9, 9, 255, 9, 9, 9, 255};
  auto r = WithTransparentEdge(bg, img);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->padding, 1);
  EXPECT_EQ(r->image->Bounds(), pimg::Rect(0, 0, 5, 4));
  EXPECT_EQ(NRGBAAt(*r->image, 0, 0), (NRGBA8{255, 0, 0, 1}));
  // The transparent pixel: red to its left is read first and is opaque.
  EXPECT_EQ(NRGBAAt(*r->image, 2, 1), (NRGBA8{255, 0, 0, 1}));
  // The whole copy equals the per-pixel reads.
  pimg::NRGBA dst(pimg::Rect(0, 0, 5, 4));
  ASSERT_FALSE(CopyToNRGBA(bg, dst, *r->image));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      const uint8_t* p = &dst.Pix[dst.PixOffset(x, y)];
      EXPECT_EQ((NRGBA8{p[0], p[1], p[2], p[3]}), NRGBAAt(*r->image, x, y)) << x << "," << y;
    }

  // Half-transparent blue above, opaque red to the left: red wins on alpha.
  pimg::NRGBA w(pimg::Rect(0, 0, 2, 2));
  w.Pix = {0, 0, 0, 0, 0, 0, 255, 128, 255, 0, 0, 255, 0, 0, 0, 0};
  EXPECT_EQ(transparentEdgeColor(w, 1, 1).first, (NRGBA8{255, 0, 0, 1}));

  // Opaque and fully transparent images come back unchanged, padding 0.
  auto opaque = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 2, 2));
  std::fill(opaque->Pix.begin(), opaque->Pix.end(), 255);
  EXPECT_EQ(WithTransparentEdge(bg, opaque)->padding, 0);
  auto clear = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 2, 2));
  EXPECT_EQ(WithTransparentEdge(bg, clear)->image.get(), clear.get());
  // 16-bit images get the 16-bit wrapper with alpha 1 of 65535.
  auto deep = std::make_shared<pimg::NRGBA64>(pimg::Rect(0, 0, 2, 1));
  deep->Pix = {0x12, 0x34, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
  auto d = WithTransparentEdge(bg, deep);
  ASSERT_EQ(d->padding, 1);
  EXPECT_EQ(NRGBA64At(*d->image, 2, 1), (NRGBA16{0x1234, 0, 0, 1}));
}

TEST(Storage, CostsAndScalingChoice) {
  pimg::NRGBA n(pimg::Rect(0, 0, 10, 10));
  EXPECT_EQ(StorageCost(&n, 255), 256);
  EXPECT_EQ(StorageCost(&n, 1 << 20), 256 + 800);
  pimg::NRGBA empty;
  EXPECT_EQ(StorageCost(&empty, 1000), 1001);
  // An undecoded 100 x 100 JPEG of 5,000 bytes: 256 + 80,000 + 5,000.
  std::string jpeg("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x64\x00\x64\x01\x01\x11\x00", 15);
  jpeg.resize(5000);
  auto bytes = std::make_shared<std::string>(jpeg);
  bytes->shrink_to_fit();
  auto enc = EncodedImage::newEncodedImageContext(Context::Background(), bytes);
  ASSERT_TRUE(enc.ok()) << enc.error().Text();
  EXPECT_EQ(StorageCost(enc->get(), 1 << 20), 256 + 80000 + static_cast<int64_t>(bytes->capacity()));

  const auto r8 = pimg::Rect(0, 0, 8, 8);
  EXPECT_TRUE(UseNearestNeighbor(r8, std::nullopt, 4, 0, 0, 4));
  EXPECT_FALSE(UseNearestNeighbor(r8, std::nullopt, 3.9, 0, 0, 3.9));
  EXPECT_FALSE(UseNearestNeighbor(pimg::Rect(0, 0, 9, 8), std::nullopt, 10, 0, 0, 10));
  EXPECT_TRUE(UseNearestNeighbor(r8, false, 1.5, 0, 0, 1));
  EXPECT_FALSE(UseNearestNeighbor(r8, false, 0.5, 0, 0, 2));
  EXPECT_FALSE(UseNearestNeighbor(r8, true, 10, 0, 0, 10));
  EXPECT_FALSE(UseNearestNeighbor(r8, false, std::nan(""), 0, 0, 2));
}

}  // namespace
}  // namespace image
