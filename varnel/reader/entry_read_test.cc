#include "varnel/reader/entry_read.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "internal/platform/format.h"
#include "internal/platform/zip/flate.h"
#include "varnel/reader/reader.h"
#include "varnel/reader/test_util.h"

namespace varnel {
namespace {

namespace zip = platform::zip;
using testutil::AsString;
using testutil::BuildZip;
using testutil::OpenPackage;
using testutil::RuntimeWith;

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An entry written raw: its stored bytes, method, CRC-32 and declared size as
// given (so they may contradict each other).
struct RawEntry {
  std::string name;
  uint16_t method;
  std::string stored;
  uint32_t crc;
  uint64_t size;
};

RawEntry Stored(const std::string& name, const std::string& data) {
  return {name, zip::kStore, data, zip::Crc32(Bytes(data)), data.size()};
}

RawEntry Deflated(const std::string& name, const std::string& data) {
  std::vector<uint8_t> out;
  EXPECT_FALSE(zip::DeflateBytes(Bytes(data), 6, out));
  return {name, zip::kDeflate, std::string(out.begin(), out.end()), zip::Crc32(Bytes(data)), data.size()};
}

std::vector<uint8_t> BuildRawZip(const std::vector<RawEntry>& entries) {
  platform::VectorWriter out;
  zip::Writer w(out);
  for (const RawEntry& e : entries) {
    zip::FileHeader h;
    h.name = e.name;
    h.method = e.method;
    h.crc32 = e.crc;
    h.compressed_size64 = e.stored.size();
    h.uncompressed_size64 = e.size;
    auto dst = w.CreateRaw(h);
    EXPECT_TRUE(dst.ok());
    EXPECT_FALSE((*dst)->Write(Bytes(e.stored)));
  }
  EXPECT_FALSE(w.Close());
  return std::move(out.buf);
}

std::unique_ptr<Reader> Open(const std::vector<RawEntry>& entries, int64_t maxEntryBytes = 0) {
  std::vector<RawEntry> all = {Stored("OFD.xml", testutil::kMinimalOFD)};
  all.insert(all.end(), entries.begin(), entries.end());
  std::vector<ReaderOption> opts;
  if (maxEntryBytes != 0) opts.push_back(WithRuntime(RuntimeWith(maxEntryBytes)));
  auto r = OpenPackage(BuildRawZip(all), opts);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

// The outcome of every whole read and of a streamed read of one part: the
// bytes, or the error text (the same for all routes).
struct Outcome {
  std::string data;
  std::string error;
};

std::vector<std::pair<std::string, Outcome>> ReadAllWays(const Reader& r, const std::string& name) {
  std::vector<std::pair<std::string, Outcome>> out;
  auto record = [&](const std::string& how, auto&& res, auto&& get) {
    if (res.ok()) {
      out.push_back({how, {get(*res), ""}});
    } else {
      out.push_back({how, {"", res.error().Text()}});
    }
  };
  record("readFile", r.readFile(name), [](auto& v) { return AsString(v); });
  record("readFileView", r.readFileView(name), [](auto& v) { return AsString(v.data); });
  const platform::Context ctx;
  record("readFileViewContext", r.readFileViewContext(ctx, name), [](auto& v) { return AsString(v.data); });
  record("readFileViewPooledContext", r.readFileViewPooledContext(ctx, name),
         [](auto& v) { return AsString(v.data()); });
  auto s = r.openFile(name);
  if (!s.ok()) {
    out.push_back({"openFile", {"", s.error().Text()}});
  } else {
    auto all = platform::ReadAll(**s);
    platform::CloseAfterReading(**s);
    record("openFile", all, [](auto& v) { return AsString(v); });
  }
  return out;
}

void ExpectAllWays(const Reader& r, const std::string& name, const Outcome& want) {
  for (const auto& [how, got] : ReadAllWays(r, name)) {
    SCOPED_TRACE(how + " of " + name);
    EXPECT_EQ(got.error, want.error);
    EXPECT_TRUE(got.data == want.data) << got.data.size() << " bytes vs " << want.data.size();
  }
}

const std::string kBig = [] {
  std::string s;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; i++) s.push_back(static_cast<char>('a' + rng() % 3));
  return s;
}();

// An entry of exactly the budget reads; one byte more fails with the size
// error, stored or deflated, in every read and in streams.
TEST(EntryReadTest, BudgetBoundary) {
  const int64_t budget = 1000;
  const std::string exact = kBig.substr(0, 1000), over = kBig.substr(0, 1001);
  auto r = Open({Stored("s_exact", exact), Stored("s_over", over), Deflated("d_exact", exact),
                 Deflated("d_over", over)},
                budget);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->maxEntryBytes(), budget);
  ExpectAllWays(*r, "s_exact", {exact, ""});
  ExpectAllWays(*r, "d_exact", {exact, ""});
  ExpectAllWays(*r, "s_over", {"", "package entry s_over (1000 bytes): package entry exceeds size limit"});
  ExpectAllWays(*r, "d_over", {"", "package entry d_over (1000 bytes): package entry exceeds size limit"});
  auto e = r->readFile("d_over");
  EXPECT_TRUE(platform::Is(e.error(), errEntryTooLarge()));
}

// A header that understates the size cannot sneak more than the budget in:
// the excess is caught within one byte of the declared size or the budget.
TEST(EntryReadTest, UnderstatedSizes) {
  RawEntry lyingSmall = Deflated("lying_small", kBig.substr(0, 600));
  lyingSmall.size = 500;  // more data than declared
  RawEntry lyingAtBudget = Deflated("lying_at_budget", kBig.substr(0, 2000));
  lyingAtBudget.size = 1000;  // declares the budget, holds more
  RawEntry zeroDeclared = Deflated("zero_declared", "data");
  zeroDeclared.size = 0;
  zeroDeclared.crc = 0;
  RawEntry storedZero = Stored("stored_zero", "data");
  storedZero.size = 0;
  auto r = Open({lyingSmall, lyingAtBudget, zeroDeclared, storedZero, Stored("empty", ""), Deflated("empty_d", "")},
                1000);
  ASSERT_TRUE(r);
  // Streams are the archive's own, which refuses data beyond the declared
  // size as a malformed entry before any budget is reached.
  const std::string streamError = zip::ErrFormat().Text();
  for (const char* name : {"lying_small", "zero_declared", "stored_zero"}) {
    SCOPED_TRACE(name);
    for (const auto& [how, got] : ReadAllWays(*r, name)) {
      SCOPED_TRACE(how);
      EXPECT_EQ(got.error, how == "openFile" ? streamError : "zip: checksum error");
    }
  }
  for (const auto& [how, got] : ReadAllWays(*r, "lying_at_budget")) {
    SCOPED_TRACE(how);
    EXPECT_EQ(got.error, how == "openFile"
                             ? streamError
                             : "package entry lying_at_budget (1000 bytes): package entry exceeds size limit");
  }
  ExpectAllWays(*r, "empty", {"", ""});
  ExpectAllWays(*r, "empty_d", {"", ""});
}

TEST(EntryReadTest, CorruptedCrcAndTruncatedData) {
  RawEntry badStored = Stored("bad_stored", kBig);
  badStored.crc ^= 1;
  RawEntry badDeflated = Deflated("bad_deflated", kBig);
  badDeflated.crc ^= 0x80000000;
  RawEntry badBig = Stored("bad_big", std::string(300000, 'q'));  // read in several pieces
  badBig.crc ^= 4;
  RawEntry cut = Deflated("cut", kBig);
  cut.stored.resize(cut.stored.size() / 2);
  RawEntry garbage = {"garbage", zip::kDeflate, std::string(64, '\xff'), 0, 10};
  auto r = Open({badStored, badDeflated, badBig, cut, garbage});
  ASSERT_TRUE(r);
  for (const char* name : {"bad_stored", "bad_deflated", "bad_big"}) {
    SCOPED_TRACE(name);
    ExpectAllWays(*r, name, {"", "zip: checksum error"});
    EXPECT_TRUE(platform::Is(r->readFile(name).error(), zip::ErrChecksum()));
  }
  for (const char* name : {"cut", "garbage"}) {
    SCOPED_TRACE(name);
    for (const auto& [how, got] : ReadAllWays(*r, name)) EXPECT_FALSE(got.error.empty()) << how;
  }
  EXPECT_TRUE(platform::Is(r->readFile("cut").error(), platform::UnexpectedEof()));
}

// A stored entry whose declared size runs past the end of the archive.
TEST(EntryReadTest, StoredEntryShorterThanDeclared) {
  auto bytes = BuildRawZip({Stored("OFD.xml", testutil::kMinimalOFD), Stored("short", "abcdefgh")});
  // Patch the central directory record of "short": both sizes become 100000.
  const std::string needle = "PK\x01\x02";
  std::string s(bytes.begin(), bytes.end());
  size_t at = s.find(needle);
  at = s.find(needle, at + 1);
  ASSERT_NE(at, std::string::npos);
  for (size_t off : {size_t{20}, size_t{24}}) {
    const uint32_t v = 100000;
    std::memcpy(&bytes[at + off], &v, 4);
  }
  auto r = OpenPackage(bytes);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto got = (*r)->readFile("short");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(platform::Is(got.error(), platform::UnexpectedEof())) << got.error().Text();
}

// Stored entries around the direct-read and pooled-buffer ceilings read the
// same bytes whichever route they take.
TEST(EntryReadTest, SizesAroundTheCeilings) {
  std::string eight(kDirectReadCeiling + 1, '\0');
  for (size_t i = 0; i < eight.size(); i++) eight[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string two = eight.substr(0, kPooledBufCeiling + 1);
  auto r = Open({Stored("8m", eight.substr(0, kDirectReadCeiling)), Stored("8m1", eight),
                 Stored("2m", two.substr(0, kPooledBufCeiling)), Stored("2m1", two),
                 Deflated("d2m1", two)});
  ASSERT_TRUE(r);
  ExpectAllWays(*r, "8m", {eight.substr(0, kDirectReadCeiling), ""});
  ExpectAllWays(*r, "8m1", {eight, ""});
  ExpectAllWays(*r, "d2m1", {two, ""});

  const platform::Context ctx;
  auto p2 = r->readFileViewPooledContext(ctx, "2m");
  ASSERT_TRUE(p2.ok());
  EXPECT_TRUE(p2->pooled());
  EXPECT_TRUE(AsString(p2->data()) == two.substr(0, kPooledBufCeiling));
  auto p21 = r->readFileViewPooledContext(ctx, "2m1");
  ASSERT_TRUE(p21.ok());
  EXPECT_FALSE(p21->pooled());
  EXPECT_TRUE(AsString(p21->data()) == two);
  // Releasing twice, or releasing bytes that were not pooled, is harmless.
  p2->release();
  p2->release();
  p21->release();
  p21->release();
  auto small = r->readFileViewPooledContext(ctx, "OFD.xml");
  ASSERT_TRUE(small.ok());
  EXPECT_TRUE(small->pooled());
  EXPECT_EQ(small->str(), testutil::kMinimalOFD);
}

TEST(EntryReadTest, StreamsWithoutBudgetAreNotWrapped) {
  auto unlimited = Open({Stored("a", "abc")}, -1);
  ASSERT_TRUE(unlimited);
  EXPECT_EQ(unlimited->maxEntryBytes(), -1);
  auto s = unlimited->openFile("a");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(dynamic_cast<limitedEntryReader*>(s->get()), nullptr);

  auto limited = Open({Stored("a", "abc")});
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->maxEntryBytes(), kDefaultMaxEntryBytes);
  auto t = limited->openFile("a");
  ASSERT_TRUE(t.ok());
  EXPECT_NE(dynamic_cast<limitedEntryReader*>(t->get()), nullptr);
  // Without a budget nothing is refused for its size.
  ExpectAllWays(*unlimited, "a", {"abc", ""});
}

TEST(EntryReadTest, PendingPartsComeFirst) {
  auto r = Open({Stored("Doc_0/a.xml", "archive")});
  ASSERT_TRUE(r);
  r->files["Doc_0/a.xml"] = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'p', 'e', 'n'});
  r->files["Doc_0/new.xml"] = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{'n'});
  ExpectAllWays(*r, "Doc_0/a.xml", {"pen", ""});
  ExpectAllWays(*r, "/Doc_0\\new.xml", {"n", ""});
  EXPECT_TRUE(r->hasPackageFile("Doc_0/new.xml"));
  // Views alias the pending bytes; private copies do not.
  auto view = r->readFileView("Doc_0/a.xml");
  EXPECT_EQ(view->data.data(), r->files["Doc_0/a.xml"]->data());
  auto copy = r->readFile("Doc_0/a.xml");
  EXPECT_NE(copy->data(), r->files["Doc_0/a.xml"]->data());
}

