// Headers, status texts, plain-text errors and the listening socket.

#include "internal/platform/http/http.h"

#include "internal/platform/strings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/http/internal.h"
#include "internal/platform/http/socket.h"

namespace platform::http {

namespace internal {

bool EqualFold(std::string_view a, std::string_view b) { return platform::AsciiEqualFold(a, b); }

bool HasToken(std::string_view value, std::string_view token) {
  // Comma-separated list, tokens compared without regard to case.
  size_t i = 0;
  while (i <= value.size()) {
    size_t j = value.find(',', i);
    if (j == std::string_view::npos) j = value.size();
    std::string_view t = value.substr(i, j - i);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (EqualFold(t, token)) return true;
    i = j + 1;
  }
  return false;
}

std::string CanonicalHeaderKey(std::string_view key) {
  // As Go's textproto: "content-type" -> "Content-Type". Keys holding bytes
  // outside the token set are left alone.
  for (char c : key) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!token || c == '\0') return std::string(key);
  }
  std::string out(key);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace internal

using internal::EqualFold;

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (EqualFold(k, name)) return v;
  return "";
}

void Header::Set(std::string name, std::string value) {
  Del(name);
  fields_.emplace_back(internal::CanonicalHeaderKey(name), std::move(value));
}

void Header::Add(std::string name, std::string value) {
  fields_.emplace_back(internal::CanonicalHeaderKey(name), std::move(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

void WriteError(ResponseWriter& w, std::string_view text, int status) {
  Header& h = w.header();
  h.Del("Content-Length");
  h.Set("Content-Type", "text/plain; charset=utf-8");
  h.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body.push_back('\n');
  // The status line is out already: a failed body write leaves nothing to
  // tell the peer.
  w.Write(body).Ignore();
}

const Error& ErrServerClosed() {
  static const Error e = Error::New("http: Server closed");
  return e;
}

// --- Listener ---------------------------------------------------------------

namespace {

Result<int> OpenListening(const sockaddr_storage& ss, socklen_t len, bool dual_stack,
                          const std::string& shown) {
  auto fail = [&](const char* op, int e) {
    return Error::New(Sprintf("listen tcp %s: %s: %s", shown, op, internal::ErrnoText(e)));
  };
  const int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket", errno);
  const int one = 1, zero = 0;
  // Lets a restarted server bind while old connections sit in TIME_WAIT.
  // (No SO_REUSEPORT: a second server on the same address must fail.)
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (dual_stack && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0)) {
    const int e = errno;
    ::close(fd);
    return fail("setsockopt", e);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&ss), len) != 0) {
    const int e = errno;
    ::close(fd);
    return fail("bind", e);
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int e = errno;
    ::close(fd);
    return fail("listen", e);
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& address) {
  std::string host, port_text;
  if (!internal::SplitHostPort(address, &host, &port_text)) {
    const bool colons = address.find(':') != address.rfind(':') && address.find('[') == std::string::npos;
    return Error::New(Sprintf("listen tcp: address %s: %s", address,
                              colons ? "too many colons in address" : "missing port in address"));
  }
  const auto port = internal::ParsePort(port_text);
  if (!port) return Error::New(Sprintf("listen tcp: address %s: invalid port", address));

  sockaddr_storage ss{};
  socklen_t len = 0;
  Result<int> fd = Error::New("listen tcp: no address");
  if (host.empty()) {
    // Every address of both families: one IPv6 socket that also takes
    // IPv4 (mapped) connections; plain IPv4 where the kernel has no IPv6.
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    a6->sin6_family = AF_INET6;
    a6->sin6_addr = in6addr_any;
    a6->sin6_port = htons(static_cast<uint16_t>(*port));
    const std::string shown = Sprintf(":%d", *port);
    fd = OpenListening(ss, sizeof(sockaddr_in6), true, shown);
    if (!fd.ok()) {
      const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (probe >= 0) {
        ::close(probe);
      } else {
        ss = {};
        auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
        a4->sin_family = AF_INET;
        a4->sin_addr.s_addr = htonl(INADDR_ANY);
        a4->sin_port = htons(static_cast<uint16_t>(*port));
        fd = OpenListening(ss, sizeof(sockaddr_in), false, shown);
      }
    }
  } else {
    std::string ip = EqualFold(host, "localhost") ? std::string("127.0.0.1") : host;
    if (!internal::ParseIPLiteral(ip, *port, &ss, &len))
      return Error::New(Sprintf("listen tcp: lookup %s: not an IP address or localhost", host));
    fd = OpenListening(ss, len, false, internal::FormatSockaddr(ss));
  }
  if (!fd.ok()) return fd.error();

  std::unique_ptr<Listener> l(new Listener());
  l->fd_ = *fd;
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  if (::getsockname(*fd, reinterpret_cast<sockaddr*>(&bound), &blen) != 0)
    return Error::New(Sprintf("listen tcp %s: getsockname: %s", address, internal::ErrnoText(errno)));
  l->addr_ = internal::FormatSockaddr(bound);
  l->ipv4_ = internal::SockaddrIsIPv4(bound);
  return l;
}

Listener::~Listener() { Close(); }

std::string Listener::Addr() const { return addr_; }

bool Listener::IsIPv4() const { return ipv4_; }

void Listener::Close() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace platform::http
