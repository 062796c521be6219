// Conversion workers, delivery and result files, and the format check of
// spooled documents.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "internal/platform/format.h"
#include "internal/platform/strings.h"
#include "internal/printer/printer.h"
#include "varnel/convert/convert.h"
#include "varnel/reader/input.h"
#include "varnel/runtime/conversion_pool.h"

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

Error Errno(const char* op, const std::string& path, int err) { return fileError(op, path, err); }

// Characters that reorder the text around them when shown (the bidirectional
// controls), and the line and paragraph separators, which some terminals
// break lines at.
bool isBidiOrSeparator(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069) ||
         r == 0x2028 || r == 0x2029;
}

// C0, DEL and C1 controls.
bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

}  // namespace

const Error& errStorageFull() {
  static const Error e = Error::New("no space left on the storage");
  return e;
}

Error fileError(const char* op, const std::string& path, int err) {
  std::string text = platform::Sprintf("%s %s: %s", op, path, std::strerror(err));
  if (err == ENOSPC || err == EDQUOT) return Error::Wrap(std::move(text), errStorageFull());
  return Error::New(std::move(text));
}

std::string escapeConsoleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto [r, w] = platform::DecodeRuneAt(text, i);
    if (r == 0xFFFD && w == 1) {
      out += platform::Sprintf("\\x%02x", static_cast<unsigned char>(text[i]));
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r < 0x80 && isControl(r)) {
      out += platform::Sprintf("\\x%02x", static_cast<unsigned>(r));
    } else if (isControl(r) || isBidiOrSeparator(r)) {
      out += platform::Sprintf("\\u%04x", static_cast<unsigned>(r));
    } else {
      out.append(text.substr(i, w));
    }
    i += w;
  }
  return out;
}

std::string clientNetwork(const std::string& address) {
  in6_addr a6;
  if (address.find(':') != std::string::npos && inet_pton(AF_INET6, address.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      char buf[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, a6.s6_addr + 12, buf, sizeof buf);
      return buf;
    }
    std::memset(a6.s6_addr + 8, 0, 8);
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    return std::string(buf) + "/64";
  }
  return address;
}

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
    // Controls, and the bidirectional controls that would make a name
    // show other than it is ("invoice\u202Efdp.exe").
    if (isControl(r) || isBidiOrSeparator(r)) {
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

namespace {

// The process's file creation mask, read once without changing it (umask()
// would change it for every thread for a moment).
mode_t currentUmask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// Makes the folder's new entry durable.
void syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::string candidateName(const std::string& folder, const std::string& stem, int i) {
  const std::string name = i == 0 ? stem + ".ofd" : platform::Sprintf("%s (%d).ofd", stem, i);
  return (std::filesystem::path(folder) / name).string();
}

// Gives a complete file at `from` (in the folder's file system) the name `to`
// unless `to` exists: 0, or the errno of the failure (EEXIST when taken).
// Prefers an atomic no-replace rename and falls back to a hard link, which
// never replaces either.
int nameWithoutReplacing(const std::string& from, const std::string& to, bool& linked) {
  linked = false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot rename without replacing.
  if (::link(from.c_str(), to.c_str()) == 0) {
    linked = true;
    return 0;
  }
  return errno;
}

std::string randomHex() {
  std::random_device rd;
  return platform::Sprintf("%08x%08x", rd(), rd());
}

// Copies `in` into a new file in `folder` that has no result name yet,
// flushes it, and only then links it to the first free candidate name.
Result<std::string> copyIntoFolder(const Context& ctx, int in, const std::string& src, const std::string& folder,
                                   const std::string& stem, int limit) {
  // An unnamed file vanishes by itself if the process dies; where the file
  // system cannot make one, a hidden name that no result ever has.
  int out = -1;
  std::string tmp;
  if (::access("/proc/self/fd", X_OK) == 0) out = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (out < 0) {
    for (int tries = 0; out < 0 && tries < 100; ++tries) {
      tmp = (std::filesystem::path(folder) / (".varnel-save-" + randomHex() + ".tmp")).string();
      out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (out < 0 && errno != EEXIST) return Errno("open", tmp, errno);
    }
    if (out < 0) return Errno("open", tmp, EEXIST);
  }
  const std::string where = tmp.empty() ? folder : tmp;
  auto fail = [&](Error e) -> Result<std::string> {
    ::close(out);
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return e;
  };
  std::vector<char> buf(1 << 16);
  for (;;) {
    if (auto e = ctx.Err()) return fail(e);
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Errno("read", src, errno));
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      const ssize_t k = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (k < 0) {
        if (errno == EINTR) continue;
        return fail(Errno("write", where, errno));
      }
      off += k;
    }
  }
  if (::fsync(out) != 0) return fail(Errno("sync", where, errno));
  const std::string self = platform::Sprintf("/proc/self/fd/%d", out);
  for (int i = 0; i < limit; ++i) {
    const std::string path = candidateName(folder, stem, i);
    int err = 0;
    if (tmp.empty()) {
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) err = errno;
    } else {
      bool linked = false;
      err = nameWithoutReplacing(tmp, path, linked);
      if (err == 0 && linked) ::unlink(tmp.c_str());
      if (err == 0) tmp.clear();
    }
    if (err == EEXIST) continue;
    if (err != 0) return fail(Errno("link", path, err));
    if (::close(out) != 0) {
      // The name holds a file whose last write-back failed: take it away.
      const int e = errno;
      ::unlink(path.c_str());
      return Errno("close", path, e);
    }
    syncDir(folder);
    return path;
  }
  return fail(Error::New("同名文件数量超过上限"));
}

}  // namespace

