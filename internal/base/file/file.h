// Opening local files for reading.
//
// Documents to convert are opened here and nowhere else, so that every reader
// sees files the same way:
//   - only existing files are opened (nothing is ever created), read-only,
//     close-on-exec, never becoming a controlling terminal, and without
//     blocking on a named pipe that has no writer (the caller decides from
//     Stat what kinds of file it accepts);
//   - other programs may keep writing, renaming or deleting the file while we
//     read it: POSIX grants that sharing by itself, so nothing here locks;
//   - paths longer than the system's limit for one call (PATH_MAX) still open,
//     by walking down the folders with openat;
//   - failures are path errors in Go's form, "open <path>: <cause>", naming the
//     path as the caller gave it; the cause wraps ErrNotExist, ErrExist or
//     ErrPermission when it is one of those, so callers can test for a missing
//     file with platform::Is.
//
// Two open files are the same file when their device and inode numbers are
// equal (SameFile).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace file {

// Sentinels with Go's texts (io/fs).
const platform::Error& ErrNotExist();    // "file does not exist"
const platform::Error& ErrExist();       // "file already exists"
const platform::Error& ErrPermission();  // "permission denied"
const platform::Error& ErrClosed();      // "file already closed"

// The payload of an error made from an errno value.
struct Errno {
  int code = 0;
};

// The system's text for an errno value, carrying Errno and wrapping the
// matching sentinel above (ENOENT: ErrNotExist, EEXIST: ErrExist, EACCES and
// EPERM: ErrPermission).
platform::Error ErrnoError(int code);

// The payload of a path error (Go's *fs.PathError).
struct PathError {
  std::string op;
  std::string path;
  platform::Error err;
};

// "<op> <path>: <cause>", carrying PathError and wrapping the cause.
platform::Error NewPathError(std::string op, std::string path, platform::Error cause);

// What Stat reports about a file.
struct FileInfo {
  std::string name;       // last element of the path as opened
  int64_t size = 0;       // bytes; as the system reports it
  uint32_t mode = 0;      // st_mode: type and permission bits
  int64_t modTimeNs = 0;  // modification time, nanoseconds since the epoch
  uint64_t dev = 0;       // device and inode identify the file (SameFile)
  uint64_t ino = 0;

  bool IsRegular() const;
  bool IsDir() const;
};

// Whether two status records describe the same file.
bool SameFile(const FileInfo& a, const FileInfo& b);

// Implemented by anything that can report the status of the file behind it
// (an open File, an output writer over a file), so that a writer that is the
// very file being read can be recognised.
class StatReporter {
 public:
  virtual ~StatReporter() = default;
  virtual platform::Result<FileInfo> Stat() const = 0;
};

// Sentinel: "output refers to the active input file".
const platform::Error& errOutputIsInput();

// errOutputIsInput when `writer` reports the status of a regular file that is
// the same file as `info`; no error otherwise (no info, no writer, a writer
// that cannot report its status or whose status query fails, a folder or
// other special file). Writers call it so that a save never overwrites the
// file it reads from.
platform::Error sameOutputFile(const FileInfo* info, const platform::Writer* writer);
inline platform::Error sameOutputFile(const std::optional<FileInfo>& info, const platform::Writer* writer) {
  return sameOutputFile(info ? &*info : nullptr, writer);
}

// An open file. ReadAt may be called from many threads at once; Close must
// not run concurrently with other calls (the owner serialises it).
class File final : public platform::ReaderAt, public StatReporter {
 public:
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Positional read: fills the buffer unless the file ends first (then the
  // bytes up to the end, and 0 at or beyond the end). A negative offset or a
  // closed file is an error ("read <name>: ...").
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override;
  // The current size of the file (0 when it cannot be read).
  int64_t Size() const override;
  platform::Result<FileInfo> Stat() const override;
  // Closes the descriptor; a second call fails with "close <name>: file
  // already closed" (ErrClosed).
  platform::Error Close();

  // The path as given to Open.
  const std::string& Name() const { return name_; }

 private:
  friend platform::Result<std::unique_ptr<File>> Open(const std::string& path);
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  int fd_;
  std::string name_;
};

// The path handed to the system: the caller's path unchanged, or an error for
// one the system cannot take at all (an empty path: ENOENT; a NUL byte:
// EINVAL).
platform::Result<std::string> nativePath(const std::string& path);

// Opens an existing file for reading. Errors are path errors with operation
// "open" and the caller's path.
platform::Result<std::unique_ptr<File>> Open(const std::string& path);

}  // namespace file
