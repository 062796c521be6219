#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE first.
#include <cstdio>
#include <jpeglib.h>

#include "cardel/base/errors.h"
#include "cardel/jpeg/decoder_internal.h"
#include "cardel/jpeg/jpeg.h"
#include "cardel/jpeg/jpeg_testing.h"

namespace cardel {
namespace {

using jpegtest::MaxAbsDiff;
using jpegtest::PNM;
using jpegtest::ScratchDir;

const platform::Context& bg() {
  static const platform::Context c = platform::Context::Background();
  return c;
}

// The pixels of a decoded image as grey bytes or packed RGB, to compare
// with a PNM.
std::vector<uint8_t> pixelsOf(const platform::image::Image& img, int channels) {
  const auto b = img.Bounds();
  std::vector<uint8_t> out;
  for (int y = b.Min.Y; y < b.Max.Y; y++) {
    for (int x = b.Min.X; x < b.Max.X; x++) {
      const auto c = img.At(x, y).RGBA64();
      for (int k = 0; k < channels; k++) out.push_back(static_cast<uint8_t>(c[k] >> 8));
    }
  }
  return out;
}

std::vector<uint8_t> surfaceRGB(const Surface& s) {
  std::vector<uint8_t> out;
  for (int y = 0; y < s.Height; y++)
    for (int x = 0; x < s.Width; x++)
      for (int k = 0; k < 3; k++) out.push_back(s.Data[static_cast<size_t>(y) * s.Stride + 4 * x + k]);
  return out;
}

bool ownDecoderTakes(const std::vector<uint8_t>& data) {
  auto f = acquireJPEGDecFrame();
  const bool ok = parseJPEGBaselineHeader(data, *f);
  releaseJPEGDecFrame(std::move(f));
  return ok;
}

// Files made by cjpeg, decoded by us and by djpeg: baseline files of every
// sampling we take (with and without restart markers) by our own decoder,
// close to djpeg without smoothing; the rest by the standard decoder, equal
// to djpeg. Both inverse transforms are within 1 of the exact one, so grey
// samples differ by at most 2; in colour the blue and red terms scale a
// chroma difference by up to 1.772 and the two YCbCr conversions round
// differently, so a rare sample differs by 3.
TEST(JPEGDecoderTest, MatchesDjpeg) {
  if (!jpegtest::HaveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "cjpeg/djpeg not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  struct Case {
    const char* name;
    const char* args;
    bool own;
  } cases[] = {
      {"grey75", "-grayscale -quality 75", true},
      {"grey95rst", "-grayscale -quality 95 -restart 1", true},
      {"grey10rstb", "-grayscale -baseline -quality 10 -restart 3B", true},
      {"s444", "-sample 1x1 -quality 75", true},
      {"s422rst", "-sample 2x1 -quality 75 -restart 2", true},
      {"s440", "-sample 1x2 -quality 95", true},
      {"s420", "-sample 2x2 -quality 95", true},
      {"s420rstb", "-sample 2x2 -quality 75 -restart 1B", true},
      {"s420opt", "-sample 2x2 -quality 50 -optimize", true},
      {"progressive", "-progressive -quality 80", false},
      {"progressiveGrey", "-grayscale -progressive", false},
      {"arithmetic", "-arithmetic -quality 75", false},
      {"rgb", "-rgb -quality 90", false},
      {"s411", "-sample 4x1 -quality 75", false},
      {"chroma21", "-sample 2x2,2x1,1x1 -quality 75", false},
      {"dqt16", "-grayscale -quality 10", false},  // 16-bit quantisation tables
  };
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("in.ppm"), jpegtest::MakePicture(67, 45, 3, 7)));
  std::string script = "cd " + jpegtest::ShellQuote(dir.path()) + "\n";
  for (const auto& c : cases) {
    const std::string n = c.name;
    script += "cjpeg -dct int " + std::string(c.args) + " -outfile " + n + ".jpg in.ppm\n";
    script += "djpeg -strict -dct int -nosmooth -pnm -outfile " + n + ".nosmooth.pnm " + n + ".jpg\n";
    script += "djpeg -strict -dct int -pnm -outfile " + n + ".std.pnm " + n + ".jpg\n";
  }
  ASSERT_TRUE(jpegtest::RunScript(script));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = jpegtest::ReadFile(dir.Path(std::string(c.name) + ".jpg"));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(ownDecoderTakes(*data), c.own);
    // The standard decoder's colour files come back as YCbCr with repeated
    // chroma (libjpeg's box upsampling) and the exact conversion to RGB.
    const bool rgbCoded = std::string(c.name) == "rgb";
    auto want = jpegtest::ReadPNM(dir.Path(std::string(c.name) + (c.own || !rgbCoded ? ".nosmooth.pnm" : ".std.pnm")));
    ASSERT_TRUE(want.has_value());
    auto img = DecodeJPEGContext(bg(), *data, 1);
    ASSERT_TRUE(img.ok()) << img.error().Text();
    EXPECT_EQ((*img)->Bounds(), platform::image::Rect(0, 0, 67, 45));
    if (want->channels == 1) {
      EXPECT_EQ((*img)->Kind(), platform::image::ImageKind::kGray);
    } else {
      EXPECT_EQ((*img)->Kind(), c.own || rgbCoded ? platform::image::ImageKind::kRGBA : platform::image::ImageKind::kYCbCr);
    }
    const auto got = pixelsOf(**img, want->channels);
    const int diff = MaxAbsDiff(got, want->pix);
    if (c.own) {
      EXPECT_GE(diff, 0);
      EXPECT_LE(diff, want->channels == 1 ? 2 : 3);
      size_t beyond2 = 0;
      for (size_t i = 0; i < got.size(); i++) beyond2 += std::abs(int(got[i]) - int(want->pix[i])) > 2;
      EXPECT_LE(beyond2 * 1000, got.size()) << beyond2 << " samples differ by more than 2";
    } else {
      // libjpeg's table conversion is within one of the exact formula.
      EXPECT_LE(diff, want->channels == 1 || rgbCoded ? 0 : 1);
    }
    // The surface entry gives the same pixels, as opaque RGBA.
    auto s = DecodeJPEGToSurfaceContext(bg(), *data, 1);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    EXPECT_TRUE(s->Opaque);
    EXPECT_EQ(s->Format, FormatRGBA8);
    std::vector<uint8_t> rgb = pixelsOf(**img, 3);
    EXPECT_EQ(surfaceRGB(*s), rgb);
    for (int i = 0; i < s->Width * s->Height; i++) ASSERT_EQ(s->Data[4 * i + 3], 255);
  }
}

