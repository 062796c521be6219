#include "varnel/save/snapshot/snapshot_buffer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "internal/platform/zip/zip.h"

namespace varnel {
namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> readAt(const editorSnapshotBuffer& b, int64_t off, size_t n) {
  std::vector<uint8_t> out(n);
  auto got = b.ReadAt(out, off);
  EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().Text());
  out.resize(got.ok() ? *got : 0);
  return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t off, size_t n) {
  return {v.begin() + off, v.begin() + std::min(v.size(), off + n)};
}

TEST(SnapshotBuffer, SpillsAtItsLimitAndKeepsOffsets) {
  for (bool encrypt : {false, true}) {
    editorSnapshotBuffer b(1000, encrypt);
    const auto data = pattern(1200, 1);
    ASSERT_TRUE(b.Write(std::span(data).first(600)).ok());
    EXPECT_FALSE(b.spilled());
    const auto werr = b.Write(std::span(data).subspan(600));
    ASSERT_TRUE(werr.ok()) << werr.Text();
    ASSERT_TRUE(b.spilled());
    const std::string path = b.spillPath();
    EXPECT_NE(path.find("/varnel-snapshot-"), std::string::npos);
    EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto onDisk = fileBytes(path);
    ASSERT_EQ(onDisk.size(), 1200u);
    if (encrypt) {
      size_t same = 0;
      for (size_t i = 0; i < onDisk.size(); i++) same += onDisk[i] == data[i];
      EXPECT_LT(same, 40u) << "the spill file holds the plain image";
    } else {
      EXPECT_EQ(onDisk, data);
    }
    EXPECT_EQ(readAt(b, 590, 20), slice(data, 590, 20));
    // Reads that start and end inside 16-byte blocks, everywhere.
    for (size_t off = 0; off < 1200; off += 7) {
      EXPECT_EQ(readAt(b, static_cast<int64_t>(off), 23), slice(data, off, 23)) << off;
    }
    EXPECT_TRUE(readAt(b, 1200, 10).empty());
    EXPECT_EQ(readAt(b, 1190, 50), slice(data, 1190, 10));
    std::vector<uint8_t> four(4);
    auto neg = b.ReadAt(four, -1);
    ASSERT_FALSE(neg.ok());
    EXPECT_EQ(neg.error().Text(), "negative snapshot offset");

    ASSERT_TRUE(b.Close().ok());
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(b.Close().ok());
    std::vector<uint8_t> dst(4);
    auto closed = b.ReadAt(dst, 0);
    ASSERT_FALSE(closed.ok());
    EXPECT_TRUE(platform::Is(closed.error(), errSnapshotFileClosed()));
  }
}

TEST(SnapshotBuffer, SpillThresholds) {
  const auto one = pattern(1, 2);
  {
    editorSnapshotBuffer b(-5);
    ASSERT_TRUE(b.Write({}).ok());
    EXPECT_FALSE(b.spilled());
    ASSERT_TRUE(b.Write(one).ok());
    EXPECT_TRUE(b.spilled());
  }
  {
    editorSnapshotBuffer b(0);
    const std::vector<uint8_t> big(kSnapshotDefaultSpillLimit, 7);
    ASSERT_TRUE(b.Write(big).ok());
    EXPECT_FALSE(b.spilled());
    ASSERT_TRUE(b.Write(one).ok());
    EXPECT_TRUE(b.spilled());
    EXPECT_EQ(b.Size(), kSnapshotDefaultSpillLimit + 1);
    EXPECT_EQ(readAt(b, kSnapshotDefaultSpillLimit - 1, 4), (std::vector<uint8_t>{7, one[0]}));
  }
}

