#include "cardel/deflate/flate_block.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "cardel/deflate/deflate_testing.h"

namespace cardel {
namespace {

using deflatetest::walkBlocks;

// Kraft sum of a set of code lengths, scaled by 2^maxLen.
int64_t kraft(const uint8_t* lens, int n, int maxLen) {
  int64_t s = 0;
  for (int i = 0; i < n; i++) {
    if (lens[i] != 0) s += int64_t{1} << (maxLen - lens[i]);
  }
  return s;
}

TEST(FlateCodeLengths, FibonacciCountsStayWithinTheLimit) {
  pngFlateHuffScratch h;
  // Fibonacci counts give the deepest trees: unlimited, symbol 0 would sit
  // at depth n - 1.
  std::vector<uint32_t> fib(30);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); i++) fib[i] = fib[i - 1] + fib[i - 2];
  std::array<uint8_t, 30> lens{};
  h.buildCodeLengths(fib.data(), 30, 15, lens.data());
  EXPECT_EQ(*std::max_element(lens.begin(), lens.end()), 15);
  EXPECT_EQ(kraft(lens.data(), 30, 15), int64_t{1} << 15) << "the code must stay complete";
  // More frequent symbols never get longer codes.
  for (int i = 1; i < 30; i++) EXPECT_LE(lens[static_cast<size_t>(i)], lens[static_cast<size_t>(i - 1)]);

  std::array<uint8_t, 19> cl{};
  h.buildCodeLengths(fib.data(), 19, 7, cl.data());
  EXPECT_EQ(*std::max_element(cl.begin(), cl.end()), 7);
  EXPECT_EQ(kraft(cl.data(), 19, 7), int64_t{1} << 7);
}

TEST(FlateCodeLengths, DegenerateCountsAndTies) {
  pngFlateHuffScratch h;
  std::array<uint32_t, 5> none{};
  std::array<uint8_t, 5> lens{};
  lens.fill(9);
  h.buildCodeLengths(none.data(), 5, 15, lens.data());
  EXPECT_EQ(lens, (std::array<uint8_t, 5>{0, 0, 0, 0, 0}));

  std::array<uint32_t, 5> one{0, 0, 7, 0, 0};
  h.buildCodeLengths(one.data(), 5, 15, lens.data());
  EXPECT_EQ(lens, (std::array<uint8_t, 5>{0, 0, 1, 0, 0}));

  // Three equal counts: the higher symbol numbers get the shorter lengths.
  std::array<uint32_t, 3> tie{5, 5, 5};
  std::array<uint8_t, 3> tl{};
  h.buildCodeLengths(tie.data(), 3, 15, tl.data());
  EXPECT_EQ(tl, (std::array<uint8_t, 3>{2, 2, 1}));
}

TEST(FlateCodeLengths, CanonicalCodesAreBitReversed) {
  // RFC 1951's example: lengths (3, 3, 3, 3, 3, 2, 4, 4) give codes 010,
  // 011, 100, 101, 110, 00, 1110, 1111.
  const std::array<uint8_t, 8> lens{3, 3, 3, 3, 3, 2, 4, 4};
  std::array<uint16_t, 8> codes{};
  pngFlateAssignCanonicalCodes(lens.data(), 8, 15, codes.data());
  const std::array<uint16_t, 8> want{0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111};
  EXPECT_EQ(codes, want);
}