// Restart intervals decoded on several threads give the same pixels as the
// sequential decode.
TEST(JPEGDecoderTest, ParallelRestartIntervalsEqualSequential) {
  if (!jpegtest::HaveTools({"cjpeg"})) GTEST_SKIP() << "cjpeg not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("in.ppm"), jpegtest::MakePicture(260, 250, 3, 3)));
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("in.pgm"), jpegtest::MakePicture(300, 200, 1, 4)));
  ASSERT_TRUE(jpegtest::RunScript("cd " + jpegtest::ShellQuote(dir.path()) +
                                  "\ncjpeg -sample 2x2 -restart 1 -outfile c.jpg in.ppm\n"
                                  "cjpeg -restart 5B -outfile g.jpg in.pgm\n"));
  for (const char* name : {"c.jpg", "g.jpg"}) {
    SCOPED_TRACE(name);
    auto data = jpegtest::ReadFile(dir.Path(name));
    ASSERT_TRUE(data.has_value());
    auto f = acquireJPEGDecFrame();
    ASSERT_TRUE(parseJPEGBaselineHeader(*data, *f));
    const auto g = jpegDecFrameGeometry(*f);
    ASSERT_GE(g.total, 256);
    std::vector<jpegRSTSpan> spans;
    EXPECT_TRUE(scanJPEGRSTSpans(*data, f->scanStart, (g.total + f->ri - 1) / f->ri, spans));
    const int64_t stride = int64_t{4} * f->width;
    std::vector<uint8_t> seq(static_cast<size_t>(stride * f->height)), par(seq.size());
    auto a = decodeJPEGBaselinePixels(bg(), *data, *f, seq.data(), stride, false, 1);
    auto b = decodeJPEGBaselinePixels(bg(), *data, *f, par.data(), stride, false, 8);
    releaseJPEGDecFrame(std::move(f));
    ASSERT_TRUE(a.ok() && *a);
    ASSERT_TRUE(b.ok() && *b);
    EXPECT_EQ(seq, par);
  }
}

