// Server start, service addresses, printer identity, probe and close.

#include "internal/printer/printer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"

namespace printer {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

const char kDefaultListen[] = "127.0.0.1:8631";
const char kDefaultName[] = "Varnel Virtual Printer";

std::string TrimSpace(const std::string& s) { return std::string(platform::TrimSpace(s)); }

bool EqualFold(const std::string& a, const char* b) { return platform::EqualFold(a, b); }

// Go's strconv.Atoi on a port text: optional sign, decimal digits.
bool ParsePort(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    i = 1;
  }
  if (i == s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    if (v > 1000000) v = 1000000;  // far out of range either way
  }
  out = neg ? -v : v;
  return true;
}

int UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string FormatIPv6(const uint8_t b[16]) {
  // RFC 5952 text, as Go writes it: the longest run of two or more zero
  // groups becomes "::" (the first such run on a tie), lower-case hex.
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  int best = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i >= 2 && j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

}  // namespace

bool splitHostPort(const std::string& hp, std::string& host, std::string& port) {
  const size_t i = hp.rfind(':');
  if (i == std::string::npos) return false;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    const size_t end = hp.find(']');
    if (end == std::string::npos) return false;
    if (end + 1 == hp.size()) return false;
    if (end + 1 != i) return false;
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    if (host.find(':') != std::string::npos) return false;
  }
  if (hp.find('[', j) != std::string::npos) return false;
  if (hp.find(']', k) != std::string::npos) return false;
  port = hp.substr(i + 1);
  return true;
}

std::optional<std::string> canonicalIP(const std::string& host) {
  if (host.find('%') != std::string::npos) return std::nullopt;  // zones are not addresses here
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a4, buf, sizeof buf);
    return std::string(buf);
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a6.s6_addr, mapped, 12) == 0) {
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, a6.s6_addr + 12, buf, sizeof buf);
      return std::string(buf);
    }
    return FormatIPv6(a6.s6_addr);
  }
  return std::nullopt;
}

void removeFile(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

Result<std::string> normalizeListenAddr(const std::string& address, bool allowZeroPort) {
  const std::string addr = TrimSpace(address);
  if (addr.empty()) return Error::New("监听地址不能为空");
  std::string host, port;
  if (!splitHostPort(addr, host, port)) return Error::New("监听地址格式无效，需为主机:端口");
  int64_t p = 0;
  if (!ParsePort(port, p) || p < (allowZeroPort ? 0 : 1) || p > 65535) return Error::New("监听端口需在1至65535之间");
  if (!host.empty()) {
    if (EqualFold(host, "localhost")) {
      host = "localhost";
    } else {
      auto ip = canonicalIP(host);
      if (!ip) return Error::New("监听主机需为空、localhost或有效IP地址");
      host = *ip;
    }
  }
  return joinHostPort(host, std::to_string(p));
}

void localInterfaceIPs(std::vector<std::string>& v4, std::vector<std::string>& v6) {
  v4.clear();
  v6.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  std::set<std::string> seen4, seen6;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    const int fam = it->ifa_addr->sa_family;
    if (fam == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      const uint32_t a = ntohl(sin->sin_addr.s_addr);
      if ((a >> 24) == 127 || (a >> 16) == 0xA9FE || a == 0) continue;
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf);
      if (seen4.insert(buf).second) v4.push_back(buf);
    } else if (fam == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
      const uint8_t* b = sin6->sin6_addr.s6_addr;
      static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      if (std::memcmp(b, mapped, 12) == 0) {
        const uint32_t a = (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
        if ((a >> 24) == 127 || (a >> 16) == 0xA9FE || a == 0) continue;
        char buf[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, b + 12, buf, sizeof buf);
        if (seen4.insert(buf).second) v4.push_back(buf);
        continue;
      }
      static const uint8_t zero[16] = {};
      static const uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      const bool unspecified = std::memcmp(b, zero, 16) == 0;
      const bool loopback = std::memcmp(b, loop, 16) == 0;
      const bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
      const bool multicast = b[0] == 0xff;
      if (unspecified || loopback || linkLocal || multicast) continue;
      const std::string text = FormatIPv6(b);
      if (seen6.insert(text).second) v6.push_back(text);
    }
  }
  freeifaddrs(list);
  std::sort(v4.begin(), v4.end());
  std::sort(v6.begin(), v6.end());
}

