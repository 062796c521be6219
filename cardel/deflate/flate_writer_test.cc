#include "cardel/deflate/flate_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cardel/deflate/deflate_testing.h"

namespace cardel {
namespace {

using deflatetest::walkBlocks;
using deflatetest::zlibInflate;

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Words from a small vocabulary: compressible, with matches at every
// distance.
std::vector<uint8_t> textBytes(size_t n, uint32_t seed) {
  static const char* words[] = {"raster ", "page ", "stripe ", "filter ", "deflate ", "window ", "chunk ",
                                "the ",    "of ",   "and ",    "\n",      "PNG ",     "IDAT ",   "zlib "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[rng() % std::size(words)];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

// PNG-like filtered rows: a filter byte, then smooth residuals with noise.
std::vector<uint8_t> rowBytes(size_t rows, size_t width, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  for (size_t y = 0; y < rows; y++) {
    v.push_back(static_cast<uint8_t>(y % 5));
    for (size_t x = 0; x < width; x++) v.push_back(static_cast<uint8_t>((x * 3 + y) / 7 + (rng() % 4 == 0 ? rng() % 3 : 0)));
  }
  return v;
}

// One step of a scripted stream.
struct op {
  enum kind { kWrite, kZeroRow, kFlush } k;
  std::vector<uint8_t> bytes;
  int64_t n = 0;
};

op zeroRow(int64_t n) { return {op::kZeroRow, {}, n}; }
op flushOp() { return {op::kFlush, {}, 0}; }

// Runs the script on a writer at the level, closes, and returns the stream
// and the bytes it must inflate to.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> runScript(pngFlateWriter& w, platform::VectorWriter& sink,
                                                                 const std::vector<op>& ops, size_t piece) {
  std::vector<uint8_t> want;
  for (const op& o : ops) {
    switch (o.k) {
      case op::kWrite:
        for (size_t off = 0; off < o.bytes.size(); off += piece) {
          const size_t n = std::min(piece, o.bytes.size() - off);
          size_t got = 0;
          EXPECT_TRUE(w.write(std::span<const uint8_t>(o.bytes).subspan(off, n), &got).ok());
          EXPECT_EQ(got, n);
        }
        want.insert(want.end(), o.bytes.begin(), o.bytes.end());
        break;
      case op::kZeroRow:
        EXPECT_TRUE(w.writeZeroUpRow(o.n).ok());
        want.push_back(2);
        if (o.n > 0) want.insert(want.end(), static_cast<size_t>(o.n), 0);
        break;
      case op::kFlush: EXPECT_TRUE(w.flush().ok()); break;
    }
  }
  EXPECT_TRUE(w.close().ok());
  return {sink.buf, want};
}

TEST(FlateWriter, RoundTripsAtEveryLevelThroughZlibAndPython) {
  const std::vector<op> scripts[] = {
      {{op::kWrite, randomBytes(150000, 1)}},
      {{op::kWrite, textBytes(700000, 2)}},
      {{op::kWrite, rowBytes(200, 1201, 3)}, zeroRow(1200), zeroRow(1200), {op::kWrite, rowBytes(50, 1201, 4)},
       flushOp(), {op::kWrite, rowBytes(60, 1201, 4)}},
      {zeroRow(300000), {op::kWrite, std::vector<uint8_t>(70000, 0)}, zeroRow(0), zeroRow(2), flushOp(), flushOp()},
      {},
  };
  const size_t pieces[] = {1 << 20, 1000, 7};
  std::vector<std::vector<uint8_t>> streams;
  std::vector<std::vector<uint8_t>> wants;
  std::vector<std::string> names;
  for (int level = 1; level <= 9; level++) {
    for (size_t s = 0; s < std::size(scripts); s++) {
      for (size_t piece : pieces) {
        if (piece == 7 && s != 2) continue;  // byte-sized pieces only on the row script
        platform::VectorWriter sink;
        auto w = acquirePNGFlateWriter(&sink, level);
        auto [got, want] = runScript(*w, sink, scripts[s], piece);
        releasePNGFlateWriter(std::move(w));
        const std::string name = "level " + std::to_string(level) + " script " + std::to_string(s) + " piece " +
                                 std::to_string(piece);
        auto z = zlibInflate(got, -15);
        ASSERT_TRUE(z.has_value()) << name;
        ASSERT_EQ(*z, want) << name;
        if (s == 1) {
          EXPECT_LT(got.size(), want.size() / 3) << name << ": text should compress";
        }
        streams.push_back(std::move(got));
        wants.push_back(std::move(want));
        names.push_back(name);
      }
    }
  }
  if (!deflatetest::havePython()) GTEST_SKIP() << "python3 missing";
  const auto res = deflatetest::pythonInflateAll(streams, -15);
  for (size_t i = 0; i < streams.size(); i++) {
    EXPECT_TRUE(res[i].ok) << names[i] << ": " << res[i].error;
    EXPECT_EQ(res[i].len, wants[i].size()) << names[i];
    EXPECT_EQ(res[i].crc, deflatetest::crc32Of(wants[i])) << names[i];
  }
}

TEST(FlateWriter, StreamEndings) {
  platform::VectorWriter sink;
  pngFlateWriter w(&sink, 6);
  // An empty final fixed block: 10 bits in 2 bytes.
  ASSERT_TRUE(w.close().ok());
  EXPECT_EQ(sink.buf, (std::vector<uint8_t>{0x03, 0x00}));

  sink.buf.clear();
  w.reset(&sink);
  ASSERT_TRUE(w.flush().ok());
  EXPECT_EQ(sink.buf, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xFF, 0xFF}));