// A CMYK file (written here through the standard library) goes to the
// standard decoder; the image holds plain ink values, so its RGB equals
// djpeg's CMYK-to-RGB output.
TEST(JPEGDecoderTest, CMYKGoesToTheStandardDecoder) {
  if (!jpegtest::HaveTools({"djpeg"})) GTEST_SKIP() << "djpeg not installed";
  const int w = 24, h = 16;
  std::vector<uint8_t> cmyk(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < cmyk.size(); i++) cmyk[i] = static_cast<uint8_t>((i * 37) % 256);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = cmyk.data() + static_cast<size_t>(c.next_scanline) * w * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> data(out, out + outSize);
  std::free(out);

  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(jpegtest::WriteFile(dir.Path("cmyk.jpg"), data));
  ASSERT_TRUE(jpegtest::RunScript("cd " + jpegtest::ShellQuote(dir.path()) +
                                  "\ndjpeg -strict -pnm -outfile cmyk.ppm cmyk.jpg\n"));
  auto want = jpegtest::ReadPNM(dir.Path("cmyk.ppm"));
  ASSERT_TRUE(want.has_value());
  EXPECT_FALSE(ownDecoderTakes(data));
  auto img = DecodeJPEGContext(bg(), data, 0);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ((*img)->Kind(), platform::image::ImageKind::kCMYK);
  EXPECT_LE(MaxAbsDiff(pixelsOf(**img, 3), want->pix), 1);
}

// A header built from parts, for the acceptance rules of our decoder.
struct headerSpec {
  uint8_t sof = 0xC0;
  uint8_t precision = 8;
  std::vector<std::array<uint8_t, 3>> comps = {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}};
  bool jfif = true;
  int adobe = -1;  // transform byte, -1 for no segment
  uint8_t pq = 0;
  int sosComps = -1;  // -1: all, in frame order
  uint8_t ss = 0, se = 63, ahal = 0;
  uint8_t sosDCTable = 0;
  bool secondSOF = false;
  int driLength = 4;
  bool eoiBeforeSOS = false;
  bool fill = false;
};

