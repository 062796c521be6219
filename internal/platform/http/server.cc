// The HTTP/1.1 server: one thread per connection, requests parsed by
// Boost.Beast from bytes we read ourselves, so that every wait is a ppoll on
// the socket plus a wake-up descriptor. That is what makes the read
// deadlines exact, lets another thread cut a blocked body read at once, and
// lets Close end every connection without waiting for anyone.
//
// The behaviour towards clients follows Go's net/http server, which the
// print clients (CUPS, Windows, macOS) were tried against: the same
// time-outs, the same early error answers (400, 417, 431, 501, 505), the
// same rule for a body the handler left unread (discard up to 256 KiB,
// otherwise close), and "100 Continue" sent on the first body read.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include "internal/platform/format.h"
#include "internal/platform/http/http.h"
#include "internal/platform/http/internal.h"
#include "internal/platform/http/socket.h"

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

using internal::EqualFold;
using internal::HasToken;

constexpr size_t kReadChunk = 32 * 1024;
// Unread body the server reads and drops after the handler to keep the
// connection; beyond this closing is cheaper.
constexpr uint64_t kMaxPostHandlerRead = 256 * 1024;
// How long a closing connection keeps draining input after its last answer,
// so that unread request bytes do not turn the close into a reset that
// destroys the answer before the client has read it.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
// Go allows this much on top of the configured header size.
constexpr size_t kHeaderSlack = 4096;

using Parser = bhttp::request_parser<bhttp::buffer_body>;

std::string HttpDate() {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool BodyAllowedForStatus(int status) {
  return !((status >= 100 && status <= 199) || status == 204 || status == 304);
}

// The content type Go's server picks for a handler that set none: plain
// text unless the bytes look binary.
std::string SniffContentType(std::string_view body) {
  const size_t n = std::min<size_t>(body.size(), 512);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Fills path, raw_query and (for an absolute target) host. False for a
// target that is no request URI.
bool ParseTarget(std::string_view target, Request* req) {
  if (target.empty()) return false;
  if (target == "*") {
    req->path = "*";
    return true;
  }
  std::string_view rest = target;
  if (target[0] != '/') {
    const size_t colon = target.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : target.substr(0, colon))
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '-' || c == '.'))
        return false;
    rest = target.substr(colon + 3);
    const size_t end = rest.find_first_of("/?");
    req->host = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  const size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    req->raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  return PercentDecode(rest, &req->path);
}

struct Conn;
bool OtherMajorVersion(const Conn& c);

struct Conn {
  uint64_t id = 0;
  std::unique_ptr<internal::Socket> sock;
  std::string client;  // ClientKey of the peer, for the per-client share
  std::chrono::milliseconds write_timeout{0};

  std::optional<TimePoint> WriteDeadline() const {
    if (write_timeout.count() <= 0) return std::nullopt;
    return Clock::now() + write_timeout;
  }
  // Bytes received but not yet handed to a parser (connection thread only).
  std::vector<uint8_t> buf;
  size_t rpos = 0;
  // Registered with the hang-up monitor (connection thread only).
  bool watched = false;

  std::mutex mu;
  CancelFunc cancel_request;  // of the request being handled, if any

  size_t Buffered() const { return buf.size() - rpos; }

  Result<size_t> Fill() {
    if (rpos == buf.size()) {
      buf.clear();
      rpos = 0;
    } else if (rpos >= 64 * 1024) {
      buf.erase(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(rpos));
      rpos = 0;
    }
    const size_t old = buf.size();
    buf.resize(old + kReadChunk);
    auto r = sock->Read(std::span<uint8_t>(buf.data() + old, kReadChunk));
    buf.resize(old + (r.ok() ? *r : 0));
    return r;
  }

  void SetCancel(CancelFunc fn) {
    std::lock_guard lk(mu);
    cancel_request = std::move(fn);
  }

  void CancelRequest() {
    CancelFunc fn;
    {
      std::lock_guard lk(mu);
      fn = cancel_request;
    }
    if (fn) fn(Error());
  }
};

