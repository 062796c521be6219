#include "cmd/printer/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "internal/platform/http/http.h"
#include "internal/platform/zip/zip.h"
#include "internal/printer/printer_ipp.h"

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

TEST(MemoryBudgetTest, SizesAndTheDefaultShare) {
  struct Case {
    std::string in;
    int64_t want;  // 0: refused
  } cases[] = {
      {"1073741824", int64_t{1} << 30}, {"512MiB", int64_t{512} << 20}, {"2G", int64_t{2} << 30},
      {" 1.5 GiB ", int64_t{3} << 29},  {"64k", 64 << 10},             {"10MB", 10 << 20},
      {"", 0},                          {"lots", 0},                    {"-1G", 0},
      {"3 PB", 0},                      {"0", 0},                       {"1e3", 0},
  };
  for (const auto& c : cases) {
    auto v = parseByteSize(c.in);
    if (c.want == 0) {
      EXPECT_FALSE(v.ok()) << c.in;
    } else {
      ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().Text();
      EXPECT_EQ(*v, c.want) << c.in;
    }
  }
  // A share of the machine, never nothing.
  const int64_t share = defaultMemoryBudget();
  const int64_t physical = static_cast<int64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  EXPECT_GE(share, int64_t{64} << 20);
  EXPECT_LE(share, std::max<int64_t>(physical / 4, int64_t{64} << 20));
}

TEST(DurationTest, Forms) {
  using std::chrono::milliseconds;
  struct Case {
    std::string in;
    int64_t wantMs;  // 0: refused
  } cases[] = {
      {"5s", 5000}, {"500ms", 500}, {" 2 m ", 120000}, {"1.5", 1500}, {"3min", 180000}, {"1ms", 1},
      {"", 0},      {"0", 0},       {"0.1ms", 0},     {"-1s", 0},   {"2h", 0},         {"25h", 0},
      {"soon", 0},  {"1e3", 0},
  };
  for (const auto& c : cases) {
    auto v = parseDuration(c.in);
    if (c.wantMs == 0) {
      EXPECT_FALSE(v.ok()) << c.in;
    } else {
      ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().Text();
      EXPECT_EQ(*v, milliseconds(c.wantMs)) << c.in;
    }
  }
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

TEST(ProgramTest, ASilentConnectionIsClosedAtTheTimeoutGiven) {
  // The default (5 s) would keep it open past the 3 s this client waits.
  TempDir tmp;
  Program p({"-listen", "127.0.0.1:0", "-silent-timeout", "200ms", "-output", tmp.path() + "/out"}, tmp.path());
  auto lines = p.ReadLines(4);
  ASSERT_EQ(lines.size(), 4u) << p.Wait() << p.Stderr();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[3], m, std::regex("服务地址：http://127\\.0\\.0\\.1:([0-9]+)/ipp/print")));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(m[1].str())));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  timeval wait{3, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "still open: " << std::strerror(errno);
  close(fd);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Stderr();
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
      {{"-memory", "lots"}, 2, "invalid value for flag -memory: 无效的字节数：\"lots\"\nUsage of printer:..."},
      {{"-max-connections", "0"}, 2, "invalid value for flag -max-connections: 0\nUsage of printer:..."},
      {{"-silent-timeout", "0"}, 2, "invalid value for flag -silent-timeout: 无效的时长：\"0\"\nUsage of printer:..."},
      {{"-write-timeout", "soon"}, 2, "invalid value for flag -write-timeout: 无效的时长：\"soon\"\nUsage of printer:..."},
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

// The port of the service address the program printed.
std::string PortOf(const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, std::regex("服务地址：http://127\\.0\\.0\\.1:([0-9]+)/ipp/print"))) return "";
  return m[1].str();
}

