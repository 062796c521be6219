// Inputs: the one form in which a document to be read enters the library.
//
// An Input is a random-access byte source of known size. Opened from a local
// file by OpenFile, it also keeps the file's path and its status as read right
// after opening, so that writers can refuse an output that is the very file
// being read (file::sameOutputFile). Conversions and stamp renderers build an Input
// directly over bytes or another source they already hold.
//
// Any number of threads may call ReadAt at once; Close waits for reads in
// progress and makes every later read fail with "file already closed". Size,
// path and info stay available after Close.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/base/file/file.h"
#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"

namespace varnel {

struct InputOptions {
  // The largest file accepted, in bytes; 0 means no limit and a negative
  // value accepts nothing.
  int64_t MaxSize = 0;
};

class Input final : public platform::ReaderAt {
 public:
  // An Input over a source the caller built (no path, no file status).
  Input(std::shared_ptr<const platform::ReaderAt> reader, int64_t size);
  // An Input over bytes it keeps.
  static std::shared_ptr<Input> FromBytes(std::vector<uint8_t> bytes);

  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // A positional read clipped at Size: at or beyond the end, or at a negative
  // offset, Eof(); a read crossing the end returns the bytes up to it. After
  // Close it fails with "file already closed" (file::ErrClosed()).
  platform::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override;
  int64_t Size() const override { return size_; }

  // Releases the source and closes the file, returning the close error. Only
  // the first call does anything; the file is never deleted.
  platform::Error Close();

  // The path as given to OpenFile; empty for an Input built over a source.
  const std::string& path() const { return path_; }
  // The file's status right after opening; none for an Input over a source.
  const std::optional<file::FileInfo>& info() const { return info_; }

 private:
  friend platform::Result<std::shared_ptr<Input>> OpenFile(const platform::Context& ctx, const std::string& path,
                                                           const InputOptions& opts);

  mutable std::shared_mutex mu_;  // shared by reads, exclusive for Close
  std::shared_ptr<const platform::ReaderAt> reader_;
  const int64_t size_;
  std::string path_;
  std::shared_ptr<file::File> file_;
  std::optional<file::FileInfo> info_;
};

// Opens a local file as an Input. Errors: the context's; file::Open's path
// error; the status error; "input is not a regular file" (folders, devices,
// pipes, sockets); "invalid input" (a negative size); "input exceeds size
// limit". Nothing stays open after a failure.
platform::Result<std::shared_ptr<Input>> OpenFile(const platform::Context& ctx, const std::string& path,
                                                  const InputOptions& opts = {});

// The positional read of an Input: clips at `size` as ReadAt describes.
platform::Result<size_t> readBoundedAt(const platform::ReaderAt& src, int64_t size, std::span<uint8_t> buf,
                                       int64_t off);

}  // namespace varnel
