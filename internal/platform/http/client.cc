// A one-shot HTTP/1.1 client: one request per connection, every step under
// one overall deadline.

#include <netdb.h>
#include <sys/socket.h>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/http/http.h"
#include "internal/platform/http/internal.h"
#include "internal/platform/http/socket.h"

namespace platform::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr uint64_t kMaxResponseBody = 16 << 20;
constexpr uint32_t kMaxResponseHeader = 1 << 20;

struct Target {
  std::string authority;  // as written, for the Host header
  std::string host;       // without brackets
  int port = 80;
  std::string path;  // path and query, "/" when empty
};

Result<Target> ParseURL(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return Error::New(Sprintf("unsupported protocol scheme %q", ""));
  const std::string scheme = url.substr(0, scheme_end);
  if (!internal::EqualFold(scheme, "http")) return Error::New(Sprintf("unsupported protocol scheme %q", scheme));
  Target t;
  std::string rest = url.substr(scheme_end + 3);
  const size_t slash = rest.find_first_of("/?");
  t.authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  if (!t.path.empty() && t.path[0] == '?') t.path = "/" + t.path;
  if (t.authority.empty()) return Error::New("http: no Host in request URL");
  std::string port;
  if (t.authority[0] == '[') {
    const size_t close = t.authority.find(']');
    if (close == std::string::npos) return Error::New(Sprintf("invalid host %q", t.authority));
    t.host = t.authority.substr(1, close - 1);
    if (close + 1 < t.authority.size()) {
      if (t.authority[close + 1] != ':') return Error::New(Sprintf("invalid host %q", t.authority));
      port = t.authority.substr(close + 2);
    }
  } else {
    const size_t colon = t.authority.rfind(':');
    t.host = t.authority.substr(0, colon);
    if (colon != std::string::npos) port = t.authority.substr(colon + 1);
  }
  if (!port.empty()) {
    const auto p = internal::ParsePort(port);
    if (!p) return Error::New(Sprintf("invalid port %q after host", ":" + port));
    t.port = *p;
  }
  return t;
}

Error Resolve(const Target& t, sockaddr_storage* ss, socklen_t* len) {
  const std::string ip = internal::EqualFold(t.host, "localhost") ? std::string("127.0.0.1") : t.host;
  if (internal::ParseIPLiteral(ip, t.port, ss, len)) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const int rc = getaddrinfo(t.host.c_str(), nullptr, &hints, &res);
  if (rc != 0 || !res) {
    if (res) freeaddrinfo(res);
    return Error::New(Sprintf("dial tcp: lookup %s: %s", t.host, rc == EAI_NONAME ? "no such host" : gai_strerror(rc)));
  }
  // Prefer IPv4, as a loopback service usually listens there.
  const addrinfo* pick = res;
  for (const addrinfo* a = res; a; a = a->ai_next)
    if (a->ai_family == AF_INET) {
      pick = a;
      break;
    }
  std::memset(ss, 0, sizeof *ss);
  std::memcpy(ss, pick->ai_addr, pick->ai_addrlen);
  *len = pick->ai_addrlen;
  if (ss->ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(ss)->sin_port = htons(static_cast<uint16_t>(t.port));
  else reinterpret_cast<sockaddr_in6*>(ss)->sin6_port = htons(static_cast<uint16_t>(t.port));
  freeaddrinfo(res);
  return {};
}

}  // namespace