std::vector<std::string> serviceURLs(const std::string& address, bool ipv4Only) {
  std::vector<std::string> out;
  std::string host, port;
  if (!splitHostPort(TrimSpace(address), host, port) || port.empty()) return out;
  if (!EqualFold(host, "localhost")) {
    if (auto ip = canonicalIP(host)) host = *ip;
  }
  auto url = [&](const std::string& h) { return "http://" + joinHostPort(h, port) + "/ipp/print"; };
  if (host == "0.0.0.0" || host.empty() || host == "::") {
    std::vector<std::string> v4, v6;
    localInterfaceIPs(v4, v6);
    out.push_back(url("127.0.0.1"));
    for (const auto& a : v4) out.push_back(url(a));
    if (host != "0.0.0.0" && !ipv4Only) {
      out.push_back(url("::1"));
      for (const auto& a : v6) out.push_back(url(a));
    }
    return out;
  }
  if (EqualFold(host, "localhost")) host = "localhost";
  out.push_back(url(host));
  return out;
}

std::string stableUUID(const std::string& name) {
  const std::string data = "varnel-ipp-printer:" + name;
  uint8_t sum[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(data.data()), data.size(), sum);
  sum[6] = static_cast<uint8_t>((sum[6] & 0x0F) | 0x50);
  sum[8] = static_cast<uint8_t>((sum[8] & 0x3F) | 0x80);
  std::string out = "urn:uuid:";
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[sum[i] >> 4];
    out += hex[sum[i] & 0xF];
  }
  return out;
}

std::string Probe(const std::string& address) {
  std::string addr = TrimSpace(address);
  if (addr.empty()) addr = kDefaultListen;
  std::string host, port;
  if (!splitHostPort(addr, host, port) || port.empty() || port == "0") return "";
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "::") host = "::1";
  auto resp = platform::http::Do("HEAD", "http://" + joinHostPort(host, port) + "/ipp/print",
                                 std::chrono::milliseconds(300));
  if (!resp.ok()) return "";
  const std::string mode = TrimSpace(resp->header.Get("X-Varnel-Printer"));
  if (mode == "standalone" || mode == "desktop") return mode;
  return "";
}

namespace {

ServiceLimits withDefaults(ServiceLimits l) {
  if (l.MaxConnections <= 0) l.MaxConnections = kDefaultMaxConnections;
  if (l.MaxConnectionsPerClient <= 0) l.MaxConnectionsPerClient = kDefaultMaxConnectionsPerClient;
  if (l.SilentTimeout.count() <= 0) l.SilentTimeout = kDefaultSilentTimeout;
  if (l.WriteTimeout.count() <= 0) l.WriteTimeout = kDefaultWriteTimeout;
  if (l.RequestMemory <= 0) l.RequestMemory = kDefaultRequestMemory;
  if (l.WaitingJobsPerClient <= 0) l.WaitingJobsPerClient = kDefaultWaitingJobsPerClient;
  if (l.WaitingJobsPerAddress <= 0) l.WaitingJobsPerAddress = kDefaultWaitingJobsPerAddress;
  if (l.HeldJobExpiry.count() <= 0) l.HeldJobExpiry = std::chrono::seconds(kHeldJobExpirySeconds);
  return l;
}

const char kSpoolPrefix[] = "varnel-printer-";
const char kSpoolLock[] = ".lock";

// Creates the private spool folder (0700 by construction) with its lock
// file, locked before it takes its name, so that a start that scans for
// left-over folders never finds the lock of a live printer unlocked.
Result<std::string> makeSpoolFolder(int& lockFd) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(kSpoolPrefix) + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) return Errorf("mkdirtemp %s: %s", tmpl, std::strerror(errno));
  const std::string pending = tmpl + "/.lock-pending";
  const int fd = ::open(pending.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(pending.c_str(), (tmpl + "/" + kSpoolLock).c_str()) != 0) {
    Error e = Errorf("lock %s: %s", pending, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return e;
  }
  lockFd = fd;
  return tmpl;
}

}  // namespace

