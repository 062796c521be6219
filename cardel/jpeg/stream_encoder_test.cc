#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cardel/base/errors.h"
#include "cardel/jpeg/jpeg.h"
#include "cardel/jpeg/jpeg_testing.h"

namespace cardel {
namespace {

using platform::image::Rect;

const platform::Context& bg() {
  static const platform::Context c = platform::Context::Background();
  return c;
}

JPEGEncodeOptions opts(bool optimize, int quality = 75) {
  JPEGEncodeOptions o;
  o.Quality = quality;
  o.Workers = 1;
  o.OptimizeCoding = optimize;
  return o;
}

// A colour picture as premultiplied RGBA with some transparency, or grey.
platform::image::RGBA colourImage(int w, int h) {
  const auto p = jpegtest::MakePicture(w, h, 3, 8);
  platform::image::RGBA m(Rect(0, 0, w, h));
  for (int i = 0; i < w * h; i++) {
    const uint8_t a = (i % 7 == 0) ? 128 : 255;
    for (int k = 0; k < 3; k++) m.Pix[4 * i + k] = static_cast<uint8_t>(p.pix[3 * i + k] * a / 255);
    m.Pix[4 * i + 3] = a;
  }
  return m;
}

std::vector<uint8_t> oneShot(const platform::image::Image& img, const JPEGEncodeOptions& o) {
  platform::VectorWriter w;
  EXPECT_FALSE(EncodeJPEGContext(bg(), &w, &img, o));
  return w.buf;
}

// Bands of any height give the one-shot encoder's bytes (with one worker):
// 10, 10 and 12 rows (pending rows completed by the next band), one band of
// 37 rows (two MCU rows in place, a partial one at once), single rows.
TEST(JPEGStreamEncoderTest, BandsGiveTheOneShotBytes) {
  struct Case {
    int height;
    std::vector<int> bands;
  } cases[] = {{32, {10, 10, 12}}, {37, {37}}, {37, {1, 1, 1, 2, 3, 5, 8, 16}}, {9, {4, 5}}};
  for (bool optimize : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "optimize " << optimize << " height " << c.height << " bands "
                                        << c.bands.size());
      const auto img = colourImage(43, c.height);
      platform::image::Gray grey(Rect(0, 0, 43, c.height));
      for (size_t i = 0; i < grey.Pix.size(); i++) grey.Pix[i] = img.Pix[4 * i + 1];
      for (bool colour : {true, false}) {
        platform::VectorWriter w;
        auto enc = NewJPEGStreamEncoder(&w, 43, c.height, opts(optimize));
        ASSERT_TRUE(enc.ok());
        int y = 0;
        for (int rows : c.bands) {
          platform::Error err;
          if (colour) {
            err = (*enc)->WriteRGBARows(bg(), std::span(img.Pix).subspan(static_cast<size_t>(y) * img.Stride),
                                        img.Stride, rows, true);
          } else {
            Surface s;
            s.Width = 43;
            s.Height = rows;
            s.Stride = grey.Stride;
            s.Format = FormatGray8;
            s.Channels = 1;
            s.Data = std::span(grey.Pix).subspan(static_cast<size_t>(y) * grey.Stride,
                                                 static_cast<size_t>(rows) * grey.Stride);
            err = (*enc)->WriteSurfaceBand(bg(), &s);
          }
          ASSERT_FALSE(err) << err.Text();
          y += rows;
          if (optimize) {
            EXPECT_TRUE(w.buf.empty());
          }
        }
        ASSERT_FALSE((*enc)->Close());
        EXPECT_EQ(w.buf, colour ? oneShot(img, opts(optimize)) : oneShot(grey, opts(optimize))) << colour;
      }
    }
  }
}

TEST(JPEGStreamEncoderTest, RefusesBadBands) {
  EXPECT_TRUE(platform::Is(NewJPEGStreamEncoder(nullptr, 4, 4, {}).error(), ErrInvalidArgument()));
  platform::VectorWriter w;
  EXPECT_TRUE(platform::Is(NewJPEGStreamEncoder(&w, 0, 4, {}).error(), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(NewJPEGStreamEncoder(&w, 4, 65536, {}).error(), ErrInvalidArgument()));

  const auto img = colourImage(16, 32);
  const auto rows = [&](int y) { return std::span(img.Pix).subspan(static_cast<size_t>(y) * img.Stride); };
  auto enc = NewJPEGStreamEncoder(&w, 16, 32, opts(false));
  ASSERT_TRUE(enc.ok());
  JPEGStreamEncoder& e = **enc;
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), rows(0), img.Stride, 33, true), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), rows(0), img.Stride, -1, true), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), rows(0), 63, 2, true), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), rows(0).first(64 * 2 - 1), 64, 2, true), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), {}, 64, 1, true), ErrInvalidArgument()));
  EXPECT_FALSE(e.WriteRGBARows(bg(), rows(0), img.Stride, 0, true));
  EXPECT_TRUE(w.buf.empty());  // nothing accepted yet
  ASSERT_FALSE(e.WriteRGBARows(bg(), rows(0), img.Stride, 5, true));
  EXPECT_FALSE(w.buf.empty());  // the headers came with the first band
  // Pending rows premultiplied: straight rows now are refused.
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), rows(5), img.Stride, 3, false), ErrInvalidArgument()));
  // A grey band on a colour file, a surface of another width.
  auto g = NewSurface(16, 2, FormatGray8, {});
  ASSERT_TRUE(g.ok());
  EXPECT_TRUE(platform::Is(e.WriteSurfaceBand(bg(), &*g), ErrInvalidArgument()));
  auto narrow = NewSurface(15, 2, FormatRGBA8, {});
  EXPECT_TRUE(platform::Is(e.WriteSurfaceBand(bg(), &*narrow), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(e.WriteSurfaceBand(bg(), nullptr), ErrInvalidArgument()));
  ASSERT_FALSE(e.WriteRGBARows(bg(), rows(5), img.Stride, 26, true));
  EXPECT_TRUE(platform::Is(e.Close(), ErrInvalidArgument()));  // 31 of 32 rows
  EXPECT_FALSE(e.Close());
  EXPECT_TRUE(platform::Is(e.WriteRGBARows(bg(), rows(31), img.Stride, 1, true), ErrInvalidArgument()));

  // A grey first band makes a one-component file and refuses colour.
  platform::VectorWriter gw;
  auto ge = NewJPEGStreamEncoder(&gw, 16, 2, opts(false));
  ASSERT_TRUE(ge.ok());
  ASSERT_FALSE((*ge)->WriteSurfaceBand(bg(), &*g));
  EXPECT_EQ(jpegtest::ParseJPEG(gw.buf).segments[1].body[5], 1);
  EXPECT_TRUE(platform::Is((*ge)->WriteRGBARows(bg(), rows(0), img.Stride, 1, true), ErrInvalidArgument()));
  EXPECT_FALSE((*ge)->Close());
  // A Close before any band.
  auto none = NewJPEGStreamEncoder(&gw, 16, 2, opts(true));
  EXPECT_TRUE(platform::Is((*none)->Close(), ErrInvalidArgument()));
}

