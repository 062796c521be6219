#include "internal/printer/printer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "internal/platform/format.h"
#include "internal/platform/zip/zip.h"
#include "varnel/runtime/runtime.h"

namespace printer {
namespace {

namespace fs = std::filesystem;
using platform::Context;

TEST(ListenAddrTest, Normalisation) {
  struct Case {
    std::string in;
    bool allowZero;
    std::string want;  // or the error text
    bool ok;
  } cases[] = {
      {"127.0.0.1:8631", true, "127.0.0.1:8631", true},
      {"  :631  ", true, ":631", true},
      {"LOCALHOST:80", true, "localhost:80", true},
      {"[::FFFF:10.0.0.1]:80", true, "10.0.0.1:80", true},
      {"[2001:DB8:0:0:0:0:0:1]:80", true, "[2001:db8::1]:80", true},
      {"[::]:0", true, "[::]:0", true},
      {"127.0.0.1:0080", true, "127.0.0.1:80", true},
      {"127.0.0.1:0", false, "监听端口需在1至65535之间", false},
      {"", true, "监听地址不能为空", false},
      {"   ", true, "监听地址不能为空", false},
      {"127.0.0.1", true, "监听地址格式无效，需为主机:端口", false},
      {"::1:80", true, "监听地址格式无效，需为主机:端口", false},
      {"[::1]", true, "监听地址格式无效，需为主机:端口", false},
      {"127.0.0.1:65536", true, "监听端口需在1至65535之间", false},
      {"127.0.0.1:http", true, "监听端口需在1至65535之间", false},
      {"127.0.0.1:", true, "监听端口需在1至65535之间", false},
      {"printer.local:80", true, "监听主机需为空、localhost或有效IP地址", false},
      {"[fe80::1%eth0]:80", true, "监听主机需为空、localhost或有效IP地址", false},
      {"1.2.3.04:80", true, "监听主机需为空、localhost或有效IP地址", false},
  };
  for (const auto& c : cases) {
    auto r = normalizeListenAddr(c.in, c.allowZero);
    if (c.ok) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Text();
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().Text(), c.want) << c.in;
    }
  }
}

TEST(ServiceURLsTest, ByHost) {
  std::vector<std::string> v4, v6;
  localInterfaceIPs(v4, v6);
  EXPECT_TRUE(std::is_sorted(v4.begin(), v4.end()));
  EXPECT_TRUE(std::is_sorted(v6.begin(), v6.end()));
  for (const auto& a : v4) EXPECT_NE(a.rfind("127.", 0), 0u) << a;

  EXPECT_EQ(serviceURLs("LocalHost:8631", false), std::vector<std::string>{"http://localhost:8631/ipp/print"});
  EXPECT_EQ(serviceURLs("[::1]:9", false), std::vector<std::string>{"http://[::1]:9/ipp/print"});
  EXPECT_TRUE(serviceURLs("nonsense", false).empty());
  EXPECT_TRUE(serviceURLs("127.0.0.1:", false).empty());

  auto any4 = serviceURLs("0.0.0.0:631", false);
  ASSERT_EQ(any4.size(), 1 + v4.size());
  EXPECT_EQ(any4[0], "http://127.0.0.1:631/ipp/print");
  for (const auto& u : any4) EXPECT_EQ(u.find('['), std::string::npos);

  auto all = serviceURLs(":631", false);
  ASSERT_EQ(all.size(), 2 + v4.size() + v6.size());
  EXPECT_EQ(all[0], "http://127.0.0.1:631/ipp/print");
  EXPECT_EQ(all[1 + v4.size()], "http://[::1]:631/ipp/print");
  EXPECT_EQ(serviceURLs(":631", true).size(), 1 + v4.size());
}

TEST(StableUUIDTest, DeterministicVersion5Layout) {
  const std::string a = stableUUID("Varnel Virtual Printer");
  EXPECT_EQ(a, stableUUID("Varnel Virtual Printer"));
  EXPECT_NE(a, stableUUID("Other"));
  ASSERT_EQ(a.size(), 9 + 36u);
  EXPECT_EQ(a.substr(0, 9), "urn:uuid:");
  EXPECT_EQ(a[9 + 14], '5');                                 // version nibble
  EXPECT_NE(std::string("89ab").find(a[9 + 19]), std::string::npos);  // RFC 4122 variant
}

TEST(EndpointPathTest, PathsAndJobNumbers) {
  struct Case {
    std::string path, base, job;
    bool ok;
  } cases[] = {
      {"/", "/", "", true},
      {"/ipp", "/ipp", "", true},
      {"/ipp/print", "/ipp/print", "", true},
      {"/ipp/print/jobs/12", "/ipp/print", "12", true},
      {"/jobs/3", "/", "3", true},
      {"/ipp/print/", "", "", false},
      {"/printers/x", "", "", false},
      {"/other/jobs/1", "", "", false},
  };
  for (const auto& c : cases) {
    std::string base, job;
    EXPECT_EQ(parseEndpointPath(c.path, base, job), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(base, c.base);
      EXPECT_EQ(job, c.job);
    }
  }

  using Bytes = std::vector<uint8_t>;
  ippMessage m;
  EXPECT_EQ(resolveJobID(m, ""), 0);
  EXPECT_EQ(resolveJobID(m, "7"), 7);
  m.append(1, 0x45, "job-uri", "ipp://h/ipp/print/jobs/9");
  EXPECT_EQ(resolveJobID(m, "x"), 9);
  m.append(1, 0x21, "job-id", Bytes{0, 0, 0, 0});  // zero: not a job number
  EXPECT_EQ(resolveJobID(m, "5"), 5);
  m.append(1, 0x21, "job-id", Bytes{0, 0, 1, 0});  // the first 4-byte record counts
  EXPECT_EQ(resolveJobID(m, "5"), 5);
  ippMessage first;
  first.append(1, 0x21, "job-id", Bytes{0, 0, 0, 42});
  first.append(1, 0x45, "job-uri", "ipp://h/ipp/print/jobs/9");
  EXPECT_EQ(resolveJobID(first, "5"), 42);
}

TEST(DeclaredFormatTest, Table) {
  struct Case {
    std::string in, format;
    bool ok;
  } cases[] = {
      {"", "", true},
      {"application/octet-stream", "", true},
      {" APPLICATION/PDF ", "pdf", true},
      {"application/PCLm", "pdf", true},
      {"application/ofd", "ofd", true},
      {"application/vnd.ofd", "ofd", true},
      {"application/oxps", "oxps", true},
      {"application/vnd.ms-xpsdocument", "xps", true},
      {"text/plain", "", false},
  };
  for (const auto& c : cases) {
    auto d = declaredDocumentFormat(c.in);
    EXPECT_EQ(d.accepted, c.ok) << c.in;
    EXPECT_EQ(d.format, c.format) << c.in;
  }
}

