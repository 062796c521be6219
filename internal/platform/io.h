// Byte stream interfaces shared by every reader and writer of the system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/platform/result.h"

namespace platform {

// Sentinels with Go's texts, since messages wrap them: "EOF", "unexpected EOF".
const Error& Eof();
const Error& UnexpectedEof();

// A sequential source. Read returns at least one byte, or an error (Eof at the end).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

// A random-access source. ReadAt may be called from several threads at once;
// it returns fewer bytes than asked only at the end of the data.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  virtual Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const = 0;
  virtual int64_t Size() const = 0;
};

// A sink. Write writes everything or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(std::span<const uint8_t> data) = 0;
};

// Closes a stream that was only read from. The reads reported whatever went
// wrong; closing a read-only stream has nothing to add, so its error is
// dropped on purpose.
template <class Stream>
void CloseAfterReading(Stream& s) {
  s.Close().Ignore();
}

// Reads exactly buf.size() bytes: Eof when nothing was read, UnexpectedEof
// when the data ended part way.
Error ReadFull(Reader& r, std::span<uint8_t> buf);

// Reads everything up to Eof, at most `limit` bytes (negative: no limit);
// more data than the limit is an error naming it.
Result<std::vector<uint8_t>> ReadAll(Reader& r, int64_t limit = -1);

// A Reader over memory.
class BytesReader final : public Reader, public ReaderAt {
 public:
  explicit BytesReader(std::span<const uint8_t> data) : data_(data) {}
  Result<size_t> Read(std::span<uint8_t> buf) override;
  Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t off) const override;
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  size_t Remaining() const { return data_.size() - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// A Writer appending to a byte vector.
class VectorWriter final : public Writer {
 public:
  Error Write(std::span<const uint8_t> data) override {
    buf.insert(buf.end(), data.begin(), data.end());
    return {};
  }
  std::vector<uint8_t> buf;
};

// A Writer that keeps nothing and counts what it was given.
class DiscardWriter final : public Writer {
 public:
  Error Write(std::span<const uint8_t> data) override {
    n += static_cast<int64_t>(data.size());
    return {};
  }
  int64_t n = 0;
};

// A buffered reader with byte access over another Reader.
class BufReader final : public Reader {
 public:
  BufReader(Reader& src, size_t size);
  Result<size_t> Read(std::span<uint8_t> buf) override;
  // One byte, or an error (Eof at the end).
  Result<uint8_t> ReadByte();
  // Bytes buffered but not yet consumed.
  size_t Buffered() const { return end_ - pos_; }

 private:
  Error Fill();
  Reader& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  Error sticky_;
};

}  // namespace platform
