#include "varnel/reader/input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/base/file/file.h"

namespace varnel {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-input-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& data) {
  const std::string p = dir / name;
  std::ofstream(p, std::ios::binary) << data;
  return p;
}

// Counts the process's open descriptors, to see that failures leave none.
int OpenDescriptors() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    n++;
  }
  return n;
}

TEST(InputTest, OpenFileKeepsPathInfoAndSize) {
  TempDir tmp;
  const std::string p = WriteFile(tmp, "doc.ofd", "0123456789");
  auto in = OpenFile(platform::Context(), p);
  ASSERT_TRUE(in.ok()) << in.error().Text();
  EXPECT_EQ((*in)->Size(), 10);
  EXPECT_EQ((*in)->path(), p);
  ASSERT_TRUE((*in)->info().has_value());
  EXPECT_TRUE((*in)->info()->IsRegular());
  EXPECT_EQ((*in)->info()->size, 10);
  EXPECT_FALSE((*in)->Close());
  // Path and status outlive Close, for later same-file checks.
  EXPECT_EQ((*in)->path(), p);
  EXPECT_TRUE((*in)->info().has_value());
  EXPECT_EQ((*in)->Size(), 10);
}

TEST(InputTest, RefusedFilesLeaveNothingOpen) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  const int before = OpenDescriptors();

  auto dir = OpenFile(platform::Context(), tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Text(), "input is not a regular file");

  auto fifo = OpenFile(platform::Context(), tmp / "fifo");
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().Text(), "input is not a regular file");

  auto dev = OpenFile(platform::Context(), "/dev/null");
  ASSERT_FALSE(dev.ok());
  EXPECT_EQ(dev.error().Text(), "input is not a regular file");

  auto missing = OpenFile(platform::Context(), tmp / "missing.ofd");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open " + (tmp / "missing.ofd") + ": no such file or directory");
  EXPECT_TRUE(platform::Is(missing.error(), file::ErrNotExist()));

  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(InputTest, MaxSizeTable) {
  TempDir tmp;
  const std::string p = WriteFile(tmp, "a", std::string(100, 'x'));
  const std::pair<int64_t, bool> cases[] = {{0, true}, {100, true}, {101, true}, {99, false}, {-1, false}};
  const int before = OpenDescriptors();
  for (const auto& [max, ok] : cases) {
    auto in = OpenFile(platform::Context(), p, InputOptions{max});
    EXPECT_EQ(in.ok(), ok) << max;
    if (!ok) {
      EXPECT_EQ(in.error().Text(), "input exceeds size limit");
    } else {
      EXPECT_FALSE((*in)->Close());
    }
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(InputTest, CancelledContext) {
  TempDir tmp;
  const std::string p = WriteFile(tmp, "a", "x");
  auto [ctx, cancel] = platform::WithCancel(platform::Context());
  cancel({});
  auto in = OpenFile(ctx, p);
  ASSERT_FALSE(in.ok());
  EXPECT_TRUE(platform::Is(in.error(), platform::Canceled()));
}

TEST(InputTest, BoundedReads) {
  auto in = Input::FromBytes({'a', 'b', 'c', 'd', 'e'});
  uint8_t buf[4];
  struct Case {
    int64_t off;
    size_t len;
    std::string want;  // empty with eof: end of input
    bool eof;
  };
  const Case cases[] = {
      {0, 4, "abcd", false}, {1, 4, "bcde", false},  // ends exactly at the end
      {3, 4, "de", false},                          // crosses the end: the bytes up to it
      {5, 4, "", true},      {9, 4, "", true},      {-1, 4, "", true},
      {2, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.off);
    auto n = in->ReadAt(std::span<uint8_t>(buf, c.len), c.off);
    if (c.eof) {
      ASSERT_FALSE(n.ok());
      EXPECT_TRUE(platform::Is(n.error(), platform::Eof()));
    } else {
      ASSERT_TRUE(n.ok()) << n.error().Text();
      EXPECT_EQ(std::string(buf, buf + *n), c.want);
    }
  }
}

// A source that grew after its size was taken is never read past that size.
TEST(InputTest, ReadsStopAtTheSizeTakenAtOpening) {
  TempDir tmp;
  const std::string p = WriteFile(tmp, "grow", "12345");
  auto in = OpenFile(platform::Context(), p);
  ASSERT_TRUE(in.ok());
  std::ofstream(p, std::ios::binary | std::ios::app) << "678";
  uint8_t buf[8];
  auto n = (*in)->ReadAt(buf, 0);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, buf + *n), "12345");
  auto past = (*in)->ReadAt(buf, 5);
  ASSERT_FALSE(past.ok());
  EXPECT_TRUE(platform::Is(past.error(), platform::Eof()));
}

