#include "internal/platform/http/test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>

namespace platform::http::testing {

namespace bhttp = boost::beast::http;

TestServer::TestServer(ServerOptions opts, Handler handler) {
  auto l = Listener::Listen("127.0.0.1:0");
  if (!l.ok()) return;
  listener_ = std::move(l).value();
  const std::string addr = listener_->Addr();
  port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  server_ = std::make_unique<Server>(opts, std::move(handler));
  thread_ = std::thread([this] { serve_err_ = server_->Serve(*listener_); });
}

TestServer::~TestServer() { Shutdown().Ignore(); }  // tests check Shutdown themselves

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

Error TestServer::Shutdown() {
  if (down_ || !server_) return {};
  down_ = true;
  Error e = server_->Close();
  if (thread_.joinable()) thread_.join();
  server_->Wait();
  return e;
}

RawClient::RawClient(int port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() { Close(); }

void RawClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawClient::Send(std::string_view data) {
  while (fd_ >= 0 && !data.empty()) {
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// One recv with the guard time; false on EOF, error or time-out.
bool RawClient::Fill() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kGuard).count());
  if (::poll(&p, 1, ms) <= 0) return false;
  char tmp[16384];
  const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
  if (n <= 0) return false;
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

std::optional<RawResponse> RawClient::Read(bool head) {
  bhttp::response_parser<bhttp::string_body> p;
  p.body_limit(64 << 20);
  if (head) p.skip(true);
  for (;;) {
    if (!buf_.empty()) {
      boost::beast::error_code ec;
      const size_t n = p.put(boost::asio::const_buffer(buf_.data(), buf_.size()), ec);
      buf_.erase(0, n);
      if (p.is_done()) break;
      if (ec && ec != bhttp::error::need_more) return std::nullopt;
      if (!ec && n > 0) continue;
    }
    if (!Fill()) {
      if (p.is_header_done() && p.need_eof()) {
        boost::beast::error_code ec;
        p.put_eof(ec);
        if (!ec) break;
      }
      return std::nullopt;
    }
  }
  RawResponse r;
  r.status = static_cast<int>(p.get().result_int());
  for (const auto& f : p.get()) r.header.Add(std::string(f.name_string()), std::string(f.value()));
  r.body = p.get().body();
  return r;
}

std::optional<std::string> RawClient::ReadExactly(size_t n) {
  while (buf_.size() < n)
    if (!Fill()) return std::nullopt;
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

std::optional<std::string> RawClient::WaitClosed() {
  if (fd_ < 0) return std::nullopt;
  const auto until = std::chrono::steady_clock::now() + kGuard;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char tmp[16384];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      std::string out = std::move(buf_);
      buf_.clear();
      return out;
    }
    if (n < 0) return std::nullopt;
    buf_.append(tmp, static_cast<size_t>(n));
  }
}

}  // namespace platform::http::testing