TEST(ResultFilesTest, SanitizeFileName) {
  std::string longName;
  for (int i = 0; i < 200; ++i) longName += "文";
  std::string cutAtDot;
  for (int i = 0; i < 119; ++i) cutAtDot += "字";
  cutAtDot += ".后面";
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Report.OFD", "Report"},
      {"a.ofd.ofd", "a.ofd"},
      {"CON", "文档"},
      {"nul", "文档"},
      {"con.txt", "文档"},
      {"LPT9.pdf", "文档"},
      {"   ", "文档"},
      {"...", "文档"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"COM10", "COM10"},
      {"a/b\\c:d*e?f\"g<h>i|j\x01k\x7f", "a_b_c_d_e_f_g_h_i_j_k_"},
      {"  .hidden.  ", "hidden"},
      {"Привет 世界", "Привет 世界"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      // 120 characters, then whole characters within the 244 bytes that
      // leave room for " (9999).ofd" in a 255-byte file name.
      {longName, longName.substr(0, 81 * 3)},
      {std::string(200, 'a'), std::string(120, 'a')},
      {cutAtDot, cutAtDot.substr(0, 81 * 3)},
      {longName.substr(0, 80 * 3) + ".abc", longName.substr(0, 80 * 3) + ".abc"},  // exactly 244 bytes
      {longName.substr(0, 81 * 3) + ".abc", longName.substr(0, 81 * 3)},  // the byte cut leaves a dot, trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeFileName(c.in), c.want) << c.in;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "varnel-test-XXXXXX").string();
    path_ = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ResultFilesTest, SaveToDirectoryPicksFreeNames) {
  TempDir out, spool;
  int n = 0;
  const auto result = [&] {
    const std::string src = spool.path() + "/job-" + std::to_string(++n) + ".ofd";
    std::ofstream(src) << "payload";
    return src;
  };
  auto a = saveToDirectoryLimit(result(), out.path(), "Invoice.ofd", 3);
  auto b = saveToDirectoryLimit(result(), out.path(), "Invoice", 3);
  auto c = saveToDirectoryLimit(result(), out.path(), "Invoice", 3);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, out.path() + "/Invoice.ofd");
  EXPECT_EQ(*b, out.path() + "/Invoice (1).ofd");
  EXPECT_EQ(*c, out.path() + "/Invoice (2).ofd");
  std::ifstream in(*c);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "payload");
  struct stat st;
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));

  const std::string last = result();
  auto full = saveToDirectoryLimit(last, out.path(), "Invoice", 3);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().Text(), "同名文件数量超过上限");
  EXPECT_TRUE(fs::exists(last));  // nothing was taken from a save that failed
  EXPECT_EQ(saveToDirectoryLimit(last, " ", "x", 3).error().Text(), "未设置保存目录");
  EXPECT_EQ(saveToDirectoryLimit(last, last, "x", 3).error().Text(), "保存路径不是目录");
  auto gone = saveToDirectoryLimit(last, out.path() + "/missing", "x", 3);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text().rfind("保存目录不可用: ", 0), 0u) << gone.error().Text();
  EXPECT_NE(gone.error().Text().find("No such file or directory"), std::string::npos);
  // Nothing but the results: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);
}

TEST(ResultFilesTest, OnOneFileSystemTheResultIsMovedNotCopied) {
  TempDir out, spool;
  const std::string src = spool.path() + "/job-1.ofd";
  std::ofstream(src) << "payload";
  ::chmod(src.c_str(), 0600);  // as spool files are made
  struct stat before;
  ASSERT_EQ(::stat(src.c_str(), &before), 0);
  auto saved = saveToDirectoryLimit(src, out.path(), "Moved", 10);
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  struct stat after;
  ASSERT_EQ(::stat(saved->c_str(), &after), 0);
  if (before.st_dev != after.st_dev) GTEST_SKIP() << "temporary folders on two file systems";
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, renamed
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(after.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));  // readable as any result
}

TEST(ResultFilesTest, ACopyGetsItsNameOnlyWhenComplete) {
  // A source that is no regular file is copied, as across file systems.
  // Until the last byte is written and flushed no result name exists, so a
  // kill at any moment leaves no partial file that looks finished.
  TempDir out, spool;
  const std::string fifo = spool.path() + "/job-1.ofd";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  platform::Result<std::string> saved = platform::Error::New("not run");
  std::thread saver([&] { saved = saveToDirectoryLimit(fifo, out.path(), "Big", 10); });
  const int w = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  const std::string half(1 << 20, 'x');
  ASSERT_EQ(::write(w, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the copy is under way
  for (const auto& e : fs::directory_iterator(out.path()))
    EXPECT_NE(e.path().extension(), ".ofd") << "a result name before the copy was complete: " << e.path();
  ASSERT_EQ(::write(w, half.data(), half.size()), static_cast<ssize_t>(half.size()));
  ::close(w);
  saver.join();
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(*saved, out.path() + "/Big.ofd");
  EXPECT_EQ(fs::file_size(*saved), 2 * half.size());
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
}

// ---- job table --------------------------------------------------------------

class JobTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.ListenAddr = "127.0.0.1:0";
    auto s = Server::Start(Context::Background(), o);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server = std::move(s).value();
    base = platform::Clock::now();
    server->setClockForTesting([this] { return base + std::chrono::seconds(clock); });
  }
  std::unique_ptr<Server> server;
  platform::TimePoint base;
  int64_t clock = 0;
};

TEST_F(JobTableTest, NamesUsersAndActiveLimit) {
  auto j = server->newJob("  ", " ", "", kJobPendingHeld);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->name, "job-1");
  EXPECT_EQ(j->user, "anonymous");
  auto k = server->newJob(" spaced ", jobOwner{"bob", "10.0.0.1"}, "application/pdf", kJobPending);
  EXPECT_EQ(k->name, " spaced ");
  EXPECT_EQ(k->user, "bob");
  EXPECT_EQ(k->address, "10.0.0.1");
  // Sixteen active jobs of sixteen clients: the table is full for everyone.
  for (int i = 0; i < 14; ++i)
    ASSERT_TRUE(server->newJob("x", jobOwner{"u", platform::Sprintf("10.0.1.%d", i)}, "", kJobPendingHeld));
  EXPECT_EQ(server->queuedJobCount(), 16);
  EXPECT_FALSE(server->newJob("x", jobOwner{"new", "10.0.2.1"}, "", kJobPendingHeld));  // the 17th active job
  EXPECT_TRUE(server->finishJob(2, kJobCompleted, 0));
  EXPECT_FALSE(server->finishJob(2, kJobAborted, 0));  // the first outcome wins
  auto next = server->newJob("x", jobOwner{"new", "10.0.2.1"}, "", kJobPendingHeld);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 17);  // the refused creation consumed no number
}