TEST(FlateRLE, RunsOfLengths) {
  pngFlateHuffScratch h;
  auto rle = [&](std::vector<uint8_t> seq) {
    // The run under test comes first; the rest of the 257 literal lengths
    // and the one distance length are 1s, ended by a different value.
    const size_t runLen = seq.size();
    seq.resize(257, 1);
    seq[256] = 2;
    std::array<uint8_t, 1> dist{3};
    const int n = h.encodeTreeRLE(seq.data(), 257, dist.data(), 1);
    std::vector<std::pair<int, int>> out;
    int covered = 0;
    for (int i = 0; i < n && covered < static_cast<int>(runLen); i++) {
      const int s = h.rleSym[static_cast<size_t>(i)], e = h.rleExtra[static_cast<size_t>(i)];
      out.emplace_back(s, e);
      covered += s == 16 ? e + 3 : s == 17 ? e + 3 : s == 18 ? e + 11 : 1;
    }
    return out;
  };
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(rle(std::vector<uint8_t>(10, 5)), (V{{5, 0}, {16, 3}, {16, 0}}));
  EXPECT_EQ(rle(std::vector<uint8_t>(9, 5)), (V{{5, 0}, {16, 3}, {5, 0}, {5, 0}}));
  EXPECT_EQ(rle(std::vector<uint8_t>(150, 0)), (V{{18, 127}, {18, 1}}));
  EXPECT_EQ(rle(std::vector<uint8_t>(13, 0)), (V{{18, 2}}));
  EXPECT_EQ(rle(std::vector<uint8_t>(7, 0)), (V{{17, 4}}));
  EXPECT_EQ(rle(std::vector<uint8_t>(2, 0)), (V{{0, 0}, {0, 0}}));
}

// Writes one block of literals only and returns the stream bytes.
std::vector<uint8_t> literalBlock(const std::vector<uint8_t>& data, bool final, int pendingBits = 0) {
  platform::VectorWriter sink;
  pngFlateBitWriter bw;
  bw.reset(&sink);
  pngFlateHuffScratch h;
  std::array<uint32_t, kFlateLitSyms> lit{};
  std::array<uint32_t, kFlateDistSyms> dist{};
  for (uint8_t b : data) lit[b]++;
  if (pendingBits > 0) bw.writeBits(0, static_cast<unsigned>(pendingBits));
  h.writeOptimalBlock(bw, {}, data, lit.data(), dist.data(), final);
  EXPECT_TRUE(bw.flushAligned().ok());
  return sink.buf;
}

TEST(FlateBlock, ChoosesTheCheapestBlockType) {
  std::mt19937 rng(7);
  std::vector<uint8_t> random(3000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  std::vector<uint8_t> skewed(3000);
  for (size_t i = 0; i < skewed.size(); i++) skewed[i] = "aaaaaaaabbbc"[rng() % 12];
  const std::vector<uint8_t> shortText = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'};
  const std::vector<uint8_t> tiny = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};

  struct tc {
    const char* name;
    const std::vector<uint8_t>* data;
    int wantType;
  };
  const tc cases[] = {
      {"random bytes are stored", &random, 0},
      {"skewed bytes get dynamic codes", &skewed, 2},
      {"a short text takes the fixed codes", &shortText, 1},
      {"8 bytes are never dynamic", &tiny, 1},
  };
  std::vector<std::vector<uint8_t>> streams;
  for (const tc& c : cases) {
    streams.push_back(literalBlock(*c.data, true));
    auto blocks = walkBlocks(streams.back());
    ASSERT_TRUE(blocks.has_value()) << c.name;
    ASSERT_EQ(blocks->size(), 1u) << c.name;
    EXPECT_EQ((*blocks)[0].type, c.wantType) << c.name;
    EXPECT_TRUE((*blocks)[0].final) << c.name;
  }
  if (!deflatetest::havePython()) GTEST_SKIP() << "python3 missing";
  const auto got = deflatetest::pythonInflateAll(streams, -15);
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_TRUE(got[i].ok) << cases[i].name << ": " << got[i].error;
    EXPECT_EQ(got[i].len, cases[i].data->size()) << cases[i].name;
    EXPECT_EQ(got[i].crc, deflatetest::crc32Of(*cases[i].data)) << cases[i].name;
  }
}

