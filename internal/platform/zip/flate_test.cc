#include "internal/platform/zip/flate.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace platform::zip {
namespace {

std::vector<uint8_t> TextBytes(size_t n, uint32_t seed = 1) {
  // Words from a small vocabulary: compressible, but not trivially.
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "<Page ID=\"", "\"/>", "0.5 ", "1024 "};
  std::mt19937 rng(seed);
  std::vector<uint8_t> out;
  while (out.size() < n) {
    const char* w = words[rng() % 8];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed = 2) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Decodes with the zlib stream reader, reading in `piece`-byte steps.
Result<std::vector<uint8_t>> StreamInflate(std::span<const uint8_t> in, FlateFormat fmt, size_t piece = 4093) {
  BytesReader src(in);
  FlateReader r(&src, fmt);
  std::vector<uint8_t> out, buf(piece);
  for (;;) {
    auto n = r.Read(buf);
    if (!n.ok()) {
      if (Is(n.error(), Eof())) return out;
      return n.error();
    }
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(Checksums, KnownValues) {
  const std::string check = "123456789";
  std::span<const uint8_t> s(reinterpret_cast<const uint8_t*>(check.data()), check.size());
  EXPECT_EQ(Crc32(s), 0xCBF43926u);
  EXPECT_EQ(Crc32(s.subspan(4), Crc32(s.first(4))), 0xCBF43926u);
  EXPECT_EQ(Crc32({}), 0u);
  const std::string wiki = "Wikipedia";
  EXPECT_EQ(Adler32({reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()}), 0x11E60398u);
  EXPECT_EQ(Adler32({}), 1u);
}

// Every level and both formats, through both the one-shot route (short
// streams) and the zlib route (long or flushed streams); each output is
// decoded by both decoders (zlib streaming and libdeflate).
TEST(FlateWriter, RoundTripsThroughBothRoutesAndBothDecoders) {
  struct Input {
    const char* what;
    std::vector<uint8_t> data;
  };
  const Input inputs[] = {
      {"empty", {}},
      {"text 100 KiB", TextBytes(100 << 10)},
      {"text 1.5 MiB", TextBytes(3 << 19)},
      {"random 300 KiB", RandomBytes(300 << 10)},
  };
  for (FlateFormat fmt : {FlateFormat::kRaw, FlateFormat::kZlib}) {
    for (int level = kHuffmanOnly; level <= kBestCompression; level++) {
      for (const Input& in : inputs) {
        for (bool flush_midway : {false, true}) {
          SCOPED_TRACE(::testing::Message() << in.what << " level " << level << " zlib "
                                            << (fmt == FlateFormat::kZlib) << " flush " << flush_midway);
          VectorWriter out;
          auto w = FlateWriter::New(&out, level, fmt);
          ASSERT_TRUE(w.ok());
          const size_t half = in.data.size() / 2;
          std::span<const uint8_t> all(in.data);
          // Odd-sized writes cross the one-shot threshold part way.
          for (size_t off = 0; off < half; off += 65521)
            ASSERT_FALSE((*w)->Write(all.subspan(off, std::min<size_t>(65521, half - off))));
          if (flush_midway) {
            ASSERT_FALSE((*w)->Flush());
            // Everything written so far decodes before the stream ends.
            BytesReader partial(out.buf);
            FlateReader pr(&partial, fmt);
            std::vector<uint8_t> got(half);
            if (half > 0) {
              ASSERT_FALSE(ReadFull(pr, got));
              EXPECT_TRUE(std::equal(got.begin(), got.end(), in.data.begin()));
            }
          }
          ASSERT_FALSE((*w)->Write(all.subspan(half)));
          ASSERT_FALSE((*w)->Close());
          ASSERT_FALSE((*w)->Close());  // idempotent
          EXPECT_TRUE((*w)->Write(all.first(std::min<size_t>(1, all.size()))));  // closed

          auto s = StreamInflate(out.buf, fmt);
          ASSERT_TRUE(s.ok()) << s.error().Text();
          EXPECT_TRUE(*s == in.data);
          std::vector<uint8_t> one(in.data.size() + 1);
          auto n = InflateBytes(out.buf, one, fmt);
          ASSERT_TRUE(n.ok()) << n.error().Text();
          EXPECT_EQ(*n, in.data.size());
          EXPECT_TRUE(std::equal(in.data.begin(), in.data.end(), one.begin()));
          if (level == kNoCompression && !in.data.empty()) {
            EXPECT_GT(out.buf.size(), in.data.size());
          }
        }
      }
    }
  }
}

TEST(FlateWriter, ResetStartsANewStreamAndLevelsMatter) {
  const auto text = TextBytes(200 << 10);
  VectorWriter a, b;
  auto w = FlateWriter::New(&a, 9);
  ASSERT_TRUE(w.ok());
  ASSERT_FALSE((*w)->Write(RandomBytes(5000)));  // abandoned stream
  (*w)->Reset(&b);
  ASSERT_FALSE((*w)->Write(text));
  ASSERT_FALSE((*w)->Close());
  auto s = StreamInflate(b.buf, FlateFormat::kRaw);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(*s == text);
  // Reset after a streamed (zlib) stream too.
  VectorWriter c;
  (*w)->Reset(&c);
  const auto big = TextBytes(3 << 20, 7);
  ASSERT_FALSE((*w)->Write(big));
  ASSERT_FALSE((*w)->Close());
  s = StreamInflate(c.buf, FlateFormat::kRaw);
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(*s == big);

  std::vector<uint8_t> fast, best;
  ASSERT_FALSE(DeflateBytes(text, kBestSpeed, fast));
  ASSERT_FALSE(DeflateBytes(text, kBestCompression, best));
  EXPECT_LT(best.size(), fast.size());

  auto bad = FlateWriter::New(nullptr, 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "flate: invalid compression level 10: want value in range [-2, 9]");
  std::vector<uint8_t> ignored;
  EXPECT_TRUE(DeflateBytes(text, -3, ignored));
}

// A Writer that fails after a number of bytes.
class FailingWriter final : public platform::Writer {
 public:
  explicit FailingWriter(size_t budget) : budget_(budget) {}
  Error Write(std::span<const uint8_t> data) override {
    if (data.size() > budget_) return Error::New("disk full");
    budget_ -= data.size();
    return {};
  }

 private:
  size_t budget_;
};

TEST(FlateWriter, DestinationErrorsStick) {
  FailingWriter dst(1000);
  auto w = FlateWriter::New(&dst, 1);
  ASSERT_TRUE(w.ok());
  const auto data = RandomBytes(2 << 20);
  Error e = (*w)->Write(data);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "disk full");
  EXPECT_EQ((*w)->Close().Text(), "disk full");
}

TEST(FlateReader, DamagedStreams) {
  const auto text = TextBytes(50000);
  std::vector<uint8_t> good;
  ASSERT_FALSE(DeflateBytes(text, 6, good));

  // Cut short: the data ends before the final block.
  auto cut = StreamInflate(std::span<const uint8_t>(good).first(good.size() / 2), FlateFormat::kRaw);
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(Is(cut.error(), UnexpectedEof()));
  std::vector<uint8_t> out(text.size());
  auto cut1 = InflateBytes(std::span<const uint8_t>(good).first(good.size() / 2), out);
  ASSERT_FALSE(cut1.ok());
  EXPECT_TRUE(Is(cut1.error(), ErrInflateCorrupt()));

  // Garbage: block type 3 does not exist.
  const std::vector<uint8_t> junk = {0xff, 0xff, 0xff, 0xff};
  auto bad = StreamInflate(junk, FlateFormat::kRaw);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text().rfind("flate: corrupt input before offset ", 0), 0u) << bad.error().Text();

  // Bytes after the end of the stream are not part of it.
  auto trailing = good;
  trailing.insert(trailing.end(), {1, 2, 3});
  auto t = StreamInflate(trailing, FlateFormat::kRaw);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(*t == text);

  // Output larger than the buffer.
  std::vector<uint8_t> small(text.size() - 1);
  auto too = InflateBytes(good, small);
  ASSERT_FALSE(too.ok());
  EXPECT_TRUE(Is(too.error(), ErrInflateTooLarge()));

  // zlib wrapper damage.
  std::vector<uint8_t> z;
  ASSERT_FALSE(DeflateBytes(text, 6, z, FlateFormat::kZlib));
  auto zh = z;
  zh[0] ^= 0x01;
  auto r1 = StreamInflate(zh, FlateFormat::kZlib);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().Text(), "zlib: invalid header");
  auto zc = z;
  zc.back() ^= 0x01;
  auto r2 = StreamInflate(zc, FlateFormat::kZlib);
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r2.error().Text(), "zlib: invalid checksum");
}