// Other surface formats are converted to premultiplied RGBA bytes and
// coded as colour; straight-alpha rows are flattened as straight.
TEST(JPEGStreamEncoderTest, ConvertsOtherFormats) {
  const auto img = colourImage(20, 18);
  auto encodeSurface = [&](const Surface& s) {
    platform::VectorWriter w;
    auto enc = NewJPEGStreamEncoder(&w, 20, 18, opts(false, 90));
    EXPECT_TRUE(enc.ok());
    EXPECT_FALSE((*enc)->WriteSurfaceBand(bg(), &s));
    EXPECT_FALSE((*enc)->Close());
    return w.buf;
  };
  auto bgra = NewSurface(20, 18, FormatBGRA8, {});
  auto rgba16 = NewSurface(20, 18, FormatRGBA16, {});
  ASSERT_TRUE(bgra.ok() && rgba16.ok());
  for (int i = 0; i < 20 * 18; i++) {
    const uint8_t* p = &img.Pix[static_cast<size_t>(4 * i)];
    const uint8_t swapped[4] = {p[2], p[1], p[0], p[3]};
    std::memcpy(&bgra->Data[static_cast<size_t>(4 * i)], swapped, 4);
    for (int k = 0; k < 4; k++) {
      const uint16_t v = static_cast<uint16_t>(p[k] * 257);
      std::memcpy(&rgba16->Data[static_cast<size_t>(8 * i + 2 * k)], &v, 2);
    }
  }
  const auto want = oneShot(img, opts(false, 90));
  EXPECT_EQ(encodeSurface(*bgra), want);
  EXPECT_EQ(encodeSurface(*rgba16), want);

  // Straight-alpha rows flatten like a straight-alpha image.
  platform::image::NRGBA straight(Rect(0, 0, 20, 18));
  straight.Pix = img.Pix;
  platform::VectorWriter w;
  auto enc = NewJPEGStreamEncoder(&w, 20, 18, opts(false, 90));
  ASSERT_FALSE((*enc)->WriteRGBARows(bg(), straight.Pix, straight.Stride, 7, false));
  ASSERT_FALSE((*enc)->WriteRGBARows(bg(), std::span(straight.Pix).subspan(7 * 80), 80, 11, false));
  ASSERT_FALSE((*enc)->Close());
  EXPECT_EQ(w.buf, oneShot(straight, opts(false, 90)));
}

class failingWriter final : public platform::Writer {
 public:
  platform::Error err = platform::Error::New("no space");
  int calls = 0;
  platform::Error Write(std::span<const uint8_t>) override {
    calls++;
    return err;
  }
};

TEST(JPEGStreamEncoderTest, SinkErrorsAndCancellation) {
  const auto img = colourImage(16, 32);
  {
    failingWriter w;
    auto enc = NewJPEGStreamEncoder(&w, 16, 32, opts(false));
    const platform::Error first = (*enc)->WriteRGBARows(bg(), img.Pix, img.Stride, 16, true);
    EXPECT_TRUE(platform::Is(first, w.err));
    EXPECT_TRUE(platform::Is((*enc)->WriteRGBARows(bg(), std::span(img.Pix).subspan(16 * 64), 64, 16, true), w.err));
    EXPECT_TRUE(platform::Is((*enc)->Close(), w.err));
    EXPECT_EQ(w.calls, 1);
  }
  {
    failingWriter w;
    auto enc = NewJPEGStreamEncoder(&w, 16, 32, opts(true));
    EXPECT_FALSE((*enc)->WriteRGBARows(bg(), img.Pix, img.Stride, 32, true));
    EXPECT_EQ(w.calls, 0);
    EXPECT_TRUE(platform::Is((*enc)->Close(), w.err));
  }
  {
    platform::VectorWriter w;
    auto [ctx, cancel] = platform::WithCancel(bg());
    auto enc = NewJPEGStreamEncoder(&w, 16, 32, opts(true));
    cancel({});
    EXPECT_TRUE(platform::Is((*enc)->WriteRGBARows(ctx, img.Pix, img.Stride, 32, true), platform::Canceled()));
    EXPECT_TRUE(platform::Is((*enc)->WriteRGBARows(bg(), img.Pix, img.Stride, 1, true), platform::Canceled()));
    EXPECT_TRUE(platform::Is((*enc)->Close(), platform::Canceled()));
  }
}

}  // namespace
}  // namespace cardel