TEST(EntryReadTest, MissingPartsAndUnknownMethods) {
  RawEntry odd = {"odd", 99, "xyz", zip::Crc32(Bytes("xyz")), 3};
  auto r = Open({odd});
  ASSERT_TRUE(r);
  ExpectAllWays(*r, "/nope\\x.xml", {"", "file not found: nope/x.xml: file does not exist"});
  EXPECT_TRUE(platform::Is(r->readFile("nope").error(), file::ErrNotExist()));
  EXPECT_FALSE(r->hasPackageFile("nope"));
  EXPECT_FALSE(r->hasPackageFile(""));
  EXPECT_FALSE(r->hasPackageFile("/"));
  ExpectAllWays(*r, "odd", {"", "zip: unsupported compression algorithm"});
}

TEST(EntryReadTest, CancelledReads) {
  auto r = Open({Stored("big", std::string(600000, 'b')), Deflated("d", kBig)});
  ASSERT_TRUE(r);
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  for (const char* name : {"big", "d", "missing"}) {
    EXPECT_TRUE(platform::Is(r->readFileViewContext(ctx, name).error(), platform::Canceled())) << name;
    EXPECT_TRUE(platform::Is(r->readFileViewPooledContext(ctx, name).error(), platform::Canceled())) << name;
  }
  // The lower-level reads test the context before each piece too.
  const zip::File& big = *r->fileIndex->at("big");
  EXPECT_TRUE(platform::Is(readZipFileInternal(ctx, big, "big", 0, true).error(), platform::Canceled()));
}