Result<std::string> saveResult(const Context& ctx, const std::string& src, const std::string& dir,
                               const std::string& jobName, int limit) {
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

  // On the same file system a regular file is moved: flushed and given the
  // mode of a new result first, then renamed, never copied.
  struct stat sst;
  if (::fstat(in, &sst) == 0 && S_ISREG(sst.st_mode) && sst.st_dev == st.st_dev) {
    if (::fchmod(in, 0644 & ~currentUmask()) != 0) return Errno("chmod", src, errno);
    if (::fsync(in) != 0) return Errno("sync", src, errno);
    bool movable = true;
    for (int i = 0; i < limit && movable; ++i) {
      const std::string path = candidateName(folder, stem, i);
      bool linked = false;
      const int err = nameWithoutReplacing(src, path, linked);
      if (err == EEXIST) continue;
      if (err == EXDEV || err == EPERM || err == EOPNOTSUPP) {
        movable = false;  // no move here after all: copy
        break;
      }
      if (err != 0) return Errno("rename", path, err);
      if (linked) ::unlink(src.c_str());
      syncDir(folder);
      return path;
    }
    if (movable) return Error::New("同名文件数量超过上限");
  }
  return copyIntoFolder(ctx, in, src, folder, stem, limit);
}

Result<std::string> saveToDirectoryLimit(const std::string& src, const std::string& dir, const std::string& jobName,
                                         int limit) {
  return saveResult(Context::Background(), src, dir, jobName, limit);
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

namespace {

// Reads through an Input, failing once `ctx` ends, so that anything reading
// a spooled document (format detection above all) stops when its job or
// the server does.
class cancellableReader final : public platform::ReaderAt {
 public:
  cancellableReader(Context ctx, std::shared_ptr<varnel::Input> in) : ctx_(std::move(ctx)), in_(std::move(in)) {}
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override {
    if (auto e = ctx_.Err()) return e;
    return in_->ReadAt(buf, off);
  }
  int64_t Size() const override { return in_->Size(); }

 private:
  Context ctx_;
  std::shared_ptr<varnel::Input> in_;
};

Result<std::string> detectUnderContext(const Context& ctx, const std::shared_ptr<varnel::Input>& in) {
  const varnel::Input view(std::make_shared<cancellableReader>(ctx, in), in->Size());
  auto detected = varnel::detectFormatContext(ctx, &view, varnel::CompatibilityOptions{});
  if (!detected.ok()) {
    if (auto e = ctx.Err()) return e;
  }
  return detected;
}

}  // namespace

Result<std::string> validateSpoolDocument(const Context& ctx, const std::string& path, const std::string& declared) {
  const DeclaredFormat d = declaredDocumentFormat(declared);
  if (!d.accepted) return Errorf("不支持的打印文档格式: %s", declared);
  VARNEL_ASSIGN_OR_RETURN(std::shared_ptr<varnel::Input> in, varnel::OpenFile(ctx, path));
  struct CloseInput {
    varnel::Input& in;
    ~CloseInput() { platform::CloseAfterReading(in); }
  } closeInput{*in};
  // Detection runs under the job's context: a job cancelled or a server
  // stopping does not wait for it to finish.
  auto detected = detectUnderContext(ctx, in);
  if (!detected.ok()) {
    if (platform::IsContextError(detected.error())) return detected.error();
    return Errorf("不支持的打印文档格式: %s", declared);
  }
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
  // The format was recognised when the document was spooled and travels
  // with the job as a short name: it is not recognised again here.
  VARNEL_ASSIGN_OR_RETURN(std::string inputFormat, resolveInputFormat(in.get(), format));
  const int fd = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("open", dst, errno);
  fdWriter out(fd, dst);
  varnel::ConvertOptions opts;
  opts.Runtime = options_.Runtime;
  opts.InputFormat = inputFormat;
  opts.OutputFormat = "ofd";
  opts.FontMode = inputFormat == "ofd" ? 0 : 1;
  // An OFD that passes through unchanged is checked like any other but not
  // written again: the spool file itself becomes the result.
  opts.SkipUnchanged = inputFormat == "ofd";
  varnel::ConvertReport report;
  Error err = varnel::Convert(ctx, in, &out, std::move(opts), &report);
  const int closed = ::close(fd);
  if (err) return err;
  if (closed != 0) return Errno("close", dst, errno);
  if (report.Unchanged && report.Bytes == 0) {
    if (::rename(src.c_str(), dst.c_str()) != 0) return Errno("rename", src, errno);
  }
  return Converted{report.Pages, report.InputFormat, report.Unchanged};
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
    if (finishJob(job.id, kJobAborted, 0)) {
      // A document that needs more memory than the conversions may share
      // says so plainly: the others go on, and the limit is a setting.
      reportError(platform::Is(conv.error(), varnel::errMemoryBudget())
                      ? Errorf("虚拟打印转换失败: 内存预算不足: %w", conv.error())
                      : Errorf("虚拟打印转换失败: %w", conv.error()));
    }
    return;
  }
  const Output out{job.id, job.name, conv->format, result, conv->pages};
  // Delivery runs on a task of its own so that the worker can take the next
  // job while the result is saved.
  tasks_.Go([this, out, job] { deliverJob(out, job); });
}

void Server::deliverJob(const Output& spooled, const queuedJob& job) {
  struct RemoveResult {
    const std::string& path;
    ~RemoveResult() { removeFile(path); }
  } removeResult{spooled.Path};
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
  const auto failed = [&](const Error& err) {
    if (platform::IsContextError(err) || job.ctx.IsDone()) {
      finishJob(job.id, kJobCanceled, 0);
    } else if (finishJob(job.id, kJobAborted, 0)) {
      reportError(err);
    }
  };
  Output out = spooled;
  if (!options_.OutputDir.empty()) {
    auto saved = saveResult(job.ctx, spooled.Path, options_.OutputDir, spooled.JobName, kSaveNameLimit);
    if (!saved.ok()) {
      // A full output disk is named as such: the text of the failing call
      // alone would not tell whoever reads the console what to do.
      failed(platform::Is(saved.error(), errStorageFull()) ? Errorf("输出目录空间不足: %w", saved.error())
                                                           : saved.error());
      return;
    }
    out.Path = *saved;
  }
  if (deliver) {
    if (Error err = deliver(job.ctx, out)) {
      failed(err);
      return;
    }
  }
  finishJob(job.id, kJobCompleted, out.Pages);
}

}  // namespace printer
