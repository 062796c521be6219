#include <gtest/gtest.h>

#include <vector>

#include "cardel/png/png_chunks.h"
#include "cardel/png/png_state.h"
#include "cardel/png/png_testing.h"

namespace cardel {
namespace {

// Records the size of every write; fails from the failAt-th write on.
class recordingSink final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> p) override {
    if (static_cast<int>(sizes.size()) >= failAt) return failure;
    sizes.push_back(p.size());
    bytes.insert(bytes.end(), p.begin(), p.end());
    return {};
  }
  std::vector<size_t> sizes;
  std::vector<uint8_t> bytes;
  int failAt = 1 << 30;
  platform::Error failure = platform::Error::New("sink failed");
};

TEST(PNGChunks, ZlibHeaderByLevel) {
  using H = std::array<uint8_t, 2>;
  EXPECT_EQ(pngZlibHeader(1), (H{0x78, 0x01}));
  for (int l = 2; l <= 5; l++) EXPECT_EQ(pngZlibHeader(l), (H{0x78, 0x5E})) << l;
  EXPECT_EQ(pngZlibHeader(6), (H{0x78, 0x9C}));
  for (int l = 7; l <= 9; l++) EXPECT_EQ(pngZlibHeader(l), (H{0x78, 0xDA})) << l;
  EXPECT_EQ(pngZlibHeader(0), pngZlibHeader(5));
  EXPECT_EQ(pngZlibHeader(12), pngZlibHeader(9));
  for (int l = 1; l <= 9; l++) {
    const H h = pngZlibHeader(l);
    EXPECT_EQ((h[0] * 256 + h[1]) % 31, 0) << "zlib header check bits, level " << l;
  }
}

TEST(PNGChunks, IDATWriterCutsExactChunks) {
  std::vector<uint8_t> big(kPNGIDATChunkBytes, 7);
  {
    recordingSink sink;
    auto iw = acquirePNGIDATWriterRef(&sink);
    ASSERT_TRUE(iw->Write(big).ok());
    EXPECT_EQ(sink.sizes, (std::vector<size_t>{8, kPNGIDATChunkBytes, 4})) << "one chunk at once, no copy";
    EXPECT_EQ(iw->n, 0u);
    ASSERT_TRUE(iw->flush().ok());
    EXPECT_EQ(sink.sizes.size(), 3u) << "flush of an empty writer writes nothing";
  }
  {
    recordingSink sink;
    auto iw = acquirePNGIDATWriterRef(&sink);
    ASSERT_TRUE(iw->Write(std::span<const uint8_t>(big).first(kPNGIDATChunkBytes - 1)).ok());
    EXPECT_TRUE(sink.sizes.empty());
    const uint8_t two[2] = {1, 2};
    ASSERT_TRUE(iw->Write(two).ok());
    EXPECT_EQ(sink.sizes, (std::vector<size_t>{8, kPNGIDATChunkBytes, 4}));
    EXPECT_EQ(iw->n, 1u);
    ASSERT_TRUE(iw->flush().ok());
    EXPECT_EQ(sink.sizes.back(), 4u);
    EXPECT_EQ(sink.sizes[sink.sizes.size() - 2], 1u);
  }
  {
    // A failed chunk: bytes copied into the buffer count as accepted, a
    // chunk written straight from the input only once written.
    recordingSink sink;
    sink.failAt = 0;
    auto iw = acquirePNGIDATWriterRef(&sink);
    size_t count = 99;
    std::vector<uint8_t> twoChunks(2 * kPNGIDATChunkBytes, 1);
    EXPECT_TRUE(platform::Is(iw->write(twoChunks, &count), sink.failure));
    EXPECT_EQ(count, 0u);
    const uint8_t one[1] = {5};
    ASSERT_TRUE(iw->write(one, &count).ok());
    EXPECT_TRUE(platform::Is(iw->write(std::span<const uint8_t>(big).first(kPNGIDATChunkBytes - 1), &count), sink.failure));
    EXPECT_EQ(count, kPNGIDATChunkBytes - 1);
  }
}

