#include "tolvey/brush/sampler/convert.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tolvey/image/testing/image_testing.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;

// An image with bounds and no pixels, for the checks made before any
// pixel is read.
class boundsOnly final : public pimg::Image {
 public:
  explicit boundsOnly(pimg::Rectangle r) : r_(r) {}
  pimg::Model ColorModel() const override { return pimg::Model::kNRGBA; }
  pimg::Rectangle Bounds() const override { return r_; }
  pimg::Color At(int, int) const override { return pimg::Color::NRGBA(0, 0, 0, 0); }

 private:
  pimg::Rectangle r_;
};

ImageResource resource(std::shared_ptr<pimg::Image> pixels, int64_t maxBytes = 268435456) {
  auto img = std::make_shared<rasterImage>();
  img->pixels = std::move(pixels);
  ImageResource r;
  r.source = img;
  r.maxBytes = maxBytes;
  return r;
}

ImageResource onePixel(std::array<uint8_t, 4> c) {
  auto p = std::make_shared<pimg::NRGBA>(pimg::Rect(0, 0, 1, 1));
  std::copy(c.begin(), c.end(), p->Pix.begin());
  return resource(p);
}

std::array<uint8_t, 4> convert1(const ImageResource& r, const ImageConvertOptions* o) {
  auto out = ToNRGBA(r, nullptr, o);
  EXPECT_TRUE(out.ok()) << out.error().Text();
  if (!out.ok()) return {};
  return {out->image.Pix[0], out->image.Pix[1], out->image.Pix[2], out->image.Pix[3]};
}

TEST(ImageConvert, OptionsAndBudgets) {
  struct Case {
    const char* want;
    std::function<void(ImageConvertOptions&)> edit;
  } cases[] = {
      {"invalid document: image convert options", [](auto& o) { o.Intent = static_cast<RenderingIntent>(5); }},
      {"invalid document: image convert options", [](auto& o) { o.ColorMode = static_cast<PrintColorMode>(4); }},
      {"invalid document: image convert options", [](auto& o) { o.HDRPeakNits = -1; }},
      {"invalid document: image convert options", [](auto& o) { o.HDRPeakNits = NAN; }},
      {"invalid document: negative image convert limits", [](auto& o) { o.Limits.MaxXMLDepth = -1; }},
  };
  const auto px = onePixel({1, 2, 3, 255});
  for (const auto& c : cases) {
    ImageConvertOptions o;
    c.edit(o);
    EXPECT_EQ(ToNRGBA(px, nullptr, &o).error().Text(), c.want);
  }
  ImageConvertOptions o;
  o.Limits.MaxPartBytes = 1000000;
  o.Limits.MaxPackageBytes = 2000000;
  EXPECT_EQ(*validateImageConvertOptionsWithDefault(&o, 268435456), 1000000);
  o.Limits.MaxPartBytes = 0;
  EXPECT_EQ(*validateImageConvertOptionsWithDefault(&o, 5), 2000000);
  EXPECT_EQ(*validateImageConvertOptionsWithDefault(nullptr, 0), 268435456);

  auto tall = resource(std::make_shared<boundsOnly>(pimg::Rect(0, 0, 8192, 8193)));
  EXPECT_EQ(ToNRGBA(tall, nullptr, nullptr).error().Text(), "resource limit exceeded: image convert memory budget");
  auto wide = resource(std::make_shared<boundsOnly>(pimg::Rect(0, 0, 1048577, 1)));
  EXPECT_EQ(ToNRGBA(wide, nullptr, nullptr).error().Text(), "resource limit exceeded: image convert dimensions");
  EXPECT_EQ(ToNRGBA(ImageResource{}, nullptr, nullptr).error().Text(), "invalid document: empty image resource");
}

