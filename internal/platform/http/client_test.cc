#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "internal/platform/http/http.h"
#include "internal/platform/http/test_util.h"

namespace platform::http {
namespace {

using testing::kGuard;
using testing::TestServer;
using namespace std::chrono_literals;

TEST(ClientTest, TalksToTheServer) {
  TestServer srv({}, [](ResponseWriter& w, Request& r) {
    std::string body;
    uint8_t buf[256];
    for (;;) {
      auto n = r.body->Read(buf);
      if (!n.ok()) break;
      body.append(reinterpret_cast<char*>(buf), *n);
    }
    w.header().Set("X-Varnel-Printer", "standalone");
    w.header().Set("X-Seen", r.method + " " + r.path + " " + r.header.Get("Connection") + " " +
                                 r.header.Get("X-Custom") + " " + r.host);
    w.Write("body:" + body).Ignore();
  });
  Header h;
  h.Set("X-Custom", "yes");
  auto post = Do("POST", srv.url("/ipp/print"), kGuard, "payload", h);
  ASSERT_TRUE(post.ok()) << post.error().Text();
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, "body:payload");
  EXPECT_EQ(post->header.Get("X-Seen"),
            "POST /ipp/print close yes 127.0.0.1:" + std::to_string(srv.port()));

  auto head = Do("HEAD", srv.url("/ipp/print"), kGuard);
  ASSERT_TRUE(head.ok()) << head.error().Text();
  EXPECT_EQ(head->header.Get("X-Varnel-Printer"), "standalone");
  EXPECT_EQ(head->body, "");
}

TEST(ClientTest, ErrorsReadLikeGo) {
  // A port with nothing listening: take a free one and release it.
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  const std::string addr = (*l)->Addr();
  (*l)->Close();
  const std::string url = "http://" + addr + "/ipp/print";
  auto r = Do("HEAD", url, kGuard);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "Head \"" + url + "\": dial tcp " + addr + ": connect: connection refused");

  auto bad = Do("GET", "ftp://x/", kGuard);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Text().find("unsupported protocol scheme \"ftp\""), std::string::npos);
}

TEST(ClientTest, TimeoutAgainstSilentServer) {
  // Listening but never accepting: the kernel completes the connection,
  // takes what fits in its buffers, and no answer ever comes.
  auto l = Listener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  struct Case {
    const char* method;
    size_t body;  // large enough to stall the upload itself
  } cases[] = {{"HEAD", 0}, {"POST", 64u << 20}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method);
    auto r = Do(tc.method, "http://" + (*l)->Addr() + "/", 200ms, std::string(tc.body, 'u'));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(Is(r.error(), ErrTimeout())) << r.error().Text();
    EXPECT_TRUE(Is(r.error(), DeadlineExceeded()));
    EXPECT_NE(r.error().Text().find("Client.Timeout exceeded"), std::string::npos);
  }
}

// Answers one connection with a fixed text, then closes.
void AnswerOnce(Listener& l, const std::string& answer) {
  pollfd p{l.fd(), POLLIN, 0};
  if (::poll(&p, 1, 10000) <= 0) return;
  const int fd = ::accept(l.fd(), nullptr, nullptr);
  if (fd < 0) return;
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    pollfd q{fd, POLLIN, 0};
    if (::poll(&q, 1, 10000) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Wait for the client to finish before closing, so no reset overtakes.
  pollfd q{fd, POLLIN, 0};
  if (::poll(&q, 1, 10000) > 0) (void)::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
}

TEST(ClientTest, ReadsEveryBodyFraming) {
  struct Case {
    const char* name;
    std::string answer;
    int status;
    std::string body;
    bool ok;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", true},
      {"chunked", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", 201,
       "abcde", true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", 200, "all of it", true},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 404,
       "no", true},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, "", false},
      {"no answer", "", 0, "", false},
      {"garbage", "NOT HTTP\r\n\r\n", 0, "", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto l = Listener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.ok());
    std::thread server([&] { AnswerOnce(**l, tc.answer); });
    auto r = Do("GET", "http://" + (*l)->Addr() + "/x", kGuard);
    server.join();
    ASSERT_EQ(r.ok(), tc.ok) << (r.ok() ? "" : r.error().Text());
    if (!tc.ok) continue;
    EXPECT_EQ(r->status, tc.status);
    EXPECT_EQ(r->body, tc.body);
  }
}

}  // namespace
}  // namespace platform::http
