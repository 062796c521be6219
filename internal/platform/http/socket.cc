#include "internal/platform/http/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/http/http.h"
#include "internal/platform/io.h"

namespace platform::http {

const Error& ErrTimeout() {
  static const Error e = Error::New("i/o timeout");
  return e;
}

const Error& ErrConnClosed() {
  static const Error e = Error::New("use of closed network connection");
  return e;
}

}  // namespace platform::http

namespace platform::http::internal {

std::string ErrnoText(int err) {
  char buf[256];
  std::string s = strerror_r(err, buf, sizeof buf);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool SockaddrIsIPv4(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return true;
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr);
  }
  return false;
}

std::string FormatSockaddr(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN + 1] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    return Sprintf("%s:%d", buf, ntohs(a->sin_port));
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      in_addr v4;
      std::memcpy(&v4, a->sin6_addr.s6_addr + 12, 4);
      inet_ntop(AF_INET, &v4, buf, sizeof buf);
      return Sprintf("%s:%d", buf, ntohs(a->sin6_port));
    }
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return Sprintf("[%s]:%d", buf, ntohs(a->sin6_port));
  }
  return "";
}

std::string ClientKey(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN + 1] = {};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
    return buf;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      in_addr v4;
      std::memcpy(&v4, a->sin6_addr.s6_addr + 12, 4);
      inet_ntop(AF_INET, &v4, buf, sizeof buf);
      return buf;
    }
    in6_addr net{};
    std::memcpy(net.s6_addr, a->sin6_addr.s6_addr, 8);
    inet_ntop(AF_INET6, &net, buf, sizeof buf);
    return std::string(buf) + "/64";
  }
  return "";
}

bool SplitHostPort(std::string_view addr, std::string* host, std::string* port) {
  if (!addr.empty() && addr[0] == '[') {
    const size_t end = addr.find(']');
    if (end == std::string_view::npos || end + 1 >= addr.size() || addr[end + 1] != ':') return false;
    *host = std::string(addr.substr(1, end - 1));
    *port = std::string(addr.substr(end + 2));
    return port->find(':') == std::string::npos && port->find(']') == std::string::npos;
  }
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = addr.substr(0, colon);
  if (h.find(':') != std::string_view::npos || h.find('[') != std::string_view::npos ||
      h.find(']') != std::string_view::npos)
    return false;
  *host = std::string(h);
  *port = std::string(addr.substr(colon + 1));
  return true;
}