TEST(PNGChunks, TextKeywordsOf1To79Bytes) {
  recordingSink sink;
  const std::vector<PNGTextChunk> texts = {{std::string(79, 'k'), "kept"},
                                           {std::string(80, 'k'), "dropped"},
                                           {"", "dropped"},
                                           {"Title", "second"}};
  ASSERT_TRUE(writePNGSignatureAndIHDR(sink, 1, 1, 8, 0, texts).ok());
  EXPECT_EQ(sink.sizes[0], 33u);
  // A one-pixel IDAT and IEND make it a whole file.
  const uint8_t idat[] = {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01};
  ASSERT_TRUE(writePNGChunk(sink, "IDAT", idat).ok());
  ASSERT_TRUE(writePNGIEND(sink).ok());
  auto chunks = pngtest::parseChunks(sink.bytes);
  ASSERT_TRUE(chunks.has_value());
  std::vector<std::string> types;
  for (const auto& c : *chunks) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "IDAT", "IEND"}));
  const std::string t1((*chunks)[1].data.begin(), (*chunks)[1].data.end());
  EXPECT_EQ(t1, std::string(79, 'k') + std::string(1, '\0') + "kept");
  if (!pngtest::haveOracles()) GTEST_SKIP() << "pngcheck or python3 PIL missing";
  auto res = pngtest::checkWithOracles({sink.bytes});
  EXPECT_TRUE(res[0].pngcheckOK) << res[0].pngcheckText << res[0].error;
  EXPECT_TRUE(res[0].pilOK) << res[0].error;
}

TEST(PNGEncoderState, ReleaseTrimsAndKeepsEight) {
  PNGEncoder enc;
  platform::DiscardWriter sink;
  auto st = PNGEncoder::acquire(&enc, 5, nullptr);
  ASSERT_TRUE(st->fw);
  st->buf.data.reserve(5 << 20);
  st->batch.assign(5 << 20, 0);
  st->ensureWorkBuffers(100, 9, true);
  EXPECT_GE(st->cand[4].size(), 101u);
  PNGEncoder::release(&enc, std::move(st));
  EXPECT_EQ(enc.slotsForTesting(), 1u);
  st = PNGEncoder::acquire(&enc, 9, &sink);
  EXPECT_EQ(enc.slotsForTesting(), 0u);
  EXPECT_LT(st->buf.data.capacity(), size_t{5} << 20) << "a 5 MiB buffer does not survive a release";
  EXPECT_EQ(st->batch.size(), 65536u) << "a 5 MiB batch comes back as a new 64 KiB one";
  EXPECT_EQ(st->fw->level(), 9);
  PNGEncoder::release(&enc, std::move(st));

  // Nine states released into one encoder: the ninth goes to the module
  // pool without its DEFLATE writer.
  std::vector<std::unique_ptr<pngStripeState>> held;
  for (int i = 0; i < 9; i++) held.push_back(PNGEncoder::acquire(&enc, 1, nullptr));
  pngStripeState* ninth = held[8].get();
  const size_t poolBefore = pngStatePoolSizeForTesting();
  for (auto& s : held) PNGEncoder::release(&enc, std::move(s));
  EXPECT_EQ(enc.slotsForTesting(), 8u);
  EXPECT_EQ(pngStatePoolSizeForTesting(), poolBefore + 1);
  EXPECT_FALSE(ninth->fw) << "the ninth state loses its writer";
  // Without an encoder, states come from the module pool.
  auto fromPool = PNGEncoder::acquire(nullptr, 3, nullptr);
  EXPECT_EQ(fromPool.get(), ninth);
  EXPECT_TRUE(fromPool->fw);
  PNGEncoder::release(nullptr, std::move(fromPool));
}

TEST(PNGEncoderState, BandPixelBuffers) {
  PNGEncoder enc;
  pngBandPix b = PNGEncoder::acquireBandPix(&enc, 300000);
  EXPECT_EQ(b->size(), 300000u);
  EXPECT_EQ(b->capacity(), 524288u);
  std::vector<uint8_t>* raw = b.get();
  PNGEncoder::releaseBandPix(&enc, std::move(b));
  EXPECT_EQ(enc.bandPixForTesting(), 1u);
  pngBandPix again = PNGEncoder::acquireBandPix(&enc, 400000);
  EXPECT_EQ(again.get(), raw) << "the smallest kept buffer that fits";
  EXPECT_EQ(again->size(), 400000u);
  pngBandPix huge = PNGEncoder::acquireBandPix(&enc, 9000000);
  EXPECT_EQ(huge->size(), 9000000u);
  PNGEncoder::releaseBandPix(&enc, std::move(huge));
  EXPECT_EQ(enc.bandPixForTesting(), 0u) << "no pool keeps a buffer above 8 MiB";
  PNGEncoder::releaseBandPix(&enc, std::move(again));

  // The module pool never holds more than 16 MiB.
  std::vector<pngBandPix> eight;
  for (int i = 0; i < 4; i++) eight.push_back(acquirePNGBandPix(8388608));
  for (auto& p : eight) releasePNGBandPix(std::move(p));
  EXPECT_LE(pngBandPoolBytesForTesting(), 16777216);
  pngBandPix odd = std::make_shared<std::vector<uint8_t>>();
  odd->reserve(1000);
  const int64_t held = pngBandPoolBytesForTesting();
  releasePNGBandPix(std::move(odd));
  EXPECT_EQ(pngBandPoolBytesForTesting(), held) << "a capacity of no tier is dropped";
}

}  // namespace
}  // namespace cardel
