// A small HTTP/1.1 server and client for the print service.
//
// Server: one handler thread per connection (bounded), keep-alive, chunked
// and fixed-length request bodies, "Expect: 100-continue", read-header, read
// and idle time-outs, a header size limit, and a per-request read deadline
// that can cut a blocked body read at once. Parsing is Boost.Beast's; the
// socket work is ours so that deadlines and Close() act immediately.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace platform::http {

// Header names compare case-insensitively; the first value wins on Get.
class Header {
 public:
  std::string Get(std::string_view name) const;
  void Set(std::string name, std::string value);  // replaces all values
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A request as the handler sees it.
struct Request {
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // request target as sent
  std::string path;    // path part of the target, percent-decoded
  std::string raw_query;  // the text after "?" in the target, undecoded
  std::string host;    // the Host header ("" when absent), or the host of an absolute target
  int version_major = 1, version_minor = 1;
  Header header;
  int64_t content_length = -1;  // -1 when unknown (chunked) or absent
  std::string remote_addr;  // "ip:port" of the client ("[v6]:port")
  // The body. Reads fail with the read deadline's error once it passes, and
  // with Eof at the end. Reading the first byte sends "100 Continue" when the
  // client asked for it.
  Reader* body = nullptr;
  // Cancelled when the handler returns or the connection/server closes.
  Context ctx;
};

// What the handler writes. Headers may be set until the first Write or
// WriteHeader; the status defaults to 200.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Header& header() = 0;
  virtual void WriteHeader(int status) = 0;
  virtual Error Write(std::string_view data) = 0;
  // Sets the deadline of body reads on this request's connection; a time in
  // the past (or now) unblocks a read that is waiting at once. Safe to call
  // from any thread while the handler runs; ignored once it has returned.
  virtual void SetReadDeadline(TimePoint deadline) = 0;
  // Keeps `hold` alive until the answer has been sent or dropped, so that a
  // handler can keep the answer's bytes charged to a budget for exactly as
  // long as the server holds them.
  virtual void HoldUntilSent(std::shared_ptr<void> hold) = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Writes a plain-text error: the text plus a line break, with
// "Content-Type: text/plain; charset=utf-8".
void WriteError(ResponseWriter& w, std::string_view text, int status);

// A listening TCP socket.
class Listener {
 public:
  // Listens on "host:port" ("[v6]:port"; empty host: every address of both
  // IP families; "localhost": the loopback address).
  static Result<std::unique_ptr<Listener>> Listen(const std::string& address);
  ~Listener();
  // The bound address, "host:port" with an IPv6 host in brackets.
  std::string Addr() const;
  // True when the socket is IPv4, or IPv6 bound to an IPv4-mapped address.
  bool IsIPv4() const;
  int fd() const { return fd_.load(); }
  // Closes the socket (idempotent, thread-safe). Serve closes its listener
  // when it returns.
  void Close();

 private:
  Listener() = default;
  std::atomic<int> fd_{-1};
  bool ipv4_ = false;
  std::string addr_;
};

// A zero time-out means no limit, except that a zero read-header or idle
// time-out falls back to read_timeout, as Go's net/http does.
struct ServerOptions {
  std::chrono::milliseconds read_header_timeout{10000};
  std::chrono::milliseconds read_timeout{300000};  // whole request, body included
  std::chrono::milliseconds idle_timeout{60000};
  // Request line plus header fields; like Go, 4096 bytes of slack are
  // allowed on top before the request is refused with 431.
  size_t max_header_bytes = 65536;
  // Connections served at once. When all are taken, the server stops
  // accepting until one ends: new clients wait in the listen backlog
  // rather than being turned away.
  size_t max_connections = 256;
  // Connections one client (an IPv4 address, an IPv6 /64 network) may hold
  // at once; 0 means no share. One over its share is answered 503 and
  // closed at once, so that a flood from one client leaves room for others.
  size_t max_connections_per_client = 0;
  // How long a new connection may stay silent before its first byte; zero
  // leaves it to read_header_timeout. Short, so that connections opened
  // and never used do not hold slots.
  std::chrono::milliseconds silent_timeout{0};
  // How long writing one answer may take; zero means no limit. A client
  // that does not read its answers loses its connection at this deadline.
  std::chrono::milliseconds write_timeout{0};
  // The kernel's send buffer of each connection in bytes; 0 leaves it to
  // the kernel, which grows it to megabytes for a client that does not
  // read. A fixed size keeps what such clients hold small and lets the
  // write deadline find them.
  int send_buffer_bytes = 0;
};

// The sentinel Serve returns after Close: "http: Server closed".
const Error& ErrServerClosed();
// Wrapped by socket reads that fail because the read deadline passed
// ("i/o timeout"), and by Do when its time limit runs out.
const Error& ErrTimeout();
// Wrapped by socket operations on a connection that the server has closed
// ("use of closed network connection").
const Error& ErrConnClosed();

class Server {
 public:
  Server(ServerOptions opts, Handler handler);
  ~Server();
  // Accepts and serves until Close; returns ErrServerClosed after Close
  // (at once when called after Close). Closes the listener on return.
  Error Serve(Listener& listener);
  // Closes the listener and every connection at once; does not wait for
  // handlers. Returns the first error met while closing (normally none).
  // Once it returns, the listening port is free.
  Error Close();
  // Waits until every connection thread has ended.
  void Wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Client for one request: sends `method` to "http://host:port/path" with no
// keep-alive ("Connection: close") and an overall time limit that covers
// connecting too; returns the status, headers and body (framed by
// Content-Length, chunked, or the end of the connection; a body over 16 MiB
// is an error). A HEAD response has no body. Errors read like Go's client:
// `Head "http://127.0.0.1:1/": dial tcp 127.0.0.1:1: connect: connection refused`;
// a time-out wraps ErrTimeout().
struct ClientResponse {
  int status = 0;
  Header header;
  std::string body;
};
Result<ClientResponse> Do(const std::string& method, const std::string& url,
                          std::chrono::milliseconds timeout, const std::string& body = {},
                          const Header& header = {});

}  // namespace platform::http