int removeStaleSpoolFolders(const std::string& tempRoot) {
  // A folder without its lock may be a printer between making the folder
  // and locking it; only one that old is taken as left over.
  constexpr auto kUnlockedGrace = std::chrono::minutes(1);
  const int root = ::open(tempRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 0;
  std::vector<std::string> names;
  if (DIR* d = ::fdopendir(::dup(root))) {
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).rfind(kSpoolPrefix, 0) == 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  int removed = 0;
  for (const auto& name : names) {
    struct stat st;
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const int dir = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) continue;
    const int lock = ::openat(dir, kSpoolLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    bool stale;
    if (lock >= 0) {
      // Held by a running printer until it exits, however it exits.
      stale = ::flock(lock, LOCK_EX | LOCK_NB) == 0;
    } else {
      const auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
      stale = std::chrono::system_clock::now() - mtime > kUnlockedGrace;
    }
    if (stale) {
      std::error_code ec;
      std::filesystem::remove_all(std::filesystem::path(tempRoot) / name, ec);
      if (!ec) ++removed;
    }
    if (lock >= 0) ::close(lock);
  }
  ::close(root);
  return removed;
}

void taskSet::reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard lk(mu_);
    for (uint64_t id : ended_) {
      auto it = threads_.find(id);
      if (it != threads_.end()) {
        done.push_back(std::move(it->second));
        threads_.erase(it);
      }
    }
    ended_.clear();
  }
  for (auto& t : done) t.join();
}

void taskSet::Go(std::function<void()> fn) {
  reap();
  auto task = std::make_shared<std::function<void()>>(std::move(fn));
  {
    std::lock_guard lk(mu_);
    const uint64_t id = next_++;
    try {
      threads_.emplace(id, std::thread([this, id, task] {
        (*task)();
        std::lock_guard lk2(mu_);
        ended_.push_back(id);
      }));
      return;
    } catch (const std::system_error&) {
    }
  }
  // No thread to be had: the work still has to be done (and its waiters
  // released), so it is done here.
  (*task)();
}

void taskSet::Wait() {
  for (;;) {
    std::vector<std::thread> all;
    {
      std::lock_guard lk(mu_);
      if (threads_.empty()) break;
      for (auto& [id, t] : threads_) all.push_back(std::move(t));
      threads_.clear();
      ended_.clear();
    }
    for (auto& t : all) t.join();
  }
}

size_t taskSet::size() {
  std::lock_guard lk(mu_);
  return threads_.size();
}