Result<ClientResponse> Do(const std::string& method, const std::string& url, std::chrono::milliseconds timeout,
                          const std::string& body, const Header& header) {
  const TimePoint deadline = Clock::now() + timeout;
  // Go names the operation in its errors like "Get", "Head", "Post".
  std::string op = method;
  for (size_t i = 1; i < op.size(); ++i)
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  auto fail = [&](const Error& e) { return Error::Wrap(Sprintf("%s %q: %s", op, url, e.Text()), e); };
  auto timed_out = [&](bool in_body) {
    const char* what = in_body ? "context deadline exceeded (Client.Timeout or context cancellation while reading body)"
                               : "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
    return Error::WrapAll(Sprintf("%s %q: %s", op, url, what), {ErrTimeout(), DeadlineExceeded()});
  };

  auto target = ParseURL(url);
  if (!target.ok()) return fail(target.error());
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (Error e = Resolve(*target, &ss, &len)) return fail(e);
  auto dialed = internal::Dial(ss, len, deadline);
  if (!dialed.ok()) {
    if (Is(dialed.error(), ErrTimeout())) return timed_out(false);
    return fail(dialed.error());
  }
  std::unique_ptr<internal::Socket> sock = std::move(dialed).value();
  sock->SetReadDeadline(deadline);

  for (char ch : method)
    if (ch <= ' ' || ch >= 127) return fail(Error::New(Sprintf("net/http: invalid method %q", method)));
  for (char ch : target->path)
    if (ch <= ' ' || ch >= 127) return fail(Error::New(Sprintf("net/http: invalid request path %q", target->path)));
  // Line breaks in a value would smuggle in header lines of their own.
  auto clean = [](std::string v) {
    for (char& ch : v)
      if (ch == '\r' || ch == '\n') ch = ' ';
    return v;
  };
  std::string req = Sprintf("%s %s HTTP/1.1\r\n", method, target->path);
  if (header.Get("Host").empty()) req += "Host: " + target->authority + "\r\n";
  for (const auto& [k, v] : header.All()) {
    if (internal::EqualFold(k, "Connection") || internal::EqualFold(k, "Content-Length") ||
        internal::EqualFold(k, "Transfer-Encoding"))
      continue;
    req += clean(k) + ": " + clean(v) + "\r\n";
  }
  req += "Connection: close\r\n";
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH")
    req += Sprintf("Content-Length: %d\r\n", body.size());
  req += "\r\n";
  req += body;
  // A server that answers early and closes may reset the rest of the
  // upload; its answer is still worth reading, so write errors wait.
  Error write_err = sock->WriteAll(req, deadline);
  if (write_err && Is(write_err, ErrTimeout())) return timed_out(false);

  std::vector<uint8_t> buf;
  size_t rpos = 0;
  auto fill = [&]() -> Result<size_t> {
    if (rpos == buf.size()) {
      buf.clear();
      rpos = 0;
    }
    const size_t old = buf.size();
    buf.resize(old + 16384);
    auto r = sock->Read(std::span<uint8_t>(buf.data() + old, 16384));
    buf.resize(old + (r.ok() ? *r : 0));
    return r;
  };

  for (;;) {
    bhttp::response_parser<bhttp::string_body> p;
    p.header_limit(kMaxResponseHeader);
    p.body_limit(kMaxResponseBody);
    if (method == "HEAD") p.skip(true);
    bool got_eof = false;
    while (!p.is_done()) {
      if (rpos < buf.size()) {
        beast::error_code ec;
        const size_t n = p.put(boost::asio::const_buffer(buf.data() + rpos, buf.size() - rpos), ec);
        rpos += n;
        if (p.is_done()) break;
        if (ec == bhttp::error::body_limit) return fail(Error::New("http: response body too large"));
        if (ec && ec != bhttp::error::need_more) return fail(Error::New(Sprintf("malformed HTTP response: %s", ec.message())));
        if (!ec && n > 0) continue;
      }
      if (got_eof) {
        beast::error_code ec;
        if (p.got_some()) p.put_eof(ec);
        if (!p.got_some() || ec) {
          if (write_err) return fail(write_err);
          return fail(p.got_some() ? UnexpectedEof() : Eof());
        }
        break;
      }
      auto r = fill();
      if (!r.ok()) {
        if (Is(r.error(), Eof())) {
          got_eof = true;
          continue;
        }
        if (Is(r.error(), ErrTimeout())) return timed_out(p.is_header_done());
        if (write_err) return fail(write_err);
        return fail(r.error());
      }
    }
    auto& msg = p.get();
    const int status = static_cast<int>(msg.result_int());
    // Interim answers (100 Continue and the like) precede the real one.
    if (status >= 100 && status < 200 && status != 101 && !got_eof) continue;
    ClientResponse out;
    out.status = status;
    for (const auto& f : msg) out.header.Add(std::string(f.name_string()), std::string(f.value()));
    out.body = std::move(msg.body());
    return out;
  }
}

}  // namespace platform::http