std::vector<uint8_t> buildHeader(const headerSpec& h) {
  std::vector<uint8_t> f = {0xFF, 0xD8};
  if (h.jfif) {
    const uint8_t app0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    f.insert(f.end(), app0, app0 + sizeof app0);
  }
  if (h.adobe >= 0) {
    const uint8_t app14[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, uint8_t(h.adobe)};
    f.insert(f.end(), app14, app14 + sizeof app14);
  }
  const int qlen = h.pq == 0 ? 64 : 128;
  f.insert(f.end(), {0xFF, 0xDB, 0, uint8_t(3 + qlen), h.pq});
  f.insert(f.end(), static_cast<size_t>(qlen), 1);
  for (int n = 0; n < (h.secondSOF ? 2 : 1); n++) {
    const int nf = static_cast<int>(h.comps.size());
    f.insert(f.end(), {0xFF, h.sof, 0, uint8_t(8 + 3 * nf), h.precision, 0, 16, 0, 16, uint8_t(nf)});
    for (const auto& c : h.comps) f.insert(f.end(), c.begin(), c.end());
  }
  if (h.fill) f.insert(f.end(), {0xFF, 0xFF});
  f.insert(f.end(), {0xFF, 0xDD, 0, uint8_t(h.driLength), 0, 0});
  if (h.driLength > 4) f.insert(f.end(), static_cast<size_t>(h.driLength - 4), 0);
  f.insert(f.end(), {0xFF, 0xC4, 0, 2 + 2 * 18});
  for (uint8_t tc : {0x00, 0x10}) {
    f.push_back(tc);
    f.push_back(1);
    f.insert(f.end(), 15, 0);
    f.push_back(0);
  }
  if (h.eoiBeforeSOS) f.insert(f.end(), {0xFF, 0xD9});
  const int ns = h.sosComps < 0 ? static_cast<int>(h.comps.size()) : h.sosComps;
  f.insert(f.end(), {0xFF, 0xDA, 0, uint8_t(6 + 2 * ns), uint8_t(ns)});
  for (int i = 0; i < ns; i++) f.insert(f.end(), {h.comps[static_cast<size_t>(i)][0], uint8_t(h.sosDCTable << 4)});
  f.insert(f.end(), {h.ss, h.se, h.ahal});
  f.insert(f.end(), 64, 0);
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

TEST(JPEGDecoderTest, WhichFilesOurDecoderTakes) {
  using C = std::array<uint8_t, 3>;
  struct Case {
    const char* name;
    headerSpec h;
    bool take;
  } cases[] = {
      {"ycbcr420", {}, true},
      {"ycbcr444", {.comps = {C{1, 0x11, 0}, C{2, 0x11, 0}, C{3, 0x11, 0}}}, true},
      {"ycbcr422", {.comps = {C{1, 0x21, 0}, C{2, 0x11, 0}, C{3, 0x11, 0}}}, true},
      {"ycbcr440", {.comps = {C{1, 0x12, 0}, C{2, 0x11, 0}, C{3, 0x11, 0}}}, true},
      {"greySamplingIgnored", {.comps = {C{1, 0x22, 0}}}, true},
      {"fillBytes", {.fill = true}, true},
      {"progressive", {.sof = 0xC2}, false},
      {"extended", {.sof = 0xC1}, false},
      {"arithmetic", {.sof = 0xC9}, false},
      {"precision12", {.precision = 12}, false},
      {"cmyk", {.comps = {C{1, 0x11, 0}, C{2, 0x11, 0}, C{3, 0x11, 0}, C{4, 0x11, 0}}}, false},
      {"luma411", {.comps = {C{1, 0x41, 0}, C{2, 0x11, 0}, C{3, 0x11, 0}}}, false},
      {"chroma21", {.comps = {C{1, 0x22, 0}, C{2, 0x21, 0}, C{3, 0x11, 0}}}, false},
      {"adobeRGB", {.jfif = false, .adobe = 0}, false},
      {"adobeYCbCr", {.jfif = false, .adobe = 1}, true},
      {"adobeRGBWithJFIF", {.adobe = 0}, false},
      {"namedRGB", {.comps = {C{'R', 0x11, 0}, C{'G', 0x11, 0}, C{'B', 0x11, 0}}, .jfif = false}, false},
      {"namedRGBWithJFIF", {.comps = {C{'R', 0x11, 0}, C{'G', 0x11, 0}, C{'B', 0x11, 0}}}, true},
      {"numberedWithoutJFIF", {.jfif = false}, true},
      {"dqt16", {.pq = 1}, false},
      {"separateScans", {.sosComps = 1}, false},
      {"spectralSelection", {.ss = 1}, false},
      {"successiveApproximation", {.ahal = 0x01}, false},
      {"undefinedTable", {.sosDCTable = 1}, false},
      {"twoFrames", {.secondSOF = true}, false},
      {"badDRI", {.driLength = 5}, false},
      {"eoiFirst", {.eoiBeforeSOS = true}, false},
  };
  auto f = acquireJPEGDecFrame();
  for (const auto& c : cases) {
    f->clear();
    EXPECT_EQ(parseJPEGBaselineHeader(buildHeader(c.h), *f), c.take) << c.name;
  }
  releaseJPEGDecFrame(std::move(f));
  // Cut anywhere, the header is refused.
  const auto whole = buildHeader({});
  for (size_t n = 0; n < whole.size() - 66; n++) {
    auto cut = acquireJPEGDecFrame();
    EXPECT_FALSE(parseJPEGBaselineHeader(std::span(whole).first(n), *cut)) << n;
    releaseJPEGDecFrame(std::move(cut));
  }
}

// A grey baseline file of the given size whose tables give every block two
// bits (DC category 0, end of block), followed by eight zero bytes of data:
// 32 flat mid-grey blocks.
std::vector<uint8_t> tinyGreyJPEG(int w, int h) {
  std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  f.insert(f.end(), 64, 1);
  const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w),
                         0x01, 0x01, 0x11, 0x00};
  f.insert(f.end(), sof, sof + sizeof sof);
  const uint8_t dhtHead[] = {0xFF, 0xC4, 0x00, 2 + 2 * 18};
  f.insert(f.end(), dhtHead, dhtHead + sizeof dhtHead);
  for (uint8_t tc : {0x00, 0x10}) {
    f.push_back(tc);
    f.push_back(1);           // one code of length 1
    f.insert(f.end(), 15, 0);
    f.push_back(0x00);        // its symbol: DC category 0, or end of block
  }
  const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
  f.insert(f.end(), sos, sos + sizeof sos);
  f.insert(f.end(), 8, 0x00);
  f.push_back(0xFF);
  f.push_back(0xD9);
  return f;
}