std::optional<int> ParsePort(std::string_view port) {
  if (port.empty() || port.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return std::nullopt;
  return v;
}

bool ParseIPLiteral(const std::string& host, int port, sockaddr_storage* out, socklen_t* len) {
  std::memset(out, 0, sizeof *out);
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    auto* a = reinterpret_cast<sockaddr_in*>(out);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(sockaddr_in);
    return true;
  }
  in6_addr v6;
  if (host.find('%') == std::string::npos && inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      // An IPv4 address written in IPv6 form is the IPv4 address.
      auto* a = reinterpret_cast<sockaddr_in*>(out);
      a->sin_family = AF_INET;
      std::memcpy(&a->sin_addr, v6.s6_addr + 12, 4);
      a->sin_port = htons(static_cast<uint16_t>(port));
      *len = sizeof(sockaddr_in);
      return true;
    }
    auto* a = reinterpret_cast<sockaddr_in6*>(out);
    a->sin6_family = AF_INET6;
    a->sin6_addr = v6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

namespace {

std::string SockName(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return rc == 0 ? FormatSockaddr(ss) : std::string();
}

timespec Remaining(TimePoint deadline) {
  auto d = deadline - Clock::now();
  if (d < Clock::duration::zero()) d = Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

}  // namespace

Result<std::unique_ptr<Socket>> Socket::Adopt(int fd) {
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int e = errno;
    ::close(fd);
    return Error::New(Sprintf("eventfd: %s", ErrnoText(e)));
  }
  return std::unique_ptr<Socket>(new Socket(fd, wake));
}

Socket::Socket(int fd, int wake) : fd_(fd), wake_(wake) {
  local_ = SockName(fd, false);
  remote_ = SockName(fd, true);
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Socket::~Socket() {
  ::close(fd_);
  ::close(wake_);
}

Error Socket::OpError(const char* op, const Error& inner) const {
  return Error::Wrap(Sprintf("%s tcp %s->%s: %s", op, local_, remote_, inner.Text()), inner);
}

void Socket::DrainWake() {
  uint64_t v;
  while (::read(wake_, &v, sizeof v) > 0) {
  }
}

void Socket::SetReadDeadline(std::optional<TimePoint> deadline) {
  {
    std::lock_guard lk(mu_);
    deadline_ = deadline;
  }
  const uint64_t one = 1;
  [[maybe_unused]] auto rc = ::write(wake_, &one, sizeof one);
}

std::optional<TimePoint> Socket::ReadDeadline() {
  std::lock_guard lk(mu_);
  return deadline_;
}

void Socket::Shutdown() {
  {
    std::lock_guard lk(mu_);
    if (shut_) return;
    shut_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
  const uint64_t one = 1;
  [[maybe_unused]] auto rc = ::write(wake_, &one, sizeof one);
}

bool Socket::IsShutdown() {
  std::lock_guard lk(mu_);
  return shut_;
}

void Socket::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

void Socket::AbortOnClose() {
  const linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

Error Socket::ReadCheck() {
  std::optional<TimePoint> deadline;
  {
    std::lock_guard lk(mu_);
    if (shut_) return OpError("read", ErrConnClosed());
    deadline = deadline_;
  }
  if (deadline && Clock::now() >= *deadline) return OpError("read", ErrTimeout());
  return {};
}

Result<size_t> Socket::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  for (;;) {
    std::optional<TimePoint> deadline;
    {
      std::lock_guard lk(mu_);
      if (shut_) return OpError("read", ErrConnClosed());
      deadline = deadline_;
    }
    // A passed deadline fails the read even when data is waiting, so that
    // moving the deadline to "now" stops a reader deterministically.
    if (deadline && Clock::now() >= *deadline) return OpError("read", ErrTimeout());
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) return static_cast<size_t>(n);
    // After Shutdown the kernel reports end of stream; say why instead.
    if (n == 0) return IsShutdown() ? Result<size_t>(OpError("read", ErrConnClosed())) : Result<size_t>(Eof());
    const int e = errno;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) {
      if (IsShutdown()) return OpError("read", ErrConnClosed());
      return OpError("read", Error::New(ErrnoText(e)));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    timespec ts;
    if (deadline) ts = Remaining(*deadline);
    const int rc = ::ppoll(fds, 2, deadline ? &ts : nullptr, nullptr);
    if (rc < 0 && errno != EINTR) return OpError("read", Error::New(ErrnoText(errno)));
    if (rc > 0 && (fds[1].revents & POLLIN)) DrainWake();
  }
}

Error Socket::WriteAll(std::string_view data, std::optional<TimePoint> deadline, bool more) {
  while (!data.empty()) {
    if (IsShutdown()) return OpError("write", ErrConnClosed());
    if (deadline && Clock::now() >= *deadline) return OpError("write", ErrTimeout());
    const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int e = n < 0 ? errno : EAGAIN;
    if (e == EINTR) continue;
    if (e != EAGAIN && e != EWOULDBLOCK) {
      if (IsShutdown()) return OpError("write", ErrConnClosed());
      return OpError("write", Error::New(ErrnoText(e)));
    }
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    timespec ts;
    if (deadline) ts = Remaining(*deadline);
    const int rc = ::ppoll(fds, 2, deadline ? &ts : nullptr, nullptr);
    if (rc < 0 && errno != EINTR) return OpError("write", Error::New(ErrnoText(errno)));
    if (rc > 0 && (fds[1].revents & POLLIN)) DrainWake();
  }
  return {};
}

Result<std::unique_ptr<Socket>> Dial(const sockaddr_storage& addr, socklen_t len, TimePoint deadline) {
  const std::string where = FormatSockaddr(addr);
  auto fail = [&](const char* op, int e) {
    return Error::New(Sprintf("dial tcp %s: %s: %s", where, op, ErrnoText(e)));
  };
  auto timeout = [&] { return Error::Wrap(Sprintf("dial tcp %s: i/o timeout", where), ErrTimeout()); };
  if (Clock::now() >= deadline) return timeout();
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    if (errno != EINPROGRESS) {
      const int e = errno;
      ::close(fd);
      return fail("connect", e);
    }
    for (;;) {
      pollfd p = {fd, POLLOUT, 0};
      timespec ts = Remaining(deadline);
      const int rc = ::ppoll(&p, 1, &ts, nullptr);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        const int e = errno;
        ::close(fd);
        return fail("connect", e);
      }
      if (rc == 0) {
        ::close(fd);
        return timeout();
      }
      break;
    }
    int err = 0;
    socklen_t elen = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) {
      ::close(fd);
      return fail("connect", err);
    }
  }
  return Socket::Adopt(fd);
}

}  // namespace platform::http::internal
