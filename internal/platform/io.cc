#include "internal/platform/io.h"

#include <algorithm>
#include <cstring>

#include "internal/platform/format.h"

namespace platform {

const Error& Eof() {
  static const Error e = Error::New("EOF");
  return e;
}

const Error& UnexpectedEof() {
  static const Error e = Error::New("unexpected EOF");
  return e;
}

Error ReadFull(Reader& r, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = r.Read(buf.subspan(got));
    if (!n.ok()) {
      if (Is(n.error(), Eof())) return got == 0 ? Eof() : UnexpectedEof();
      return n.error();
    }
    got += *n;
  }
  return {};
}

Result<std::vector<uint8_t>> ReadAll(Reader& r, int64_t limit) {
  std::vector<uint8_t> out;
  uint8_t chunk[32768];
  for (;;) {
    auto n = r.Read(chunk);
    if (!n.ok()) {
      if (Is(n.error(), Eof())) return out;
      return n.error();
    }
    if (limit >= 0 && static_cast<int64_t>(out.size() + *n) > limit)
      return Errorf("data exceeds limit of %d bytes", limit);
    out.insert(out.end(), chunk, chunk + *n);
  }
}

Result<size_t> BytesReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ >= data_.size()) return Eof();
  const size_t n = std::min(buf.size(), data_.size() - pos_);
  std::memcpy(buf.data(), data_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<size_t> BytesReader::ReadAt(std::span<uint8_t> buf, int64_t off) const {
  if (off < 0) return Error::New("negative offset");
  if (static_cast<uint64_t>(off) >= data_.size()) return size_t{0};
  const size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(off));
  std::memcpy(buf.data(), data_.data() + off, n);
  return n;
}

BufReader::BufReader(Reader& src, size_t size) : src_(src), buf_(std::max<size_t>(size, 16)) {}

Error BufReader::Fill() {
  if (sticky_) return sticky_;
  auto n = src_.Read(std::span<uint8_t>(buf_.data(), buf_.size()));
  if (!n.ok()) {
    sticky_ = n.error();
    return sticky_;
  }
  pos_ = 0;
  end_ = *n;
  return {};
}

Result<size_t> BufReader::Read(std::span<uint8_t> buf) {
  if (buf.empty()) return size_t{0};
  if (pos_ == end_) {
    if (sticky_) return sticky_;
    // Large reads bypass the buffer.
    if (buf.size() >= buf_.size()) {
      auto n = src_.Read(buf);
      if (!n.ok()) sticky_ = n.error();
      return n;
    }
    if (auto e = Fill()) return e;
  }
  const size_t n = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<uint8_t> BufReader::ReadByte() {
  while (pos_ == end_)
    if (auto e = Fill()) return e;
  return buf_[pos_++];
}

}  // namespace platform