  sink.buf.clear();
  w.reset(&sink);
  const auto data = textBytes(5000, 9);
  ASSERT_TRUE(w.write(data).ok());
  ASSERT_TRUE(w.flush().ok());
  const size_t first = sink.buf.size();
  ASSERT_GE(first, 4u);
  EXPECT_EQ(std::vector<uint8_t>(sink.buf.end() - 4, sink.buf.end()), (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
  // Later matches reach back across the flush.
  ASSERT_TRUE(w.write(data).ok());
  const size_t before = sink.buf.size();
  ASSERT_TRUE(w.close().ok());
  EXPECT_LT(sink.buf.size() - before, first / 4);
  std::vector<uint8_t> want = data;
  want.insert(want.end(), data.begin(), data.end());
  EXPECT_EQ(zlibInflate(sink.buf, -15), want);
}

TEST(FlateWriter, ZeroRowsBecomeDistanceOneMatches) {
  platform::VectorWriter sink;
  pngFlateWriter w(&sink, 1);
  ASSERT_TRUE(w.writeZeroUpRow(1000).ok());
  const auto& s = w.seqsForTesting();
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].litLen, 2u);  // the filter byte 2 and the first zero
  const int lens[] = {258, 258, 258, 225};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(s[i].matchLen, lens[i]);
    EXPECT_EQ(s[i].dist, 1);
    if (i > 0) {
      EXPECT_EQ(s[i].litLen, 0u);
    }
  }
  EXPECT_EQ(w.pendingLitForTesting(), 0);

  pngFlateWriter w2(&sink, 1);
  ASSERT_TRUE(w2.writeZeroUpRow(2).ok());
  EXPECT_TRUE(w2.seqsForTesting().empty());
  EXPECT_EQ(w2.pendingLitForTesting(), 3);
}

TEST(FlateWriter, BlocksHoldExactlyTheLimitHoweverSmallThePieces) {
  struct tc {
    int level;
    uint64_t limit;
  };
  for (const tc c : {tc{1, 65535}, tc{3, 65535}, tc{4, 131072}, tc{7, 262144}}) {
    const auto data = textBytes(3 * c.limit + 1234, 5);
    platform::VectorWriter sink;
    pngFlateWriter w(&sink, c.level);
    for (size_t off = 0; off < data.size(); off += 1000) {
      ASSERT_TRUE(w.write(std::span<const uint8_t>(data).subspan(off, std::min<size_t>(1000, data.size() - off))).ok());
    }
    ASSERT_TRUE(w.close().ok());
    std::vector<uint8_t> out;
    auto blocks = walkBlocks(sink.buf, &out);
    ASSERT_TRUE(blocks.has_value()) << c.level;
    ASSERT_EQ(blocks->size(), 4u) << c.level;
    for (size_t i = 0; i < 3; i++) EXPECT_EQ((*blocks)[i].rawLen, c.limit) << c.level;
    EXPECT_EQ((*blocks)[3].rawLen, 1234u);
    EXPECT_EQ(out, data);
  }
}

TEST(FlateWriter, IncompressibleBlocksAreStoredPieces) {
  // At level 5 a block holds 131,072 bytes: two full stored pieces and one
  // of 2 bytes, only the last piece of the last block final.
  const auto data = randomBytes(131072 + 1000, 11);
  platform::VectorWriter sink;
  pngFlateWriter w(&sink, 5);
  ASSERT_TRUE(w.write(data).ok());
  ASSERT_TRUE(w.close().ok());
  auto blocks = walkBlocks(sink.buf);
  ASSERT_TRUE(blocks.has_value());
  ASSERT_EQ(blocks->size(), 4u);
  const uint64_t want[] = {65535, 65535, 2, 1000};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ((*blocks)[i].type, 0);
    EXPECT_EQ((*blocks)[i].rawLen, want[i]);
    EXPECT_EQ((*blocks)[i].final, i == 3);
  }
}

