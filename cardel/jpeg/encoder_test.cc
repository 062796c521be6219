#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardel/base/errors.h"
#include "cardel/jpeg/encode_tables.h"
#include "cardel/jpeg/jpeg.h"
#include "cardel/jpeg/jpeg_common.h"
#include "cardel/jpeg/jpeg_testing.h"
#include "cardel/jpeg/stripe_encode.h"

namespace cardel {
namespace {

using jpegtest::JPEGLayout;
using jpegtest::ParseJPEG;
using jpegtest::PNM;
using jpegtest::ScratchDir;
using platform::image::Rect;

const platform::Context& bg() {
  static const platform::Context c = platform::Context::Background();
  return c;
}

platform::image::Gray grayImage(const PNM& p) {
  platform::image::Gray g(Rect(0, 0, p.width, p.height));
  g.Pix = p.pix;
  return g;
}

platform::image::RGBA rgbaImage(const PNM& p) {
  platform::image::RGBA m(Rect(0, 0, p.width, p.height));
  for (int i = 0; i < p.width * p.height; i++) {
    for (int k = 0; k < 3; k++) m.Pix[4 * i + k] = p.pix[static_cast<size_t>(p.channels == 1 ? i : 3 * i + k)];
    m.Pix[4 * i + 3] = 255;
  }
  return m;
}

std::vector<uint8_t> encode(const platform::image::Image& img, const JPEGEncodeOptions& o) {
  platform::VectorWriter w;
  const platform::Error err = EncodeJPEGContext(bg(), &w, &img, o);
  EXPECT_FALSE(err) << err.Text();
  return w.buf;
}

JPEGEncodeOptions opts(int quality, int workers = 1, bool optimize = false) {
  JPEGEncodeOptions o;
  o.Quality = quality;
  o.Workers = workers;
  o.OptimizeCoding = optimize;
  return o;
}

const jpegtest::JPEGSegment* segment(const JPEGLayout& l, uint8_t marker) {
  for (const auto& s : l.segments)
    if (s.marker == marker) return &s;
  return nullptr;
}

std::vector<uint8_t> bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

TEST(JPEGEncoderTest, HeaderLayout) {
  const PNM pic = jpegtest::MakePicture(20, 10, 3, 1);
  // Grey: one component, one table of each kind.
  {
    auto file = encode(grayImage(pic), opts(75));
    const JPEGLayout l = ParseJPEG(file);
    ASSERT_EQ(l.segments.size(), 4u);
    EXPECT_EQ(l.segments[0].marker, 0xDB);
    EXPECT_EQ(l.segments[0].body.size(), 65u);
    EXPECT_EQ(l.segments[0].body[0], 0x00);
    EXPECT_EQ(l.segments[1].marker, 0xC0);
    EXPECT_EQ(l.segments[1].body, bytes({8, 0, 10, 0, 20, 1, 1, 0x11, 0}));
    EXPECT_EQ(l.segments[2].marker, 0xC4);
    EXPECT_EQ(l.segments[2].body.size(), 34u + 12 + 162);
    EXPECT_EQ(l.segments[3].body, bytes({1, 1, 0x00, 0, 63, 0}));
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 2, file.end()), bytes({0xFF, 0xD9}));
  }
  // Colour: Y 2x2, Cb and Cr 1x1 on table 1; extra segments right after
  // SOI, empty ones skipped.
  {
    JPEGEncodeOptions o = opts(75);
    const std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<uint8_t> com = {0xFF, 0xFE, 0x00, 0x04, 'h', 'i'};
    o.ExtraSegments = {app0, {}, com};
    auto file = encode(rgbaImage(pic), o);
    std::vector<uint8_t> want = {0xFF, 0xD8};
    want.insert(want.end(), app0.begin(), app0.end());
    want.insert(want.end(), com.begin(), com.end());
    want.insert(want.end(), {0xFF, 0xDB, 0x00, 0x84, 0x00});
    ASSERT_GT(file.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    const JPEGLayout l = ParseJPEG(file);
    ASSERT_EQ(l.segments.size(), 6u);
    EXPECT_EQ(segment(l, 0xDB)->body[65], 0x01);
    EXPECT_EQ(segment(l, 0xC0)->body, bytes({8, 0, 10, 0, 20, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
    EXPECT_EQ(segment(l, 0xC4)->body.size(), 68u + 2 * (12 + 162));
    EXPECT_EQ(segment(l, 0xDA)->body, bytes({3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    EXPECT_EQ(segment(l, 0xDD), nullptr);
  }
}

TEST(JPEGEncoderTest, QualityScaling) {
  const PNM pic = jpegtest::MakePicture(16, 16, 1, 2);
  const auto g = grayImage(pic);
  auto dqt = [&](int q) { return segment(ParseJPEG(encode(g, opts(q))), 0xDB)->body; };
  EXPECT_EQ(dqt(0), dqt(75));
  EXPECT_EQ(dqt(-5), dqt(75));
  std::vector<uint8_t> ones(65, 1);
  ones[0] = 0;
  EXPECT_EQ(dqt(101), ones);
  EXPECT_EQ(dqt(100), ones);
  // Quality 50 is the base table, 1 clamps at 255.
  const auto q50 = dqt(50);
  for (int k = 0; k < 64; k++) EXPECT_EQ(q50[1 + k], jpegBaseLumQ[jpegZigzag[k]]) << k;
  const auto q1 = dqt(1);
  for (int k = 0; k < 64; k++) EXPECT_EQ(q1[1 + k], std::min(255, (5000 * jpegBaseLumQ[jpegZigzag[k]] + 50) / 100));
  const jpegQuantTable t = buildJPEGQuantTable(jpegBaseLumQ, 75);
  EXPECT_EQ(t.zz[0], 8);
  EXPECT_EQ(t.half[0], 32);
  EXPECT_EQ(t.recip[0], (uint64_t{1} << 32) / 64);
}

TEST(JPEGEncoderTest, InvalidArguments) {
  platform::VectorWriter w;
  const auto g = grayImage(jpegtest::MakePicture(4, 4, 1, 3));
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), nullptr, &g, {}), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, nullptr, {}), ErrInvalidArgument()));

  platform::image::Gray wide(Rect(0, 0, 65535, 1));
  EXPECT_FALSE(EncodeJPEGContext(bg(), &w, &wide, {}));
  platform::image::Gray tooWide(Rect(0, 0, 65536, 1));
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &tooWide, {}), ErrInvalidArgument()));
  platform::image::Gray tooHigh(Rect(0, 0, 1, 65536));
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &tooHigh, {}), ErrInvalidArgument()));
  platform::image::Gray empty;
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &empty, {}), ErrInvalidArgument()));

  // Pixel buffers that do not hold the bounds.
  platform::image::RGBA shortBuf(Rect(0, 0, 4, 4));
  shortBuf.Pix.resize(shortBuf.Pix.size() - 1);
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &shortBuf, {}), ErrInvalidArgument()));
  platform::image::NRGBA narrow(Rect(0, 0, 4, 4));
  narrow.Stride = 15;
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &narrow, {}), ErrInvalidArgument()));
  platform::image::Gray lowGray(Rect(0, 0, 4, 4));
  lowGray.Pix.resize(15);
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &lowGray, {}), ErrInvalidArgument()));
  platform::image::YCbCr ycc(Rect(0, 0, 8, 8), platform::image::SubsampleRatio::k420);
  ycc.Cb.resize(3);
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(bg(), &w, &ycc, {}), ErrInvalidArgument()));
  EXPECT_TRUE(w.buf.size() > 0);  // only the 65535-wide image was written
}