TEST_F(JobTableTest, JobsWaitingForDocumentsAreSharedOutByClientAndAddress) {
  // One client (user and address) may keep 4 jobs waiting for documents, one
  // address 8 whatever the user names; the rest of the table stays free.
  const jobOwner alice{"alice", "10.0.0.1"}, bob{"bob", "10.0.0.1"}, carol{"carol", "10.0.0.1"};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(server->newJob("a", alice, "", kJobPendingHeld));
  EXPECT_FALSE(server->newJob("a", alice, "", kJobPendingHeld));
  EXPECT_FALSE(server->newJob("a", alice, "", kJobPending));  // an upload waits for its document too
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(server->newJob("b", bob, "", kJobPending));
  EXPECT_FALSE(server->newJob("c", carol, "", kJobPendingHeld));  // the address has its 8
  EXPECT_TRUE(server->newJob("a", jobOwner{"alice", "10.0.0.2"}, "", kJobPendingHeld));

  // A job that received its document no longer waits; one that ended neither.
  ASSERT_TRUE(server->startProcessingJob(1, "ofd", "", 1).ok);
  EXPECT_TRUE(server->finishJob(2, kJobCanceled, 0));
  EXPECT_TRUE(server->newJob("a", alice, "", kJobPendingHeld));
  EXPECT_TRUE(server->newJob("a", alice, "", kJobPendingHeld));
  EXPECT_FALSE(server->newJob("a", alice, "", kJobPendingHeld));
}

TEST_F(JobTableTest, IPv6ClientsShareByNetwork) {
  // A host commonly holds a whole /64: its addresses count as one.
  for (int i = 0; i < 8; ++i)
    ASSERT_TRUE(server->newJob("v6", jobOwner{platform::Sprintf("u%d", i), platform::Sprintf("2001:db8::%x", i + 1)},
                               "", kJobPendingHeld));
  EXPECT_FALSE(server->newJob("v6", jobOwner{"u9", "2001:db8::ffff"}, "", kJobPendingHeld));
  EXPECT_TRUE(server->newJob("v6", jobOwner{"u9", "2001:db8:0:1::1"}, "", kJobPendingHeld));
  EXPECT_EQ(clientNetwork("2001:db8::abcd"), "2001:db8::/64");
  EXPECT_EQ(clientNetwork("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(clientNetwork("10.1.2.3"), "10.1.2.3");
}

TEST_F(JobTableTest, HeldJobsExpireAtSixHundredSeconds) {
  clock = 10;
  auto held = server->newJob("held", "u", "", kJobPendingHeld);
  EXPECT_EQ(held->createdAt, 10);
  clock = 609;
  server->newJob("a", "u", "", kJobPending);
  EXPECT_EQ(server->jobCopy(held->id)->state, kJobPendingHeld);
  clock = 610;
  server->newJob("b", "u", "", kJobPending);
  auto h = server->jobCopy(held->id);
  EXPECT_EQ(h->state, kJobCanceled);
  EXPECT_EQ(h->completed, 610);
  EXPECT_TRUE(h->ctx.IsDone());
  EXPECT_EQ(h->ctx.Cause().Text(), "print job canceled");
}

TEST_F(JobTableTest, TrimsOldestTerminalRecordsBeyondSixtyFour) {
  auto first = server->newJob("active", "u", "", kJobPendingHeld);  // stays active: never dropped
  for (int i = 0; i < 64; ++i) {
    auto j = server->newJob("done", "u", "", kJobPending);
    server->finishJob(j->id, kJobCompleted, 1);
  }
  EXPECT_TRUE(server->jobCopy(first->id).has_value());
  EXPECT_FALSE(server->jobCopy(2).has_value());  // the oldest terminal one went
  EXPECT_TRUE(server->jobCopy(3).has_value());
  auto next = server->newJob("n", "u", "", kJobPending);
  EXPECT_EQ(next->id, 66);
}

}  // namespace
}  // namespace printer

namespace printer {
namespace {

namespace http = platform::http;

// Builds an IPP request body with the usual operation attributes.
std::string IPPRequest(uint8_t major, uint8_t minor, uint16_t op, int32_t reqID,
                       const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  ippWriter w;
  w.writeHeader(major, minor, op, reqID);
  w.buf.push_back(0x01);
  w.writeStrings(0x47, "attributes-charset", {"utf-8"});
  w.writeStrings(0x48, "attributes-natural-language", {"en"});
  w.writeStrings(0x45, "printer-uri", {"ipp://localhost/ipp/print"});
  for (const auto& [name, value] : extra) w.writeStrings(0x42, name, {value});
  w.buf.push_back(0x03);
  return std::string(w.buf.begin(), w.buf.end());
}

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options o;
    o.ListenAddr = "127.0.0.1:0";
    auto s = Server::Start(Context::Background(), o);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server = std::move(s).value();
    base = "http://" + server->Addr();
  }
  platform::Result<http::ClientResponse> Send(const std::string& method, const std::string& path,
                                              const std::string& body = "", const std::string& ctype = "") {
    http::Header h;
    if (!ctype.empty()) h.Set("Content-Type", ctype);
    return http::Do(method, base + path, std::chrono::seconds(10), body, h);
  }
  std::unique_ptr<Server> server;
  std::string base;
};

TEST_F(EndpointTest, BannerAndHttpErrors) {
  for (const std::string path : {"/ipp/print", "/", "/ipp", "/ipp/print/jobs/5", "/jobs/1"}) {
    auto r = Send("GET", path);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "Varnel Virtual Printer (IPP 2.0)\n");
    EXPECT_EQ(r->header.Get("X-Varnel-Printer"), "standalone");
    EXPECT_EQ(r->header.Get("Content-Type"), "text/plain; charset=utf-8");
  }
  auto head = Send("HEAD", "/ipp/print");
  ASSERT_TRUE(head.ok());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(head->header.Get("X-Varnel-Printer"), "standalone");

  struct Case {
    std::string method, path, body, ctype;
    int status;
    std::string text;
  } cases[] = {
      {"GET", "/ipp/print/", "", "", 404, "404 page not found\n"},
      {"GET", "/printers/x", "", "", 404, "404 page not found\n"},
      {"PUT", "/ipp/print", "x", "", 405, "method not allowed\n"},
      {"OPTIONS", "/ipp", "", "", 405, "method not allowed\n"},
      {"POST", "/ipp/print", "x", "text/plain", 415, "unsupported media type\n"},
      {"POST", "/ipp/print", "1234567", "application/ipp; charset=binary", 400, "读取IPP头部失败: unexpected EOF\n"},
      {"POST", "/ipp/print", "", "", 400, "读取IPP头部失败: EOF\n"},
  };
  for (const auto& c : cases) {
    auto r = Send(c.method, c.path, c.body, c.ctype);
    ASSERT_TRUE(r.ok()) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(r->body, c.text);
  }
}

