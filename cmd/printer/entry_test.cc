#include "cmd/printer/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

namespace entry {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "varnel-entry-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(PrepareOutputDirTest, Cases) {
  TempDir tmp;
  const auto cwd = fs::current_path();
  fs::current_path(tmp.path());
  auto blank = prepareOutputDir("   ");
  fs::current_path(cwd);
  ASSERT_TRUE(blank.ok()) << blank.error().Text();
  EXPECT_EQ(*blank, fs::path(tmp.path()) / "output");
  EXPECT_TRUE(fs::is_directory(*blank));

  auto deep = prepareOutputDir(tmp.path() + "/a/b/c/");
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(*deep, tmp.path() + "/a/b/c");
  EXPECT_EQ(fs::status(*deep).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);

  std::ofstream(tmp.path() + "/file") << "x";
  auto file = prepareOutputDir(tmp.path() + "/file");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().Text(), "路径不是目录");
  auto under = prepareOutputDir(tmp.path() + "/file/sub");
  ASSERT_FALSE(under.ok());
  EXPECT_EQ(under.error().Text().rfind("读取目录失败：", 0), 0u) << under.error().Text();
}

// Runs the printer program as a user would, with its own temporary folder.
class Program {
 public:
  Program(std::vector<std::string> args, const std::string& tmpdir) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      close(out[0]);
      close(err[0]);
      setenv("TMPDIR", tmpdir.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(VARNEL_PRINTER_BIN)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(VARNEL_PRINTER_BIN, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    close(out_);
    close(err_);
  }

  // Reads standard output until `lines` complete lines arrived or 10 s passed.
  std::vector<std::string> ReadLines(size_t lines) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::count(stdout_.begin(), stdout_.end(), '\n') < static_cast<long>(lines) &&
           std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) break;
        stdout_.append(buf, static_cast<size_t>(n));
      }
    }
    std::vector<std::string> v;
    std::stringstream ss(stdout_);
    for (std::string l; std::getline(ss, l);) v.push_back(l);
    return v;
  }

  void Signal(int sig) { kill(pid_, sig); }

  // Exit code, and everything written to standard error.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    char buf[4096];
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) stderr_.append(buf, static_cast<size_t>(n));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& Stderr() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  bool exited_ = false;
  std::string stdout_, stderr_;
};

bool SpoolFoldersLeft(const std::string& tmp) {
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().rfind("varnel-printer-", 0) == 0) return true;
  return false;
}

TEST(ProgramTest, BannerPortZeroAndOrderlyStop) {
  TempDir tmp;
  for (int sig : {SIGTERM, SIGINT}) {
    Program p({"-listen", "127.0.0.1:0", "--output=" + tmp.path() + "/out"}, tmp.path());
    auto lines = p.ReadLines(4);
    ASSERT_EQ(lines.size(), 4u) << p.Wait() << p.Stderr();
    EXPECT_EQ(lines[0].rfind("构建版本：", 0), 0u);
    EXPECT_EQ(lines[1], "打印服务：Varnel Virtual Printer");
    EXPECT_EQ(lines[2], "输出目录：" + tmp.path() + "/out");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[3], m, std::regex("服务地址：http://127\\.0\\.0\\.1:([0-9]+)/ipp/print")))
        << lines[3];
    EXPECT_NE(m[1].str(), "0");
    EXPECT_TRUE(SpoolFoldersLeft(tmp.path()));

    // A second instance on the same address finds the first one.
    Program second({"-listen", "127.0.0.1:" + m[1].str(), "-output", tmp.path() + "/out"}, tmp.path());
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_EQ(second.Stderr(), "运行失败：打印机运行中\n");

    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0) << p.Stderr();
    EXPECT_FALSE(SpoolFoldersLeft(tmp.path()));
  }
}

TEST(ProgramTest, StartFailuresAndCommandLine) {
  TempDir tmp;
  std::ofstream(tmp.path() + "/file") << "x";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // exact, or a prefix when it ends with "..."
  } cases[] = {
      {{"-output", tmp.path() + "/file", "-listen", "127.0.0.1:0"}, 1, "运行失败：路径不是目录\n"},
      {{"-listen", "127.0.0.1"}, 1, "运行失败：监听地址格式无效，需为主机:端口\n"},
      {{"-listen", "127.0.0.1:70000"}, 1, "运行失败：监听端口需在1至65535之间\n"},
      {{"-listen", "example.com:80"}, 1, "运行失败：监听主机需为空、localhost或有效IP地址\n"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus\nUsage of printer:..."},
      {{"-output", tmp.path() + "/out", "-listen"}, 2, "flag needs an argument: -listen\n..."},
      {{"-h"}, 0, "Usage of printer:\n  -listen string\n..."},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    if (std::find(args.begin(), args.end(), "-output") == args.end())
      args.push_back("-output=" + tmp.path() + "/out");
    Program p(args, tmp.path());
    EXPECT_EQ(p.Wait(), c.code) << c.args[0];
    if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0) {
      EXPECT_EQ(p.Stderr().rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << p.Stderr();
      if (c.code == 2) {
        EXPECT_NE(p.Stderr().find("输出目录 (default \"./output\")"), std::string::npos);
      }
    } else {
      EXPECT_EQ(p.Stderr(), c.err);
    }
  }
}

}  // namespace
}  // namespace entry