// Mends of hostile input: a tiny file declaring a huge image fails before
// any pixel memory is taken, and the pixel limit is a setting.
TEST(JPEGDecoderTest, DeclaredSizeIsCheckedBeforeAllocation) {
  const auto huge = tinyGreyJPEG(65535, 65535);
  ASSERT_LT(huge.size(), 200u);
  ASSERT_TRUE(ownDecoderTakes(huge));
  auto limited = DecodeJPEGContext(bg(), huge, 1);
  ASSERT_FALSE(limited.ok());
  EXPECT_TRUE(platform::Is(limited.error(), ErrResourceLimitExceeded())) << limited.error().Text();
  EXPECT_TRUE(platform::Is(DecodeJPEGToSurfaceContext(bg(), huge, 1).error(), ErrResourceLimitExceeded()));

  JPEGDecodeOptions unlimited;
  unlimited.MaxPixels = 0;
  EXPECT_FALSE(DecodeJPEGContext(bg(), huge, unlimited).ok());
  auto shortData = DecodeJPEGContext(bg(), tinyGreyJPEG(65000, 65000), unlimited);
  ASSERT_FALSE(shortData.ok());
  EXPECT_EQ(shortData.error().Text(), "jpeg: Premature end of JPEG file");

  // The same header on a small image decodes.
  const auto small = tinyGreyJPEG(16, 8);
  auto img = DecodeJPEGContext(bg(), small, unlimited);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  EXPECT_EQ((*img)->Bounds(), platform::image::Rect(0, 0, 16, 8));
  EXPECT_EQ((*img)->At(15, 7), platform::image::Color::Gray(128));
  JPEGDecodeOptions tight;
  tight.MaxPixels = 127;
  EXPECT_TRUE(platform::Is(DecodeJPEGContext(bg(), small, tight).error(), ErrResourceLimitExceeded()));
}