// True when the buffered request line ends in a well-formed version of
// another major number ("HTTP/2.0"), which deserves 505 rather than 400.
bool OtherMajorVersion(const Conn& c) {
  std::string_view data(reinterpret_cast<const char*>(c.buf.data() + c.rpos), c.Buffered());
  const size_t eol = data.find("\r\n");
  if (eol == std::string_view::npos || eol < 8) return false;
  std::string_view v = data.substr(eol - 8, 8);
  return v.substr(0, 5) == "HTTP/" && v[5] >= '0' && v[5] <= '9' && v[6] == '.' && v[7] >= '0' && v[7] <= '9' &&
         v[5] != '1';
}

}  // namespace

struct Server::Impl {
  ServerOptions opts;
  Handler handler;
  Context root;
  CancelFunc cancel_root;

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  // Signalled once by Close and left readable: wakes the accept loops and
  // the monitor for good.
  int wake_fd = -1;
  uint64_t next_id = 1;
  std::map<uint64_t, std::shared_ptr<Conn>> conns;  // live connections
  std::map<std::string, size_t> per_client;         // live connections by ClientKey
  std::map<uint64_t, std::thread> threads;          // not yet joined
  std::vector<uint64_t> finished;                   // ended, to be joined
  int serving = 0;                                  // running Serve loops

  // Hang-up monitor: after a request's body has been read, a peer that
  // goes away cancels the request's context while the handler still works.
  int epfd = -1;
  std::thread monitor;

  Impl(ServerOptions o, Handler h) : opts(o), handler(std::move(h)) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    root = ctx;
    cancel_root = cancel;
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~Impl() {
    if (wake_fd >= 0) ::close(wake_fd);
    if (epfd >= 0) ::close(epfd);
  }

  void StartMonitorLocked() {
    if (epfd >= 0 || wake_fd < 0) return;
    epfd = epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) return;  // no monitor: contexts still end with the handler or at Close
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    epoll_ctl(epfd, EPOLL_CTL_ADD, wake_fd, &ev);
    monitor = std::thread([this] { MonitorLoop(); });
  }

  void MonitorLoop() {
    epoll_event evs[32];
    for (;;) {
      const int n = epoll_wait(epfd, evs, 32, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        // epoll_event is packed on x86-64: copy the identifier out rather
        // than bind a reference to a misaligned field.
        const uint64_t id = evs[i].data.u64;
        if (id == 0) return;  // Close
        std::shared_ptr<Conn> c;
        {
          std::lock_guard lk(mu);
          auto it = conns.find(id);
          if (it != conns.end()) c = it->second;
        }
        if (c) c->CancelRequest();
      }
    }
  }

  void Watch(Conn& c) {
    if (epfd < 0 || c.watched) return;
    epoll_event ev{};
    // Only hang-up and errors: data the client pipelines must not fire.
    ev.events = EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = c.id;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, c.sock->fd(), &ev) == 0) c.watched = true;
  }

  void Unwatch(Conn& c) {
    if (!c.watched) return;
    epoll_ctl(epfd, EPOLL_CTL_DEL, c.sock->fd(), nullptr);
    c.watched = false;
  }

  void JoinFinished() {
    std::vector<std::thread> done;
    {
      std::lock_guard lk(mu);
      for (uint64_t id : finished) {
        auto it = threads.find(id);
        if (it != threads.end()) {
          done.push_back(std::move(it->second));
          threads.erase(it);
        }
      }
      finished.clear();
    }
    for (auto& t : done) t.join();
  }

  void RunConn(std::shared_ptr<Conn> c) {
    ServeConn(*c);
    Unwatch(*c);
    {
      std::lock_guard lk(mu);
      conns.erase(c->id);
      if (auto it = per_client.find(c->client); it != per_client.end() && --it->second == 0) per_client.erase(it);
      finished.push_back(c->id);
    }
    cv.notify_all();
  }

  void ServeConn(Conn& c);
  bool ServeRequest(Conn& c, bool first);
  void Linger(Conn& c);
  std::optional<TimePoint> After(std::chrono::milliseconds d) const {
    if (d.count() <= 0) return std::nullopt;
    return Clock::now() + d;
  }
  std::optional<TimePoint> WriteDeadline() const { return After(opts.write_timeout); }
};