TEST_F(EndpointTest, VersionsAndUnsupportedOperations) {
  struct Case {
    uint8_t major, minor;
    uint16_t op;
    uint8_t wantMajor, wantMinor;
    uint16_t status;
  } cases[] = {
      {3, 0, 0x000B, 2, 0, 0x0503},
      {0, 9, 0x000B, 2, 0, 0x0503},
      {1, 1, 0x000B, 1, 1, 0x0000},
      {2, 2, 0x000B, 2, 2, 0x0000},
      {2, 0, 0x0003, 2, 0, 0x0501},  // Print-URI
  };
  for (const auto& c : cases) {
    auto r = Send("POST", "/ipp/print", IPPRequest(c.major, c.minor, c.op, 77), "");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->header.Get("Content-Type"), "application/ipp");
    ASSERT_GE(r->body.size(), 9u);
    EXPECT_EQ(static_cast<uint8_t>(r->body[0]), c.wantMajor);
    EXPECT_EQ(static_cast<uint8_t>(r->body[1]), c.wantMinor);
    EXPECT_EQ((static_cast<uint8_t>(r->body[2]) << 8) | static_cast<uint8_t>(r->body[3]), c.status);
    EXPECT_EQ(static_cast<uint8_t>(r->body[7]), 77);
    EXPECT_EQ(static_cast<uint8_t>(r->body.back()), 0x03);
  }
}

TEST_F(EndpointTest, ProbeAndClose) {
  EXPECT_EQ(Probe(server->Addr()), "standalone");
  EXPECT_EQ(Probe("127.0.0.1:0"), "");
  EXPECT_EQ(Probe("nonsense"), "");

  // An unrelated HTTP server answers without the header.
  auto other = http::Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(other.ok());
  http::Server plain({}, [](http::ResponseWriter& w, http::Request&) { w.Write("hello").Ignore(); });
  std::thread t([&] { plain.Serve(**other).Ignore(); });  // ends with Close
  EXPECT_EQ(Probe((*other)->Addr()), "");
  EXPECT_FALSE(plain.Close());
  t.join();
  plain.Wait();

  const std::string tmp = server->tempDir();
  EXPECT_TRUE(fs::is_directory(tmp));
  EXPECT_FALSE(server->Close());
  EXPECT_FALSE(server->Close());  // a second close succeeds at once
  EXPECT_FALSE(fs::exists(tmp));

  // A request that reaches the handler after close is refused.
  struct Recorder final : http::ResponseWriter {
    http::Header h;
    int status = 0;
    std::string body;
    http::Header& header() override { return h; }
    void WriteHeader(int s) override { status = s; }
    platform::Error Write(std::string_view d) override {
      if (!status) status = 200;
      body += d;
      return {};
    }
    void SetReadDeadline(platform::TimePoint) override {}
    void HoldUntilSent(std::shared_ptr<void>) override {}
  } rec;
  http::Request req;
  req.method = "GET";
  req.path = "/ipp/print";
  server->serveHTTP(rec, req);
  EXPECT_EQ(rec.status, 503);
  EXPECT_EQ(rec.body, "service unavailable\n");
}

TEST_F(EndpointTest, CancelCutsARunningUpload) {
  // Create-Job, then a Send-Document whose body never finishes; Cancel-Job
  // from another connection must end the upload at once.
  auto created = Send("POST", "/ipp/print", IPPRequest(2, 0, 0x0005, 1, {{"requesting-user-name", "alice"}}),
                      "application/ipp");
  ASSERT_TRUE(created.ok());
  ASSERT_EQ(created->body[3], 0);
  auto job = server->jobCopy(1);
  ASSERT_TRUE(job);

  std::string head = IPPRequest(2, 0, 0x0006, 2, {{"requesting-user-name", "alice"}});
  head.pop_back();  // reopen the attribute section to add job-id and last-document
  ippWriter extra;
  extra.writeInts(0x21, "job-id", {1});
  extra.writeRaw(0x22, "last-document", std::vector<uint8_t>{1});
  extra.buf.push_back(0x03);
  head.append(extra.buf.begin(), extra.buf.end());
  head += std::string(1000, 'x');  // part of a document; the rest never comes

  std::string host, port;
  ASSERT_TRUE(splitHostPort(server->Addr(), host, port));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const std::string req = "POST /ipp/print HTTP/1.1\r\nHost: " + server->Addr() +
                          "\r\nContent-Type: application/ipp\r\nContent-Length: 100000\r\n\r\n" + head;
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  // Wait until the job is receiving.
  for (int i = 0; i < 200 && !server->jobCopy(1)->receiving; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(server->jobCopy(1)->receiving);

  auto unnamed = Send("POST", "/ipp/print", IPPRequest(2, 0, 0x0008, 3, {{"requesting-user-name", "alice"}}),
                      "application/ipp");
  ASSERT_TRUE(unnamed.ok());
  EXPECT_EQ(static_cast<uint8_t>(unnamed->body[3]), 0x06);  // no job number: client-error-not-found
  // Only the owner cancels: neither another user nor a request without a
  // user name (the anonymous user) may.
  for (const auto& attrs : {std::vector<std::pair<std::string, std::string>>{{"requesting-user-name", "mallory"}},
                            std::vector<std::pair<std::string, std::string>>{}}) {
    auto refused = Send("POST", "/ipp/print/jobs/1", IPPRequest(2, 0, 0x0008, 4, attrs), "application/ipp");
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(static_cast<uint8_t>(refused->body[2]), 0x04);
    EXPECT_EQ(static_cast<uint8_t>(refused->body[3]), 0x03);  // client-error-not-authorized
    EXPECT_TRUE(server->jobCopy(1)->receiving);
  }
  auto byPath = Send("POST", "/ipp/print/jobs/1", IPPRequest(2, 0, 0x0008, 4, {{"requesting-user-name", "alice"}}),
                     "application/ipp");
  ASSERT_TRUE(byPath.ok());
  EXPECT_EQ(static_cast<uint8_t>(byPath->body[3]), 0x00);

  std::string resp;
  char buf[4096];
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) resp.append(buf, static_cast<size_t>(n));
  close(fd);
  ASSERT_NE(resp.find("HTTP/1.1 200"), std::string::npos) << resp;
  EXPECT_NE(resp.find("Connection: close"), std::string::npos) << resp;
  const size_t bodyAt = resp.find("\r\n\r\n");
  ASSERT_NE(bodyAt, std::string::npos);
  EXPECT_EQ(static_cast<uint8_t>(resp[bodyAt + 4 + 2]), 0x04);  // client-error-not-possible
  EXPECT_EQ(static_cast<uint8_t>(resp[bodyAt + 4 + 3]), 0x04);
  EXPECT_EQ(server->jobCopy(1)->state, kJobCanceled);
  EXPECT_FALSE(fs::exists(server->tempDir() + "/job-1.in"));
}

}  // namespace
}  // namespace printer

