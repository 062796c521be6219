#include "cmd/printer/entry.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/build/version.h"
#include "internal/platform/flags.h"
#include "internal/platform/format.h"
#include "internal/platform/strings.h"

namespace entry {

using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

const char kServiceName[] = "Varnel Virtual Printer";

void WriteLine(std::FILE* f, const std::string& text) {
  // One write per line so that lines from concurrent tasks never interleave.
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

Error SysError(const char* op, const std::string& path, int err) {
  return Error::New(platform::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

Result<std::string> prepareOutputDir(const std::string& output) {
  std::string dir(platform::TrimSpace(output));
  if (dir.empty()) dir = "./output";
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  if (ec) return Errorf("解析目录失败：%w", Error::New(ec.message()));
  abs = abs.lexically_normal();
  std::string path = abs.string();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return Errorf("读取目录失败：%w", SysError("stat", path, errno));
    std::filesystem::create_directories(path, ec);
    if (ec) return Errorf("创建目录失败：%w", SysError("mkdir", path, ec.value()));
    ::chmod(path.c_str(), 0755);
    return path;
  }
  if (!S_ISDIR(st.st_mode)) return Error::New("路径不是目录");
  return path;
}

int64_t defaultMemoryBudget() {
  int64_t total = 0;
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page > 0) total = static_cast<int64_t>(pages) * page;
  // A container's limit, when it has one ("max" when it has none).
  std::ifstream cg("/sys/fs/cgroup/memory.max");
  std::string limit;
  if (cg >> limit && !limit.empty() && limit != "max") {
    const int64_t v = std::strtoll(limit.c_str(), nullptr, 10);
    if (v > 0 && (total == 0 || v < total)) total = v;
  }
  if (total <= 0) total = int64_t{4} << 30;  // nothing known: as if 4 GiB
  return std::max<int64_t>(total / 4, int64_t{64} << 20);
}

Result<int64_t> parseByteSize(const std::string& text) {
  const std::string t(platform::TrimSpace(text));
  const auto bad = [&] { return Errorf("无效的字节数：%q", text); };
  size_t end = 0;
  while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.')) ++end;
  if (end == 0) return bad();
  const std::string digits = t.substr(0, end);
  char* stop = nullptr;
  const double num = std::strtod(digits.c_str(), &stop);
  if (!stop || *stop != '\0' || !std::isfinite(num) || num < 0) return bad();
  std::string unit = platform::ToLower(platform::TrimSpace(std::string_view(t).substr(end)));
  if (unit.size() >= 2 && unit.compare(unit.size() - 2, 2, "ib") == 0) unit.resize(unit.size() - 2);
  else if (!unit.empty() && unit.back() == 'b') unit.pop_back();
  double mul = 1;
  if (unit == "k") mul = 1024.0;
  else if (unit == "m") mul = 1024.0 * 1024;
  else if (unit == "g") mul = 1024.0 * 1024 * 1024;
  else if (unit == "t") mul = 1024.0 * 1024 * 1024 * 1024;
  else if (!unit.empty()) return bad();
  const double bytes = num * mul;
  if (bytes < 1 || bytes >= 9.2e18) return bad();
  return static_cast<int64_t>(bytes);
}

Result<std::chrono::milliseconds> parseDuration(const std::string& text) {
  const std::string t(platform::TrimSpace(text));
  const auto bad = [&] { return Errorf("无效的时长：%q", text); };
  size_t end = 0;
  while (end < t.size() && ((t[end] >= '0' && t[end] <= '9') || t[end] == '.')) ++end;
  if (end == 0) return bad();
  const std::string digits = t.substr(0, end);
  char* stop = nullptr;
  const double num = std::strtod(digits.c_str(), &stop);
  if (!stop || *stop != '\0' || !std::isfinite(num)) return bad();
  const std::string unit = platform::ToLower(platform::TrimSpace(std::string_view(t).substr(end)));
  double ms = 0;
  if (unit == "ms") ms = num;
  else if (unit.empty() || unit == "s") ms = num * 1000;
  else if (unit == "m" || unit == "min") ms = num * 60000;
  else return bad();
  // At least a millisecond, at most a day: a bound of zero or of years is
  // a typing error, not a setting.
  if (ms < 1 || ms > 86400000.0) return bad();
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

Result<Started> startPrinter(const platform::Context& ctx, const std::string& listen, const std::string& output,
                             Console console, const Settings& settings) {
  VARNEL_ASSIGN_OR_RETURN(std::string outDir, prepareOutputDir(output));
  varnel::RuntimeOptions ro;
  ro.MemoryLimit = settings.memory > 0 ? settings.memory : defaultMemoryBudget();
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<varnel::Runtime> rt, varnel::NewRuntime(std::move(ro)));

  printer::Options opts;
  opts.ListenAddr = listen;
  opts.Name = kServiceName;
  opts.Mode = "standalone";
  opts.Runtime = rt;
  opts.ConvertWorkers = 0;
  // The server saves every result into the output folder itself; the entry
  // only reports. Texts that come from documents and clients are escaped so
  // that none of them can forge or break a console line.
  opts.OutputDir = outDir;
  opts.Limits = settings.limits;
  opts.OnOutput = [console](const platform::Context&, const printer::Output& o) -> Error {
    WriteLine(console.out,
              platform::Sprintf("打印完成：%s（作业%d，%d页）\n", printer::escapeConsoleText(o.Path), o.JobID, o.Pages));
    return {};
  };
  opts.OnError = [console](const Error& err) {
    WriteLine(console.err, platform::Sprintf("打印失败：%s\n", printer::escapeConsoleText(err.Text())));
  };

  auto server = printer::Server::Start(ctx, std::move(opts));
  if (!server.ok()) {
    rt->Clear();
    if (!printer::Probe(listen).empty()) return Error::New("打印机运行中");
    return server.error();
  }
  WriteLine(console.out, platform::Sprintf("构建版本：%s\n打印服务：%s\n输出目录：%s\n", build::DisplayVersion(),
                                           kServiceName, outDir));
  for (const auto& url : (*server)->URLs()) WriteLine(console.out, platform::Sprintf("服务地址：%s\n", url));
  return Started{std::move(server).value(), rt};
}

Error run(const platform::Context& ctx, const std::string& listen, const std::string& output, Console console,
          const Settings& settings) {
  VARNEL_ASSIGN_OR_RETURN(Started s, startPrinter(ctx, listen, output, console, settings));
  ctx.Done().Wait();
  Error err = s.server->Close();
  s.runtime->Clear();
  return err;
}

int Main(int argc, char** argv) {
  platform::FlagSet flags(argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "printer");
  std::string* listen = flags.String("listen", "127.0.0.1:8631", "监听地址");
  std::string* output = flags.String("output", "./output", "输出目录");
  std::string* memory = flags.String("memory", "", "全部转换共用的内存预算，如 2GiB（默认为本机内存的四分之一）");
  std::string* maxConns = flags.String("max-connections", "", platform::Sprintf("同时服务的连接数上限（默认 %d）",
                                                                                printer::kDefaultMaxConnections));
  std::string* perClient = flags.String(
      "max-connections-per-client", "",
      platform::Sprintf("单个客户端地址可占用的连接数上限（默认 %d）", printer::kDefaultMaxConnectionsPerClient));
  std::string* silent = flags.String(
      "silent-timeout", "",
      platform::Sprintf("新连接在发送首个字节前可静默的时长，如 5s、500ms（默认 %ds）",
                        static_cast<int>(printer::kDefaultSilentTimeout.count())));
  std::string* writeTimeout = flags.String(
      "write-timeout", "",
      platform::Sprintf("发送一个应答可用的时长，超时即断开连接（默认 %ds）",
                        static_cast<int>(printer::kDefaultWriteTimeout.count())));
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::string msg;
  switch (flags.Parse(args, msg)) {
    case platform::FlagSet::Outcome::kHelp:
      WriteLine(stderr, msg);
      return 0;
    case platform::FlagSet::Outcome::kError:
      WriteLine(stderr, msg);
      return 2;
    case platform::FlagSet::Outcome::kOk:
      break;
  }
  Settings settings;
  const auto badValue = [&](const char* name, const std::string& why) {
    WriteLine(stderr, platform::Sprintf("invalid value for flag -%s: %s\n%s", name, why, flags.Usage()));
    return 2;
  };
  if (!platform::TrimSpace(*memory).empty()) {
    auto v = parseByteSize(*memory);
    if (!v.ok()) return badValue("memory", v.error().Text());
    settings.memory = *v;
  }
  const auto count = [](const std::string& text, int& out) {
    const std::string t(platform::TrimSpace(text));
    if (t.empty()) return true;
    int v = 0;
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || v <= 0) return false;
    out = v;
    return true;
  };
  if (!count(*maxConns, settings.limits.MaxConnections)) return badValue("max-connections", *maxConns);
  if (!count(*perClient, settings.limits.MaxConnectionsPerClient))
    return badValue("max-connections-per-client", *perClient);
  const auto duration = [&](const char* name, const std::string& text, std::chrono::milliseconds& out) {
    if (platform::TrimSpace(text).empty()) return true;
    auto v = parseDuration(text);
    if (!v.ok()) {
      badValue(name, v.error().Text());
      return false;
    }
    out = *v;
    return true;
  };
  if (!duration("silent-timeout", *silent, settings.limits.SilentTimeout)) return 2;
  if (!duration("write-timeout", *writeTimeout, settings.limits.WriteTimeout)) return 2;

  // Interrupt and termination are taken by a dedicated thread, blocked
  // everywhere else, and stay absorbed until run has returned. SIGUSR1 from
  // this process, once `stopping` is set, ends that thread so that it is
  // joined like every other.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::atomic<bool> stopping{false};
  std::thread signals([set, cancel = cancel, &stopping] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (sig == SIGUSR1) {
        if (stopping.load()) return;
        continue;  // someone else's: absorbed
      }
      cancel(Error());
    }
  });

  Error err = run(ctx, *listen, *output, Console{}, settings);
  stopping = true;
  pthread_kill(signals.native_handle(), SIGUSR1);
  signals.join();
  if (err) {
    WriteLine(stderr, platform::Sprintf("运行失败：%s\n", printer::escapeConsoleText(err.Text())));
    std::fflush(stdout);
    std::_Exit(1);
  }
  return 0;
}

}  // namespace entry