namespace {

// The request body as the handler reads it.
class BodyReader final : public Reader {
 public:
  BodyReader(Conn& c, Parser& p, bool expect_continue, std::function<void()> on_eof)
      : c_(c), p_(p), expect_continue_(expect_continue), on_eof_(std::move(on_eof)) {}

  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (buf.empty()) return size_t{0};
    if (eof_) return Eof();
    if (err_) return err_;
    if (!p_.is_done() && expect_continue_ && !continue_sent_) {
      continue_sent_ = true;
      if (Error e = c_.sock->WriteAll("HTTP/1.1 100 Continue\r\n\r\n", c_.WriteDeadline())) return Fail(e, true);
    }
    return ReadRaw(buf);
  }

  // Reads without the "100 Continue" step (the server's own discarding).
  Result<size_t> ReadRaw(std::span<uint8_t> buf) {
    if (eof_) return Eof();
    if (err_) return err_;
    for (;;) {
      if (p_.is_done()) {
        eof_ = true;
        if (on_eof_) on_eof_();
        return Eof();
      }
      if (c_.Buffered() > 0) {
        // Bytes already received obey the deadline and Close too, so a
        // reader that was told to stop does stop.
        if (Error e = c_.sock->ReadCheck()) return Fail(e, true);
        auto& body = p_.get().body();
        body.data = buf.data();
        body.size = buf.size();
        beast::error_code ec;
        const size_t n = p_.put(boost::asio::const_buffer(c_.buf.data() + c_.rpos, c_.Buffered()), ec);
        c_.rpos += n;
        const size_t got = buf.size() - body.size;
        body.data = nullptr;
        body.size = 0;
        if (ec == bhttp::error::need_buffer) ec = {};
        if (ec && ec != bhttp::error::need_more)
          return Fail(Error::New(Sprintf("http: malformed request body: %s", ec.message())), false);
        if (got > 0) return got;
        if (p_.is_done()) continue;
        if (!ec && n > 0) continue;
      }
      auto r = c_.Fill();
      if (!r.ok()) return Fail(Is(r.error(), Eof()) ? UnexpectedEof() : r.error(), true);
    }
  }

  // After the handler: reaching the end no longer starts the hang-up watch.
  void StopEofCallback() { on_eof_ = nullptr; }
  bool continue_sent() const { return continue_sent_; }
  bool failed() const { return static_cast<bool>(err_); }

 private:
  Result<size_t> Fail(Error e, bool conn_error) {
    err_ = std::move(e);
    // A connection that fails under a read ends the request, as in Go.
    if (conn_error) c_.CancelRequest();
    return err_;
  }

  Conn& c_;
  Parser& p_;
  bool expect_continue_;
  bool continue_sent_ = false;
  bool eof_ = false;
  Error err_;
  std::function<void()> on_eof_;
};

const Error& ErrBodyNotAllowed() {
  static const Error e = Error::New("http: request method or response status code does not allow body");
  return e;
}

const Error& ErrContentLength() {
  static const Error e = Error::New("http: wrote more than the declared Content-Length");
  return e;
}

// Collects the handler's answer; the server sends it when the handler returns.
class BufferedResponse final : public ResponseWriter {
 public:
  BufferedResponse(Conn& c, bool head) : c_(c), head_(head) {}

  Header& header() override { return header_; }