namespace printer {
namespace {

// Opens a raw connection to the server and sends an IPP request whose body
// the caller streams.
int Connect(const std::string& addr) {
  std::string host, port;
  EXPECT_TRUE(splitHostPort(addr, host, port));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

std::string ReadAllFrom(int fd) {
  std::string resp;
  char buf[4096];
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) resp.append(buf, static_cast<size_t>(n));
  return resp;
}

uint16_t IPPStatusOf(const std::string& resp) {
  const size_t at = resp.find("\r\n\r\n");
  if (at == std::string::npos || resp.size() < at + 8) return 0xFFFF;
  return static_cast<uint16_t>((static_cast<uint8_t>(resp[at + 6]) << 8) | static_cast<uint8_t>(resp[at + 7]));
}

TEST_F(EndpointTest, DocumentOverTheLimitIsRefusedAndLeavesNoSpoolFile) {
  std::string head = IPPRequest(2, 0, 0x0002, 9, {{"job-name", "big"}});
  const int64_t total = kSpoolLimitBytes + 1;
  const int fd = Connect(server->Addr());
  const std::string req = "POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\nContent-Length: " +
                          std::to_string(head.size() + total) + "\r\n\r\n" + head;
  ASSERT_EQ(write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::vector<char> chunk(1 << 20, 'x');
  int64_t sent = 0;
  signal(SIGPIPE, SIG_IGN);
  while (sent < total) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk.size()), total - sent));
    const ssize_t k = write(fd, chunk.data(), n);
    if (k <= 0) break;  // the server stopped reading once the limit passed
    sent += k;
  }
  shutdown(fd, SHUT_WR);
  const std::string resp = ReadAllFrom(fd);
  close(fd);
  EXPECT_EQ(IPPStatusOf(resp), 0x0408) << resp.substr(0, 200);
  auto job = server->jobCopy(1);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, kJobAborted);
  EXPECT_FALSE(fs::exists(server->tempDir() + "/job-1.in"));
}

TEST_F(EndpointTest, DeclaredFormatIsCheckedAgainstTheContent) {
  // A PDF declared for content that is no known format, and an OpenXPS
  // package declared as PDF.
  struct Case {
    std::string declared, body;
    uint16_t status;
  } cases[] = {
      {"application/octet-stream", "just some bytes", 0x040A},
      {"", "just some bytes", 0x040A},
      {"application/pdf", "just some bytes", 0x0411},
  };
  int32_t id = 0;
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string req = IPPRequest(2, 0, 0x0002, 5);
    if (!c.declared.empty()) {
      req.pop_back();
      ippWriter w;
      w.writeStrings(0x49, "document-format", {c.declared});
      w.buf.push_back(0x03);
      req.append(w.buf.begin(), w.buf.end());
    }
    req += c.body;
    auto r = Send("POST", "/ipp/print", req, "application/ipp");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((static_cast<uint8_t>(r->body[2]) << 8) | static_cast<uint8_t>(r->body[3]), c.status) << c.declared;
    ++id;
    EXPECT_EQ(server->jobCopy(id)->state, kJobAborted);
    EXPECT_FALSE(fs::exists(server->tempDir() + "/job-" + std::to_string(id) + ".in"));
  }
}

TEST(ValidateSpoolDocumentTest, FormatFamilies) {
  TempDir dir;
  auto write = [&](const std::string& name, const std::string& data) {
    std::ofstream(dir.path() + "/" + name, std::ios::binary) << data;
    return dir.path() + "/" + name;
  };
  const std::string pdf = write("a", "%PDF-1.7\n...");
  struct Case {
    std::string path, declared, want;
  } cases[] = {
      {pdf, "application/pdf", "pdf"},
      {pdf, "", "pdf"},
      {pdf, "application/PCLm", "pdf"},
      {pdf, "application/oxps", "!打印文档格式不匹配: 声明oxps 实际pdf"},
      {pdf, "text/plain", "!不支持的打印文档格式: text/plain"},
      {write("b", "nothing"), "application/octet-stream", "!不支持的打印文档格式: application/octet-stream"},
      {dir.path() + "/missing", "", "!open"},
  };
  for (const auto& c : cases) {
    auto r = validateSpoolDocument(Context::Background(), c.path, c.declared);
    if (c.want[0] == '!') {
      ASSERT_FALSE(r.ok()) << c.declared;
      EXPECT_EQ(r.error().Text().rfind(c.want.substr(1), 0), 0u) << r.error().Text();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(DeliveryTest, CancelDuringDeliveryEndsCanceledWithNothingSaved) {
  // The delivery callback waits for the job to be cancelled, as a slow save would.
  platform::Signal entered;
  Options o;
  o.ListenAddr = "127.0.0.1:0";
  std::atomic<int> errors{0};
  o.OnError = [&](const platform::Error&) { ++errors; };
  o.OnOutput = [&](const Context& ctx, const Output&) -> platform::Error {
    entered.Close();
    ctx.Done().Wait();
    return ctx.Err();
  };
  auto s = Server::Start(Context::Background(), o);
  ASSERT_TRUE(s.ok());
  auto& server = *s;
  // A minimal OFD package to print.
  platform::VectorWriter zbuf;
  {
    platform::zip::Writer w(zbuf);
    auto put = [&](const char* name, const std::string& data) {
      auto f = w.Create(name);
      ASSERT_TRUE(f.ok());
      ASSERT_FALSE((*f)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
    };
    put("OFD.xml", "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
    put("Doc_0/Document.xml", "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"P/C.xml\"/></ofd:Pages></ofd:Document>");
    ASSERT_FALSE(w.Close());
  }
  std::string req = IPPRequest(2, 0, 0x0002, 1) + std::string(zbuf.buf.begin(), zbuf.buf.end());
  auto r = http::Do("POST", "http://" + server->Addr() + "/ipp/print", std::chrono::seconds(10), req, [] {
    http::Header h;
    h.Set("Content-Type", "application/ipp");
    return h;
  }());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->body[3], 0);
  ASSERT_TRUE(entered.WaitUntil(platform::Clock::now() + std::chrono::seconds(10)));
  auto cancel = http::Do("POST", "http://" + server->Addr() + "/ipp/print/jobs/1", std::chrono::seconds(10),
                         IPPRequest(2, 0, 0x0008, 2), {});
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(cancel->body[3], 0);
  for (int i = 0; i < 200 && server->jobCopy(1)->state != kJobCanceled; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server->jobCopy(1)->state, kJobCanceled);
  EXPECT_FALSE(server->Close());
  EXPECT_EQ(errors.load(), 0);  // cancelled jobs are never reported
}

}  // namespace
}  // namespace printer

namespace printer {
namespace {

namespace http = platform::http;

// An OFD package of one page; `padding` bytes of noise ride along in a part
// of their own, to make the file as large as a test needs.
std::string MinimalOFD(size_t padding = 0, const std::string& docRoot = "Doc_0/Document.xml") {
  platform::VectorWriter zbuf;
  platform::zip::Writer w(zbuf);
  auto put = [&](const std::string& name, const std::string& data) {
    auto f = w.Create(name);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size())));
  };
  put("OFD.xml",
      "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>" + docRoot +
          "</ofd:DocRoot></ofd:DocBody></ofd:OFD>");
  put("Doc_0/Document.xml",
      "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Pages><ofd:Page ID=\"1\" "
      "BaseLoc=\"P/C.xml\"/></ofd:Pages></ofd:Document>");
  if (padding > 0) {
    std::string noise(padding, '\0');
    uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      c = static_cast<char>(x);
    }
    put("Doc_0/Res/noise.bin", noise);
  }
  EXPECT_FALSE(w.Close());
  return std::string(zbuf.buf.begin(), zbuf.buf.end());
}