// Reading every corpus package's entries gives the bytes `unzip -p` gives,
// whether they are stored or deflated.
TEST(EntryReadTest, CorpusMatchesUnzip) {
  const auto packages = testutil::CorpusPackages();
  if (packages.empty()) GTEST_SKIP() << "corpus not found at " << testutil::CorpusDir();
  if (!testutil::RunCommand("command -v unzip >/dev/null")) GTEST_SKIP() << "unzip not installed";
  for (const std::string& p : packages) {
    SCOPED_TRACE(p);
    auto expected = testutil::RunCommand("unzip -p " + testutil::ShellQuote(p));
    ASSERT_TRUE(expected.has_value());
    auto in = OpenFile(platform::Context(), p);
    ASSERT_TRUE(in.ok()) << in.error().Text();
    auto r = NewReaderContext(platform::Context(), *in);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    std::string ours, pooled;
    std::map<uint16_t, int> methods;
    for (const zip::File& f : (*r)->zip->Files()) {
      if (isZipDirEntry(f)) continue;
      methods[f.method]++;
      auto b = (*r)->readFile(f.name);
      ASSERT_TRUE(b.ok()) << f.name << ": " << b.error().Text();
      ours += AsString(*b);
      auto v = (*r)->readFileViewPooledContext(platform::Context(), f.name);
      ASSERT_TRUE(v.ok());
      pooled += v->str();
    }
    EXPECT_TRUE(ours == *expected) << "readFile differs from unzip -p";
    EXPECT_TRUE(pooled == *expected) << "pooled reads differ from unzip -p";
    platform::CloseAfterReading(**in);
  }
}

