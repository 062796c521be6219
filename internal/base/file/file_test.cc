#include "internal/base/file/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "internal/platform/io.h"

namespace file {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "varnel-file-XXXXXX").string();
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

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST(FileTest, OpenMissingIsPathErrorWrappingNotExist) {
  TempDir tmp;
  const std::string path = tmp / "missing.ofd";
  auto f = Open(path);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Text(), "open " + path + ": no such file or directory");
  EXPECT_TRUE(platform::Is(f.error(), ErrNotExist()));
  const PathError* pe = f.error().As<PathError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op, "open");
  EXPECT_EQ(pe->path, path);
  ASSERT_NE(f.error().As<Errno>(), nullptr);
  EXPECT_EQ(f.error().As<Errno>()->code, ENOENT);
}

TEST(FileTest, PathsTheSystemCannotTake) {
  auto empty = Open("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "open : no such file or directory");
  EXPECT_TRUE(platform::Is(empty.error(), ErrNotExist()));

  const std::string withNul("a\0b", 3);
  auto nul = Open(withNul);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().Text(), "open " + withNul + ": invalid argument");
  EXPECT_EQ(nativePath("x/y").value(), "x/y");
}

TEST(FileTest, ReadAtIsPositionalAndClipsAtTheEnd) {
  TempDir tmp;
  WriteFile(tmp / "a", "0123456789");
  auto f = Open(tmp / "a");
  ASSERT_TRUE(f.ok()) << f.error().Text();
  uint8_t buf[4];
  EXPECT_EQ((*f)->ReadAt(buf, 3).value(), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "3456");
  EXPECT_EQ((*f)->ReadAt(buf, 8).value(), 2u);
  EXPECT_EQ(std::string(buf, buf + 2), "89");
  EXPECT_EQ((*f)->ReadAt(buf, 10).value(), 0u);
  EXPECT_FALSE((*f)->ReadAt(buf, -1).ok());
  EXPECT_EQ((*f)->Size(), 10);
  EXPECT_EQ((*f)->Name(), tmp / "a");

  EXPECT_FALSE((*f)->Close());
  platform::Error second = (*f)->Close();
  EXPECT_TRUE(platform::Is(second, ErrClosed()));
  EXPECT_EQ(second.Text(), "close " + (tmp / "a") + ": file already closed");
  auto after = (*f)->ReadAt(buf, 0);
  ASSERT_FALSE(after.ok());
  EXPECT_TRUE(platform::Is(after.error(), ErrClosed()));
}

TEST(FileTest, StatAndSameFile) {
  TempDir tmp;
  WriteFile(tmp / "a", "abc");
  WriteFile(tmp / "b", "abc");
  ASSERT_EQ(::link((tmp / "a").c_str(), (tmp / "hard").c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "a").c_str(), (tmp / "soft").c_str()), 0);

  auto stat = [](const std::string& p) {
    auto f = Open(p);
    EXPECT_TRUE(f.ok()) << f.error().Text();
    auto fi = (*f)->Stat();
    EXPECT_TRUE(fi.ok());
    return *fi;
  };
  const FileInfo a = stat(tmp / "a");
  EXPECT_TRUE(a.IsRegular());
  EXPECT_FALSE(a.IsDir());
  EXPECT_EQ(a.size, 3);
  EXPECT_EQ(a.name, "a");
  EXPECT_TRUE(SameFile(a, stat(tmp / "a")));
  EXPECT_TRUE(SameFile(a, stat(tmp / "hard")));
  // Opening follows a symbolic link to its target.
  EXPECT_TRUE(SameFile(a, stat(tmp / "soft")));
  EXPECT_FALSE(SameFile(a, stat(tmp / "b")));

  // A folder opens; telling it apart is the caller's business.
  const FileInfo dir = stat(tmp.path());
  EXPECT_TRUE(dir.IsDir());
  EXPECT_FALSE(dir.IsRegular());
}

// A writer over an open file that can report its status.
class FileWriter final : public platform::Writer, public StatReporter {
 public:
  explicit FileWriter(std::unique_ptr<File> f) : f_(std::move(f)) {}
  platform::Error Write(std::span<const uint8_t>) override { return {}; }
  platform::Result<FileInfo> Stat() const override { return f_->Stat(); }