// A sink that fails on its n-th write.
class failingWriter final : public platform::Writer {
 public:
  explicit failingWriter(int failAt) : failAt_(failAt) {}
  platform::Error Write(std::span<const uint8_t> data) override {
    if (++calls == failAt_) return err;
    written += data.size();
    return {};
  }
  const platform::Error err = platform::Error::New("disk full");
  int calls = 0;
  size_t written = 0;

 private:
  int failAt_;
};

TEST(JPEGEncoderTest, SinkErrorsAndCancellation) {
  const auto img = rgbaImage(jpegtest::MakePicture(64, 160, 3, 4));
  for (bool optimize : {false, true}) {
    for (int workers : {1, 4}) {
      for (int failAt : {1, 2, 3}) {
        failingWriter w(failAt);
        const platform::Error err = EncodeJPEGContext(bg(), &w, &img, opts(75, workers, optimize));
        EXPECT_TRUE(platform::Is(err, w.err)) << optimize << workers << failAt << " " << err.Text();
      }
    }
  }
  auto [ctx, cancel] = platform::WithCancel(bg());
  cancel({});
  platform::VectorWriter w;
  EXPECT_TRUE(platform::Is(EncodeJPEGContext(ctx, &w, &img, opts(75, 4)), platform::Canceled()));
  EXPECT_TRUE(w.buf.empty());
}