// Many threads read every entry of one reader and of copies of it at once,
// through all routes (run under TSan).
TEST(EntryReadTest, ConcurrentReads) {
  std::vector<RawEntry> entries;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 24; i++) {
    const std::string data = kBig.substr(static_cast<size_t>(i * 50)) + std::string(static_cast<size_t>(i) * 4000, 'z');
    const std::string name = platform::Sprintf("Doc_0/p%d.xml", i);
    entries.push_back(i % 2 ? Stored(name, data) : Deflated(name, data));
    want[name] = data;
  }
  auto r = Open(entries);
  ASSERT_TRUE(r);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      const Reader copy = *r;  // a shallow copy shares the archive and the index
      const Reader& rd = t % 2 ? copy : *r;
      const platform::Context ctx;
      for (int round = 0; round < 20; round++) {
        for (const auto& [name, data] : want) {
          switch ((t + round) % 4) {
            case 0: {
              auto b = rd.readFile(name);
              if (!b.ok() || AsString(*b) != data) bad++;
              break;
            }
            case 1: {
              auto v = rd.readFileViewPooledContext(ctx, name);
              if (!v.ok() || v->str() != data) bad++;
              break;
            }
            case 2: {
              auto v = rd.readFileViewContext(ctx, name);
              if (!v.ok() || v->str() != data) bad++;
              break;
            }
            default: {
              auto s = rd.openFile(name);
              if (!s.ok()) {
                bad++;
                break;
              }
              auto all = platform::ReadAll(**s);
              if (!all.ok() || AsString(*all) != data) bad++;
              platform::CloseAfterReading(**s);
            }
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// A reader whose Runtime lets conversions hold `memory` bytes together.
std::unique_ptr<Reader> OpenWithMemory(const std::vector<RawEntry>& entries, int64_t memory,
                                       std::shared_ptr<Runtime>* rtOut) {
  std::vector<RawEntry> all = {Stored("OFD.xml", testutil::kMinimalOFD)};
  all.insert(all.end(), entries.begin(), entries.end());
  RuntimeOptions o;
  o.MemoryLimit = memory;
  auto rt = std::move(NewRuntime(o)).value();
  *rtOut = rt;
  auto r = OpenPackage(BuildRawZip(all), {WithRuntime(rt)});
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? std::move(r).value() : nullptr;
}

constexpr int64_t MiB = 1 << 20;

TEST(EntryMemoryTest, WhatAReadHoldsIsChargedWhileItLives) {
  std::shared_ptr<Runtime> rt;
  const std::string three(3 * MiB, 'x');
  auto r = OpenWithMemory({Stored("a.bin", three), Deflated("b.bin", three)}, 64 * MiB, &rt);
  ASSERT_TRUE(r);
  const platform::Context ctx;
  for (const char* name : {"a.bin", "b.bin"}) {
    SCOPED_TRACE(name);
    {
      auto view = r->readFileViewContext(ctx, name);
      ASSERT_TRUE(view.ok()) << view.error().Text();
      EXPECT_GE(rt->pool()->usage().memory, 3 * MiB);
      auto pooled = r->readFileViewPooledContext(ctx, name);
      ASSERT_TRUE(pooled.ok());
      EXPECT_GE(rt->pool()->usage().memory, 6 * MiB);
    }
    EXPECT_EQ(rt->pool()->usage().memory, 0);  // given back with the bytes
  }
}

TEST(EntryMemoryTest, AnEntryTheMemoryCannotHoldFailsBeforeItTakesIt) {
  // 16 MiB of zeros in a few kilobytes, and 10 MiB for the conversions.
  std::shared_ptr<Runtime> rt;
  auto r = OpenWithMemory({Deflated("bomb.bin", std::string(16 * MiB, '\0'))}, 10 * MiB, &rt);
  ASSERT_TRUE(r);
  for (bool pooled : {false, true}) {
    auto v = pooled ? r->readFileViewPooledContext(platform::Context(), "bomb.bin").error()
                    : r->readFileViewContext(platform::Context(), "bomb.bin").error();
    ASSERT_TRUE(v);
    EXPECT_TRUE(platform::Is(v, errMemoryBudget())) << v.Text();
    EXPECT_EQ(v.Text().rfind("package entry bomb.bin: memory budget exceeded (", 0), 0u) << v.Text();
    EXPECT_EQ(rt->pool()->usage().memory, 0);
  }
}

TEST(EntryMemoryTest, AnEntryPastTheSizeLimitNeedsNoBufferBeyondTheLimit) {
  // 16 MiB of zeros against a 4 MiB entry limit and 5 MiB of memory: the
  // buffer fills at the limit and one more byte settles it.
  const std::string zeros(16 * MiB, '\0');
  RuntimeOptions o;
  o.MemoryLimit = 5 * MiB;
  o.MaxEntryBytes = 4 * MiB;
  auto rt = std::move(NewRuntime(o)).value();
  auto r = OpenPackage(BuildRawZip({Stored("OFD.xml", testutil::kMinimalOFD), Deflated("bomb.bin", zeros)}),
                       {WithRuntime(rt)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto v = (*r)->readFileViewContext(platform::Context(), "bomb.bin");
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(platform::Is(v.error(), errEntryTooLarge())) << v.error().Text();
  EXPECT_EQ(rt->pool()->usage().memory, 0);
}

TEST(EntryMemoryTest, AnEntryDeclaredPastTheSizeLimitIsRefusedBeforeItIsRead) {
  // With 1 MiB of memory, a read that took a buffer at all would fail on
  // memory; a declared size over the limit settles it first, whether the
  // entry holds what it declares or less.
  RawEntry honest = Deflated("bomb.bin", std::string(16 * MiB, '\0'));
  RawEntry overstated = Deflated("short.bin", "only a few bytes");
  overstated.size = 16 * MiB;
  RuntimeOptions o;
  o.MemoryLimit = 1 * MiB;
  o.MaxEntryBytes = 4 * MiB;
  auto rt = std::move(NewRuntime(o)).value();
  auto r = OpenPackage(BuildRawZip({Stored("OFD.xml", testutil::kMinimalOFD), honest, overstated}),
                       {WithRuntime(rt)});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  for (const char* name : {"bomb.bin", "short.bin"}) {
    for (const auto& [how, got] : ReadAllWays(**r, name)) {
      if (how == "openFile") continue;  // a stream, bounded as it is read
      SCOPED_TRACE(std::string(name) + " " + how);
      EXPECT_EQ(got.error, platform::Sprintf("package entry %s (4194304 bytes): package entry exceeds size limit", name));
    }
  }
  EXPECT_EQ(rt->pool()->usage().memory, 0);
}

TEST(EntryMemoryTest, GrowthGoesOnceStraightToTheDeclaredSize) {
  // An entry streamed from an 8 MiB first buffer grows once, to its declared
  // size, and needs the first buffer and the whole entry together: 18 MiB
  // for 10 (a doubling to 16 beside the 8 would need 24), 48 MiB for 40
  // (doublings to 16 and 32 would hold 32 beside the 40 at the end).
  struct Case {
    int64_t size, enough;
  };
  for (const Case c : {Case{10 * MiB, 18 * MiB}, Case{40 * MiB, 48 * MiB}}) {
    SCOPED_TRACE(c.size);
    const std::string data(static_cast<size_t>(c.size), 'z');
    std::shared_ptr<Runtime> rt;
    auto r = OpenWithMemory({Deflated("big.bin", data)}, c.enough, &rt);
    ASSERT_TRUE(r);
    {
      auto v = r->readFileViewContext(platform::Context(), "big.bin");
      ASSERT_TRUE(v.ok()) << v.error().Text();
      EXPECT_EQ(v->data.size(), data.size());
      EXPECT_EQ(rt->pool()->usage().memory, c.size);
    }
    EXPECT_EQ(rt->pool()->usage().memory, 0);
    // With less room than the copy needs, the read fails rather than overdraws.
    std::shared_ptr<Runtime> tight;
    auto small = OpenWithMemory({Deflated("big.bin", data)}, c.enough - 1, &tight);
    ASSERT_TRUE(small);
    auto v = small->readFileViewContext(platform::Context(), "big.bin");
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(platform::Is(v.error(), errMemoryBudget())) << v.error().Text();
    EXPECT_EQ(tight->pool()->usage().memory, 0);
  }
}

}  // namespace
}  // namespace varnel
