#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "cardel/jpeg/bit_writer.h"
#include "cardel/jpeg/block_coding.h"
#include "cardel/jpeg/decode_entropy.h"
#include "cardel/jpeg/jpeg_common.h"
#include "cardel/jpeg/mcu_extract.h"

namespace cardel {
namespace {

// Runs fn with a bit writer and returns the padded bytes it wrote.
template <class F>
std::vector<uint8_t> written(F fn) {
  platform::VectorWriter w;
  jpegBitWriterLease bw(&w);
  fn(*bw);
  bw->flushPadOnes();
  EXPECT_FALSE(bw->flushBuf());
  return w.buf;
}

jpegDecHuff decTable(const jpegHuffSpec& s) {
  jpegDecHuff h;
  EXPECT_TRUE(buildJPEGDecHuff(h, s.counts.data(), s.values));
  return h;
}

TEST(JPEGBlockTest, FlatBlocksTransformToTheirDC) {
  for (int c : {-128, -1, 0, 5, 127}) {
    int32_t blk[64];
    std::fill(blk, blk + 64, c);
    jpegFDCTLLM(blk);
    EXPECT_EQ(blk[0], 64 * c);
    for (int i = 1; i < 64; i++) ASSERT_EQ(blk[i], 0) << c << " " << i;
  }
  // With a DC quantiser of 1: black -1024, white 1016; white after black
  // is a difference of 2040, category 11.
  const jpegQuantTable q100 = buildJPEGQuantTable(jpegBaseLumQ, 100);
  EXPECT_EQ(jpegFlatGrayDC(0, q100), -1024);
  EXPECT_EQ(jpegFlatGrayDC(255, q100), 1016);
  EXPECT_EQ(jpegSizeCategory(1016 - -1024), 11u);
}

TEST(JPEGBlockTest, QuantiserRounding) {
  const jpegQuantTable q = buildJPEGQuantTable(jpegBaseLumQ, 50);  // q[1] = 11, divisor 88
  int32_t blk[64] = {};
  blk[jpegZigzag[1]] = 44;   // exactly half the divisor: 1
  blk[jpegZigzag[2]] = -47;  // q[2] = 12: half the divisor is 48
  blk[jpegZigzag[3]] = -48;  // q[3] = 14: half 56; -48 -> 0
  blk[jpegZigzag[4]] = 2000 * 8 * 12;  // q[4] = 12
  blk[0] = -8193;
  int16_t out[64];
  quantizeJPEGBlock(blk, q, out);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 1023);  // limited
  EXPECT_EQ(out[0], -64);   // 8193 / (8 * 16) rounded: 64.0
  for (int k = 5; k < 64; k++) EXPECT_EQ(out[k], 0);
  // Every value a transform can produce: the reciprocal equals the division.
  for (int qv : {1, 2, 3, 7, 16, 99, 255}) {
    jpegQuantTable t{};
    t.zz[0] = static_cast<uint8_t>(qv);
    t.half[0] = 4 * qv;
    t.recip[0] = (0xFFFFFFFFull + 8u * qv) / (8u * qv);
    for (int x = -8192; x <= 8192; x++) {
      const int want = std::clamp((std::abs(x) + 4 * qv) / (8 * qv) * (x < 0 ? -1 : 1), -1024, 1023);
      ASSERT_EQ(quantizeJPEGDC(x, t), want) << qv << " " << x;
    }
  }
}

TEST(JPEGBlockTest, DCDifferenceBits) {
  // Standard luminance DC code of category 1 is 010.
  EXPECT_EQ(written([](jpegBitWriter& bw) { writeJPEGConstBlock(bw, 4, jpegStdDCLumLUT, jpegStdACLumLUT, 5); }),
            (std::vector<uint8_t>{0b0100'1010}));  // 010, extra bit 0, EOB 1010
  EXPECT_EQ(written([](jpegBitWriter& bw) { writeJPEGConstBlock(bw, 6, jpegStdDCLumLUT, jpegStdACLumLUT, 5); }),
            (std::vector<uint8_t>{0b0101'1010}));
}

// AC runs: zero runs of 16 become ZRL only in front of a coefficient,
// trailing zeros one EOB, and a last coefficient at 63 no EOB. Counting
// then writing agree, and the written block decodes back.
TEST(JPEGBlockTest, ACRunsCountsAndRoundTrip) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> coeffs;  // (zigzag position, value)
    uint32_t zrl;
    std::vector<int> symbols;  // AC symbols that must be counted
    bool eob;
  } cases[] = {
      {"twentyZeros", {{21, 3}}, 1, {0x42}, true},
      {"thirtyTwoZeros", {{33, -1}}, 2, {0x01}, true},
      {"trailingZeros", {{1, 5}}, 0, {0x03}, true},
      {"lastPosition", {{1, 2}, {63, -700}}, 3, {0x02, 0xDA}, false},
      {"allZero", {}, 0, {}, true},
  };
  const jpegDecHuff dc = decTable(jpegStdDCLum), ac = decTable(jpegStdACLum);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int16_t zz[64] = {};
    zz[0] = -20;
    for (auto [k, v] : c.coeffs) zz[k] = static_cast<int16_t>(v);
    jpegStripeFreq f;
    EXPECT_EQ(countJPEGBlockFreq(zz, f.dcLum, f.acLum, -18), -20);
    EXPECT_EQ(f.dcLum[2], 1u);
    EXPECT_EQ(f.acLum[0xF0], c.zrl);
    EXPECT_EQ(f.acLum[0], c.eob ? 1u : 0u);
    for (int s : c.symbols) EXPECT_EQ(f.acLum[s], 1u) << s;
    const uint32_t total = std::accumulate(std::begin(f.acLum), std::end(f.acLum), 0u);
    EXPECT_EQ(total, c.zrl + c.symbols.size() + (c.eob ? 1 : 0));

    auto data = written([&](jpegBitWriter& bw) { writeJPEGBlockQuantized(bw, zz, jpegStdDCLumLUT, jpegStdACLumLUT, -18); });
    jpegBitReader br(data.data(), 0, static_cast<int64_t>(data.size()));
    int32_t q[64];
    std::fill(q, q + 64, 1);
    jpegDecMCUWork w;
    const jpegBlockResult r = decodeJPEGBlock(br, dc, ac, q, -18, w);
    ASSERT_FALSE(br.bad);
    EXPECT_EQ(r.pred, -20);
    EXPECT_EQ(r.dcOnly, c.coeffs.empty());
    if (!r.dcOnly) {
      for (int k = 1; k < 64; k++) EXPECT_EQ(w.coeff[jpegZigzag[k]], zz[k]) << k;
    }
    EXPECT_LT(br.nbits, 8u);  // nothing but padding left
  }
}

jpegColorCoding stdColorCoding(const jpegQuantTable& chromQ, jpegDCs pred) {
  return {&chromQ, &jpegStdDCLumLUT, &jpegStdACLumLUT, &jpegStdDCChromLUT, &jpegStdACChromLUT, pred};
}

// The flat shortcuts give exactly the general path's bits, coefficients and
// counts, for premultiplied and straight pixels, with and without a
// background.
TEST(JPEGBlockTest, FlatShortcutsEqualTheGeneralPath) {
  const jpegQuantTable lumQ = buildJPEGQuantTable(jpegBaseLumQ, 80);
  const jpegQuantTable chromQ = buildJPEGQuantTable(jpegBaseChromQ, 80);
  const jpegBgSpec bgs[] = {makeJPEGBgSpec(std::nullopt), makeJPEGBgSpec(Color{1, 1, 1, 1}),
                            makeJPEGBgSpec(Color{0.2f, 0.7f, 0.1f, 1})};
  const uint32_t pixels[] = {0xFF0000FF, 0x80404080, 0x00000000, 0xC8123456, 0xFFFFFFFF};
  const jpegDCs pred{-7, 3, 100};
  for (const auto& bg : bgs) {
    for (bool premul : {true, false}) {
      for (uint32_t px : pixels) {
        SCOPED_TRACE(::testing::Message() << std::hex << px << " premul " << premul << " bg " << bg.enabled);
        std::vector<uint8_t> img(16 * 16 * 4);
        for (size_t i = 0; i < img.size(); i += 4) std::memcpy(&img[i], &px, 4);
        const auto [found, flat] = detectUniformRGBA16x16(img.data(), 64, 16, 16, 0, 0, true);
        ASSERT_TRUE(flat);
        ASSERT_EQ(found, px);
        jpegMCUSamples s;
        if (premul) {
          extractRGBABytesMCU420(img.data(), 64, 16, 16, 0, 0, true, bg, s);
        } else {
          extractNRGBABytesMCU420(img.data(), 64, 16, 16, 0, 0, true, bg, s);
        }
        jpegMCUSamples s2 = s;
        const auto general = written([&](jpegBitWriter& bw) {
          jpegDCs p = pred;
          for (auto& b : s.y) p.y = writeJPEGBlockDirect(bw, b, lumQ, jpegStdDCLumLUT, jpegStdACLumLUT, p.y);
          p.cb = writeJPEGBlockDirect(bw, s.cb, chromQ, jpegStdDCChromLUT, jpegStdACChromLUT, p.cb);
          p.cr = writeJPEGBlockDirect(bw, s.cr, chromQ, jpegStdDCChromLUT, jpegStdACChromLUT, p.cr);
        });
        const auto shortcut = written([&](jpegBitWriter& bw) {
          writeUniformColorMCUDirect(bw, px, premul, bg, lumQ, stdColorCoding(chromQ, pred));
        });
        EXPECT_EQ(shortcut, general);

        int16_t want[384];
        jpegStripeFreq fw;
        jpegDCs p = pred;
        int32_t* blocks[6] = {s2.y[0], s2.y[1], s2.y[2], s2.y[3], s2.cb, s2.cr};
        for (int k = 0; k < 6; k++) {
          jpegFDCTLLM(blocks[k]);
          quantizeJPEGBlock(blocks[k], k < 4 ? lumQ : chromQ, want + 64 * k);
          if (k < 4) {
            p.y = countJPEGBlockFreq(want + 64 * k, fw.dcLum, fw.acLum, p.y);
          } else {
            int32_t& pc = k == 4 ? p.cb : p.cr;
            pc = countJPEGBlockFreq(want + 64 * k, fw.dcChrom, fw.acChrom, pc);
          }
        }
        int16_t got[384];
        jpegStripeFreq fg;
        const jpegDCs q = quantizeUniformColorMCU(px, premul, bg, lumQ, chromQ, got, fg, pred);
        EXPECT_EQ(q.y, p.y);
        EXPECT_EQ(q.cb, p.cb);
        EXPECT_EQ(q.cr, p.cr);
        EXPECT_TRUE(std::equal(got, got + 384, want));
        EXPECT_TRUE(std::equal(std::begin(fg.dcLum), std::end(fg.dcLum), std::begin(fw.dcLum)));
        EXPECT_TRUE(std::equal(std::begin(fg.acLum), std::end(fg.acLum), std::begin(fw.acLum)));
        EXPECT_TRUE(std::equal(std::begin(fg.dcChrom), std::end(fg.dcChrom), std::begin(fw.dcChrom)));
        EXPECT_TRUE(std::equal(std::begin(fg.acChrom), std::end(fg.acChrom), std::begin(fw.acChrom)));
      }
    }
  }
  // Grey: the flat block through the general path and the shortcut.
  for (uint8_t g : {0, 17, 128, 255}) {
    int32_t blk[64];
    std::fill(blk, blk + 64, g - 128);
    const auto general = written(
        [&](jpegBitWriter& bw) { writeJPEGBlockDirect(bw, blk, lumQ, jpegStdDCLumLUT, jpegStdACLumLUT, 9); });
    const auto shortcut = written([&](jpegBitWriter& bw) {
      writeJPEGConstBlock(bw, jpegFlatGrayDC(g, lumQ), jpegStdDCLumLUT, jpegStdACLumLUT, 9);
    });
    EXPECT_EQ(shortcut, general) << int(g);
  }
}

TEST(JPEGBlockTest, FlatAreaDetection) {
  // 20 x 20 RGBA: the MCU at (16, 0) is flat over its 4 x 16 inside pixels.
  std::vector<uint8_t> img(20 * 20 * 4, 7);
  EXPECT_TRUE(detectUniformRGBA16x16(img.data(), 80, 20, 20, 16, 16, false).second);
  EXPECT_TRUE(detectUniformRGBA16x16(img.data(), 80, 20, 20, 0, 0, true).second);
  img[(3 * 20 + 19) * 4 + 3] = 8;  // alpha only, inside the right MCU
  EXPECT_FALSE(detectUniformRGBA16x16(img.data(), 80, 20, 20, 16, 0, false).second);
  EXPECT_TRUE(detectUniformRGBA16x16(img.data(), 80, 20, 20, 0, 0, true).second);
  EXPECT_FALSE(detectUniformRGBAGray8x8(img.data(), 80, 20, 20, 16, 0).second);
  EXPECT_TRUE(detectUniformRGBAGray8x8(img.data(), 80, 20, 20, 16, 8).second);
  std::vector<uint8_t> grey(12 * 9, 3);
  EXPECT_TRUE(detectUniformGray8x8(grey.data(), 12, 12, 9, 8, 8).second);
  grey[8 * 12 + 11] = 4;
  EXPECT_FALSE(detectUniformGray8x8(grey.data(), 12, 12, 9, 8, 8).second);
  EXPECT_EQ(detectUniformGray8x8(grey.data(), 12, 12, 9, 0, 0), (std::pair<uint8_t, bool>{3, true}));
}

TEST(JPEGExtractTest, ColourConversionAndEdges) {
  const jpegBgSpec none;
  jpegMCUSamples s;
  // One red pixel and three black ones in a 2x2 group.
  const uint8_t group[16] = {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  extractRGBABytesMCU420(group, 8, 2, 2, 0, 0, false, none, s);
  EXPECT_EQ(s.cr[0], 32);
  EXPECT_EQ(s.cb[0], -11);
  EXPECT_EQ(s.y[0][0], -52);
  EXPECT_EQ(s.y[0][1], -128);
  EXPECT_EQ(s.y[0][8], -128);
  // The edge replicates: column 1 and row 1 repeat everywhere beyond.
  EXPECT_EQ(s.y[3][63], -128);
  EXPECT_EQ(s.y[1][0], -128);
  EXPECT_EQ(s.y[2][0], -128);
  EXPECT_EQ(s.cr[63], -128 * 0 + ((32768 * 0 + 131072) >> 18));

  // 1x1: every sample from the one pixel; premultiplied alpha is ignored
  // without a background.
  const uint8_t one[4] = {100, 150, 200, 60};
  extractRGBABytesMCU420(one, 4, 1, 1, 0, 0, false, none, s);
  const jpegColorTables& t = jpegRGBToYCbCr;
  const int32_t y = (t.YR[100] + t.YG[150] + t.YB[200]) >> 16;
  const int32_t cb = ((t.CbR[100] + t.CbG[150] + t.CbB[200]) * 4 + 131072) >> 18;
  for (int b = 0; b < 4; b++)
    for (int i = 0; i < 64; i++) ASSERT_EQ(s.y[b][i], y);
  for (int i = 0; i < 64; i++) ASSERT_EQ(s.cb[i], cb);

  // 17x17 grey ramp: the right and bottom MCUs repeat column and row 16.
  std::vector<uint8_t> ramp(17 * 17);
  for (int i = 0; i < 17 * 17; i++) ramp[static_cast<size_t>(i)] = static_cast<uint8_t>(i % 17 * 10 + i / 17);
  int32_t blk[64];
  extractGrayBytes8x8(ramp.data(), 17, 17, 17, 16, 16, blk);
  for (int i = 0; i < 64; i++) ASSERT_EQ(blk[i], 16 * 10 + 16 - 128);
  extractGrayBytes8x8(ramp.data(), 17, 17, 17, 16, 8, blk);
  for (int r = 0; r < 8; r++) ASSERT_EQ(blk[8 * r + 5], 16 * 10 + 8 + r - 128);
}

TEST(JPEGExtractTest, YCbCrPlanes) {
  using platform::image::Rect;
  using platform::image::SubsampleRatio;
  std::mt19937 rng(5);
  auto fill = [&](platform::image::YCbCr& m) {
    for (auto& v : m.Y) v = static_cast<uint8_t>(rng());
    for (auto& v : m.Cb) v = static_cast<uint8_t>(rng());
    for (auto& v : m.Cr) v = static_cast<uint8_t>(rng());
  };
  // Even origin: chroma bytes copied; odd origin: averaged from the four
  // pixels' own chroma samples.
  platform::image::YCbCr even(Rect(2, 4, 34, 36), SubsampleRatio::k420);
  fill(even);
  jpegMCUSamples s;
  extractYCbCrMCU420(even, even.Rect, 32, 32, 16, 0, true, s);
  for (int i = 0; i < 64; i++)
    ASSERT_EQ(s.cb[i], even.Cb[static_cast<size_t>(even.COffset(2 + 16 + 2 * (i % 8), 4 + 2 * (i / 8)))] - 128);
  EXPECT_EQ(s.y[1][0], even.Y[static_cast<size_t>(even.YOffset(2 + 24, 4))] - 128);

  platform::image::YCbCr odd(Rect(1, 1, 33, 33), SubsampleRatio::k420);
  fill(odd);
  extractYCbCrMCU420(odd, odd.Rect, 32, 32, 0, 0, true, s);
  auto mean = [&](const platform::image::YCbCr& m, int x, int y) {
    int sum = 0;
    for (int k = 0; k < 4; k++) sum += m.Cb[static_cast<size_t>(m.COffset(x + (k & 1), y + (k >> 1)))];
    return ((sum + 2) >> 2) - 128;
  };
  for (int i = 0; i < 64; i++) ASSERT_EQ(s.cb[i], mean(odd, 1 + 2 * (i % 8), 1 + 2 * (i / 8))) << i;

  platform::image::YCbCr full(Rect(0, 0, 16, 16), SubsampleRatio::k444);
  fill(full);
  extractYCbCrMCU420(full, full.Rect, 16, 16, 0, 0, true, s);
  for (int i = 0; i < 64; i++) ASSERT_EQ(s.cb[i], mean(full, 2 * (i % 8), 2 * (i / 8))) << i;
}

TEST(JPEGTablesTest, OptimalHuffmanTables) {
  uint32_t zero[16] = {};
  const jpegHuffSpec none = buildOptimalJPEGHuffSpec(zero);
  EXPECT_EQ(none.counts[0], 1);
  EXPECT_EQ(none.values, std::vector<uint8_t>{0});
  uint32_t one[256] = {};
  one[0x31] = 1000;
  const jpegHuffSpec single = buildOptimalJPEGHuffSpec(one);
  EXPECT_EQ(single.counts[0], 1);
  EXPECT_EQ(single.values, std::vector<uint8_t>{0x31});
  // Fibonacci counts want codes far longer than 16 bits: limited, complete
  // but for the reserved all-ones code, symbols ordered by code length.
  uint32_t fib[256] = {};
  uint32_t a = 1, b = 1;
  for (int i = 0; i < 40; i++) {
    fib[i] = a;
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  const jpegHuffSpec lim = buildOptimalJPEGHuffSpec(fib);
  EXPECT_EQ(lim.values.size(), 40u);
  double kraft = 0;
  for (int L = 1; L <= 16; L++) kraft += lim.counts[static_cast<size_t>(L - 1)] / double(1 << L);
  EXPECT_DOUBLE_EQ(kraft, 1.0 - 1.0 / 65536);
  const jpegHuffLUT lut = buildJPEGHuffLUT(lim);
  for (int i = 0; i < 40; i++) EXPECT_LE(lut.e[i] >> 16, 16u);
  EXPECT_LE(lut.e[39] >> 16, lut.e[0] >> 16);
  // The standard tables: lengths and codes of the canonical assignment.
  EXPECT_EQ(jpegStdDCLumLUT.e[0], (2u << 16) | 0);
  EXPECT_EQ(jpegStdDCLumLUT.e[1], (3u << 16) | 2);
  EXPECT_EQ(jpegStdACLumLUT.e[0x00], (4u << 16) | 0xA);
  EXPECT_EQ(jpegStdACLumLUT.e[0xF0], (11u << 16) | 0x7F9);
}

TEST(JPEGTablesTest, BitWriter) {
  // Words with and without FF bytes, then padding with 1 bits.
  const auto data = written([](jpegBitWriter& bw) {
    bw.putBits(0x12345678, 32);
    bw.putBits(0xFF, 8);
    bw.putBits(0xABCDEF, 24);
    bw.putBits(0x5, 3);
  });
  EXPECT_EQ(data, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0xAB, 0xCD, 0xEF, 0xBF}));
  EXPECT_EQ(written([](jpegBitWriter& bw) { bw.putBits(0x7F, 7); }), (std::vector<uint8_t>{0xFF, 0x00}));

  // A failing sink: the first error sticks, later writes are dropped.
  class failing final : public platform::Writer {
   public:
    int calls = 0;
    platform::Error err = platform::Error::New("broken pipe");
    platform::Error Write(std::span<const uint8_t>) override {
      calls++;
      return err;
    }
  } sink;
  jpegBitWriterLease bw(&sink);
  for (int i = 0; i < 5000; i++) bw->putBits(0x01020304, 32);  // several buffer flushes
  EXPECT_TRUE(platform::Is(bw->err, sink.err));
  EXPECT_EQ(sink.calls, 1);
  EXPECT_TRUE(platform::Is(bw->flushBuf(), sink.err));
  EXPECT_EQ(sink.calls, 1);
}

TEST(JPEGTablesTest, CoefficientPoolIsBounded) {
  const int64_t before = jpegCoeffPoolBytesForTesting();
  std::vector<std::unique_ptr<jpegCoeffBuf>> held;
  for (int i = 0; i < 12; i++) {
    jpegCoeffLease l = acquireJPEGCoeffBuf(3 << 20);  // tier 6: 4 Mi coefficients, 8 MiB
    EXPECT_EQ(l.view.size(), size_t{3} << 20);
    EXPECT_EQ(l.buf->capacity, size_t{4} << 20);
    held.push_back(std::move(l.buf));
  }
  jpegCoeffLease tiny = acquireJPEGCoeffBuf(10);
  EXPECT_EQ(tiny.buf->capacity, 65536u);
  jpegCoeffLease huge = acquireJPEGCoeffBuf((size_t{4} << 20) + 1);
  EXPECT_EQ(huge.buf->tier, -1);
  held.push_back(std::move(tiny.buf));
  held.push_back(std::move(huge.buf));
  for (auto& b : held) releaseJPEGCoeffBuf(std::move(b));
  const int64_t after = jpegCoeffPoolBytesForTesting();
  EXPECT_LE(after, int64_t{16} << 20);
  EXPECT_GT(after, before);
}

}  // namespace
}  // namespace cardel