// Cancelling while stripes run: the context's error, no EOI.
TEST(JPEGEncoderTest, CancelDuringParallelStripes) {
  const auto img = rgbaImage(jpegtest::MakePicture(256, 1024, 3, 5));
  class cancellingWriter final : public platform::Writer {
   public:
    platform::CancelFunc cancel;
    std::vector<uint8_t> buf;
    platform::Error Write(std::span<const uint8_t> data) override {
      buf.insert(buf.end(), data.begin(), data.end());
      cancel({});  // after the headers
      return {};
    }
  };
  for (bool optimize : {false, true}) {
    auto [ctx, cancel] = platform::WithCancel(bg());
    cancellingWriter w;
    w.cancel = cancel;
    EXPECT_TRUE(platform::Is(EncodeJPEGContext(ctx, &w, &img, opts(75, 8, optimize)), platform::Canceled()));
    ASSERT_GE(w.buf.size(), 2u);
    EXPECT_NE(std::vector<uint8_t>(w.buf.end() - 2, w.buf.end()), bytes({0xFF, 0xD9}));
  }
}

TEST(JPEGEncoderTest, StripePlan) {
  struct Case {
    int w, h;
    bool grey;
    int workers;
    int wantWorkers, rowsPerStripe, stripes, restart;
  } cases[] = {
      {2480, 3508, false, 8, 8, 28, 8, 4340},
      {2480, 3508, true, 8, 8, 55, 8, 17050},
      {65535, 65535, false, 8, 8, 15, 274, 61440},
      {65535, 100, false, 8, 7, 1, 7, 4096},
      {160, 64, false, 8, 4, 1, 4, 10},      // 4 MCU rows: one row a stripe
      {160, 640, false, 4, 4, 10, 4, 100},   // 40 rows of 10 MCUs
      {1000, 16, false, 8, 1, 1, 1, 0},      // one MCU row: no restarts
      {100, 100, false, 1, 1, 7, 1, 0},      // one worker
  };
  for (const auto& c : cases) {
    const jpegStripePlan p = planJPEGStripes(c.w, c.h, c.grey, c.workers);
    EXPECT_EQ(p.workers, c.wantWorkers) << c.w << "x" << c.h;
    EXPECT_EQ(p.rowsPerStripe, c.rowsPerStripe) << c.w << "x" << c.h;
    EXPECT_EQ(p.stripes, c.stripes) << c.w << "x" << c.h;
    EXPECT_EQ(p.restartInterval, c.restart) << c.w << "x" << c.h;
  }
}

// Ten stripes: RST0..RST7, RST0 after the first nine, none after the last,
// and the interval in DRI.
TEST(JPEGEncoderTest, RestartMarkersBetweenStripes) {
  const auto g = grayImage(jpegtest::MakePicture(24, 80, 1, 6));
  for (bool optimize : {false, true}) {
    const JPEGLayout l = ParseJPEG(encode(g, opts(75, 10, optimize)));
    ASSERT_NE(segment(l, 0xDD), nullptr);
    EXPECT_EQ(segment(l, 0xDD)->body, bytes({0, 3}));
    std::vector<uint8_t> markers;
    for (size_t i = 0; i + 1 < l.scan.size(); i++)
      if (l.scan[i] == 0xFF && l.scan[i + 1] != 0x00) markers.push_back(l.scan[++i]);
    EXPECT_EQ(markers, bytes({0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0, 0xD9}));
  }
  const JPEGLayout one = ParseJPEG(encode(g, opts(75, 1)));
  EXPECT_EQ(segment(one, 0xDD), nullptr);
}

