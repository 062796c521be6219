#include "varnel/packaging/parallel_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "internal/platform/zip/flate.h"
#include "varnel/packaging/zip_testing.h"

namespace varnel {
namespace {

namespace pz = platform::zip;
using Entries = std::vector<std::pair<std::string, std::vector<uint8_t>>>;
using ziptest::randomBytes;
using ziptest::textBytes;

pz::FileHeader header(const std::string& name, uint16_t method = pz::kDeflate) {
  pz::FileHeader h;
  h.name = name;
  h.method = method;
  return h;
}

// A source package to copy entries from: compressible and incompressible,
// stored and deflated.
struct sourcePackage {
  std::vector<uint8_t> bytes;
  std::unique_ptr<platform::BytesReader> src;
  pz::Reader reader;

  explicit sourcePackage(int n) {
    platform::VectorWriter out;
    {
      pz::Writer w(out);
      w.RegisterCompressor(pz::kDeflate, pz::PooledDeflateCompressor(1));
      for (int i = 0; i < n; i++) {
        const bool text = i % 3 != 2;
        auto h = header("Src/part" + std::to_string(i) + (i % 5 == 4 ? ".png" : ".xml"),
                        i % 2 ? pz::kDeflate : pz::kStore);
        auto ew = w.CreateHeader(h);
        EXPECT_TRUE(ew.ok());
        const auto data = text ? textBytes(1000 + 3000 * i, 100 + i) : randomBytes(2000 + 1000 * i, 200 + i);
        EXPECT_TRUE((*ew)->Write(data).ok());
      }
      EXPECT_TRUE(w.Close().ok());
    }
    bytes = std::move(out.buf);
    src = std::make_unique<platform::BytesReader>(bytes);
    auto r = pz::Reader::Open(*src, static_cast<int64_t>(bytes.size()));
    EXPECT_TRUE(r.ok());
    reader = *r;
  }
};

// Submits a mixed package to a writer whose workers sleep at random, and
// checks that the archive lists everything in submission order with the right
// bytes, also as unzip and python's zipfile read it.
void runOrderStress(bool optimize, uint32_t seed) {
  sourcePackage source(12);
  outputWriteState save;
  save.optimize = optimize;
  save.ctx = platform::Context::Background();
  const zipWriterResources res{8, 0};
  platform::VectorWriter out;
  pz::Writer archive(out);
  configureOutputArchive(archive, save.optimize);
  zipWriteScale big;
  big.add(1000, 1 << 30);
  auto w = newZipParallelWriterAll(&save, &archive, save.ctx, res, big);
  ASSERT_TRUE(w != nullptr);
  ASSERT_FALSE(w->synchronous());
  EXPECT_EQ(w->workers(), 8);
  EXPECT_EQ(w->window(), 16);
  std::mutex mu;
  std::mt19937 delays(seed);
  w->beforePrepare = [&](const std::string&) {
    int ms;
    {
      std::lock_guard lk(mu);
      ms = static_cast<int>(delays() % 4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };

  Entries want;
  std::mt19937 rng(seed + 1);
  size_t nextSource = 0;
  for (int i = 0; i < 150; i++) {
    const int kind = static_cast<int>(rng() % 10);
    const std::string stem = "Doc_0/Pages/Page_" + std::to_string(i);
    if (kind == 0) {
      ASSERT_TRUE(w->submitDir(header(stem + "/")).ok());
      want.emplace_back(stem + "/", std::vector<uint8_t>{});
    } else if (kind == 1 && nextSource < source.reader.Files().size()) {
      const auto& f = source.reader.Files()[nextSource++];
      ASSERT_TRUE(w->submitFile(f).ok());
      want.emplace_back(f.name, *f.ReadAll());
    } else if (kind == 2) {
      auto data = randomBytes(1 + rng() % 50000, seed + i);
      want.emplace_back(stem + ".png", data);
      ASSERT_TRUE(w->submitEntry(std::move(data), header(stem + ".png")).ok());
    } else {
      auto data = textBytes(rng() % 120000, seed + i);
      want.emplace_back(stem + ".xml", data);
      ASSERT_TRUE(w->submitEntry(std::move(data), header(stem + ".xml", i % 7 ? pz::kDeflate : pz::kStore)).ok());
    }
  }
  ASSERT_TRUE(w->flush().ok());
  w->close();
  ASSERT_TRUE(archive.Close().ok());
  EXPECT_EQ(ziptest::readArchive(out.buf), want);
  ziptest::checkWithExternalTools(out.buf, want);
  if (optimize) {
    const int64_t counted = static_cast<int64_t>(std::count_if(
        want.begin(), want.end(), [](const auto& e) { return e.first.back() != '/'; }));
    EXPECT_EQ(save.completed, counted);
  }
}

TEST(ZipParallelWriter, KeepsSubmissionOrderUnderRandomWorkerDelays) {
  runOrderStress(false, 1);
  runOrderStress(true, 2);
}

TEST(ZipParallelWriter, NoWriterWithOneWorkerAndSyncForSmallPackages) {
  platform::VectorWriter out;
  pz::Writer archive(out);
  zipWriteScale big;
  big.add(100, 1 << 30);
  EXPECT_TRUE(newZipParallelWriterAll(nullptr, &archive, platform::Context(), {1, 0}, big) == nullptr);

  outputWriteState storeOnly;
  storeOnly.storeOnly = true;
  EXPECT_TRUE(newZipParallelWriterAll(&storeOnly, &archive, platform::Context(), {4, 0}, big) == nullptr);
  outputWriteState plain;
  EXPECT_TRUE(newZipParallelWriter(&plain, &archive, platform::Context(), {4, 0}, big) == nullptr);

  // A new document with 5 pages and nothing else is small; 6 pages are not.
  const std::vector<int64_t> objects(6, 10);
  auto five = estimateNewDocumentScale(5, {}, std::span(objects).first(5));
  EXPECT_TRUE(five.small());
  EXPECT_EQ(five.entries, 8);
  EXPECT_EQ(five.bytes, 5 * 512 + 50 * 256);
  EXPECT_FALSE(estimateNewDocumentScale(6, {}, objects).small());
  EXPECT_TRUE(estimateNewDocumentScale(0, {}, {}).small());

  auto sync = newZipParallelWriterAll(nullptr, &archive, platform::Context(), {4, 0}, five);
  ASSERT_TRUE(sync != nullptr);
  EXPECT_TRUE(sync->synchronous());
  bool workerRan = false;
  sync->beforePrepare = [&](const std::string&) { workerRan = true; };
  Entries want = {{"Doc_0/Document.xml", textBytes(3000, 1)}, {"Doc_0/a.png", randomBytes(100, 2)}};
  for (const auto& [name, data] : want) ASSERT_TRUE(sync->submitEntry(data, nullptr, header(name)).ok());
  ASSERT_TRUE(sync->flush().ok());
  sync->close();
  ASSERT_TRUE(archive.Close().ok());
  EXPECT_FALSE(workerRan);
  EXPECT_EQ(ziptest::readArchive(out.buf), want);
}

TEST(ZipParallelWriter, ByteBudgetHoldsBackTheNextEntry) {
  // Two workers: window 4, budget min(16 MiB, memory limit / 2) = 8 MiB.
  outputWriteState save;
  save.optimize = true;
  const zipWriterResources res{2, 16 << 20};
  std::mutex mu;
  std::vector<std::string> events;
  save.progress = [&](std::string_view, int64_t done, int64_t) {
    std::lock_guard lk(mu);
    events.push_back("done " + std::to_string(done));
    return platform::Error();
  };
  platform::VectorWriter out;
  pz::Writer archive(out);
  zipWriteScale big;
  big.add(100, 1 << 30);
  auto w = newZipParallelWriterAll(&save, &archive, save.ctx, res, big);
  ASSERT_TRUE(w != nullptr);
  EXPECT_EQ(w->maxBytes(), 8 << 20);
  w->beforePrepare = [&](const std::string& name) {
    {
      std::lock_guard lk(mu);
      events.push_back("prepare " + name);
    }
    // A slow first entry: without the budget the second would be prepared
    // meanwhile.
    if (name == "big.xml") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  // 20 MiB is more than the whole budget: admitted because the ring is empty.
  ASSERT_TRUE(w->submitEntry(textBytes(20 << 20, 1), header("big.xml")).ok());
  ASSERT_TRUE(w->submitEntry(textBytes(1000, 2), header("small.xml")).ok());
  ASSERT_TRUE(w->flush().ok());
  w->close();
  ASSERT_TRUE(archive.Close().ok());
  const std::vector<std::string> want = {"prepare big.xml", "done 0", "done 1", "prepare small.xml", "done 1",
                                         "done 2"};
  EXPECT_EQ(events, want);
}

std::vector<std::string> tempFiles(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

TEST(ZipParallelWriter, CancellationReturnsItsErrorAndCloseDropsTheRest) {
  char dirTemplate[] = "/tmp/varnel-zipcancel-XXXXXX";
  ASSERT_TRUE(mkdtemp(dirTemplate) != nullptr);
  const std::string dir = dirTemplate;
  setenv("TMPDIR", dir.c_str(), 1);

  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  const zipWriterResources res{4, 0};
  outputWriteState save;
  save.optimize = false;
  save.ctx = ctx;
  platform::VectorWriter out;
  pz::Writer archive(out);
  zipWriteScale big;
  big.add(100, 1 << 30);
  auto w = newZipParallelWriterAll(&save, &archive, ctx, res, big);
  ASSERT_TRUE(w != nullptr);
  // Queued entries stay with the workers until the save is cancelled.
  const platform::Context saveCtx = ctx;
  w->beforePrepare = [saveCtx](const std::string& name) {
    if (name[0] == 'q') saveCtx.Done().Wait();
  };
  ASSERT_TRUE(w->submitEntry(textBytes(100000, 1), header("first.xml")).ok());
  ASSERT_TRUE(w->flush().ok());
  const int64_t afterFirst = archive.Offset();
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(w->submitEntry(textBytes(100000, 2 + i), header("q" + std::to_string(i) + ".xml")).ok());
  }
  cancel(platform::Error());
  const auto err = w->flush();
  EXPECT_TRUE(platform::Is(err, platform::Canceled())) << err.Text();
  // The failure sticks: nothing more is accepted.
  EXPECT_TRUE(platform::Is(w->submitEntry(textBytes(10, 9), header("late.xml")), platform::Canceled()));
  w->close();
  w->close();
  EXPECT_EQ(archive.Offset(), afterFirst);
  EXPECT_TRUE(tempFiles(dir).empty());
  unsetenv("TMPDIR");
  rmdir(dir.c_str());
}

TEST(ZipParallelWriter, PreparationFailureIsReturnedAtItsTurn) {
  // A source entry whose stored bytes do not match its CRC-32.
  sourcePackage source(1);
  const auto& f0 = source.reader.Files()[0];
  auto off = f0.DataOffset();
  ASSERT_TRUE(off.ok());
  source.bytes[static_cast<size_t>(*off) + 10] ^= 0xFF;

  outputWriteState save;
  save.optimize = true;
  const zipWriterResources res{4, 0};
  platform::VectorWriter out;
  pz::Writer archive(out);
  zipWriteScale big;
  big.add(100, 1 << 30);
  auto w = newZipParallelWriterAll(&save, &archive, save.ctx, res, big);
  ASSERT_TRUE(w != nullptr);
  ASSERT_TRUE(w->submitEntry(textBytes(5000, 1), header("before.xml")).ok());
  platform::Error err = w->submitFile(f0);
  if (!err) err = w->submitEntry(textBytes(5000, 2), header("after.xml"));
  if (!err) err = w->flush();
  EXPECT_TRUE(platform::Is(err, pz::ErrChecksum())) << err.Text();
  w->close();
  EXPECT_EQ(save.completed, 1);
}

TEST(ZipParallelWriter, CloseTwiceReturnsPooledResourcesOnce) {
  const size_t idleBefore = outputCopyBufferPoolIdle();
  outputWriteState save;
  save.optimize = true;
  const zipWriterResources res{3, 0};
  platform::VectorWriter out;
  pz::Writer archive(out);
  zipWriteScale big;
  big.add(100, 1 << 30);
  sourcePackage source(5);
  auto w = newZipParallelWriterAll(&save, &archive, save.ctx, res, big);
  ASSERT_TRUE(w != nullptr);
  // A raw copy uses the writing thread's own copy buffer.
  const auto& png = source.reader.Files()[4];
  ASSERT_EQ(png.name, "Src/part4.png");
  ASSERT_TRUE(w->submitFile(png).ok());
  ASSERT_TRUE(w->submitEntry(textBytes(1000, 1), header("a.xml")).ok());
  ASSERT_TRUE(w->flush().ok());
  w->close();
  const size_t idleAfter = outputCopyBufferPoolIdle();
  // Three workers and the writing thread held at most four buffers (a worker
  // that starts late may reuse one another worker already gave back).
  EXPECT_LE(idleAfter, std::max<size_t>(idleBefore, 4));
  EXPECT_GE(idleAfter, std::max<size_t>(idleBefore, 1));
  w->close();
  EXPECT_EQ(outputCopyBufferPoolIdle(), idleAfter);
  EXPECT_TRUE(w->flush());  // closed
}

TEST(ZipParallelWriter, EntryAboveTheInMemoryLimitIsStreamedAtItsTurn) {
  outputWriteState save;
  const zipWriterResources res{2, 0};
  platform::VectorWriter out;
  pz::Writer archive(out);
  configureOutputArchive(archive, false);
  zipWriteScale big;
  big.add(100, 1 << 30);
  auto w = newZipParallelWriterAll(&save, &archive, save.ctx, res, big);
  ASSERT_TRUE(w != nullptr);
  std::mutex mu;
  std::vector<std::string> prepared;
  w->beforePrepare = [&](const std::string& name) {
    std::lock_guard lk(mu);
    prepared.push_back(name);
  };
  auto exact = std::make_shared<std::vector<uint8_t>>(kOutputMaxInMemoryEntry, 'a');
  auto over = std::make_shared<std::vector<uint8_t>>(kOutputMaxInMemoryEntry + 1, 'b');
  ASSERT_TRUE(w->submitEntry(*exact, exact, header("exact.xml")).ok());
  ASSERT_TRUE(w->submitEntry(*over, over, header("over.xml")).ok());
  ASSERT_TRUE(w->flush().ok());
  w->close();
  ASSERT_TRUE(archive.Close().ok());
  EXPECT_EQ(prepared, std::vector<std::string>{"exact.xml"});
  platform::BytesReader src(out.buf);
  auto r = pz::Reader::Open(src, static_cast<int64_t>(out.buf.size()));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->Files().size(), 2u);
  EXPECT_EQ(r->Files()[0].uncompressed_size64, static_cast<uint64_t>(kOutputMaxInMemoryEntry));
  EXPECT_FALSE(r->Files()[0].HasDataDescriptor());  // prepared raw entry
  EXPECT_TRUE(r->Files()[1].HasDataDescriptor());   // streamed through the archive
  EXPECT_EQ(r->Files()[1].crc32, pz::Crc32(*over));
}

}  // namespace
}  // namespace varnel
