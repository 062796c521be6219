#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cardel/jpeg/bit_writer.h"
#include "cardel/jpeg/block_coding.h"
#include "cardel/jpeg/decoder_internal.h"
#include "cardel/jpeg/mcu_extract.h"
#include "cardel/jpeg/simd.h"

namespace cardel {
namespace {

// Runs fn with the vector kernels off, then on, and returns both results.
template <class F>
auto bothPaths(F fn) {
  jpegSetAVX2ForTesting(false);
  auto scalar = fn();
  jpegSetAVX2ForTesting(true);
  auto vec = fn();
  return std::pair{scalar, vec};
}

class JPEGSimdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jpegSetAVX2ForTesting(true);
    if (!jpegUseAVX2()) GTEST_SKIP() << "no vector kernels on this processor";
  }
  void TearDown() override { jpegSetAVX2ForTesting(true); }
  std::mt19937 rng{77};
};

TEST_F(JPEGSimdTest, TransformAndQuantiseEqualScalar) {
  for (int iter = 0; iter < 3000; iter++) {
    int32_t blk[64];
    const int kind = iter % 3;
    for (int i = 0; i < 64; i++) {
      blk[i] = kind == 0 ? static_cast<int>(rng() % 256) - 128                           // noise
                         : kind == 1 ? ((i % 8 < 4) == (i / 8 < 4) ? 127 : -128)         // sharp edges
                                     : static_cast<int>((i * 7 + iter) % 40) - 20;       // gentle ramps
    }
    const int quality = 1 + static_cast<int>(rng() % 100);
    const jpegQuantTable q = buildJPEGQuantTable(iter % 2 ? jpegBaseLumQ : jpegBaseChromQ, quality);
    auto [a, b] = bothPaths([&] {
      int32_t work[64];
      std::memcpy(work, blk, sizeof work);
      std::array<int16_t, 64> zz{};
      const uint64_t nz = jpegTransformQuantize(work, q, zz.data());
      return std::pair{zz, nz};
    });
    ASSERT_EQ(a.first, b.first) << iter;
    ASSERT_EQ(a.second, b.second) << iter;
  }
}

TEST_F(JPEGSimdTest, BlockCodingEqualsScalar) {
  const jpegQuantTable q = buildJPEGQuantTable(jpegBaseLumQ, 90);
  for (int iter = 0; iter < 500; iter++) {
    std::array<int32_t, 64> blk;
    for (auto& v : blk) v = static_cast<int>(rng() % (iter % 2 ? 256 : 16)) - (iter % 2 ? 128 : 8);
    auto [a, b] = bothPaths([&] {
      platform::VectorWriter w;
      jpegBitWriterLease bw(&w);
      auto work = blk;
      int32_t pred = 3;
      for (int i = 0; i < 40; i++) {  // enough to cross buffer flushes
        work = blk;
        pred = writeJPEGBlockDirect(*bw, work.data(), q, jpegStdDCLumLUT, jpegStdACLumLUT, pred);
      }
      bw->flushPadOnes();
      EXPECT_FALSE(bw->flushBuf());
      return w.buf;
    });
    ASSERT_EQ(a, b) << iter;
  }
}

TEST_F(JPEGSimdTest, ColourExtractionEqualsScalar) {
  const jpegBgSpec bgs[] = {jpegBgSpec{}, makeJPEGBgSpec(Color{1, 1, 1, 1}), makeJPEGBgSpec(Color{0.3f, 0.1f, 0.9f, 1})};
  for (int iter = 0; iter < 300; iter++) {
    const int w = 40, h = 36;
    std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4);
    for (auto& b : pix) b = static_cast<uint8_t>(rng());
    const bool opaque = iter % 2 == 0;
    if (opaque)
      for (size_t i = 3; i < pix.size(); i += 4) pix[i] = 255;
    const int x = 16 * static_cast<int>(rng() % 2), y = 16 * static_cast<int>(rng() % 2);
    for (const auto& bg : bgs) {
      for (bool premul : {true, false}) {
        auto [a, b] = bothPaths([&] {
          jpegMCUSamples s;
          if (premul) {
            extractRGBABytesMCU420(pix.data(), int64_t{4} * w, w, h, x, y, true, bg, s);
          } else {
            extractNRGBABytesMCU420(pix.data(), int64_t{4} * w, w, h, x, y, true, bg, s);
          }
          return std::vector<int32_t>(reinterpret_cast<int32_t*>(&s), reinterpret_cast<int32_t*>(&s) + 384);
        });
        ASSERT_EQ(a, b) << iter << " premul " << premul << " bg " << bg.enabled;
      }
    }
  }
}

TEST_F(JPEGSimdTest, InverseTransformEqualsScalar) {
  std::uniform_int_distribution<int> pos(0, 63), count(1, 20);
  const int32_t ranges[] = {64, 2048, 1 << 16, 1 << 21};
  for (int iter = 0; iter < 4000; iter++) {
    int32_t c[64] = {};
    uint32_t mask = 1;
    const int32_t range = ranges[iter % 4];
    std::uniform_int_distribution<int32_t> val(-range, range);
    const int n = count(rng);
    for (int i = 0; i < n; i++) {
      const int p = pos(rng);
      c[p] = val(rng);
      mask |= 1u << (p / 8);
    }
    auto [a, b] = bothPaths([&] {
      std::array<uint8_t, 64> out{};
      int64_t ws[64];
      jpegIDCTLLM(c, ws, mask, out.data());
      return out;
    });
    ASSERT_EQ(a, b) << iter;
  }
}

TEST_F(JPEGSimdTest, ColourOutputEqualsScalar) {
  for (int iter = 0; iter < 200; iter++) {
    jpegDecMCUWork w;
    for (auto& blk : w.yBlk)
      for (auto& v : blk) v = static_cast<uint8_t>(rng());
    for (int i = 0; i < 64; i++) {
      w.cbBlk[i] = static_cast<uint8_t>(rng());
      w.crBlk[i] = static_cast<uint8_t>(rng());
    }
    using writer = void (*)(uint8_t*, int64_t, int, int, int, int, const jpegDecMCUWork&);
    const writer writers[] = {writeMCU420ToRGBA8, writeMCU422ToRGBA8, writeMCU440ToRGBA8, writeMCU444ToRGBA8};
    for (writer fn : writers) {
      auto [a, b] = bothPaths([&] {
        std::vector<uint8_t> img(32 * 32 * 4, 0);
        fn(img.data(), 32 * 4, 32, 32, 16, 8, w);
        return img;
      });
      ASSERT_EQ(a, b) << iter;
    }
  }
}

}  // namespace
}  // namespace cardel
