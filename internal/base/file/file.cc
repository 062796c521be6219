#include "internal/base/file/file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/path.h"

namespace file {

using platform::Error;
using platform::Result;

const Error& ErrNotExist() {
  static const Error e = Error::New("file does not exist");
  return e;
}
const Error& ErrExist() {
  static const Error e = Error::New("file already exists");
  return e;
}
const Error& ErrPermission() {
  static const Error e = Error::New("permission denied");
  return e;
}
const Error& ErrClosed() {
  static const Error e = Error::New("file already closed");
  return e;
}

Error ErrnoError(int code) {
  char buf[256];
  // The GNU strerror_r returns the text (maybe not in buf); the XSI one fills buf.
  const char* text = nullptr;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  text = ::strerror_r(code, buf, sizeof buf);
#else
  text = ::strerror_r(code, buf, sizeof buf) == 0 ? buf : "unknown error";
#endif
  // Go's texts for system errors begin in lower case ("no such file or
  // directory"); the C library capitalises them.
  std::string msg(text);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z' && (msg.size() < 2 || !(msg[1] >= 'A' && msg[1] <= 'Z')))
    msg[0] = static_cast<char>(msg[0] - 'A' + 'a');
  Error inner;
  switch (code) {
    case ENOENT:
      inner = ErrNotExist();
      break;
    case EEXIST:
    case ENOTEMPTY:
      inner = ErrExist();
      break;
    case EACCES:
    case EPERM:
      inner = ErrPermission();
      break;
    default:
      break;
  }
  return Error::WithPayload(std::move(msg), Errno{code}, inner);
}

Error NewPathError(std::string op, std::string path, Error cause) {
  std::string text = op + " " + path + ": " + cause.Text();
  return Error::WithPayload(std::move(text), PathError{std::move(op), std::move(path), cause}, cause);
}

bool FileInfo::IsRegular() const { return S_ISREG(mode); }
bool FileInfo::IsDir() const { return S_ISDIR(mode); }

bool SameFile(const FileInfo& a, const FileInfo& b) { return a.dev == b.dev && a.ino == b.ino; }

const Error& errOutputIsInput() {
  static const Error e = Error::New("output refers to the active input file");
  return e;
}

Error sameOutputFile(const FileInfo* info, const platform::Writer* writer) {
  if (info == nullptr || writer == nullptr) return {};
  const auto* reporter = dynamic_cast<const StatReporter*>(writer);
  if (reporter == nullptr) return {};
  auto out = reporter->Stat();
  if (!out.ok() || !out->IsRegular()) return {};
  if (SameFile(*info, *out)) return errOutputIsInput();
  return {};
}

namespace {

FileInfo infoFromStat(const struct stat& st, const std::string& name) {
  FileInfo fi;
  fi.name = platform::path::Base(name);
  fi.size = static_cast<int64_t>(st.st_size);
  fi.mode = static_cast<uint32_t>(st.st_mode);
  fi.modTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  fi.dev = static_cast<uint64_t>(st.st_dev);
  fi.ino = static_cast<uint64_t>(st.st_ino);
  return fi;
}

// Closes fd keeping errno as it was.
void closeKeepErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

// open(2) for paths of any length: a path that the system would refuse as too
// long is walked folder by folder, each step shorter than PATH_MAX. Returns
// the descriptor, or -1 with errno set.
int openAnyLength(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  int dir = AT_FDCWD;
  size_t pos = 0;
  if (path[0] == '/') {
    dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
  }
  auto skipSlashes = [&] {
    while (pos < path.size() && path[pos] == '/') pos++;
  };
  skipSlashes();
  while (path.size() - pos >= PATH_MAX) {
    const size_t cut = path.rfind('/', pos + PATH_MAX - 1);
    if (cut == std::string::npos || cut <= pos) {
      if (dir != AT_FDCWD) ::close(dir);
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string step = path.substr(pos, cut - pos);
    const int next = ::openat(dir, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir != AT_FDCWD) closeKeepErrno(dir);
    if (next < 0) return -1;
    dir = next;
    pos = cut + 1;
    skipSlashes();
  }
  const char* rest = pos < path.size() ? path.c_str() + pos : ".";
  const int fd = ::openat(dir, rest, flags);
  if (dir != AT_FDCWD) closeKeepErrno(dir);
  return fd;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> File::ReadAt(std::span<uint8_t> buf, int64_t off) const {
  if (fd_ < 0) return NewPathError("read", name_, ErrClosed());
  if (off < 0) return NewPathError("readat", name_, Error::New("negative offset"));
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, off + static_cast<int64_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return NewPathError("read", name_, ErrnoError(errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

int64_t File::Size() const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

Result<FileInfo> File::Stat() const {
  if (fd_ < 0) return NewPathError("stat", name_, ErrClosed());
  struct stat st;
  if (::fstat(fd_, &st) != 0) return NewPathError("stat", name_, ErrnoError(errno));
  return infoFromStat(st, name_);
}

Error File::Close() {
  if (fd_ < 0) return NewPathError("close", name_, ErrClosed());
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried (EINTR included).
  if (::close(fd) != 0 && errno != EINTR) return NewPathError("close", name_, ErrnoError(errno));
  return {};
}

Result<std::string> nativePath(const std::string& path) {
  if (path.empty()) return ErrnoError(ENOENT);
  if (path.find('\0') != std::string::npos) return ErrnoError(EINVAL);
  return path;
}

Result<std::unique_ptr<File>> Open(const std::string& path) {
  auto native = nativePath(path);
  if (!native.ok()) return NewPathError("open", path, native.error());
  // O_NONBLOCK keeps a named pipe without a writer from blocking the open;
  // it is cleared again so that reads of special files behave normally.
  int fd;
  do {
    fd = openAnyLength(*native, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NewPathError("open", path, ErrnoError(errno));
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return std::unique_ptr<File>(new File(fd, path));
}

}  // namespace file