TEST(FlateWriter, LevelClassesAndStreamBases) {
  platform::DiscardWriter sink;
  pngFlateWriter w(&sink, 3);
  EXPECT_EQ(w.windowSizeForTesting(), 98815u);
  ASSERT_TRUE(w.write(textBytes(1000, 1)).ok());
  w.setLevel(9);
  EXPECT_EQ(w.windowSizeForTesting(), 295424u);
  EXPECT_EQ(w.absBaseForTesting(), 65536u);
  EXPECT_EQ(w.minValidAbsForTesting(), 65536u + 1000u) << "history before the switch is disowned";
  const uint32_t base = w.absBaseForTesting(), valid = w.minValidAbsForTesting();
  w.setLevel(6);  // same class: tables and bases stay
  EXPECT_EQ(w.absBaseForTesting(), base);
  EXPECT_EQ(w.minValidAbsForTesting(), valid);
  w.setLevel(1);
  EXPECT_EQ(w.windowSizeForTesting(), 295424u) << "a window never shrinks";
  w.setLevel(0);
  EXPECT_EQ(w.level(), 1);
  w.setLevel(12);
  EXPECT_EQ(w.level(), 9);

  // Successive streams advance the base by at least 32,769; at the fast
  // levels it starts over before passing 851,968.
  pngFlateWriter f(&sink, 2);
  uint32_t prev = f.absBaseForTesting();
  bool wrapped = false;
  for (int i = 0; i < 40; i++) {
    ASSERT_TRUE(f.write(textBytes(100, static_cast<uint32_t>(i))).ok());
    ASSERT_TRUE(f.close().ok());
    f.reset(&sink);
    const uint32_t b = f.absBaseForTesting();
    EXPECT_LE(b, 851968u);
    if (b < prev) {
      EXPECT_EQ(b, 65536u);
      wrapped = true;
    } else {
      EXPECT_GE(b - prev, 32769u);
    }
    EXPECT_EQ(f.minValidAbsForTesting(), b);
    prev = b;
  }
  EXPECT_TRUE(wrapped);
}

TEST(FlateWriter, ThreeByteMatchesOnlyAtShortDistances) {
  // "XYZ" recurs after 10,004 bytes, a distance that levels 6 and 7 do not
  // take for a 3-byte match and levels 8 and 9 do.
  std::vector<uint8_t> data = {'X', 'Y', 'Z', 'W'};
  for (int i = 0; i < 2500; i++) data.insert(data.end(), {'a', 'b', 'c', 'd'});
  data.insert(data.end(), {'X', 'Y', 'Z', 'Q', 'q', 'r', 's', 't', 'u', 'v'});
  for (int level = 6; level <= 9; level++) {
    platform::VectorWriter sink;
    pngFlateWriter w(&sink, level);
    ASSERT_TRUE(w.write(data).ok());
    bool far3 = false;
    for (const auto& s : w.seqsForTesting()) {
      if (s.matchLen == 3) {
        EXPECT_LE(s.dist, level <= 7 ? 8192 : 16384) << level;
        if (s.dist == 10004) far3 = true;
      }
    }
    EXPECT_EQ(far3, level >= 8) << level;
    ASSERT_TRUE(w.close().ok());
    EXPECT_EQ(zlibInflate(sink.buf, -15), data);
  }
}

TEST(FlateWriter, SegmentsOfSeparateWritersJoinIntoOneStream) {
  // Flushed segments of reset writers, then a closed last one, concatenate
  // into one valid stream.
  const auto a = textBytes(300000, 21), b = rowBytes(100, 999, 22), c = randomBytes(5000, 23);
  for (int level : {1, 5, 9}) {
    std::vector<uint8_t> joined;
    for (int part = 0; part < 3; part++) {
      platform::VectorWriter sink;
      auto w = acquirePNGFlateWriter(&sink, level);
      const auto& d = part == 0 ? a : part == 1 ? b : c;
      ASSERT_TRUE(w->write(d).ok());
      ASSERT_TRUE((part < 2 ? w->flush() : w->close()).ok());
      releasePNGFlateWriter(std::move(w));
      joined.insert(joined.end(), sink.buf.begin(), sink.buf.end());
    }
    std::vector<uint8_t> want = a;
    want.insert(want.end(), b.begin(), b.end());
    want.insert(want.end(), c.begin(), c.end());
    EXPECT_EQ(zlibInflate(joined, -15), want) << level;
  }
}

TEST(FlateWriter, DestinationErrorsAreSticky) {
  class failAfter final : public platform::Writer {
   public:
    platform::Error Write(std::span<const uint8_t> p) override {
      if (budget < p.size()) return e;
      budget -= p.size();
      return {};
    }
    size_t budget = 10000;
    platform::Error e = platform::Error::New("sink failed");
  } sink;
  pngFlateWriter w(&sink, 1);
  const auto data = randomBytes(200000, 4);
  size_t got = 0;
  platform::Error err = w.write(data, &got);
  ASSERT_TRUE(platform::Is(err, sink.e));
  EXPECT_LT(got, data.size());
  EXPECT_TRUE(platform::Is(w.write(data, &got), sink.e));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(platform::Is(w.write({}, &got), sink.e));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(platform::Is(w.writeZeroUpRow(10), sink.e));
  EXPECT_TRUE(platform::Is(w.flush(), sink.e));
  EXPECT_TRUE(platform::Is(w.close(), sink.e));
  // A reset clears it.
  platform::VectorWriter ok;
  w.reset(&ok);
  ASSERT_TRUE(w.write(data).ok());
  ASSERT_TRUE(w.close().ok());
  EXPECT_EQ(zlibInflate(ok.buf, -15), data);
}

}  // namespace
}  // namespace cardel