TEST(SnapshotBuffer, InMemoryReadsCrossChunks) {
  editorSnapshotBuffer b(-1);
  b.tempDir = "/nonexistent-varnel-dir/sub";  // cannot spill: stays in memory
  const auto data = pattern(3 * kSnapshotChunkSize + 100, 3);
  // Odd-sized writes so that chunk boundaries fall inside writes.
  for (size_t pos = 0; pos < data.size(); pos += 100003) {
    ASSERT_TRUE(b.Write(std::span(data).subspan(pos, std::min<size_t>(100003, data.size() - pos))).ok());
  }
  EXPECT_FALSE(b.spilled());
  EXPECT_TRUE(b.spillError());
  EXPECT_EQ(b.Size(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(readAt(b, kSnapshotChunkSize - 5, 10), slice(data, kSnapshotChunkSize - 5, 10));
  EXPECT_EQ(readAt(b, 10, 2 * kSnapshotChunkSize), slice(data, 10, 2 * kSnapshotChunkSize));
  EXPECT_EQ(readAt(b, static_cast<int64_t>(data.size()) - 3, 10), slice(data, data.size() - 3, 3));
  EXPECT_TRUE(readAt(b, static_cast<int64_t>(data.size()), 10).empty());
  EXPECT_TRUE(readAt(b, 5, 0).empty());
  // A closed buffer does not pass for an empty one.
  ASSERT_TRUE(b.Close().ok());
  std::vector<uint8_t> dst(4);
  auto closed = b.ReadAt(dst, 0);
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(platform::Is(closed.error(), errSnapshotFileClosed()));
  EXPECT_TRUE(platform::Is(b.Write(data), errSnapshotFileClosed()));
}

TEST(SnapshotBuffer, DestructionRemovesTheSpillFile) {
  std::string path;
  {
    editorSnapshotBuffer b(10, true);
    ASSERT_TRUE(b.Write(pattern(100, 4)).ok());
    path = b.spillPath();
    ASSERT_TRUE(exists(path));
  }
  EXPECT_FALSE(exists(path));
}

TEST(SnapshotBuffer, ConcurrentReadsOfAnEncipheredSpill) {
  editorSnapshotBuffer b(0, true);
  ASSERT_TRUE(b.Write(pattern(10, 5)).ok());
  const auto data = pattern(kSnapshotDefaultSpillLimit + 50000, 6);
  ASSERT_TRUE(b.Write(std::span(data).subspan(10)).ok());
  ASSERT_TRUE(b.spilled());
  std::vector<std::thread> readers;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 200; i++) {
        const size_t off = rng() % data.size();
        const size_t n = 1 + rng() % 70000;
        std::vector<uint8_t> out(n);
        auto got = b.ReadAt(out, static_cast<int64_t>(off));
        if (!got.ok()) {
          mismatches++;
          continue;
        }
        out.resize(*got);
        if (out != slice(data, off, n)) mismatches++;
      }
    });
  }
  for (auto& r : readers) r.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// The keystream is SM4 in counter mode over nonce || 64-bit block number, so
// openssl's sm4-ctr with that IV gives the same bytes.
TEST(SnapshotCipher, MatchesOpenSSLCommandLine) {
  if (std::system("openssl enc -sm4-ctr -K 00000000000000000000000000000000 -iv "
                  "00000000000000000000000000000000 -in /dev/null >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no openssl command with SM4";
  }
  const std::vector<uint8_t> key = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                    0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  const std::vector<uint8_t> nonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7};
  const auto plain = pattern(5000, 7);
  const std::string in = "/tmp/varnel-sm4-in-" + std::to_string(::getpid());
  const std::string out = "/tmp/varnel-sm4-out-" + std::to_string(::getpid());
  {
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
  }
  const std::string cmd = "openssl enc -sm4-ctr -K 0123456789abcdeffedcba9876543210 -iv "
                          "a0a1a2a3a4a5a6a70000000000000000 -in " + in + " -out " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto want = fileBytes(out);
  std::remove(in.c_str());
  std::remove(out.c_str());
  ASSERT_EQ(want.size(), plain.size());

  auto c = snapshotCipher::New(key, nonce);
  ASSERT_TRUE(c.ok());
  std::vector<uint8_t> got(plain.size());
  ASSERT_TRUE((*c)->xorAt(0, got, plain).ok());
  EXPECT_EQ(got, want);
  // Any offset, in place.
  for (size_t off : {1u, 15u, 16u, 17u, 4095u}) {
    std::vector<uint8_t> part(plain.begin() + off, plain.begin() + std::min<size_t>(off + 37, plain.size()));
    ASSERT_TRUE((*c)->xorAt(static_cast<int64_t>(off), part, part).ok());
    EXPECT_EQ(part, slice(want, off, 37)) << off;
  }
}

TEST(SnapshotZipReader, ReadsAnArchiveAndRemovesTheSpillWhenDone) {
  auto nilReader = newSnapshotZipReader(nullptr);
  ASSERT_FALSE(nilReader.ok());
  EXPECT_EQ(nilReader.error().Text(), "snapshot buffer is nil");

  editorSnapshotBuffer b(-1, true);
  const auto body = pattern(70000, 8);
  {
    platform::zip::Writer w(b);
    platform::zip::FileHeader h;
    h.name = "Doc_0/Res/data.bin";
    h.method = platform::zip::kDeflate;
    auto ew = w.CreateHeader(h);
    ASSERT_TRUE(ew.ok());
    ASSERT_TRUE((*ew)->Write(body).ok());
    ASSERT_TRUE(w.Close().ok());
  }
  ASSERT_TRUE(b.spilled());
  const std::string path = b.spillPath();
  {
    auto r = newSnapshotZipReader(&b);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    ASSERT_EQ(r->Files().size(), 1u);
    auto got = r->Files()[0].ReadAll();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, body);
    EXPECT_TRUE(exists(path));
  }
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(b.Close().ok());
}

}  // namespace
}  // namespace varnel