TEST(JPEGDecoderTest, ShortAndForeignInput) {
  const std::vector<uint8_t> three = {0xFF, 0xD8, 0xFF};
  EXPECT_TRUE(platform::Is(DecodeJPEGContext(bg(), three, 0).error(), ErrInvalidArgument()));
  EXPECT_TRUE(platform::Is(DecodeJPEGToSurfaceContext(bg(), three, 0).error(), ErrInvalidArgument()));
  const std::vector<uint8_t> four = {'G', 'I', 'F', '8'};
  auto r = DecodeJPEGContext(bg(), four, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(platform::Is(r.error(), ErrInvalidArgument()));
  EXPECT_EQ(r.error().Text().rfind("jpeg: ", 0), 0u) << r.error().Text();

  auto [ctx, cancel] = platform::WithCancel(bg());
  cancel({});
  EXPECT_TRUE(platform::Is(DecodeJPEGContext(ctx, four, 0).error(), platform::Canceled()));
}

// Damage after a header we take: a restart marker out of sequence or a
// truncated scan makes our decoder give up; the standard decoder then
// reports the corruption as an error instead of a padded image.
TEST(JPEGDecoderTest, DamagedScansFallBackAndFail) {
  if (!jpegtest::HaveTools({"cjpeg"})) GTEST_SKIP() << "cjpeg not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("in.ppm"), jpegtest::MakePicture(64, 64, 3, 9)));
  ASSERT_TRUE(jpegtest::RunScript("cd " + jpegtest::ShellQuote(dir.path()) +
                                  "\ncjpeg -sample 2x2 -restart 1 -outfile r.jpg in.ppm\n"));
  auto data = jpegtest::ReadFile(dir.Path("r.jpg"));
  ASSERT_TRUE(data.has_value());
  auto f = acquireJPEGDecFrame();
  ASSERT_TRUE(parseJPEGBaselineHeader(*data, *f));
  // Renumber RST1 as RST2.
  std::vector<uint8_t> renumbered = *data;
  size_t i = static_cast<size_t>(f->scanStart);
  while (i + 1 < renumbered.size() && !(renumbered[i] == 0xFF && renumbered[i + 1] == 0xD1)) i++;
  ASSERT_LT(i + 1, renumbered.size());
  renumbered[i + 1] = 0xD2;
  std::vector<uint8_t> pix(64 * 64 * 4);
  auto own = decodeJPEGBaselinePixels(bg(), renumbered, *f, pix.data(), 256, false, 1);
  ASSERT_TRUE(own.ok());
  EXPECT_FALSE(*own);
  auto r = DecodeJPEGContext(bg(), renumbered, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("Corrupt JPEG data"), std::string::npos) << r.error().Text();

  std::vector<uint8_t> truncated(data->begin(), data->begin() + (data->size() + static_cast<size_t>(f->scanStart)) / 2);
  releaseJPEGDecFrame(std::move(f));
  auto t = DecodeJPEGContext(bg(), truncated, 1);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().Text().find("Premature end"), std::string::npos) << t.error().Text();
}

// Files of higher precision go to the standard decoder, which (built for
// 8-bit samples like djpeg here) refuses them with its own error.
TEST(JPEGDecoderTest, TwelveBitFilesGoToTheStandardDecoder) {
  if (!jpegtest::HaveTools({"cjpeg", "djpeg"})) GTEST_SKIP() << "cjpeg/djpeg not installed";
  ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(jpegtest::WritePNM(dir.Path("in.pgm"), jpegtest::MakePicture(16, 16, 1, 1)));
  ASSERT_TRUE(jpegtest::RunScript("cd " + jpegtest::ShellQuote(dir.path()) + "\ncjpeg -outfile g.jpg in.pgm\n"));
  auto data = jpegtest::ReadFile(dir.Path("g.jpg"));
  ASSERT_TRUE(data.has_value());
  size_t i = 2;
  while (i + 4 < data->size() && !((*data)[i] == 0xFF && (*data)[i + 1] == 0xC0)) i++;
  ASSERT_LT(i + 4, data->size());
  (*data)[i + 1] = 0xC1;  // extended sequential
  (*data)[i + 4] = 12;    // 12-bit samples
  ASSERT_TRUE(jpegtest::WriteFile(dir.Path("g12.jpg"), *data));
  EXPECT_FALSE(ownDecoderTakes(*data));
  auto r = DecodeJPEGContext(bg(), *data, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("precision 12"), std::string::npos) << r.error().Text();
  EXPECT_FALSE(jpegtest::RunScript("cd " + jpegtest::ShellQuote(dir.path()) +
                                   "\ndjpeg -pnm -outfile g12.pgm g12.jpg 2>/dev/null\n"));
}

}  // namespace
}  // namespace cardel