// Grey and colour decisions and the background rules.
TEST(JPEGEncoderTest, GreyDetectionAndBackground) {
  auto components = [](const std::vector<uint8_t>& f) { return segment(ParseJPEG(f), 0xC0)->body[5]; };
  // Grey RGBA pixels give a grey file; a coloured background makes it colour.
  platform::image::RGBA grey(Rect(0, 0, 9, 9));
  for (size_t i = 0; i < grey.Pix.size(); i += 4) {
    const uint8_t v = static_cast<uint8_t>(i * 3);
    grey.Pix[i] = grey.Pix[i + 1] = grey.Pix[i + 2] = v;
    grey.Pix[i + 3] = 255;
  }
  EXPECT_EQ(components(encode(grey, opts(75))), 1);
  JPEGEncodeOptions red = opts(75);
  red.Background = Color{1, 0, 0, 1};
  EXPECT_EQ(components(encode(grey, red)), 3);
  JPEGEncodeOptions silver = opts(75);
  silver.Background = Color{0.5f, 0.5f, 0.5f, 1};
  EXPECT_EQ(components(encode(grey, silver)), 1);
  // A fully transparent red pixel among grey straight-alpha pixels is grey.
  platform::image::NRGBA n(Rect(0, 0, 8, 8));
  for (size_t i = 0; i < n.Pix.size(); i += 4) n.Pix[i] = n.Pix[i + 1] = n.Pix[i + 2] = n.Pix[i + 3] = 200;
  n.Pix[0] = 255;
  n.Pix[1] = n.Pix[2] = n.Pix[3] = 0;
  EXPECT_EQ(components(encode(n, opts(75))), 1);
  platform::image::RGBA premulRed = grey;
  premulRed.Pix[0] = 255;
  premulRed.Pix[1] = premulRed.Pix[2] = premulRed.Pix[3] = 0;  // not valid premultiplied, but not grey
  EXPECT_EQ(components(encode(premulRed, opts(75))), 3);

  // Half-transparent premultiplied white is grey 128 over black, 255 over
  // white: the decoded values tell.
  platform::image::RGBA half(Rect(0, 0, 8, 8));
  for (size_t i = 0; i < half.Pix.size(); i++) half.Pix[i] = 128;
  auto plain = DecodeJPEGContext(bg(), encode(half, opts(100)), 1);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ((*plain)->At(3, 3), platform::image::Color::Gray(128));
  JPEGEncodeOptions white = opts(100);
  white.Background = Color{1, 1, 1, 1};
  auto onWhite = DecodeJPEGContext(bg(), encode(half, white), 1);
  ASSERT_TRUE(onWhite.ok());
  EXPECT_EQ((*onWhite)->At(3, 3), platform::image::Color::Gray(255));

  // Background rules pixel by pixel.
  const jpegBgSpec none = makeJPEGBgSpec(std::nullopt);
  const jpegBgSpec whiteBg = makeJPEGBgSpec(Color{1, 1, 1, 1});
  const jpegBgSpec blue = makeJPEGBgSpec(Color{0, 0, 1, 0.5f});
  EXPECT_TRUE(whiteBg.white);
  EXPECT_EQ(blue.b, 128u);
  using A3 = std::array<uint32_t, 3>;
  EXPECT_EQ(blendPremulRGBWithBg(10, 20, 30, 40, none), (A3{10, 20, 30}));
  EXPECT_EQ(blendPremulRGBWithBg(10, 20, 250, 40, whiteBg), (A3{225, 235, 255}));
  EXPECT_EQ(blendPremulRGBWithBg(10, 20, 30, 40, blue), (A3{10, 20, 30 + div255(128 * 215)}));
  EXPECT_EQ(blendNRGBAPixelWithBg(200, 100, 50, 0, none), (A3{0, 0, 0}));
  EXPECT_EQ(blendNRGBAPixelWithBg(200, 100, 50, 128, none),
            (A3{200 * 128 * 257 / 255 / 256, 100 * 128 * 257 / 255 / 256, 50 * 128 * 257 / 255 / 256}));
  EXPECT_EQ(blendNRGBAPixelWithBg(200, 100, 50, 0, blue), (A3{0, 0, 128}));
  EXPECT_EQ(blendNRGBAPixelWithBg(200, 100, 50, 255, blue), (A3{200, 100, 50}));
  EXPECT_EQ(blendNRGBAPixelWithBg(200, 100, 50, 100, whiteBg),
            (A3{div255(200 * 100 + 255 * 155), div255(100 * 100 + 255 * 155), div255(50 * 100 + 255 * 155)}));
}