TEST(ProgramTest, TextFromADocumentCannotForgeAConsoleLine) {
  // An OFD whose DocRoot holds a line break and a forged success line, and
  // a control character for the terminal: the failure is one escaped line.
  platform::VectorWriter zbuf;
  {
    platform::zip::Writer w(zbuf);
    const std::string ofd =
        "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml\n"
        "打印完成：/tmp/forged.ofd（作业1，1页）\xc2\x9b" "2J</ofd:DocRoot></ofd:DocBody></ofd:OFD>";
    auto f = w.Create("OFD.xml");
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ofd.data()), ofd.size())));
    ASSERT_FALSE(w.Close());
  }
  printer::ippWriter req;
  req.writeHeader(2, 0, 0x0002, 1);
  req.buf.push_back(printer::kTagOperationGroup);
  req.writeStrings(printer::kTagCharset, "attributes-charset", {"utf-8"});
  req.writeStrings(printer::kTagNaturalLanguage, "attributes-natural-language", {"en"});
  req.writeStrings(printer::kTagURI, "printer-uri", {"ipp://localhost/ipp/print"});
  req.buf.push_back(printer::kTagEnd);
  req.buf.insert(req.buf.end(), zbuf.buf.begin(), zbuf.buf.end());

  TempDir tmp;
  Program p({"-listen", "127.0.0.1:0", "-output", tmp.path() + "/out"}, tmp.path());
  auto lines = p.ReadLines(4);
  ASSERT_EQ(lines.size(), 4u) << p.Wait() << p.Stderr();
  const std::string port = PortOf(lines[3]);
  ASSERT_FALSE(port.empty()) << lines[3];
  platform::http::Header h;
  h.Set("Content-Type", "application/ipp");
  auto r = platform::http::Do("POST", "http://127.0.0.1:" + port + "/ipp/print", std::chrono::seconds(10),
                              std::string(req.buf.begin(), req.buf.end()), h);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(r->body.substr(2, 2), std::string("\0\0", 2));  // accepted; the conversion fails later
  // The failure line is written when the job ends (aborted, state 8).
  printer::ippWriter get;
  get.writeHeader(2, 0, 0x0009, 2);
  get.buf.push_back(printer::kTagOperationGroup);
  get.writeStrings(printer::kTagCharset, "attributes-charset", {"utf-8"});
  get.writeStrings(printer::kTagNaturalLanguage, "attributes-natural-language", {"en"});
  get.writeStrings(printer::kTagURI, "printer-uri", {"ipp://localhost/ipp/print"});
  get.writeInts(printer::kTagInteger, "job-id", {1});
  get.buf.push_back(printer::kTagEnd);
  std::string state;
  for (int i = 0; i < 500 && state != std::string("\0\0\0\x08", 4); ++i) {
    auto a = platform::http::Do("POST", "http://127.0.0.1:" + port + "/ipp/print", std::chrono::seconds(10),
                                std::string(get.buf.begin(), get.buf.end()), h);
    ASSERT_TRUE(a.ok());
    platform::BytesReader src(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(a->body.data()), a->body.size()));
    platform::BufReader br(src, 4096);
    auto m = printer::readIPPMessage(br);
    ASSERT_TRUE(m.ok());
    state = m->stringValue("job-state");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(state, std::string("\0\0\0\x08", 4));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  const std::string err = p.Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.rfind("打印失败：", 0), 0u) << err;
  EXPECT_NE(err.find("\\n打印完成：/tmp/forged.ofd"), std::string::npos) << err;
  EXPECT_NE(err.find("\\u009b2J"), std::string::npos) << err;  // a C1 control (CSI)
  EXPECT_EQ(err.find("\xc2\x9b"), std::string::npos);
  lines = p.ReadLines(4);
  for (const auto& l : lines) EXPECT_EQ(l.find("forged"), std::string::npos) << l;
}

TEST(ProgramTest, AStartRemovesTheSpoolFolderOfAKilledPrinter) {
  TempDir tmp;
  {
    Program killed({"-listen", "127.0.0.1:0", "-output", tmp.path() + "/out"}, tmp.path());
    ASSERT_EQ(killed.ReadLines(4).size(), 4u);
    killed.Signal(SIGKILL);
    killed.Wait();
  }
  ASSERT_TRUE(SpoolFoldersLeft(tmp.path()));  // a killed printer cannot clean up
  Program next({"-listen", "127.0.0.1:0", "-output", tmp.path() + "/out"}, tmp.path());
  ASSERT_EQ(next.ReadLines(4).size(), 4u);
  int folders = 0;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    if (e.path().filename().string().rfind("varnel-printer-", 0) == 0) ++folders;
  EXPECT_EQ(folders, 1);  // its own only
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0);
  EXPECT_FALSE(SpoolFoldersLeft(tmp.path()));
}

}  // namespace
}  // namespace entry