  void WriteHeader(int status) override {
    if (wrote_header_) return;  // later calls are ignored, as in Go
    if (status < 100 || status > 999) status = 500;
    wrote_header_ = true;
    status_ = status;
    // Changes to the header after this point have no effect.
    sent_ = header_;
    const std::string cl = sent_.Get("Content-Length");
    if (!cl.empty()) {
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(cl.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0' && v >= 0) declared_ = v;
    }
  }

  Error Write(std::string_view data) override {
    if (!wrote_header_) WriteHeader(200);
    if (!BodyAllowedForStatus(status_)) return ErrBodyNotAllowed();
    if (declared_ >= 0 && static_cast<int64_t>(body_len_ + data.size()) > declared_) {
      const size_t room = static_cast<size_t>(declared_) - body_len_;
      Append(data.substr(0, room));
      return ErrContentLength();
    }
    Append(data);
    return {};
  }

  void SetReadDeadline(TimePoint deadline) override {
    std::lock_guard lk(mu_);
    if (!done_) c_.sock->SetReadDeadline(deadline);
  }

  void HoldUntilSent(std::shared_ptr<void> hold) override { holds_.push_back(std::move(hold)); }

  void MarkDone() {
    std::lock_guard lk(mu_);
    done_ = true;
  }

  // The body to send after the head that Serialize returned (empty for HEAD
  // and for statuses without a body).
  std::string_view Body() const { return !head_ && BodyAllowedForStatus(status_) ? std::string_view(body_) : ""; }

  // The status line and header fields. `close` says whether the connection closes after
  // this answer (it may be set here too); `http11` whether the request was
  // HTTP/1.1 or later; `keep_alive10` whether an HTTP/1.0 client asked to
  // keep the connection.
  std::string Serialize(bool* close, bool http11, bool keep_alive10) {
    if (!wrote_header_) WriteHeader(200);
    Header h = sent_;
    h.Del("Transfer-Encoding");
    const bool allowed = BodyAllowedForStatus(status_);
    if (HasToken(h.Get("Connection"), "close")) *close = true;
    if (allowed) {
      if (h.Get("Content-Type").empty() && !body_.empty()) h.Set("Content-Type", SniffContentType(body_));
      if (declared_ < 0 && (!head_ || body_len_ > 0)) h.Set("Content-Length", std::to_string(body_len_));
      // A body shorter than announced leaves the client waiting for the
      // rest: the connection cannot carry another request.
      if (declared_ >= 0 && !head_ && static_cast<int64_t>(body_len_) < declared_) *close = true;
    } else if (status_ == 204 || status_ < 200) {
      h.Del("Content-Length");
    }
    if (h.Get("Date").empty()) h.Set("Date", HttpDate());
    if (*close) {
      if (!HasToken(h.Get("Connection"), "close")) {
        h.Del("Connection");
        if (http11) h.Set("Connection", "close");
      }
    } else if (keep_alive10) {
      h.Set("Connection", "keep-alive");
    }

    std::string text = internal::StatusText(status_);
    if (text.empty()) text = Sprintf("status code %d", status_);
    std::string out = Sprintf("HTTP/1.1 %d %s\r\n", status_, text);
    for (const auto& [k, v] : h.All()) {
      out += k;
      out += ": ";
      // Line breaks in a value would start a new header line.
      for (char ch : v) out.push_back(ch == '\r' || ch == '\n' ? ' ' : ch);
      out += "\r\n";
    }
    out += "\r\n";
    return out;
  }

 private:
  void Append(std::string_view data) {
    body_len_ += data.size();
    if (!head_) body_.append(data);
    else if (body_.size() < 512) body_.append(data.substr(0, 512 - body_.size()));  // for sniffing
  }

  Conn& c_;
  bool head_;
  Header header_, sent_;
  bool wrote_header_ = false;
  int status_ = 200;
  int64_t declared_ = -1;
  std::string body_;
  size_t body_len_ = 0;
  std::mutex mu_;
  bool done_ = false;
  // Kept alive until this answer is sent or dropped (the response dies with
  // its request).
  std::vector<std::shared_ptr<void>> holds_;
};

// Go's answers to requests it cannot hand to the handler.
std::string EarlyError(int code, std::string_view detail) {
  const std::string headers = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  std::string status = Sprintf("%d %s", code, internal::StatusText(code));
  if (!detail.empty()) status = Sprintf("%s: %s", status, detail);
  return "HTTP/1.1 " + status + headers + status;
}

}  // namespace

void Server::Impl::Linger(Conn& c) {
  c.sock->CloseWrite();
  c.sock->SetReadDeadline(Clock::now() + kLingerTime);
  uint8_t scratch[4096];
  for (;;) {
    auto r = c.sock->Read(scratch);
    if (!r.ok()) return;
  }
}

void Server::Impl::ServeConn(Conn& c) {
  bool first = true;
  while (ServeRequest(c, first)) first = false;
}

