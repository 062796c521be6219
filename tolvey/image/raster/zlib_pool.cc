#include "tolvey/image/raster/zlib_pool.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "internal/platform/io.h"
#include "internal/platform/pool.h"

namespace tolvey {

using platform::Error;

struct tiffPooledZlibReader::state {
  z_stream z{};
  bool ready = false;
};

tiffPooledZlibReader::tiffPooledZlibReader() : s_(std::make_unique<state>()) {
  // The header is also checked by reset, so that a bad one is told at once.
  s_->ready = inflateInit2(&s_->z, 15) == Z_OK;
}

tiffPooledZlibReader::~tiffPooledZlibReader() {
  if (s_->ready) inflateEnd(&s_->z);
}

Error tiffPooledZlibReader::reset(std::span<const uint8_t> src) {
  clear();
  if (!s_->ready) return Error::New("zlib: out of memory");
  if (src.size() < 2) return platform::UnexpectedEof();
  const uint8_t cmf = src[0], flg = src[1];
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((uint32_t(cmf) << 8) | flg) % 31 != 0)
    return Error::New("zlib: invalid header");
  if (flg & 0x20) return Error::New("zlib: invalid dictionary");
  if (inflateReset(&s_->z) != Z_OK) return Error::New("zlib: reset failed");
  src_ = src;
  s_->z.next_in = const_cast<Bytef*>(src.data());
  s_->z.avail_in = 0;
  ended_ = false;
  return {};
}

size_t tiffPooledZlibReader::remaining() const {
  if (src_.empty()) return 0;
  const size_t used = static_cast<size_t>(s_->z.next_in - src_.data());
  return src_.size() - std::min(used, src_.size());
}

void tiffPooledZlibReader::clear() {
  src_ = {};
  s_->z.next_in = nullptr;
  s_->z.avail_in = 0;
  s_->z.next_out = nullptr;
  s_->z.avail_out = 0;
  ended_ = false;
}

platform::Result<size_t> tiffPooledZlibReader::read(std::span<uint8_t> dst) {
  if (ended_) return platform::Eof();
  if (dst.empty()) return size_t{0};
  z_stream& z = s_->z;
  size_t written = 0;
  while (written < dst.size()) {
    const size_t used = static_cast<size_t>(z.next_in - src_.data());
    const size_t left = src_.size() - used;
    z.avail_in = static_cast<uInt>(std::min<size_t>(left, std::numeric_limits<uInt>::max()));
    z.next_out = dst.data() + written;
    const size_t want = dst.size() - written;
    z.avail_out = static_cast<uInt>(std::min<size_t>(want, std::numeric_limits<uInt>::max()));
    const uInt before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    written += before - z.avail_out;
    if (rc == Z_STREAM_END) {
      ended_ = true;
      if (written == 0) return platform::Eof();
      return written;
    }
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (z.avail_out == 0) continue;
      if (z.avail_in == 0 || rc == Z_BUF_ERROR) return platform::UnexpectedEof();
      continue;
    }
    if (rc == Z_DATA_ERROR && z.msg && std::string(z.msg) == "incorrect data check")
      return Error::New("zlib: invalid checksum");
    return Error::New(std::string("flate: ") + (z.msg ? z.msg : "corrupt input"));
  }
  return written;
}

namespace {

platform::Pool<tiffPooledZlibReader>& zlibPool() {
  static auto* pool =
      new platform::Pool<tiffPooledZlibReader>([] { return std::make_unique<tiffPooledZlibReader>(); }, 32);
  return *pool;
}

}  // namespace

platform::Result<std::unique_ptr<tiffPooledZlibReader>> acquireTIFFZlibBytesReader(std::span<const uint8_t> src) {
  auto r = zlibPool().Get();
  if (Error e = r->reset(src); e) {
    r->clear();
    zlibPool().Put(std::move(r));
    return e;
  }
  return r;
}

void releaseTIFFZlibBytesReader(std::unique_ptr<tiffPooledZlibReader> r) {
  if (!r) return;
  r->clear();
  zlibPool().Put(std::move(r));
}

}  // namespace tolvey