 private:
  std::unique_ptr<File> f_;
};

TEST(FileTest, SameOutputFile) {
  TempDir tmp;
  WriteFile(tmp / "a", "a");
  WriteFile(tmp / "b", "b");
  ASSERT_EQ(::link((tmp / "a").c_str(), (tmp / "alias").c_str()), 0);
  auto in = Open(tmp / "a");
  ASSERT_TRUE(in.ok());
  auto info = (*in)->Stat();
  ASSERT_TRUE(info.ok());
  auto writerFor = [](const std::string& p) { return FileWriter(std::move(Open(p)).value()); };

  const FileWriter same = writerFor(tmp / "a");
  const FileWriter alias = writerFor(tmp / "alias");
  const FileWriter other = writerFor(tmp / "b");
  const FileWriter folder = writerFor(tmp.path());
  platform::VectorWriter memory;

  const platform::Error e = sameOutputFile(&*info, &same);
  EXPECT_EQ(e.Text(), "output refers to the active input file");
  EXPECT_TRUE(platform::Is(e, errOutputIsInput()));
  EXPECT_TRUE(platform::Is(sameOutputFile(&*info, &alias), errOutputIsInput()));
  EXPECT_FALSE(sameOutputFile(&*info, &other));
  EXPECT_FALSE(sameOutputFile(&*info, &folder));
  EXPECT_FALSE(sameOutputFile(&*info, &memory));
  EXPECT_FALSE(sameOutputFile(&*info, nullptr));
  EXPECT_FALSE(sameOutputFile(std::optional<FileInfo>(), &same));
}

TEST(FileTest, NamedPipeWithoutWriterDoesNotBlock) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] { return Open(tmp / "fifo"); });
  ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "opening a pipe without a writer blocked";
  auto f = opened.get();
  ASSERT_TRUE(f.ok()) << f.error().Text();
  auto fi = (*f)->Stat();
  ASSERT_TRUE(fi.ok());
  EXPECT_FALSE(fi->IsRegular());
}

TEST(FileTest, FileStaysReadableWhileRenamedOrDeleted) {
  TempDir tmp;
  WriteFile(tmp / "a", "payload");
  auto f = Open(tmp / "a");
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(::rename((tmp / "a").c_str(), (tmp / "b").c_str()), 0);
  ASSERT_EQ(::unlink((tmp / "b").c_str()), 0);
  uint8_t buf[7];
  ASSERT_EQ((*f)->ReadAt(buf, 0).value(), 7u);
  EXPECT_EQ(std::string(buf, buf + 7), "payload");
}

// A path longer than PATH_MAX opens, whether relative or absolute.
TEST(FileTest, PathsLongerThanTheSystemLimitOpen) {
  TempDir tmp;
  const std::string segment(200, 'd');
  std::string rel;
  int dir = ::open(tmp.path().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  while (rel.size() < PATH_MAX + 300) {
    ASSERT_EQ(::mkdirat(dir, segment.c_str(), 0700), 0);
    const int next = ::openat(dir, segment.c_str(), O_PATH | O_DIRECTORY);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    rel += segment + "/";
  }
  // Sloppy separators survive the walk too.
  const int fd = ::openat(dir, "deep.txt", O_WRONLY | O_CREAT, 0600);
  ::close(dir);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "deep", 4), 4);
  ::close(fd);

  const std::string abs = tmp.path() + "//" + rel + "deep.txt";
  ASSERT_GT(abs.size(), static_cast<size_t>(PATH_MAX));
  auto f = Open(abs);
  ASSERT_TRUE(f.ok()) << f.error().Text().substr(0, 200);
  uint8_t buf[4];
  ASSERT_EQ((*f)->ReadAt(buf, 0).value(), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "deep");
  EXPECT_EQ((*f)->Stat()->name, "deep.txt");

  auto missing = Open(tmp.path() + "/" + rel + "nothing.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(platform::Is(missing.error(), ErrNotExist()));

  // One name longer than a folder entry can be is refused by the system.
  auto tooLong = Open(tmp.path() + "/" + std::string(PATH_MAX + 10, 'x'));
  ASSERT_FALSE(tooLong.ok());
  EXPECT_NE(tooLong.error().Text().find("file name too long"), std::string::npos);
}

}  // namespace
}  // namespace file