// An IPP request with the usual operation attributes, the given names and
// values (value tag by attribute), and `document` after the end tag.
std::string Request(uint16_t op, int32_t reqID, const std::vector<std::pair<std::string, std::string>>& attrs,
                    const std::string& document = "", std::optional<int32_t> jobID = std::nullopt,
                    std::optional<bool> last = std::nullopt) {
  std::string req = IPPRequest(2, 0, op, reqID);
  req.pop_back();
  ippWriter w;
  for (const auto& [name, value] : attrs)
    w.writeStrings(name == "document-format" ? kTagMimeMediaType : kTagName, name, {value});
  if (jobID) w.writeInts(kTagInteger, "job-id", {*jobID});
  if (last) w.writeRaw(kTagBoolean, "last-document", std::vector<uint8_t>{static_cast<uint8_t>(*last)});
  w.buf.push_back(kTagEnd);
  return req + std::string(w.buf.begin(), w.buf.end()) + document;
}

// Posts `body` from the loopback address `source` and returns the whole
// HTTP answer.
std::string PostFrom(const std::string& addr, const char* source, const std::string& body,
                     const std::string& path = "/ipp/print") {
  std::string host, port;
  EXPECT_TRUE(splitHostPort(addr, host, port));
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  const std::string req = "POST " + path + " HTTP/1.1\r\nHost: " + addr +
                          "\r\nContent-Type: application/ipp\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t off = 0; off < req.size();) {
    const ssize_t n = send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  const std::string resp = ReadAllFrom(fd);
  close(fd);
  return resp;
}

// Waits until the job reaches a terminal state; returns it.
int32_t WaitForEnd(Server& s, int32_t id) {
  for (int i = 0; i < 2000; ++i) {
    auto j = s.jobCopy(id);
    if (j && isTerminalJobState(j->state)) return j->state;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

struct Printer {
  explicit Printer(Options o = {}) {
    o.ListenAddr = "127.0.0.1:0";
    o.OnError = [this](const platform::Error& e) {
      std::lock_guard lk(mu);
      errors.push_back(e.Text());
    };
    auto s = Server::Start(Context::Background(), o);
    EXPECT_TRUE(s.ok()) << s.error().Text();
    if (s.ok()) server = std::move(s).value();
  }
  std::vector<std::string> Errors() {
    std::lock_guard lk(mu);
    return errors;
  }
  std::unique_ptr<Server> server;
  std::mutex mu;
  std::vector<std::string> errors;
};

TEST(RequestChecksTest, MalformedRequestsAreRefusedBeforeTheirOperation) {
  Printer p;
  ASSERT_TRUE(p.server);
  // Builds a request from its header and raw operation records.
  const auto raw = [](int32_t reqID, const std::vector<std::tuple<uint8_t, std::string, std::string>>& records,
                      uint16_t op = 0x000B) {
    ippWriter w;
    w.writeHeader(2, 0, op, reqID);
    w.buf.push_back(kTagOperationGroup);
    for (const auto& [tag, name, value] : records) w.writeStrings(tag, name, {value});
    w.buf.push_back(kTagEnd);
    return std::string(w.buf.begin(), w.buf.end());
  };
  using R = std::tuple<uint8_t, std::string, std::string>;
  const R cs{kTagCharset, "attributes-charset", "utf-8"}, nl{kTagNaturalLanguage, "attributes-natural-language", "en"},
      uri{kTagURI, "printer-uri", "ipp://localhost/ipp/print"};
  struct Case {
    const char* what;
    std::string body;
    uint16_t status;
  } cases[] = {
      {"well formed", raw(1, {cs, nl, uri}), 0x0000},
      {"request-id 0", raw(0, {cs, nl, uri}), 0x0400},
      {"negative request-id", raw(-5, {cs, nl, uri}), 0x0400},
      {"no operation attributes", raw(1, {}), 0x0400},
      {"no charset", raw(1, {nl, uri}), 0x0400},
      {"no natural language", raw(1, {cs, uri}), 0x0400},
      {"the two swapped", raw(1, {nl, cs, uri}), 0x0400},
      {"charset with the wrong syntax", raw(1, {R{kTagKeyword, "attributes-charset", "utf-8"}, nl, uri}), 0x0400},
      {"malformed language", raw(1, {cs, R{kTagNaturalLanguage, "attributes-natural-language", "en_US"}, uri}), 0x0400},
      {"no target", raw(1, {cs, nl}), 0x0400},
      {"unsupported charset", raw(1, {R{kTagCharset, "attributes-charset", "iso-8859-1"}, nl, uri}), 0x040D},
      {"charset in capitals", raw(1, {R{kTagCharset, "attributes-charset", "UTF-8"}, nl, uri}), 0x0000},
      {"a job as the target", raw(1, {cs, nl, R{kTagURI, "job-uri", "ipp://localhost/ipp/print/jobs/9"}}, 0x0009),
       0x0406},
      {"printer attributes for a format not taken",
       raw(1, {cs, nl, uri, R{kTagMimeMediaType, "document-format", "text/plain"}}), 0x040A},
      {"printer attributes for a format taken",
       raw(1, {cs, nl, uri, R{kTagMimeMediaType, "document-format", "application/pdf"}}), 0x0000},
  };
  for (const auto& c : cases) {
    const std::string resp = PostFrom(p.server->Addr(), "127.0.0.1", c.body);
    EXPECT_EQ(IPPStatusOf(resp), c.status) << c.what;
  }
  EXPECT_EQ(p.server->queuedJobCount(), 0);
}

TEST(OwnerTest, OnlyTheOwnerFromItsAddressFeedsOrCancelsAJob) {
  Printer p;
  ASSERT_TRUE(p.server);
  const std::string addr = p.server->Addr();
  ASSERT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x0005, 1, {{"requesting-user-name", "alice"}}))), 0);
  const std::string piece(100, 'x');
  struct Case {
    const char* what;
    const char* source;
    std::vector<std::pair<std::string, std::string>> attrs;
    uint16_t status;
  } cases[] = {
      {"no user name: the anonymous user", "127.0.0.1", {}, 0x0403},
      {"another user", "127.0.0.1", {{"requesting-user-name", "mallory"}}, 0x0403},
      {"the same name from elsewhere", "127.0.0.2", {{"requesting-user-name", "alice"}}, 0x0403},
      {"the owner", "127.0.0.1", {{"requesting-user-name", "alice"}}, 0x0000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IPPStatusOf(PostFrom(addr, c.source, Request(0x0006, 2, c.attrs, piece, 1, false))), c.status)
        << "Send-Document, " << c.what;
    EXPECT_EQ(IPPStatusOf(PostFrom(addr, c.source, Request(0x0008, 3, c.attrs, "", 1))),
              c.status == 0 ? 0x0000 : c.status)
        << "Cancel-Job, " << c.what;
  }
  EXPECT_EQ(p.server->jobCopy(1)->state, kJobCanceled);
  EXPECT_EQ(p.server->jobCopy(1)->address, "127.0.0.1");

  // Jobs of anonymous clients are owned by their address too.
  ASSERT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x0005, 4, {}))), 0);
  EXPECT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.3", Request(0x0008, 5, {}, "", 2))), 0x0403);
  EXPECT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x0008, 6, {}, "", 2))), 0x0000);
}

