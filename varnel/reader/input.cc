#include "varnel/reader/input.h"

#include <mutex>

namespace varnel {

using platform::Error;
using platform::Result;

namespace {

// Keeps the bytes of Input::FromBytes alive with the reader over them.
class ownedBytes final : public platform::ReaderAt {
 public:
  explicit ownedBytes(std::vector<uint8_t> b) : bytes_(std::move(b)), reader_(bytes_) {}
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override { return reader_.ReadAt(buf, off); }
  int64_t Size() const override { return reader_.Size(); }

 private:
  const std::vector<uint8_t> bytes_;
  const platform::BytesReader reader_;
};

}  // namespace

Input::Input(std::shared_ptr<const platform::ReaderAt> reader, int64_t size)
    : reader_(std::move(reader)), size_(size < 0 ? 0 : size) {}

std::shared_ptr<Input> Input::FromBytes(std::vector<uint8_t> bytes) {
  const auto size = static_cast<int64_t>(bytes.size());
  return std::make_shared<Input>(std::make_shared<ownedBytes>(std::move(bytes)), size);
}

Result<size_t> readBoundedAt(const platform::ReaderAt& src, int64_t size, std::span<uint8_t> buf, int64_t off) {
  if (off < 0 || off >= size) return platform::Eof();
  const int64_t left = size - off;
  if (left >= static_cast<int64_t>(buf.size())) return src.ReadAt(buf, off);
  // Only the bytes up to the end: a source that grew since its size was taken
  // is never read past it.
  return src.ReadAt(buf.first(static_cast<size_t>(left)), off);
}

Result<size_t> Input::ReadAt(std::span<uint8_t> buf, int64_t off) const {
  std::shared_lock lk(mu_);
  if (!reader_) return file::ErrClosed();
  return readBoundedAt(*reader_, size_, buf, off);
}

Error Input::Close() {
  std::unique_lock lk(mu_);
  reader_.reset();
  if (!file_) return {};
  std::shared_ptr<file::File> f = std::move(file_);
  file_.reset();
  return f->Close();
}

Result<std::shared_ptr<Input>> OpenFile(const platform::Context& ctx, const std::string& path,
                                        const InputOptions& opts) {
  if (Error e = ctx.Err()) return e;
  auto opened = file::Open(path);
  if (!opened.ok()) return opened.error();
  std::shared_ptr<file::File> f = std::move(opened).value();
  auto info = f->Stat();
  if (!info.ok()) {
    platform::CloseAfterReading(*f);
    return info.error();
  }
  if (!info->IsRegular()) {
    platform::CloseAfterReading(*f);
    return Error::New("input is not a regular file");
  }
  if (info->size < 0) {
    platform::CloseAfterReading(*f);
    return Error::New("invalid input");
  }
  auto in = std::make_shared<Input>(f, info->size);
  in->file_ = f;
  in->path_ = path;
  in->info_ = std::move(info).value();
  if (opts.MaxSize < 0 || (opts.MaxSize > 0 && opts.MaxSize < in->size_)) {
    platform::CloseAfterReading(*in);
    return Error::New("input exceeds size limit");
  }
  if (Error e = ctx.Err()) {
    platform::CloseAfterReading(*in);
    return e;
  }
  return in;
}

}  // namespace varnel