// Serves one request; true when the connection stays open for another.
bool Server::Impl::ServeRequest(Conn& c, bool first) {
  // The header and whole-request clocks start when the request does: for
  // the first request when the connection was accepted.
  const auto hdr_timeout = opts.read_header_timeout.count() > 0 ? opts.read_header_timeout : opts.read_timeout;
  auto hdr_deadline = After(hdr_timeout);
  const auto whole_deadline = After(opts.read_timeout);
  if (!first && c.Buffered() == 0) {
    // Idle between requests: wait for the next one's first bytes.
    const auto idle = opts.idle_timeout.count() > 0 ? opts.idle_timeout : opts.read_timeout;
    c.sock->SetReadDeadline(After(idle));
    if (!c.Fill().ok()) return false;
    hdr_deadline = After(hdr_timeout);
  } else if (first && opts.silent_timeout.count() > 0) {
    // A new connection must speak soon or give its slot back.
    auto silent = After(opts.silent_timeout);
    if (hdr_deadline && silent && *hdr_deadline < *silent) silent = hdr_deadline;
    c.sock->SetReadDeadline(silent);
    if (!c.Fill().ok()) return false;
  }
  c.sock->SetReadDeadline(hdr_deadline);

  Parser p;
  const size_t limit = std::min<size_t>(opts.max_header_bytes + kHeaderSlack, UINT32_MAX);
  p.header_limit(static_cast<std::uint32_t>(limit));
  // (boost::none would be the natural "no limit", but Beast 1.74 compares
  // it as smaller than every length.)
  p.body_limit(std::numeric_limits<std::uint64_t>::max());

  auto reply_and_close = [&](const std::string& answer) {
    if (c.sock->WriteAll(answer, c.WriteDeadline()).ok()) Linger(c);
    return false;
  };

  while (!p.is_header_done()) {
    if (c.Buffered() > 0) {
      beast::error_code ec;
      const size_t n = p.put(boost::asio::const_buffer(c.buf.data() + c.rpos, c.Buffered()), ec);
      c.rpos += n;
      if (p.is_header_done()) break;
      if (ec == bhttp::error::header_limit) return reply_and_close(EarlyError(431, ""));
      if (ec == bhttp::error::bad_version && OtherMajorVersion(c))
        return reply_and_close(EarlyError(505, "unsupported protocol version"));
      if (ec && ec != bhttp::error::need_more) return reply_and_close(EarlyError(400, ""));
      if (!ec && n > 0) continue;
    }
    auto r = c.Fill();
    if (!r.ok()) {
      // A client that goes away mid-header gets a 400 it may still read;
      // silence, a time-out or a closed server just ends the connection.
      if (Is(r.error(), Eof()) && c.Buffered() > 0) return reply_and_close(EarlyError(400, ""));
      return false;
    }
  }
  c.sock->SetReadDeadline(whole_deadline);

  auto& msg = p.get();
  const int major = msg.version() / 10, minor = msg.version() % 10;
  if (major != 1) return reply_and_close(EarlyError(505, "unsupported protocol version"));
  {
    int te_count = 0;
    std::string te;
    for (const auto& f : msg) {
      if (f.name() == bhttp::field::transfer_encoding) {
        ++te_count;
        te = std::string(f.value());
      }
    }
    auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    // Only plain "chunked" is understood; anything else would leave the
    // body's end unknown.
    if (te_count > 1 || (te_count == 1 && !EqualFold(trim(te), "chunked"))) {
      const std::string headers = "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
      return reply_and_close("HTTP/1.1 501 Not Implemented" + headers + "Unsupported transfer encoding");
    }
  }
  const size_t hosts = msg.count(bhttp::field::host);
  if (hosts > 1) return reply_and_close(EarlyError(400, "too many Host headers"));
  if (msg.version() >= 11 && hosts == 0) return reply_and_close(EarlyError(400, "missing required Host header"));

  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  if (!ParseTarget(req.target, &req)) return reply_and_close(EarlyError(400, ""));
  if (req.host.empty() && hosts == 1) req.host = std::string(msg[bhttp::field::host]);
  req.version_major = major;
  req.version_minor = minor;
  for (const auto& f : msg) req.header.Add(std::string(f.name_string()), std::string(f.value()));
  if (const auto cl = p.content_length()) req.content_length = static_cast<int64_t>(*cl);
  req.remote_addr = c.sock->remote_addr();

  const bool head = req.method == "HEAD";
  const std::string expect = req.header.Get("Expect");
  bool expect_continue = false;
  if (HasToken(expect, "100-continue")) {
    expect_continue = msg.version() >= 11 && !p.is_done();
  } else if (!expect.empty()) {
    BufferedResponse w(c, head);
    w.header().Set("Connection", "close");
    w.WriteHeader(417);
    bool close = true;
    return reply_and_close(w.Serialize(&close, msg.version() >= 11, false) + std::string(w.Body()));
  }

  auto [ctx, cancel] = WithCancel(root);
  req.ctx = ctx;
  c.SetCancel(cancel);
  BodyReader body(c, p, expect_continue, [this, &c] { Watch(c); });
  req.body = &body;
  if (p.is_done()) Watch(c);

  BufferedResponse w(c, head);
  bool crashed = false;
  try {
    handler(w, req);
  } catch (...) {
    // A handler that throws has left its answer unknown: drop the
    // connection, as Go does after a handler panic.
    crashed = true;
  }
  w.MarkDone();
  cancel(Error());
  body.StopEofCallback();
  Unwatch(c);
  c.SetCancel(nullptr);
  if (crashed) return false;

  const bool http11 = msg.version() >= 11;
  const bool keep_alive10 = !http11 && msg.keep_alive();
  bool close = !msg.keep_alive();
  if (body.failed()) close = true;

  if (!close && !p.is_done()) {
    if (expect_continue && !body.continue_sent()) {
      // The client still holds the body back: answer and close rather
      // than ask for it just to drop it.
      close = true;
    } else {
      const auto remaining = p.content_length_remaining();
      if (remaining && *remaining >= kMaxPostHandlerRead) {
        close = true;
      } else {
        uint64_t dropped = 0;
        uint8_t scratch[16 * 1024];
        while (!close) {
          auto r = body.ReadRaw(scratch);
          if (!r.ok()) {
            if (!Is(r.error(), Eof())) close = true;  // time-out, bad chunking, hang-up
            break;
          }
          dropped += *r;
          if (dropped > kMaxPostHandlerRead) close = true;
        }
      }
    }
  }

  // One deadline for the whole answer: a client that stops reading loses
  // the connection then, instead of holding it and the answer's bytes.
  const std::string status_and_header = w.Serialize(&close, http11, keep_alive10);
  const std::string_view answer_body = w.Body();
  const auto deadline = c.WriteDeadline();
  Error werr = c.sock->WriteAll(status_and_header, deadline, !answer_body.empty());
  if (!werr && !answer_body.empty()) werr = c.sock->WriteAll(answer_body, deadline);
  if (werr) {
    if (Is(werr, ErrTimeout())) c.sock->AbortOnClose();
    return false;
  }
  if (close) {
    // Unread request bytes would make close() send a reset, which can
    // destroy the answer in flight.
    if (!p.is_done() || c.Buffered() > 0) Linger(c);
    return false;
  }
  return true;
}