Result<std::unique_ptr<Server>> Server::Start(const platform::Context& ctx, Options opts) {
  if (auto e = ctx.Err()) return e;
  std::string listen = TrimSpace(opts.ListenAddr);
  if (listen.empty()) listen = kDefaultListen;
  VARNEL_ASSIGN_OR_RETURN(std::string addr, normalizeListenAddr(listen, true));
  opts.ListenAddr = addr;
  if (TrimSpace(opts.Name).empty()) opts.Name = kDefaultName;
  if (opts.Mode != "desktop") opts.Mode = "standalone";

  auto listener = platform::http::Listener::Listen(addr);
  if (!listener.ok()) return listener.error();

  // Spool folders of printers that were killed are never removed by their
  // own Close: the first start after them does it.
  std::error_code tec;
  const auto tempRoot = std::filesystem::temp_directory_path(tec);
  if (!tec) removeStaleSpoolFolders(tempRoot.string());
  int lockFd = -1;
  auto spool = makeSpoolFolder(lockFd);
  if (!spool.ok()) {
    (*listener)->Close();
    return spool.error();
  }

  int n = opts.ConvertWorkers;
  if (n <= 0) n = std::clamp(UsableProcessors(), 2, 4);
  n = std::min(n, 16);

  std::unique_ptr<Server> s(new Server());
  s->limits_ = withDefaults(opts.Limits);
  s->options_ = std::move(opts);
  s->tempDir_ = *spool;
  s->spoolLock_ = lockFd;
  s->requestMemory_ = std::make_shared<platform::ByteBudget>(s->limits_.RequestMemory);
  s->listener_ = std::move(listener).value();
  auto [sctx, cancel] = platform::WithCancel(ctx);
  s->ctx_ = sctx;
  s->cancel_ = cancel;
  s->uuid_ = stableUUID(s->options_.Name);
  s->now_ = [] { return platform::Clock::now(); };
  s->startedAt_ = s->now_();
  s->workers_ = n;

  platform::http::ServerOptions hopts;
  hopts.read_header_timeout = std::chrono::seconds(10);
  hopts.read_timeout = std::chrono::seconds(300);
  hopts.idle_timeout = std::chrono::seconds(60);
  hopts.max_header_bytes = 65536;
  hopts.max_connections = static_cast<size_t>(s->limits_.MaxConnections);
  hopts.max_connections_per_client = static_cast<size_t>(s->limits_.MaxConnectionsPerClient);
  hopts.silent_timeout = s->limits_.SilentTimeout;
  hopts.write_timeout = s->limits_.WriteTimeout;
  hopts.send_buffer_bytes = 256 << 10;
  Server* self = s.get();
  s->httpSrv_ = std::make_unique<platform::http::Server>(
      hopts, [self](platform::http::ResponseWriter& w, platform::http::Request& r) { self->serveHTTP(w, r); });

  s->tasks_.Go([self] {
    Error err = self->httpSrv_->Serve(*self->listener_);
    if (err && !platform::Is(err, platform::http::ErrServerClosed()) && self->options_.OnError)
      self->options_.OnError(err);
  });
  for (int i = 0; i < n; ++i) s->tasks_.Go([self] { self->runConvertWorker(); });
  return s;
}

Server::~Server() {
  Close().Ignore();  // the caller that wanted the error has called Close itself
  tasks_.Wait();
}

std::string Server::Addr() const { return listener_ ? listener_->Addr() : ""; }

std::vector<std::string> Server::URLs() const {
  const std::string local = Addr();
  const bool ipv4 = listener_ && listener_->IsIPv4();
  std::string host, port, lhost, lport;
  if (!splitHostPort(options_.ListenAddr, host, port)) return serviceURLs(local, ipv4);
  if (!splitHostPort(local, lhost, lport)) return serviceURLs(options_.ListenAddr, ipv4);
  return serviceURLs(joinHostPort(host, lport), ipv4);
}

int32_t Server::uptimeSeconds() const {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now_() - startedAt_).count();
  if (secs <= 0) return 1;
  if (secs > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(secs);
}

int32_t Server::queuedJobCount() {
  std::lock_guard lk(mu_);
  int32_t n = 0;
  for (const auto& [id, j] : jobs_)
    if (!isTerminalJobState(j.state)) ++n;
  return n;
}

Error Server::Close() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return {};
    closed_ = true;
  }
  cancel_(Error());
  Error err = httpSrv_ ? httpSrv_->Close() : Error();
  reqWG_.Wait();
  tasks_.Wait();
  if (httpSrv_) httpSrv_->Wait();
  std::error_code ec;
  std::filesystem::remove_all(tempDir_, ec);
  if (spoolLock_ >= 0) ::close(spoolLock_);
  spoolLock_ = -1;
  return err;
}

void Server::reportError(const Error& err) {
  if (!ctx_.IsDone() && options_.OnError) options_.OnError(err);
}

std::string Server::spoolPath(int32_t id) const {
  return (std::filesystem::path(tempDir_) / platform::Sprintf("job-%d.in", id)).string();
}

}  // namespace printer