// Grey scans equal cjpeg's byte for byte (same transform, quantiser
// rounding, tables and edge replication), with standard and optimised
// tables, with and without restart intervals; colour files keep cjpeg's
// luminance exactly and decode through djpeg without warnings; every stripe
// layout decodes to the same pixels.
TEST(JPEGEncoderTest, MatchesCjpeg) {
  if (!jpegtest::HaveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "cjpeg/djpeg not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  const PNM grey = jpegtest::MakePicture(67, 45, 1, 21);  // 9 x 6 blocks
  const PNM colour = jpegtest::MakePicture(75, 50, 3, 22);
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("g.pgm"), grey));
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("c.ppm"), colour));
  struct greyCase {
    int quality;
    bool optimize;
    int workers;  // 3 workers: stripes of 2 block rows, like -restart 2
  };
  std::vector<greyCase> greyCases;
  for (int q : {10, 75, 95})
    for (bool o : {false, true})
      for (int w : {1, 3}) greyCases.push_back({q, o, w});
  std::string script = "cd " + jpegtest::ShellQuote(dir.path()) + "\n";
  for (const auto& c : greyCases) {
    const std::string name = "g" + std::to_string(c.quality) + (c.optimize ? "o" : "") + std::to_string(c.workers);
    script += "cjpeg -grayscale -baseline -dct int -quality " + std::to_string(c.quality) +
              (c.optimize ? " -optimize" : "") + (c.workers == 3 ? " -restart 2" : "") + " -outfile " + name +
              ".ref.jpg g.pgm\n";
  }
  const auto rgba = rgbaImage(colour);
  const std::vector<std::pair<std::string, JPEGEncodeOptions>> colourCases = {
      {"c1", opts(75, 1)}, {"c8", opts(75, 8)}, {"c1o", opts(75, 1, true)}, {"c8o", opts(75, 8, true)}};
  for (const auto& [name, o] : colourCases) {
    ASSERT_TRUE(jpegtest::WriteFile(dir.Path(name + ".jpg"), encode(rgba, o)));
    script += "djpeg -strict -dct int -nosmooth -pnm -outfile " + name + ".ppm " + name + ".jpg\n";
    script += "djpeg -strict -grayscale -dct int -pnm -outfile " + name + ".y.pgm " + name + ".jpg\n";
  }
  script += "cjpeg -dct int -quality 75 -outfile cref.jpg c.ppm\n";
  script += "djpeg -strict -grayscale -dct int -pnm -outfile cref.y.pgm cref.jpg\n";
  script += "djpeg -strict -dct int -nosmooth -pnm -outfile cref.ppm cref.jpg\n";
  ASSERT_TRUE(jpegtest::RunScript(script));

  const auto g = grayImage(grey);
  const auto greyAsRGBA = rgbaImage(grey);
  std::string strict = "cd " + jpegtest::ShellQuote(dir.path()) + "\n";
  for (const auto& c : greyCases) {
    const std::string name = "g" + std::to_string(c.quality) + (c.optimize ? "o" : "") + std::to_string(c.workers);
    SCOPED_TRACE(name);
    auto ref = jpegtest::ReadFile(dir.Path(name + ".ref.jpg"));
    ASSERT_TRUE(ref.has_value());
    const JPEGLayout want = ParseJPEG(*ref);
    const auto ours = encode(g, opts(c.quality, c.workers, c.optimize));
    ASSERT_TRUE(jpegtest::WriteFile(dir.Path(name + ".jpg"), ours));
    strict += "djpeg -strict -pnm -outfile /dev/null " + name + ".jpg\n";
    const JPEGLayout got = ParseJPEG(ours);
    ASSERT_FALSE(want.scan.empty());
    EXPECT_EQ(got.scan, want.scan);
    EXPECT_EQ(segment(got, 0xDB)->body, segment(want, 0xDB)->body);
    EXPECT_EQ(jpegtest::HuffmanTables(got), jpegtest::HuffmanTables(want));
    if (c.workers == 3) {
      EXPECT_EQ(segment(got, 0xDD)->body, segment(want, 0xDD)->body);
    }
    // The same picture as grey RGBA pixels gives the same file.
    EXPECT_EQ(ParseJPEG(encode(greyAsRGBA, opts(c.quality, c.workers, c.optimize))).scan, want.scan);
  }
  EXPECT_TRUE(jpegtest::RunScript(strict));  // no warnings from djpeg

  auto cref = jpegtest::ReadPNM(dir.Path("cref.ppm"));
  auto crefY = jpegtest::ReadPNM(dir.Path("cref.y.pgm"));
  ASSERT_TRUE(cref && crefY);
  auto first = jpegtest::ReadPNM(dir.Path("c1.ppm"));
  ASSERT_TRUE(first.has_value());
  const double refPSNR = jpegtest::PSNR(cref->pix, colour.pix);
  for (const auto& [name, o] : colourCases) {
    SCOPED_TRACE(name);
    auto y = jpegtest::ReadPNM(dir.Path(name + ".y.pgm"));
    auto rgb = jpegtest::ReadPNM(dir.Path(name + ".ppm"));
    ASSERT_TRUE(y && rgb);
    EXPECT_EQ(y->pix, crefY->pix);      // luminance coded as cjpeg codes it
    EXPECT_EQ(rgb->pix, first->pix);    // every stripe layout, both table kinds
    EXPECT_GT(jpegtest::PSNR(rgb->pix, colour.pix), refPSNR - 0.3);
  }
}

}  // namespace
}  // namespace cardel
