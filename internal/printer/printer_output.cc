// Conversion workers, delivery and result files, and the format check of
// spooled documents.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/printer/printer.h"
#include "varnel/convert/convert.h"
#include "varnel/reader/input.h"

namespace printer {

using platform::Context;
using platform::Error;
using platform::Errorf;
using platform::Result;

namespace {

std::string_view TrimDots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

std::string TrimBlanksThenDots(std::string_view s) { return std::string(TrimDots(platform::TrimSpace(s))); }

Error Errno(const char* op, const std::string& path, int err) {
  return Error::New(platform::Sprintf("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

bool isReservedWindowsName(const std::string& stem) {
  std::string base = stem.substr(0, stem.find('.'));
  for (auto& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kReserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                          "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                          "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const char* r : kReserved)
    if (base == r) return true;
  return false;
}

std::string SanitizeFileName(const std::string& name) {
  const std::string_view in = platform::TrimSpace(name);
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    auto [r, w] = platform::DecodeRuneAt(in, i);
    i += w;
    switch (r) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        out += '_';
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7F) {
      out += '_';
      continue;
    }
    platform::AppendRune(out, r);  // an invalid byte becomes U+FFFD
  }
  out = TrimBlanksThenDots(out);
  if (const size_t dot = out.rfind('.'); dot != std::string::npos && platform::EqualFold(out.substr(dot), ".ofd")) {
    out = TrimBlanksThenDots(std::string_view(out).substr(0, dot));
  }
  size_t runes = 0, cut = out.size();
  for (size_t i = 0; i < out.size();) {
    if (runes == 120) {
      cut = i;
      break;
    }
    i += platform::DecodeRuneAt(out, i).second;
    ++runes;
  }
  if (cut < out.size()) out = TrimBlanksThenDots(std::string_view(out).substr(0, cut));
  // A file name may hold 255 bytes: keep room for " (9999).ofd" after the
  // stem, cutting whole characters (120 CJK characters are 360 bytes).
  constexpr size_t kMaxStemBytes = 255 - sizeof(" (9999).ofd") + 1;
  if (out.size() > kMaxStemBytes) {
    size_t end = 0;
    for (size_t i = 0; i < out.size();) {
      const size_t w = platform::DecodeRuneAt(out, i).second;
      if (i + w > kMaxStemBytes) break;
      i += w;
      end = i;
    }
    out = TrimBlanksThenDots(std::string_view(out).substr(0, end));
  }
  if (out.empty() || isReservedWindowsName(out)) return "文档";
  return out;
}

Result<std::string> saveToDirectoryLimit(const std::string& src, const std::string& dir, const std::string& jobName,
                                         int limit) {
  const std::string folder(platform::TrimSpace(dir));
  if (folder.empty()) return Error::New("未设置保存目录");
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return Errorf("保存目录不可用: %w", Errno("stat", folder, errno));
  if (!S_ISDIR(st.st_mode)) return Error::New("保存路径不是目录");
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno("open", src, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{in};
  const std::string stem = SanitizeFileName(jobName);
  for (int i = 0; i < limit; ++i) {
    const std::string name = i == 0 ? stem + ".ofd" : platform::Sprintf("%s (%d).ofd", stem, i);
    const std::string path = (std::filesystem::path(folder) / name).string();
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
      if (errno == EEXIST) continue;
      return Errno("open", path, errno);
    }
    Error err;
    std::vector<char> buf(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        err = Errno("read", src, errno);
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        const ssize_t k = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
        if (k < 0) {
          if (errno == EINTR) continue;
          err = Errno("write", path, errno);
          break;
        }
        off += k;
      }
      if (err) break;
    }
    if (!err && ::fsync(out) != 0) err = Errno("sync", path, errno);
    if (::close(out) != 0 && !err) err = Errno("close", path, errno);
    if (err) {
      removeFile(path);
      return err;
    }
    return path;
  }
  return Error::New("同名文件数量超过上限");
}

namespace {

// Writes a conversion result into a spool file.
class fdWriter final : public platform::Writer {
 public:
  fdWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Error Write(std::span<const uint8_t> data) override {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t k = ::write(fd_, data.data() + off, data.size() - off);
      if (k < 0) {
        if (errno == EINTR) continue;
        return Errno("write", path_, errno);
      }
      if (k == 0) return Error::New("short write");
      off += static_cast<size_t>(k);
    }
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::string> validateSpoolDocument(const Context& ctx, const std::string& path, const std::string& declared) {
  const DeclaredFormat d = declaredDocumentFormat(declared);
  if (!d.accepted) return Errorf("不支持的打印文档格式: %s", declared);
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<varnel::Input> in, varnel::OpenFile(ctx, path));
  struct CloseInput {
    varnel::Input& in;
    ~CloseInput() { platform::CloseAfterReading(in); }
  } closeInput{*in};
  auto detected = varnel::DetectFormat(in.get());
  if (!detected.ok()) return Errorf("不支持的打印文档格式: %s", declared);
  if (d.format.empty() || d.format == *detected) return *detected;
  const bool xpsFamily = (d.format == "xps" || d.format == "oxps") && (*detected == "xps" || *detected == "oxps");
  if (xpsFamily) return *detected;
  return Errorf("打印文档格式不匹配: 声明%s 实际%s", d.format, *detected);
}

Result<std::string> resolveInputFormat(const varnel::Input* in, const std::string& format) {
  if (format == "ofd" || format == "pdf" || format == "xps" || format == "oxps") return format;
  const DeclaredFormat d = declaredDocumentFormat(format);
  if (d.accepted && !d.format.empty()) return d.format;
  auto detected = varnel::DetectFormat(in);
  if (!detected.ok()) return Errorf("不支持的打印文档格式: %s", format);
  return *detected;
}

Result<Server::Converted> Server::convertJobToOFD(const Context& ctx, const std::string& src, const std::string& format,
                                                 const std::string& dst) {
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<varnel::Input> in, varnel::OpenFile(ctx, src));
  struct CloseInput {
    varnel::Input& in;
    ~CloseInput() { platform::CloseAfterReading(in); }
  } closeInput{*in};
  VARNEL_ASSIGN_OR_RETURN(std::string inputFormat, resolveInputFormat(in.get(), format));
  const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("open", dst, errno);
  fdWriter out(fd, dst);
  varnel::ConvertOptions opts;
  opts.Runtime = options_.Runtime;
  opts.InputFormat = inputFormat;
  opts.OutputFormat = "ofd";
  opts.FontMode = inputFormat == "ofd" ? 0 : 1;
  varnel::ConvertReport report;
  Error err = varnel::Convert(ctx, in, &out, std::move(opts), &report);
  const int closed = ::close(fd);
  if (err) return err;
  if (closed != 0) return Errno("close", dst, errno);
  return Converted{report.Pages, report.InputFormat};
}

void Server::runConvertWorker() {
  for (;;) {
    std::optional<queuedJob> job;
    std::shared_ptr<platform::Signal> changed;
    {
      std::lock_guard lk(qmu_);
      if (!queue_.empty()) {
        job = std::move(queue_.front());
        queue_.pop_front();
        auto old = std::exchange(qchanged_, std::make_shared<platform::Signal>());
        old->Close();
      } else {
        changed = qchanged_;
      }
    }
    if (!job) {
      if (platform::WaitAny({changed.get(), &ctx_.Done()}) == 1) return;
      continue;
    }
    convertJob(*job);
  }
}

void Server::convertJob(const queuedJob& job) {
  struct RemoveSpool {
    const std::string& path;
    ~RemoveSpool() { removeFile(path); }
  } removeSpool{job.sourcePath};
  if (ctx_.IsDone() || job.ctx.IsDone() || isJobCanceled(job.id)) return;
  const std::string result = (std::filesystem::path(tempDir_) / platform::Sprintf("job-%d.ofd", job.id)).string();
  auto conv = convertJobToOFD(job.ctx, job.sourcePath, job.format, result);
  if (!conv.ok()) {
    removeFile(result);
    if (platform::IsContextError(conv.error()) || job.ctx.IsDone() || ctx_.IsDone()) {
      finishJob(job.id, kJobCanceled, 0);
      return;
    }
    if (finishJob(job.id, kJobAborted, 0) && !ctx_.IsDone() && options_.OnError)
      options_.OnError(Errorf("虚拟打印转换失败: %w", conv.error()));
    return;
  }
  wg_.Add(1);
  const Output out{job.id, job.name, conv->format, result, conv->pages};
  std::thread([this, out, job] { deliverJob(out, job); }).detach();
}

void Server::deliverJob(const Output& out, const queuedJob& job) {
  struct Done {
    Server* s;
    const std::string& path;
    ~Done() {
      removeFile(path);
      s->wg_.Done();
    }
  } done{this, out.Path};
  DeliverFunc deliver = options_.OnOutput;
  if (job.prepare) {
    if (platform::WaitAny({&job.ctx.Done(), &job.prepare->done}) == 0) {
      finishJob(job.id, kJobCanceled, 0);
      return;
    }
    if (job.prepare->err || !job.prepare->deliver) return;
    deliver = job.prepare->deliver;
  }
  if (job.ctx.IsDone() || ctx_.IsDone()) {
    finishJob(job.id, kJobCanceled, 0);
    return;
  }
  if (deliver) {
    Error err = deliver(job.ctx, out);
    if (err) {
      if (platform::IsContextError(err) || job.ctx.IsDone()) {
        finishJob(job.id, kJobCanceled, 0);
      } else if (finishJob(job.id, kJobAborted, 0) && !ctx_.IsDone() && options_.OnError) {
        options_.OnError(err);
      }
      return;
    }
  }
  finishJob(job.id, kJobCompleted, out.Pages);
}

}  // namespace printer
