#include "cmd/printer/entry.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

Result<Started> startPrinter(const platform::Context& ctx, const std::string& listen, const std::string& output,
                             Console console) {
  VARNEL_ASSIGN_OR_RETURN(std::string outDir, prepareOutputDir(output));
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<varnel::Runtime> rt, varnel::NewRuntime(varnel::RuntimeOptions{}));

  printer::Options opts;
  opts.ListenAddr = listen;
  opts.Name = kServiceName;
  opts.Mode = "standalone";
  opts.Runtime = rt;
  opts.ConvertWorkers = 0;
  opts.OnOutput = [outDir, console](const platform::Context&, const printer::Output& o) -> Error {
    auto saved = printer::saveToDirectoryLimit(o.Path, outDir, o.JobName, 10000);
    if (!saved.ok()) return saved.error();
    WriteLine(console.out, platform::Sprintf("打印完成：%s（作业%d，%d页）\n", *saved, o.JobID, o.Pages));
    return {};
  };
  opts.OnError = [console](const Error& err) { WriteLine(console.err, platform::Sprintf("打印失败：%v\n", err)); };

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

Error run(const platform::Context& ctx, const std::string& listen, const std::string& output, Console console) {
  VARNEL_ASSIGN_OR_RETURN(Started s, startPrinter(ctx, listen, output, console));
  ctx.Done().Wait();
  Error err = s.server->Close();
  s.runtime->Clear();
  return err;
}

int Main(int argc, char** argv) {
  platform::FlagSet flags(argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "printer");
  std::string* listen = flags.String("listen", "127.0.0.1:8631", "监听地址");
  std::string* output = flags.String("output", "./output", "输出目录");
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

  // Interrupt and termination are taken by a dedicated thread, blocked
  // everywhere else, and stay absorbed until run has returned.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  std::thread([set, cancel = cancel] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) cancel(Error());
    }
  }).detach();

  Error err = run(ctx, *listen, *output, Console{});
  if (err) {
    WriteLine(stderr, platform::Sprintf("运行失败：%v\n", err));
    std::fflush(stdout);
    std::_Exit(1);
  }
  return 0;
}

}  // namespace entry