TEST(FlateBlock, LargeStoredBlocksSplitIntoPiecesWithOneFinalFlag) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data(200000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  // Five pending bits change the padding of the first piece only.
  const auto s = literalBlock(data, true, 5);
  auto blocks = walkBlocks(std::span<const uint8_t>(s));
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 4u);
  const uint64_t want[] = {65535, 65535, 65535, 200000 - 3 * 65535};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ((*blocks)[i].type, 0);
    EXPECT_EQ((*blocks)[i].rawLen, want[i]);
    EXPECT_EQ((*blocks)[i].final, i == 3);
  }
}

TEST(FlateBlock, DistanceCodesOfABlock) {
  // No matches: HDIST 1 with one zero length. One distance code used: it
  // gets length 1.
  pngFlateHuffScratch h;
  platform::VectorWriter sink;
  pngFlateBitWriter bw;
  bw.reset(&sink);
  std::vector<uint8_t> block;
  for (int i = 0; i < 40; i++) block.push_back(static_cast<uint8_t>("abcab"[i % 5]));
  std::array<uint32_t, kFlateLitSyms> lit{};
  std::array<uint32_t, kFlateDistSyms> dist{};
  for (uint8_t b : block) lit[b]++;
  h.writeOptimalBlock(bw, {}, block, lit.data(), dist.data(), false);

  // Thirty times the same 40 bytes as 5 literals and one match of 35 at
  // distance 5.
  std::vector<uint8_t> block2;
  std::vector<pngFlateLZSeq> seqs2;
  for (int r = 0; r < 30; r++) {
    for (int i = 0; i < 40; i++) block2.push_back(block[static_cast<size_t>(i)]);
    seqs2.push_back({5, 35, 5});
  }
  lit.fill(0);
  dist.fill(0);
  for (int r = 0; r < 30; r++) {
    for (int i = 0; i < 5; i++) lit[block[static_cast<size_t>(i)]]++;
    lit[257 + flateLengthCode(35)]++;
    dist[flateDistCode(5)]++;
  }
  h.writeOptimalBlock(bw, seqs2, block2, lit.data(), dist.data(), true);
  ASSERT_TRUE(bw.flushAligned().ok());

  std::vector<uint8_t> out;
  auto blocks = walkBlocks(sink.buf, &out);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 2u);
  ASSERT_EQ((*blocks)[0].type, 2);
  EXPECT_EQ((*blocks)[0].hdist, 1);
  EXPECT_EQ((*blocks)[0].distLens, std::vector<uint8_t>{0});
  ASSERT_EQ((*blocks)[1].type, 2);
  const auto& dl = (*blocks)[1].distLens;
  ASSERT_EQ(dl.size(), static_cast<size_t>(flateDistCode(5) + 1));
  EXPECT_EQ(dl.back(), 1);
  EXPECT_EQ(std::accumulate(dl.begin(), dl.end(), 0), 1);

  std::vector<uint8_t> want = block;
  want.insert(want.end(), block2.begin(), block2.end());
  auto z = deflatetest::zlibInflate(sink.buf, -15);
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(*z, want);
  EXPECT_EQ(out, want);
}

TEST(FlateBitWriter, StickyErrorStopsHandOvers) {
  class failing final : public platform::Writer {
   public:
    platform::Error Write(std::span<const uint8_t>) override {
      calls++;
      return e;
    }
    platform::Error e = platform::Error::New("disk full");
    int calls = 0;
  } sink;
  pngFlateBitWriter bw;
  bw.reset(&sink);
  for (int i = 0; i < 3000; i++) bw.writeBits(0xABCDEF, 24);  // passes the 8 KiB mark
  EXPECT_TRUE(platform::Is(bw.err, sink.e));
  EXPECT_EQ(sink.calls, 1);
  for (int i = 0; i < 3000; i++) bw.writeBits(0xABCDEF, 24);
  EXPECT_EQ(sink.calls, 1) << "a failed destination is not written again";
  EXPECT_TRUE(platform::Is(bw.flushAligned(), sink.e));
  EXPECT_LT(bw.n, kFlateBufFlush);
}

}  // namespace
}  // namespace cardel
