// Sends arbitrary bytes to a live server as one client's whole stream (then
// half-closes) and requires the server to answer or close promptly, with
// the sanitizers watching every parse path: request line, target decoding,
// headers, chunked and fixed-length bodies, pipelined requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "internal/platform/http/http.h"

namespace {

using namespace platform;
using namespace platform::http;

struct Fixture {
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Server> server;
  int port = 0;
};

Fixture& Get() {
  static Fixture* f = [] {
    auto* fx = new Fixture();
    auto l = Listener::Listen("127.0.0.1:0");
    if (!l.ok()) std::abort();
    fx->listener = std::move(l).value();
    const std::string addr = fx->listener->Addr();
    fx->port = std::stoi(addr.substr(addr.rfind(':') + 1));
    ServerOptions opts;
    opts.read_header_timeout = std::chrono::milliseconds(1000);
    opts.read_timeout = std::chrono::milliseconds(2000);
    opts.idle_timeout = std::chrono::milliseconds(1000);
    opts.max_header_bytes = 4096;
    fx->server = std::make_unique<Server>(opts, [](ResponseWriter& w, Request& r) {
      auto body = ReadAll(*r.body, 1 << 20);
      w.header().Set("X-Path", r.path);
      w.Write(body.ok() ? std::to_string(body->size()) : body.error().Text()).Ignore();
    });
    // The server lives as long as the fuzzing process; its end is no news.
    std::thread([fx] { fx->server->Serve(*fx->listener).Ignore(); }).detach();
    return fx;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = Get();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(f.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  size_t off = 0;
  while (off < size) {
    const ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // With the client's side closed every request ends: the server must
  // answer and close well within its own time-outs.
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // libFuzzer's timer signal may interrupt the wait: that is no hang, so
    // the wait goes on for the rest of its time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int rc;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      rc = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
      if (rc >= 0 || errno != EINTR) break;
    }
    if (rc <= 0) __builtin_trap();
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
  }
  ::close(fd);
  return 0;
}