TEST(InputTest, CloseTwiceAndReadAfterClose) {
  TempDir tmp;
  auto in = OpenFile(platform::Context(), WriteFile(tmp, "a", "abc"));
  ASSERT_TRUE(in.ok());
  EXPECT_FALSE((*in)->Close());
  EXPECT_FALSE((*in)->Close());
  uint8_t buf[1];
  auto n = (*in)->ReadAt(buf, 0);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().Text(), "file already closed");
  EXPECT_TRUE(platform::Is(n.error(), file::ErrClosed()));

  auto bytes = Input::FromBytes({'x'});
  EXPECT_FALSE(bytes->Close());
  EXPECT_TRUE(platform::Is(bytes->ReadAt(buf, 0).error(), file::ErrClosed()));
}

// Many readers at once and a Close in the middle: every read either sees
// whole data or fails with "file already closed" (run under TSan).
TEST(InputTest, ConcurrentReadsAndClose) {
  TempDir tmp;
  std::string data;
  for (int i = 0; i < 4096; i++) data.push_back(static_cast<char>(i * 7));
  auto in = OpenFile(platform::Context(), WriteFile(tmp, "a", data));
  ASSERT_TRUE(in.ok());
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      uint8_t buf[64];
      for (int i = 0; i < 2000; i++) {
        const int64_t off = (t * 131 + i * 17) % 4096;
        auto n = (*in)->ReadAt(buf, off);
        if (!n.ok()) {
          if (!platform::Is(n.error(), file::ErrClosed()) && !platform::Is(n.error(), platform::Eof())) bad++;
          continue;
        }
        if (std::string(buf, buf + *n) != data.substr(static_cast<size_t>(off), *n)) bad++;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE((*in)->Close());
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// A writer over an open file that can report its status.
class FileWriter final : public platform::Writer, public file::StatReporter {
 public:
  explicit FileWriter(std::unique_ptr<file::File> f) : f_(std::move(f)) {}
  platform::Error Write(std::span<const uint8_t>) override { return {}; }
  platform::Result<file::FileInfo> Stat() const override { return f_->Stat(); }

 private:
  std::unique_ptr<file::File> f_;
};

// The status an Input keeps is what lets a writer refuse the input file.
TEST(InputTest, SameOutputFile) {
  TempDir tmp;
  const std::string a = WriteFile(tmp, "a.ofd", "a");
  auto in = OpenFile(platform::Context(), a);
  ASSERT_TRUE(in.ok());
  const FileWriter same(std::move(file::Open(a)).value());
  EXPECT_TRUE(platform::Is(file::sameOutputFile((*in)->info(), &same), file::errOutputIsInput()));
  // An Input over bytes has no file to collide with.
  EXPECT_FALSE(file::sameOutputFile(Input::FromBytes({'a'})->info(), &same));
  // The check still works after the Input was closed.
  EXPECT_FALSE((*in)->Close());
  EXPECT_TRUE(platform::Is(file::sameOutputFile((*in)->info(), &same), file::errOutputIsInput()));
}

}  // namespace
}  // namespace varnel