TEST(HostileLoadTest, HeldJobsOfOneClientLeaveRoomForOthers) {
  TempDir out;
  Options o;
  o.OutputDir = out.path();
  Printer p(o);
  ASSERT_TRUE(p.server);
  const std::string addr = p.server->Addr();
  int accepted = 0, busy = 0;
  for (int i = 0; i < 16; ++i) {
    const uint16_t st = IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x0005, i + 1, {{"requesting-user-name", "eve"}})));
    (st == 0 ? accepted : busy) += (st == 0 || st == 0x0507) ? 1 : 0;
  }
  EXPECT_EQ(accepted, kDefaultWaitingJobsPerClient);
  EXPECT_EQ(busy, 16 - kDefaultWaitingJobsPerClient);
  const std::string doc = MinimalOFD();
  const std::string resp = PostFrom(
      addr, "127.0.0.2", Request(0x0002, 99, {{"requesting-user-name", "bob"}, {"job-name", "Bob's"}}, doc));
  ASSERT_EQ(IPPStatusOf(resp), 0x0000) << resp.substr(0, 300);
  const int32_t bobs = accepted + 1;
  EXPECT_EQ(WaitForEnd(*p.server, bobs), kJobCompleted);
  EXPECT_TRUE(fs::exists(out.path() + "/Bob's.ofd"));
}

TEST(HostileLoadTest, ADocumentBeyondTheMemoryBudgetFailsAloneAndSaysSo) {
  // OFD.xml padded with 24 MiB of blanks (a few kilobytes on the wire)
  // against conversions that may hold 16 MiB together; an ordinary job goes on.
  platform::VectorWriter zbuf;
  {
    platform::zip::Writer w(zbuf);
    const std::string ofd = "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>"
                            "Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody>" +
                            std::string(24 << 20, ' ') + "</ofd:OFD>";
    auto f = w.Create("OFD.xml");
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(ofd.data()), ofd.size())));
    ASSERT_FALSE(w.Close());
  }
  const std::string padded(zbuf.buf.begin(), zbuf.buf.end());
  ASSERT_LT(padded.size(), 1u << 20);
  varnel::RuntimeOptions ro;
  ro.MemoryLimit = 16 << 20;
  TempDir out;
  Options o;
  o.Runtime = std::move(varnel::NewRuntime(ro)).value();
  o.OutputDir = out.path();
  Printer p(o);
  ASSERT_TRUE(p.server);
  const std::string addr = p.server->Addr();
  ASSERT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x0002, 1, {{"job-name", "padded"}}, padded))), 0);
  ASSERT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.2", Request(0x0002, 2, {{"job-name", "ordinary"}}, MinimalOFD()))), 0);
  EXPECT_EQ(WaitForEnd(*p.server, 1), kJobAborted);
  EXPECT_EQ(WaitForEnd(*p.server, 2), kJobCompleted);
  EXPECT_TRUE(fs::exists(out.path() + "/ordinary.ofd"));
  const auto errors = p.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("虚拟打印转换失败: 内存预算不足: ", 0), 0u) << errors[0];
  EXPECT_EQ(o.Runtime->pool()->usage().memory, 0);  // nothing stays charged
}

TEST(HostileLoadTest, RequestsAndAnswersTogetherStayWithinTheirBudget) {
  Options o;
  o.Limits.RequestMemory = 5 << 19;  // 2.5 MiB
  Printer p(o);
  ASSERT_TRUE(p.server);
  const std::string addr = p.server->Addr();
  // Requests that send a near-megabyte attribute section and then wait.
  ippWriter w;
  w.writeHeader(2, 0, 0x0002, 1);
  w.buf.push_back(kTagOperationGroup);
  w.writeStrings(kTagCharset, "attributes-charset", {"utf-8"});
  while (w.buf.size() < 1000000) w.writeRaw(kTagKeyword, "", {});
  const std::string partial(w.buf.begin(), w.buf.end());
  std::vector<int> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(Connect(addr));
    const std::string head = "POST /ipp/print HTTP/1.1\r\nHost: x\r\nContent-Type: application/ipp\r\nContent-Length: " +
                             std::to_string(partial.size() + 100) + "\r\n\r\n" + partial;
    ASSERT_EQ(write(waiting.back(), head.data(), head.size()), static_cast<ssize_t>(head.size()));
  }
  for (int i = 0; i < 400 && p.server->requestMemoryInUse() < 2000000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(p.server->requestMemoryInUse(), 2000000);
  EXPECT_LE(p.server->requestMemoryInUse(), 5 << 19);
  // A third does not fit: refused, not held.
  const std::string refused = PostFrom(addr, "127.0.0.1", partial + std::string(1, static_cast<char>(kTagEnd)));
  EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 200);
  for (int fd : waiting) close(fd);
  for (int i = 0; i < 400 && p.server->requestMemoryInUse() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(p.server->requestMemoryInUse(), 0);

  // An answer larger than the budget becomes a short busy answer.
  const std::string longName(60000, 'n');
  for (int i = 0; i < 64; ++i) {
    auto j = p.server->newJob(longName, jobOwner{"u", platform::Sprintf("10.0.%d.1", i)}, "", kJobPendingHeld);
    ASSERT_TRUE(j);
    p.server->finishJob(j->id, kJobCanceled, 0);
  }
  EXPECT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x000A, 7, {{"which-jobs", "all"}}))), 0x0507);
  EXPECT_EQ(IPPStatusOf(PostFrom(addr, "127.0.0.1", Request(0x000A, 8, {}))), 0x0000);  // none pending: small
  EXPECT_EQ(p.server->requestMemoryInUse(), 0);
}

TEST(HostileLoadTest, AnOperationThatChangedAJobAlwaysSaysSo) {
  // With no room left for its answer, a query is answered busy, but a job
  // that was created is never reported as refused (the client would send it
  // again).
  Options o;
  o.Limits.RequestMemory = 6000;
  Printer p(o);
  ASSERT_TRUE(p.server);
  const std::string name(3000, 'j');
  const std::string resp = PostFrom(p.server->Addr(), "127.0.0.1", Request(0x0005, 1, {{"job-name", name}}));
  EXPECT_EQ(IPPStatusOf(resp), 0x0000);
  ASSERT_TRUE(p.server->jobCopy(1));
  EXPECT_NE(resp.find(name), std::string::npos);  // the job's attributes went out whole
  // The same answer to a query that is as large a request itself: busy.
  EXPECT_EQ(IPPStatusOf(PostFrom(p.server->Addr(), "127.0.0.1",
                                 Request(0x0009, 2, {{"x-padding", std::string(3000, 'p')}}, "", 1))),
            0x0507);
}

