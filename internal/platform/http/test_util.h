// Test helpers: a server on 127.0.0.1:0 and a raw socket client that reads
// answers byte for byte, so tests see exactly what went over the wire.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/platform/http/http.h"

namespace platform::http::testing {

// Every wait in the helpers gives up after this long, so that a fault shows
// as a failed test rather than a hang. Not a performance bound.
inline constexpr auto kGuard = std::chrono::seconds(10);

class TestServer {
 public:
  TestServer(ServerOptions opts, Handler handler);
  ~TestServer();
  int port() const { return port_; }
  std::string url(const std::string& path) const;
  Server& server() { return *server_; }
  // Closes the server, waits for Serve to return and for every connection.
  Error Shutdown();
  const Error& serve_error() const { return serve_err_; }

 private:
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Error serve_err_;
  int port_ = 0;
  bool down_ = false;
};

struct RawResponse {
  int status = 0;
  Header header;
  std::string body;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port, from `source` when given (any 127.x.y.z
  // address reaches the loopback, so tests can play several clients).
  explicit RawClient(int port, const char* source = nullptr);
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  void Send(std::string_view data);
  // Reads one answer (a HEAD answer has no body). Empty on error or time-out.
  std::optional<RawResponse> Read(bool head = false);
  // Reads exactly n bytes (empty on error).
  std::optional<std::string> ReadExactly(size_t n);
  // Waits until the server closes the connection; returns the bytes that
  // arrived first, or empty when the connection stayed open.
  std::optional<std::string> WaitClosed();
  void Close();

 private:
  bool Fill();
  int fd_ = -1;
  std::string buf_;
};

}  // namespace platform::http::testing