Server::Server(ServerOptions opts, Handler handler)
    : impl_(std::make_shared<Impl>(opts, std::move(handler))) {}

Server::~Server() {
  // A destructor has no one to report to; Close's error only says the
  // listener was already shut.
  Close().Ignore();
  Wait();
  std::thread monitor;
  {
    std::lock_guard lk(impl_->mu);
    monitor = std::move(impl_->monitor);
  }
  if (monitor.joinable()) monitor.join();
}

Error Server::Serve(Listener& listener) {
  Impl& s = *impl_;
  {
    std::lock_guard lk(s.mu);
    if (s.closed) {
      listener.Close();
      return ErrServerClosed();
    }
    ++s.serving;
    s.StartMonitorLocked();
  }
  Error result;
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    s.JoinFinished();
    {
      std::unique_lock lk(s.mu);
      s.cv.wait(lk, [&] {
        return s.closed || s.opts.max_connections == 0 || s.conns.size() < s.opts.max_connections;
      });
      if (s.closed) break;
    }
    const int lfd = listener.fd();
    if (lfd < 0) {
      result = Error::Wrap(Sprintf("accept tcp %s: %s", listener.Addr(), ErrConnClosed().Text()), ErrConnClosed());
      break;
    }
    pollfd fds[2] = {{lfd, POLLIN, 0}, {s.wake_fd, POLLIN, 0}};
    timespec ts{0, 0};
    if (backoff.count() > 0) {
      ts.tv_sec = backoff.count() / 1000;
      ts.tv_nsec = (backoff.count() % 1000) * 1000000;
    }
    const int rc = ::ppoll(fds, 2, backoff.count() > 0 ? &ts : nullptr, nullptr);
    if (rc < 0 && errno != EINTR) {
      result = Error::New(Sprintf("accept tcp %s: poll: %s", listener.Addr(), internal::ErrnoText(errno)));
      break;
    }
    if (rc > 0 && fds[1].revents) continue;  // closed: the wait above ends the loop
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        // Out of descriptors or memory: retry with growing pauses, as Go does.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      result = Error::New(Sprintf("accept tcp %s: accept: %s", listener.Addr(), internal::ErrnoText(e)));
      break;
    }
    backoff = std::chrono::milliseconds(0);
    std::string client = internal::ClientKey(ss);
    if (s.opts.max_connections_per_client > 0) {
      bool over;
      {
        std::lock_guard lk(s.mu);
        auto it = s.per_client.find(client);
        over = it != s.per_client.end() && it->second >= s.opts.max_connections_per_client;
      }
      if (over) {
        // Refused at once, without a thread: one try to say why, never a wait.
        static const char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\nContent-Length: 20\r\n\r\nservice unavailable\n";
        [[maybe_unused]] auto rc = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
        continue;
      }
    }
    if (s.opts.send_buffer_bytes > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &s.opts.send_buffer_bytes, sizeof s.opts.send_buffer_bytes);
    auto sock = internal::Socket::Adopt(fd);
    if (!sock.ok()) continue;
    auto c = std::make_shared<Conn>();
    c->sock = std::move(sock).value();
    c->client = std::move(client);
    c->write_timeout = s.opts.write_timeout;
    std::lock_guard lk(s.mu);
    if (s.closed) break;  // the connection closes with `c`
    c->id = s.next_id++;
    s.conns[c->id] = c;
    ++s.per_client[c->client];
    try {
      s.threads[c->id] = std::thread([&s, c] { s.RunConn(c); });
    } catch (const std::system_error&) {
      // No thread to be had: drop this connection, keep serving the rest.
      s.conns.erase(c->id);
      s.threads.erase(c->id);
      if (--s.per_client[c->client] == 0) s.per_client.erase(c->client);
    }
  }
  listener.Close();
  {
    std::lock_guard lk(s.mu);
    --s.serving;
    if (s.closed) result = ErrServerClosed();
  }
  s.cv.notify_all();
  return result;
}

Error Server::Close() {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lk(s.mu);
    if (s.closed) return {};
    s.closed = true;
    for (auto& [id, c] : s.conns) conns.push_back(c);
  }
  const uint64_t one = 1;
  if (s.wake_fd >= 0) {
    [[maybe_unused]] auto rc = ::write(s.wake_fd, &one, sizeof one);
  }
  s.cv.notify_all();
  for (auto& c : conns) c->sock->Shutdown();
  s.cancel_root(Error());
  // The accept loops wake at once; once they have closed their listeners
  // the port is free again.
  std::unique_lock lk(s.mu);
  s.cv.wait(lk, [&] { return s.serving == 0; });
  return {};
}

void Server::Wait() {
  Impl& s = *impl_;
  {
    std::unique_lock lk(s.mu);
    s.cv.wait(lk, [&] { return s.conns.empty(); });
  }
  std::vector<std::thread> all;
  {
    std::lock_guard lk(s.mu);
    for (auto& [id, t] : s.threads) all.push_back(std::move(t));
    s.threads.clear();
    s.finished.clear();
  }
  for (auto& t : all) t.join();
}

}  // namespace platform::http