TEST(StorageTest, AFullSpoolIsTheServersFaultAndSaysSo) {
  Printer p;
  ASSERT_TRUE(p.server);
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
  // The spool file of the first job writes into a device that is always full.
  ASSERT_EQ(::symlink("/dev/full", (p.server->tempDir() + "/job-1.in").c_str()), 0);
  const std::string resp = PostFrom(p.server->Addr(), "127.0.0.1", Request(0x0002, 1, {}, MinimalOFD()));
  EXPECT_EQ(IPPStatusOf(resp), 0x0505);  // server-error-temporary-error, not a client error
  EXPECT_EQ(p.server->jobCopy(1)->state, kJobAborted);
  const auto errors = p.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("假脱机目录空间不足: write ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
}

TEST(StorageTest, AFullOutputFolderFailsTheJobAndSaysSo) {
  TempDir out;
  if (::mount("tmpfs", out.path().c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{out.path()};
  Options o;
  o.OutputDir = out.path();
  Printer p(o);
  ASSERT_TRUE(p.server);
  const std::string resp = PostFrom(p.server->Addr(), "127.0.0.1", Request(0x0002, 1, {}, MinimalOFD(200000)));
  ASSERT_EQ(IPPStatusOf(resp), 0x0000);
  EXPECT_EQ(WaitForEnd(*p.server, 1), kJobAborted);
  const auto errors = p.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("输出目录空间不足: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 0);  // nothing partial
}

TEST(JobPathTest, AnOFDPassesThroughAsTheSpooledFileItself) {
  // The document is written once, into the spool; the saved result is that
  // same file, moved, with the format found at spooling handed on.
  TempDir out;
  Options o;
  o.OutputDir = out.path();
  std::mutex mu;
  std::vector<Output> delivered;
  o.OnOutput = [&](const Context&, const Output& got) -> platform::Error {
    std::lock_guard lk(mu);
    delivered.push_back(got);
    return {};
  };
  Printer p(o);
  ASSERT_TRUE(p.server);
  // The spool file of the first job, made ahead so that its identity is known.
  const std::string spool = p.server->tempDir() + "/job-1.in";
  std::ofstream(spool).close();
  struct stat spooled;
  ASSERT_EQ(::stat(spool.c_str(), &spooled), 0);
  struct stat folder;
  ASSERT_EQ(::stat(out.path().c_str(), &folder), 0);
  if (folder.st_dev != spooled.st_dev) GTEST_SKIP() << "spool and output folders on two file systems";

  const std::string doc = MinimalOFD(100000);
  const std::string resp = PostFrom(p.server->Addr(), "127.0.0.1",
                                    Request(0x0002, 1, {{"job-name", "Passed"}, {"document-format", "application/ofd"}}, doc));
  ASSERT_EQ(IPPStatusOf(resp), 0x0000);
  ASSERT_EQ(WaitForEnd(*p.server, 1), kJobCompleted);
  std::lock_guard lk(mu);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].Format, "ofd");
  EXPECT_EQ(delivered[0].Path, out.path() + "/Passed.ofd");
  struct stat saved;
  ASSERT_EQ(::stat(delivered[0].Path.c_str(), &saved), 0);
  EXPECT_EQ(saved.st_ino, spooled.st_ino);
  std::ifstream in(delivered[0].Path, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == doc);
  EXPECT_FALSE(fs::exists(spool));
}

TEST(SpoolFoldersTest, AStartRemovesOnlyFoldersOfPrintersThatAreGone) {
  TempDir root;
  const auto make = [&](const std::string& name, bool withLock) {
    const std::string dir = root.path() + "/" + name;
    fs::create_directory(dir);
    std::ofstream(dir + "/job-1.in") << "left over";
    if (withLock) std::ofstream(dir + "/.lock");
    return dir;
  };
  const std::string dead = make("varnel-printer-dead01", true);
  const std::string alive = make("varnel-printer-live01", true);
  const std::string starting = make("varnel-printer-new001", false);  // not locked yet, just made
  const std::string old = make("varnel-printer-old001", false);
  const std::string other = make("unrelated-folder", true);
  ::utimensat(AT_FDCWD, old.c_str(), std::array<timespec, 2>{timespec{1000, 0}, timespec{1000, 0}}.data(), 0);
  fs::create_directory_symlink(other, root.path() + "/varnel-printer-link01");
  // A live printer holds its lock for as long as it runs.
  const int held = ::open((alive + "/.lock").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  EXPECT_EQ(removeStaleSpoolFolders(root.path()), 2);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(alive + "/job-1.in"));
  EXPECT_TRUE(fs::exists(starting));
  EXPECT_TRUE(fs::exists(other + "/job-1.in"));  // a link is never followed
  ::close(held);
  EXPECT_EQ(removeStaleSpoolFolders(root.path()), 1);  // its printer has gone now
  EXPECT_FALSE(fs::exists(alive));

  // A running server's own folder is locked: another start leaves it be.
  Printer p;
  ASSERT_TRUE(p.server);
  const fs::path mine = p.server->tempDir();
  removeStaleSpoolFolders(mine.parent_path().string());
  EXPECT_TRUE(fs::exists(mine));
}

TEST(ConsoleTextTest, ControlsAndBidiControlsAreEscaped) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"打印完成：报告.ofd", "打印完成：报告.ofd"},
      {"Doc_0\n打印完成：forged", "Doc_0\\n打印完成：forged"},
      {"a\rb\tc\x1b[31m", "a\\rb\\tc\\x1b[31m"},
      {"del\x7f c1\xc2\x9b", "del\\x7f c1\\u009b"},
      {"evil\xe2\x80\xae" "fdp.exe", "evil\\u202efdp.exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f \xe2\x80\xa8", "\\u2066x\\u2069 \\u200f \\u2028"},
      {"bad\xff byte", "bad\\xff byte"},
      {"\xef\xbf\xbd stays", "\xef\xbf\xbd stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeConsoleText(c.in), c.want) << c.in;
  // File names lose the same characters.
  EXPECT_EQ(SanitizeFileName("invoice\xe2\x80\xae" "fdp.exe"), "invoice_fdp.exe");
  EXPECT_EQ(SanitizeFileName("a\xe2\x81\xa6" "b\xc2\x85" "c"), "a_b_c");
}

TEST(ValidateSpoolDocumentTest, StopsWhenItsJobEnds) {
  TempDir dir;
  const std::string path = dir.path() + "/job-1.in";
  std::ofstream(path, std::ios::binary) << MinimalOFD();
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel(platform::Error::New("print job canceled"));
  auto r = validateSpoolDocument(ctx, path, "");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(platform::IsContextError(r.error()) || platform::Is(r.error(), platform::Canceled())) << r.error().Text();
  EXPECT_EQ(validateSpoolDocument(Context::Background(), path, "").value(), "ofd");
}

}  // namespace
}  // namespace printer
