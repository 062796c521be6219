// Socket helpers shared by the server and the client of this folder: address
// texts and parsing, Go-style error texts, and a connection whose reads obey
// a deadline that another thread may move (or that Shutdown cuts) at once.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/result.h"
#include "internal/platform/sync.h"

namespace platform::http::internal {

// errno as Go's syscall package spells it ("address already in use").
std::string ErrnoText(int err);

// "ip:port", with an IPv6 address in brackets and an IPv4-mapped IPv6
// address written as IPv4.
std::string FormatSockaddr(const sockaddr_storage& ss);
// True for AF_INET, and for AF_INET6 holding an IPv4-mapped address.
bool SockaddrIsIPv4(const sockaddr_storage& ss);
// The client a peer address belongs to, for sharing connections out fairly:
// an IPv4 address itself, an IPv6 address by its /64 network (one host
// commonly holds a whole /64, so single addresses would be no bound).
std::string ClientKey(const sockaddr_storage& ss);

// Splits "host:port" / "[v6]:port" at the last colon. False when malformed.
bool SplitHostPort(std::string_view addr, std::string* host, std::string* port);
// Parses a decimal port 0..65535.
std::optional<int> ParsePort(std::string_view port);
// Fills `out` for an IPv4 or IPv6 literal. False when `host` is neither.
bool ParseIPLiteral(const std::string& host, int port, sockaddr_storage* out, socklen_t* len);

// A connected, non-blocking TCP socket with a wake-up descriptor. Reads wait
// with ppoll until data, the read deadline, a deadline change or Shutdown;
// writes wait for room, their deadline or Shutdown.
class Socket {
 public:
  // Takes ownership of `fd` (must be non-blocking). Returns an error when
  // the wake-up descriptor cannot be made.
  static Result<std::unique_ptr<Socket>> Adopt(int fd);
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  const std::string& local_addr() const { return local_; }
  const std::string& remote_addr() const { return remote_; }

  // Reads at least one byte: Eof when the peer closed its side, an error
  // wrapping ErrTimeout once the deadline passed, ErrConnClosed after
  // Shutdown, or the socket error.
  Result<size_t> Read(std::span<uint8_t> buf);
  // Writes everything; fails after Shutdown, or once `deadline` (if any)
  // passes with an error wrapping ErrTimeout. `more` tells the kernel that
  // further data follows at once, so a header and its body leave together.
  Error WriteAll(std::string_view data, std::optional<TimePoint> deadline = std::nullopt, bool more = false);

  // The error a Read would fail with right now without touching the
  // socket (deadline passed, or shut down), else none. Lets data already
  // buffered above the socket obey the same rules.
  Error ReadCheck();
  // Thread-safe; wakes a waiting Read so that it re-checks the deadline.
  void SetReadDeadline(std::optional<TimePoint> deadline);
  std::optional<TimePoint> ReadDeadline();
  // Thread-safe: shuts both directions down and fails every later and
  // pending operation with ErrConnClosed. The descriptor stays open until
  // the owner destroys the socket, so it is never reused under a reader.
  void Shutdown();
  bool IsShutdown();
  // Sends FIN (no more writes) while reads go on.
  void CloseWrite();
  // Makes the close a reset that drops whatever the kernel still holds to
  // send: for a peer that stopped reading, whose data would otherwise stay
  // queued long after the connection was given up.
  void AbortOnClose();

 private:
  Socket(int fd, int wake);
  Error OpError(const char* op, const Error& inner) const;
  void DrainWake();

  int fd_;
  int wake_;
  std::string local_, remote_;
  std::mutex mu_;
  std::optional<TimePoint> deadline_;
  bool shut_ = false;
};

// Connects to `addr` before `deadline`. Errors read like Go's dialer:
// "dial tcp 127.0.0.1:1: connect: connection refused".
Result<std::unique_ptr<Socket>> Dial(const sockaddr_storage& addr, socklen_t len, TimePoint deadline);

}  // namespace platform::http::internal