TEST(FlateReader, ResetAndClose) {
  const auto a = TextBytes(70000, 3), b = TextBytes(1000, 4);
  std::vector<uint8_t> ca, cb;
  ASSERT_FALSE(DeflateBytes(a, 6, ca));
  ASSERT_FALSE(DeflateBytes(b, 6, cb));
  BytesReader sa(ca), sb(cb);
  FlateReader r(&sa);
  std::vector<uint8_t> got(100);
  ASSERT_FALSE(ReadFull(r, got));  // part of a, then switch
  r.Reset(&sb);
  std::vector<uint8_t> all(b.size());
  ASSERT_FALSE(ReadFull(r, all));
  EXPECT_TRUE(all == b);
  uint8_t one[1];
  auto end = r.Read(one);
  EXPECT_TRUE(!end.ok() && Is(end.error(), Eof()));
  ASSERT_FALSE(r.Close());
  auto after = r.Read(one);
  EXPECT_FALSE(after.ok());
  // A reset onto no source is an empty, hence truncated, stream.
  r.Reset(nullptr);
  auto empty = r.Read(one);
  EXPECT_TRUE(!empty.ok() && Is(empty.error(), UnexpectedEof()));
}

TEST(FlatePools, PooledObjectsAreResetBetweenUsers) {
  const auto text = TextBytes(10000);
  for (int round = 0; round < 3; round++) {
    VectorWriter out;
    auto w = AcquireFlateWriter(kBestCompression, &out);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ((*w)->level(), kBestCompression);
    ASSERT_FALSE((*w)->Write(text));
    if (round == 1) {
      // Given back unfinished: the next user must not see this stream.
      ReleaseFlateWriter(std::move(*w));
      continue;
    }
    ASSERT_FALSE((*w)->Close());
    ReleaseFlateWriter(std::move(*w));
    auto s = StreamInflate(out.buf, FlateFormat::kRaw);
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(*s == text);
  }
  // Through the ZIP compressor and decompressor adapters.
  VectorWriter out;
  auto comp = PooledDeflateCompressor(kDefaultCompression)(out);
  ASSERT_TRUE(comp.ok());
  ASSERT_FALSE((*comp)->Write(text));
  ASSERT_FALSE((*comp)->Close());
  EXPECT_TRUE((*comp)->Write(text));  // closed: the compressor went back to the pool
  BytesReader src(out.buf);
  auto dec = PooledDeflateDecompressor()(src);
  std::vector<uint8_t> got(text.size());
  ASSERT_FALSE(ReadFull(*dec, got));
  EXPECT_TRUE(got == text);
  ASSERT_FALSE(dec->Close());
  uint8_t one[1];
  EXPECT_FALSE(dec->Read(one).ok());
}

}  // namespace
}  // namespace platform::zip
