// Lossless JPEG: image parts (every predictor, point transforms, restarts,
// scans, colour interpretations), new- and old-style lossless TIFF blocks
// and the old-style five-sample multiscan form, each decoding back to the
// samples it was coded from; the entropy pieces' edge cases; and the
// inspection of added images.
#include <gtest/gtest.h>

#include <list>

#include "tolvey/image/image.h"
#include "tolvey/image/raster/lossless_bits.h"
#include "tolvey/image/testing/image_testing.h"
#include "tolvey/tiff/tiff.h"

namespace tolvey {
namespace {

namespace pimg = platform::image;
using Bytes = std::vector<uint8_t>;
using testing::LosslessJPEGSpec;

std::vector<uint16_t> pattern(int w, int h, int n, int precision, uint32_t seed) {
  std::vector<uint16_t> s(static_cast<size_t>(w) * h * n);
  uint32_t x = seed;
  for (size_t i = 0; i < s.size(); ++i) {
    x = x * 1664525 + 1013904223;
    // Smooth ramps with noise, so predictions hit both small and large differences.
    const uint32_t ramp = static_cast<uint32_t>((i / n) % w * 3 + (i / n) / w * 5);
    s[i] = static_cast<uint16_t>((ramp + (x >> 28)) & ((1u << precision) - 1));
  }
  return s;
}

uint16_t scaled(uint32_t v, int precision, int pt) {
  const uint64_t maxv = (uint64_t{1} << precision) - 1;
  return static_cast<uint16_t>(((uint64_t(v) >> pt) << pt) * 65535 / maxv);
}

platform::Result<std::shared_ptr<rasterImage>> decodeJPEG(const Bytes& data) {
  return decodeRasterImageWithWarning(platform::Context::Background(), data, "image/jpeg", 1 << 24, 1 << 28, "/l",
                                      nullptr);
}

// The decoded colour channels of every pixel, in frame component order.
std::vector<uint16_t> channels(const rasterImage& img, int n) {
  std::vector<uint16_t> out;
  if (img.native) return img.native->values;
  const auto dump = testing::PixelDump(img);
  for (size_t i = 0; i < dump.size(); i += 4)
    for (int k = 0; k < n; ++k) out.push_back(dump[i + k]);
  return out;
}

TEST(LosslessJPEGImages, RoundTrips) {
  struct Case {
    const char* name;
    int w, h, n, precision, predictor, pt, restart;
    std::vector<std::vector<int>> scans;
    bool adobe = false;
  };
  const Case cases[] = {
      {"predictor 1", 13, 9, 1, 8, 1, 0, 0, {}},
      {"predictor 2", 13, 9, 1, 8, 2, 0, 0, {}},
      {"predictor 3", 13, 9, 1, 8, 3, 0, 0, {}},
      {"predictor 4", 13, 9, 1, 8, 4, 0, 0, {}},
      {"predictor 5", 13, 9, 1, 8, 5, 0, 0, {}},
      {"predictor 6", 13, 9, 1, 8, 6, 0, 0, {}},
      {"predictor 7", 13, 9, 1, 8, 7, 0, 0, {}},
      {"16 bits", 7, 5, 1, 16, 4, 0, 0, {}},
      {"2 bits", 7, 5, 1, 2, 1, 0, 0, {}},
      {"point transform", 7, 5, 1, 10, 6, 2, 0, {}},
      {"restart each row", 6, 5, 1, 8, 7, 0, 6, {}},
      {"restart each two rows", 6, 5, 1, 12, 5, 0, 12, {}},
      {"RGB in one scan", 9, 4, 3, 8, 4, 0, 0, {}},
      {"RGB in three scans", 9, 4, 3, 8, 1, 0, 0, {{2}, {0}, {1}}},
      {"RGB in two scans with restarts", 9, 4, 3, 16, 7, 0, 9, {{1, 2}, {0}}},
      {"CMYK", 5, 3, 4, 8, 2, 0, 0, {{0, 1}, {2, 3}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LosslessJPEGSpec s;
    s.width = c.w, s.height = c.h, s.precision = c.precision, s.components = c.n;
    s.samples = pattern(c.w, c.h, c.n, c.precision, 99);
    s.scans = c.scans;
    s.predictor = c.predictor, s.pointTransform = c.pt, s.restart = c.restart;
    s.adobe = c.adobe;
    auto img = decodeJPEG(testing::EncodeLosslessJPEG(s));
    ASSERT_TRUE(img.ok()) << img.error().Text();
    EXPECT_EQ((*img)->bitDepth, c.precision);
    EXPECT_EQ((*img)->channels, c.n);
    const auto got = channels(**img, c.n);
    ASSERT_EQ(got.size(), s.samples.size());
    for (size_t i = 0; i < got.size(); ++i) {
      uint16_t want = scaled(s.samples[i], c.precision, c.pt);
      if (c.adobe) want = static_cast<uint16_t>(65535 - want);  // Adobe CMYK is stored inverted
      ASSERT_EQ(got[i], want) << "sample " << i;
    }
  }
}

TEST(LosslessJPEGImages, ColourInterpretation) {
  LosslessJPEGSpec s;
  s.width = 2, s.height = 1, s.components = 3;
  s.samples = {128, 128, 128, 200, 50, 90};
  // With a JFIF segment the samples are YCbCr: neutral chroma stays grey at
  // the 8-bit midpoint 32896.
  s.jfif = true;
  auto img = decodeJPEG(testing::EncodeLosslessJPEG(s));
  ASSERT_TRUE(img.ok()) << img.error().Text();
  auto got = channels(**img, 3);
  EXPECT_EQ((std::vector<uint16_t>(got.begin(), got.begin() + 3)), (std::vector<uint16_t>{32896, 32896, 32896}));
  const auto rgb = losslessYCbCrToRGB16(200 * 257, 50 * 257, 90 * 257, 32896);
  EXPECT_EQ((std::vector<uint16_t>(got.begin() + 3, got.end())), (std::vector<uint16_t>{rgb[0], rgb[1], rgb[2]}));
  EXPECT_EQ((*img)->colorSpace, ImageColorSpace::kRGB);
  // The midpoint at other precisions.
  EXPECT_EQ(losslessYCbCrToRGB16(43690, 43690, 43690, 43690)[1], 43690);

  struct Case {
    const char* name;
    int components;
    std::vector<uint8_t> ids;
    bool jfif, adobe;
    uint8_t transform;
    const char* text;
  };
  const Case cases[] = {
      {"two components", 2, {}, false, false, 0, "unsupported feature: lossless JPEG color component interpretation"},
      {"unknown RGB ids", 3, {1, 2, 4}, false, false, 0, "unsupported feature: unspecified lossless JPEG RGB component mapping"},
      {"unknown JFIF ids", 3, {5, 6, 7}, true, false, 0,
       "unsupported feature: unspecified lossless JPEG JFIF component mapping"},
      {"Adobe transform 3", 3, {}, false, true, 3, "unsupported feature: lossless JPEG Adobe color transform 3"},
      {"CMYK without Adobe", 4, {}, false, false, 0, "unsupported feature: lossless JPEG color component interpretation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LosslessJPEGSpec b;
    b.width = 2, b.height = 2, b.components = c.components, b.ids = c.ids;
    b.samples.assign(4 * size_t(c.components), 10);
    b.jfif = c.jfif, b.adobe = c.adobe, b.adobeTransform = c.transform;
    auto r = decodeJPEG(testing::EncodeLosslessJPEG(b));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.text);
  }
}

TEST(LosslessJPEGImages, StreamTexts) {
  LosslessJPEGSpec s;
  s.width = 4, s.height = 3, s.components = 3;
  s.samples = pattern(4, 3, 3, 8, 5);
  // A restart interval that is not a whole number of rows.
  s.restart = 5;
  auto r = decodeJPEG(testing::EncodeLosslessJPEG(s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid document: lossless JPEG restart interval");
  // A component in two scans.
  s.restart = 0;
  s.scans = {{0, 1}, {1, 2}};
  r = decodeJPEG(testing::EncodeLosslessJPEG(s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid document: lossless JPEG scan component");
  // A component in no scan.
  s.scans = {{0, 1}};
  r = decodeJPEG(testing::EncodeLosslessJPEG(s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid document: incomplete lossless JPEG components");
  // The point transform must stay below the precision.
  s.scans = {};
  Bytes data = testing::EncodeLosslessJPEG(s);
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xDA) data[i + 4 + 1 + 2 * 3 + 2] = 0x10;  // Ah/Al of the scan
  r = decodeJPEG(data);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "invalid document: lossless JPEG prediction parameters");
}

TEST(LosslessEntropy, TablesDifferencesAndRestarts) {
  // A table views its bytes, so they live as long as the test.
  std::list<std::vector<uint8_t>> kept;
  auto table = [&kept](std::vector<uint8_t> counts, std::vector<uint8_t> symbols) {
    counts.resize(16, 0);
    counts.insert(counts.end(), symbols.begin(), symbols.end());
    return readLosslessHuffman(kept.emplace_back(std::move(counts)));
  };
  EXPECT_EQ(table({2}, {0, 1}).error().Text(), "invalid document: lossless JPEG Huffman code space");
  EXPECT_TRUE(table({1, 1}, {0, 1}).ok());
  EXPECT_EQ(table({1, 2}, {0, 1, 2}).error().Text(), "invalid document: lossless JPEG Huffman code space");
  std::vector<uint8_t> all(17);
  for (int i = 0; i < 17; ++i) all[i] = uint8_t(i);
  EXPECT_TRUE(table({0, 0, 0, 0, 17}, all).ok());
  EXPECT_EQ(table({0, 0, 0, 0, 2}, {3, 3}).error().Text(), "invalid document: lossless JPEG difference category");
  // Categories 0 (code 00), 3 (01), 16 (10): 3 with 010 is -5, with 110 is 6.
  auto t = table({0, 3}, {0, 3, 16});
  ASSERT_TRUE(t.ok());
  const std::vector<uint8_t> bytes = {0b00010101, 0b00111011};
  losslessBits bits(bytes);
  EXPECT_EQ(*bits.difference(*t), 0);
  EXPECT_EQ(*bits.difference(*t), -5);
  EXPECT_EQ(*bits.difference(*t), 32768);
  EXPECT_EQ(*bits.difference(*t), 6);
  EXPECT_FALSE(bits.align());  // the last two bits are ones
  // Restart markers must begin at RST0 in an entropy-coded segment.
  const std::vector<uint8_t> seg = {0x12, 0xFF, 0xD1, 0x34, 0xFF, 0xD9};
  EXPECT_EQ(losslessJPEGEntropyEnd(seg, 0).error().Text(), "invalid document: lossless JPEG first restart sequence");
  const std::vector<uint8_t> ok = {0x12, 0xFF, 0x00, 0xFF, 0xD0, 0x34, 0xFF, 0xD9};
  EXPECT_EQ(*losslessJPEGEntropyEnd(ok, 0), 6);
  // Padding before a restart marker must be ones.
  const std::vector<uint8_t> pad = {0b10100000, 0xFF, 0xD0};
  losslessBits p(pad);
  ASSERT_TRUE(p.bits(3).ok());
  EXPECT_EQ(p.restart(-1).error().Text(), "invalid document: lossless JPEG entropy padding");
}

// ---- lossless TIFF ----

struct tiffCase {
  Bytes file;
  std::vector<uint16_t> samples;
  int n, precision;
};

// New-style: each strip a complete SOF3 stream of its rows.
tiffCase newStyle(int w, int h, int n, int precision, int rows) {
  tiffCase c{{}, pattern(w, h, n, precision, 11), n, precision};
  testing::TIFFBuilder b;
  std::vector<uint32_t> offs, counts;
  for (int y0 = 0; y0 < h; y0 += rows) {
    LosslessJPEGSpec s;
    s.width = w, s.height = std::min(rows, h - y0), s.precision = precision, s.components = n, s.predictor = 6;
    s.samples.assign(c.samples.begin() + size_t(y0) * w * n, c.samples.begin() + size_t(y0 + s.height) * w * n);
    const Bytes strip = testing::EncodeLosslessJPEG(s);
    offs.push_back(b.add(strip));
    counts.push_back(uint32_t(strip.size()));
  }
  b.longs(256, {uint32_t(w)}), b.longs(257, {uint32_t(h)}), b.shorts(258, std::vector<uint32_t>(n, precision));
  b.shorts(259, {7}), b.shorts(262, {n == 1 ? 1u : 2u}), b.shorts(277, {uint32_t(n)}), b.longs(278, {uint32_t(rows)});
  b.longs(273, offs), b.longs(279, counts);
  c.file = b.build();
  return c;
}

// Old-style: the strips hold only entropy-coded data; tables, predictors
// and point transforms are in tags; optionally with the interchange stream.
tiffCase oldStyle(int w, int h, int n, int precision, int rows, bool interchange) {
  tiffCase c{{}, pattern(w, h, n, precision, 13), n, precision};
  testing::TIFFBuilder b;
  std::vector<uint32_t> offs, counts;
  for (int y0 = 0; y0 < h; y0 += rows) {
    LosslessJPEGSpec s;
    s.width = w, s.height = std::min(rows, h - y0), s.precision = precision, s.components = n, s.predictor = 4;
    s.samples.assign(c.samples.begin() + size_t(y0) * w * n, c.samples.begin() + size_t(y0 + s.height) * w * n);
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    const Bytes entropy = testing::EncodeLosslessJPEGScan(s, all);
    offs.push_back(b.add(entropy));
    counts.push_back(uint32_t(entropy.size()));
  }
  const uint32_t table = b.add(testing::LosslessJPEGTable());
  b.longs(256, {uint32_t(w)}), b.longs(257, {uint32_t(h)}), b.shorts(258, std::vector<uint32_t>(n, precision));
  b.shorts(259, {6}), b.shorts(262, {n == 1 ? 1u : 2u}), b.shorts(277, {uint32_t(n)}), b.longs(278, {uint32_t(rows)});
  b.longs(273, offs), b.longs(279, counts);
  b.shorts(512, {14}), b.shorts(517, std::vector<uint32_t>(n, 4)), b.longs(520, std::vector<uint32_t>(n, table));
  if (interchange) {
    LosslessJPEGSpec s;
    s.width = w, s.height = h, s.precision = precision, s.components = n, s.predictor = 4, s.samples = c.samples;
    const Bytes whole = testing::EncodeLosslessJPEG(s);
    b.longs(513, {b.add(whole)});
    b.longs(514, {uint32_t(whole.size())});
  }
  c.file = b.build();
  return c;
}

void expectSamples(const tiffCase& c) {
  auto img = decodeTIFFImageWithWarning(platform::Context::Background(), c.file, 1 << 24, "/t", nullptr);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  const auto got = channels(**img, c.n);
  ASSERT_EQ(got.size(), c.samples.size());
  const bool eight = c.precision == 8 && c.n != 1;  // 8-bit RGB storage
  for (size_t i = 0; i < got.size(); ++i) {
    const uint16_t want = scaled(c.samples[i], c.precision, 0);
    if (eight) ASSERT_EQ(got[i] >> 8, want >> 8) << i;
    else if (c.precision == 8) ASSERT_EQ(got[i] >> 8, want >> 8) << i;
    else ASSERT_EQ(got[i], want) << i;
  }
}

TEST(LosslessTIFF, NewAndOldStyleBlocks) {
  {
    SCOPED_TRACE("new-style grey 16-bit, 3-row strips");
    expectSamples(newStyle(11, 7, 1, 16, 3));
  }
  {
    SCOPED_TRACE("new-style RGB 8-bit, one strip");
    expectSamples(newStyle(6, 5, 3, 8, 5));
  }
  {
    SCOPED_TRACE("old-style grey 16-bit, 4-row strips");
    expectSamples(oldStyle(9, 10, 1, 16, 4, false));
  }
  {
    SCOPED_TRACE("old-style RGB 8-bit with interchange");
    expectSamples(oldStyle(8, 6, 3, 8, 6, true));
  }
}

TEST(LosslessTIFF, MultiscanFiveSamples) {
  // CMYK with an alpha sample: the interchange stream codes the inks in one
  // scan and the alpha in another; the strip holds its coded data.
  const int w = 6, h = 4;
  LosslessJPEGSpec s;
  s.width = w, s.height = h, s.components = 5, s.predictor = 1, s.samples = pattern(w, h, 5, 8, 3);
  s.scans = {{0, 1, 2, 3}, {4}};
  const Bytes stream = testing::EncodeLosslessJPEG(s);
  size_t sos = 0;
  while (!(stream[sos] == 0xFF && stream[sos + 1] == 0xDA)) ++sos;
  const size_t afterSOS = sos + 2 + (size_t(stream[sos + 2]) << 8 | stream[sos + 3]);
  const Bytes entropy(stream.begin() + long(afterSOS), stream.end() - 2);
  auto build = [&](const Bytes& strip, uint32_t predictor) {
    testing::TIFFBuilder b;
    const uint32_t off = b.add(strip), table = b.add(testing::LosslessJPEGTable()), inter = b.add(stream);
    b.longs(256, {w}), b.longs(257, {h}), b.shorts(258, {8, 8, 8, 8, 8}), b.shorts(259, {6}), b.shorts(262, {5});
    b.longs(273, {off}), b.shorts(277, {5}), b.longs(278, {h}), b.longs(279, {uint32_t(strip.size())});
    b.shorts(338, {2}), b.shorts(512, {14}), b.longs(513, {inter}), b.longs(514, {uint32_t(stream.size())});
    b.shorts(517, std::vector<uint32_t>(5, predictor)), b.longs(520, std::vector<uint32_t>(5, table));
    return b.build();
  };
  auto img = decodeTIFFImageWithWarning(platform::Context::Background(), build(entropy, 1), 1 << 24, "/t", nullptr);
  ASSERT_TRUE(img.ok()) << img.error().Text();
  ASSERT_TRUE((*img)->native);
  EXPECT_TRUE((*img)->native->alpha);
  const auto& v = (*img)->native->values;
  ASSERT_EQ(v.size(), s.samples.size());
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(v[i], s.samples[i] * 257) << i;

  Bytes other = entropy;
  other[0] ^= 1;
  auto bad = decodeTIFFImageWithWarning(platform::Context::Background(), build(other, 1), 1 << 24, "/t", nullptr);
  EXPECT_EQ(bad.error().Text(), "invalid document: TIFF multiscan interchange strip data");
  bad = decodeTIFFImageWithWarning(platform::Context::Background(), build(entropy, 7), 1 << 24, "/t", nullptr);
  EXPECT_EQ(bad.error().Text(), "invalid document: conflicting TIFF multiscan prediction");
}

// ---- inspection of added images ----

TEST(Inspection, RefusesWhatADecodeWouldRefuse) {
  const platform::Context ctx;
  auto inspect = [&](const Bytes& data, const char* type) {
    return inspectImageMetadata(ctx, data, type, 1 << 24, 0, 1 << 26, "", nullptr);
  };
  // A PNG with IHDR and no IDAT.
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 0,
               0, 0, 0, 0x3A, 0x7E, 0x9B, 0x55, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(inspect(png, "image/png").error().Text(), "invalid document: incomplete PNG stream");
  // A lossless frame with two components is refused before its length is read.
  LosslessJPEGSpec s;
  s.width = 2, s.height = 2, s.components = 2, s.samples.assign(8, 1);
  EXPECT_EQ(inspect(testing::EncodeLosslessJPEG(s), "image/jpeg").error().Text(),
            "unsupported feature: lossless JPEG color component interpretation");
  s.components = 3, s.samples.assign(12, 1);
  auto ok = inspect(testing::EncodeLosslessJPEG(s), "image/jpeg");
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->width, 2);
  const tiffCase t = newStyle(5, 4, 1, 8, 4);
  auto tiff = inspect(t.file, "image/tiff");
  ASSERT_TRUE(tiff.ok()) << tiff.error().Text();
  EXPECT_EQ(tiff->height, 4);
  EXPECT_TRUE(platform::Is(inspect(Bytes{1, 2}, "image/vnd.ms-photo").error(), ErrUnsupportedFeature()));
  EXPECT_EQ(inspect(Bytes{1}, "image/gif").error().Text(), "invalid document: unexpected image content type \"image/gif\"");
}

}  // namespace
}  // namespace tolvey