TEST(ImageConvert, BackgroundsAndPrintModes) {
  EXPECT_EQ(convert1(onePixel({9, 9, 9, 0}), nullptr), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  ImageConvertOptions white;
  white.Background = pimg::Color::NRGBA(255, 255, 255, 255);
  EXPECT_EQ(convert1(onePixel({9, 9, 9, 0}), &white), (std::array<uint8_t, 4>{255, 255, 255, 255}));
  // Alpha 128/255 leaves linear 0.498 of the white: sRGB 187 (exactly half would be 188).
  EXPECT_EQ(convert1(onePixel({0, 0, 0, 128}), &white), (std::array<uint8_t, 4>{187, 187, 187, 255}));
  ImageConvertOptions mono;
  mono.ColorMode = PrintColorMode::kMonochrome;
  // sRGB 188 is linear 0.5029, sRGB 186 is linear 0.4910.
  EXPECT_EQ(convert1(onePixel({188, 188, 188, 255}), &mono)[0], 255);
  EXPECT_EQ(convert1(onePixel({186, 186, 186, 255}), &mono)[0], 0);
  ImageConvertOptions grey;
  grey.ColorMode = PrintColorMode::kGrayscale;
  EXPECT_EQ(convert1(onePixel({255, 0, 0, 255}), &grey), (std::array<uint8_t, 4>{127, 127, 127, 255}));
  ImageConvertOptions neg;
  neg.Negative = true;
  EXPECT_EQ(convert1(onePixel({255, 0, 64, 255}), &neg), (std::array<uint8_t, 4>{0, 255, 191, 255}));
}

// Pillow's RGBA of the same PNG files, decoded by the image layer.
constexpr char kPNGs[] = R"SH(
/usr/bin/python3 - <<'EOF'
from PIL import Image
W, H = 11, 7
def pat(f): return [f(x, y) for y in range(H) for x in range(W)]
im = Image.new('RGBA', (W, H)); im.putdata(pat(lambda x, y: (x * 23 % 256, y * 37 % 256, 90, (x * 40 + y * 9) % 256))); im.save('rgba.png')
im = Image.new('L', (W, H)); im.putdata(pat(lambda x, y: (x * 19 + y * 7) % 256)); im.save('grey.png')
im = Image.new('P', (W, H)); im.putpalette([(i * 37) % 256 for i in range(768)]); im.putdata(pat(lambda x, y: (x + y) % 16)); im.save('pal.png', transparency=3)
for n in ('rgba', 'grey', 'pal'):
    open(n + '.ref', 'wb').write(Image.open(n + '.png').convert('RGBA').tobytes())
EOF
)SH";

TEST(ImageConvert, PlainPNGsMatchPillow) {
  if (!testing::HavePillow()) GTEST_SKIP() << "needs /usr/bin/python3 with Pillow";
  testing::ScratchDir dir;
  std::string out;
  ASSERT_EQ(testing::RunScript(dir.path(), kPNGs, &out), 0) << out;
  for (const char* name : {"rgba", "grey", "pal"}) {
    const auto data = testing::ReadFileBytes(dir.file(std::string(name) + ".png"));
    auto img = decodeRasterImageWithWarning(platform::Context::Background(), data, "image/png", 1 << 20, 1 << 24, "/p",
                                            nullptr);
    ASSERT_TRUE(img.ok()) << img.error().Text();
    ImageResource r;
    r.source = *img;
    auto conv = ToNRGBA(r, nullptr, nullptr);
    ASSERT_TRUE(conv.ok()) << conv.error().Text();
    auto want = testing::ReadFileBytes(dir.file(std::string(name) + ".ref"));
    for (size_t i = 0; i + 3 < want.size(); i += 4) {
      if (want[i + 3] == 0) want[i] = want[i + 1] = want[i + 2] = 0;  // transparent pixels are all zero
    }
    ASSERT_EQ(conv->image.Pix.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      // Colours of barely visible pixels round coarsely through premultiplication.
      if (i % 4 != 3 && want[i - i % 4 + 3] < 16) continue;
      worst = std::max(worst, std::abs(int(want[i]) - int(conv->image.Pix[i])));
    }
    EXPECT_LE(worst, 1) << name;
  }
}

}  // namespace
}  // namespace tolvey
