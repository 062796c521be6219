// A small HTTP/1.1 server and client for the print service.
//
// Server: one handler thread per connection (bounded), keep-alive, chunked
// and fixed-length request bodies, "Expect: 100-continue", read-header, read
// and idle time-outs, a header size limit, and a per-request read deadline
// that can cut a blocked body read at once. Parsing is Boost.Beast's; the
// socket work is ours so that deadlines and Close() act immediately.
#pragma once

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
  std::string host;    // the Host header ("" when absent)
  int version_major = 1, version_minor = 1;
  Header header;
  int64_t content_length = -1;  // -1 when unknown (chunked) or absent
  std::string remote_addr;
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
  // the past (or now) unblocks a read that is waiting at once.
  virtual void SetReadDeadline(TimePoint deadline) = 0;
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
  int fd() const { return fd_; }
  void Close();

 private:
  Listener() = default;
  int fd_ = -1;
  bool ipv4_ = false;
  std::string addr_;
};

struct ServerOptions {
  std::chrono::milliseconds read_header_timeout{10000};
  std::chrono::milliseconds read_timeout{300000};  // whole request, body included
  std::chrono::milliseconds idle_timeout{60000};
  size_t max_header_bytes = 65536;
  size_t max_connections = 256;
};

// The sentinel Serve returns after Close: "http: Server closed".
const Error& ErrServerClosed();

class Server {
 public:
  Server(ServerOptions opts, Handler handler);
  ~Server();
  // Accepts and serves until Close; returns ErrServerClosed after Close.
  Error Serve(Listener& listener);
  // Closes the listener and every connection at once; does not wait for
  // handlers. Returns the first error met while closing (normally none).
  Error Close();
  // Waits until every connection thread has ended.
  void Wait();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Client for one request: sends `method` to "http://host:port/path" with no
// keep-alive and an overall time limit; returns the status and headers
// (the body is discarded).
struct ClientResponse {
  int status = 0;
  Header header;
  std::string body;
};
Result<ClientResponse> Do(const std::string& method, const std::string& url,
                          std::chrono::milliseconds timeout, const std::string& body = {},
                          const Header& header = {});

}  // namespace platform::http
