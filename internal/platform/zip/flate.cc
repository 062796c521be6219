#include "internal/platform/zip/flate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "internal/platform/format.h"
#include "internal/platform/pool.h"

namespace platform::zip {

namespace {

// Streams that end (unflushed) within this many input bytes are compressed
// in one libdeflate call at Close; longer ones go through zlib.
constexpr size_t kOneShotMax = size_t{1} << 20;
constexpr size_t kOutChunk = 64 * 1024;
constexpr size_t kKeepBuffer = 256 * 1024;
constexpr size_t kInChunk = 32 * 1024;
// zlib counts in 32-bit units.
constexpr size_t kMaxZChunk = size_t{1} << 30;

const Error& ErrWriterClosed() {
  static const Error e = Error::New("flate: closed writer");
  return e;
}
const Error& ErrReadAfterClose() {
  static const Error e = Error::New("flate: read after close");
  return e;
}

int EffectiveLevel(int level) { return level == kDefaultCompression ? 6 : level; }

// libdeflate compressors are large; they are shared through per-level pools
// and held only for one call.
struct LdCompressor {
  explicit LdCompressor(int level) : c(libdeflate_alloc_compressor(level)) {}
  ~LdCompressor() { libdeflate_free_compressor(c); }
  libdeflate_compressor* c;
};

Pool<LdCompressor>& LdCompressorPool(int level) {
  static std::array<std::unique_ptr<Pool<LdCompressor>>, 10> pools = [] {
    std::array<std::unique_ptr<Pool<LdCompressor>>, 10> p;
    for (int i = 0; i < 10; i++)
      p[i] = std::make_unique<Pool<LdCompressor>>([i] { return std::make_unique<LdCompressor>(i); }, 16);
    return p;
  }();
  return *pools[level];
}

struct LdDecompressor {
  LdDecompressor() : d(libdeflate_alloc_decompressor()) {}
  ~LdDecompressor() { libdeflate_free_decompressor(d); }
  libdeflate_decompressor* d;
};

Pool<LdDecompressor>& LdDecompressorPool() {
  static Pool<LdDecompressor> pool([] { return std::make_unique<LdDecompressor>(); }, 64);
  return pool;
}

}  // namespace

uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc) {
  return libdeflate_crc32(crc, data.data(), data.size());
}

uint32_t Adler32(std::span<const uint8_t> data, uint32_t adler) {
  return libdeflate_adler32(adler, data.data(), data.size());
}

Error InvalidLevelError(int level) {
  return Errorf("flate: invalid compression level %d: want value in range [-2, 9]", level);
}

const Error& ErrInflateTooLarge() {
  static const Error e = Error::New("flate: decompressed data exceeds the output buffer");
  return e;
}
const Error& ErrInflateCorrupt() {
  static const Error e = Error::New("flate: corrupt or truncated input");
  return e;
}

// ---------------------------------------------------------------------------
// FlateWriter

struct FlateWriter::ZStream {
  z_stream s{};
  bool init = false;
  ~ZStream() {
    if (init) deflateEnd(&s);
  }
};

FlateWriter::FlateWriter(platform::Writer* dst, int level, FlateFormat format)
    : dst_(dst), level_(level), format_(format) {}

FlateWriter::~FlateWriter() = default;

Result<std::unique_ptr<FlateWriter>> FlateWriter::New(platform::Writer* dst, int level,
                                                      FlateFormat format) {
  if (level < kHuffmanOnly || level > kBestCompression) return InvalidLevelError(level);
  return std::unique_ptr<FlateWriter>(new FlateWriter(dst, level, format));
}

void FlateWriter::Reset(platform::Writer* dst) {
  dst_ = dst;
  closed_ = false;
  err_ = {};
  // Pooled writers keep small buffers only; a large entry's buffers go.
  pending_.clear();
  if (pending_.capacity() > kKeepBuffer) pending_.shrink_to_fit();
  if (out_.size() > kKeepBuffer) {
    out_.clear();
    out_.shrink_to_fit();
  }
  if (streaming_) {
    deflateReset(&z_->s);
    streaming_ = false;
  }
}

Error FlateWriter::Emit(std::span<const uint8_t> out) {
  if (out.empty() || dst_ == nullptr) return {};
  return dst_->Write(out);
}

Error FlateWriter::StartStreaming() {
  if (!z_) z_ = std::make_unique<ZStream>();
  if (!z_->init) {
    const int window = format_ == FlateFormat::kRaw ? -MAX_WBITS : MAX_WBITS;
    const int strategy = level_ == kHuffmanOnly ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
    const int zlevel = level_ == kHuffmanOnly ? 1 : level_;
    if (deflateInit2(&z_->s, zlevel, Z_DEFLATED, window, 8, strategy) != Z_OK)
      return Error::New("flate: cannot initialise compressor");
    z_->init = true;
  }
  streaming_ = true;
  out_.resize(kOutChunk);
  if (!pending_.empty()) {
    std::vector<uint8_t> held;
    held.swap(pending_);
    return Deflate(held, Z_NO_FLUSH);
  }
  return {};
}

Error FlateWriter::Deflate(std::span<const uint8_t> data, int flush) {
  z_stream& s = z_->s;
  size_t off = 0;
  for (;;) {
    const size_t chunk = std::min(data.size() - off, kMaxZChunk);
    const bool last = off + chunk == data.size();
    s.next_in = const_cast<Bytef*>(data.data() + off);
    s.avail_in = static_cast<uInt>(chunk);
    const int mode = last ? flush : Z_NO_FLUSH;
    int ret;
    do {
      s.next_out = out_.data();
      s.avail_out = static_cast<uInt>(out_.size());
      ret = deflate(&s, mode);
      if (ret == Z_STREAM_ERROR) return Error::New("flate: compressor state error");
      const size_t produced = out_.size() - s.avail_out;
      if (auto e = Emit({out_.data(), produced})) return e;
    } while (s.avail_out == 0 || s.avail_in > 0 || (mode == Z_FINISH && ret != Z_STREAM_END));
    off += chunk;
    if (last) return {};
  }
}

Error FlateWriter::Write(std::span<const uint8_t> data) {
  if (closed_) return ErrWriterClosed();
  if (err_) return err_;
  if (data.empty()) return {};
  if (!streaming_) {
    // Level -2 has no one-shot form.
    if (level_ != kHuffmanOnly && pending_.size() + data.size() <= kOneShotMax) {
      pending_.insert(pending_.end(), data.begin(), data.end());
      return {};
    }
    if ((err_ = StartStreaming())) return err_;
  }
  err_ = Deflate(data, Z_NO_FLUSH);
  return err_;
}

Error FlateWriter::Flush() {
  if (closed_) return ErrWriterClosed();
  if (err_) return err_;
  if (!streaming_ && (err_ = StartStreaming())) return err_;
  err_ = Deflate({}, Z_SYNC_FLUSH);
  return err_;
}

Error FlateWriter::Close() {
  if (closed_) return {};
  if (err_) return err_;
  closed_ = true;
  if (streaming_) {
    err_ = Deflate({}, Z_FINISH);
    return err_;
  }
  if (level_ == kHuffmanOnly) {
    if ((err_ = StartStreaming())) return err_;
    err_ = Deflate({}, Z_FINISH);
    return err_;
  }
  const int level = EffectiveLevel(level_);
  Pool<LdCompressor>& pool = LdCompressorPool(level);
  auto c = pool.Get();
  if (c->c == nullptr) return err_ = Error::New("flate: cannot initialise compressor");
  const bool zlib = format_ == FlateFormat::kZlib;
  const size_t bound = zlib ? libdeflate_zlib_compress_bound(c->c, pending_.size())
                            : libdeflate_deflate_compress_bound(c->c, pending_.size());
  if (out_.size() < bound) out_.resize(bound);
  const size_t n = zlib ? libdeflate_zlib_compress(c->c, pending_.data(), pending_.size(),
                                                   out_.data(), out_.size())
                        : libdeflate_deflate_compress(c->c, pending_.data(), pending_.size(),
                                                      out_.data(), out_.size());
  pool.Put(std::move(c));
  if (n == 0) return err_ = Error::New("flate: compression failed");
  pending_.clear();
  err_ = Emit({out_.data(), n});
  return err_;
}

// ---------------------------------------------------------------------------
// FlateReader

struct FlateReader::ZStream {
  z_stream s{};
  bool init = false;
  ~ZStream() {
    if (init) inflateEnd(&s);
  }
};

FlateReader::FlateReader(platform::Reader* src, FlateFormat format)
    : src_(src), format_(format), z_(std::make_unique<ZStream>()), in_(kInChunk) {}

FlateReader::~FlateReader() = default;

void FlateReader::Reset(platform::Reader* src) {
  src_ = src;
  in_pos_ = in_end_ = 0;
  consumed_ = 0;
  src_eof_ = false;
  done_ = false;
  closed_ = false;
  err_ = {};
  if (z_->init) inflateReset(&z_->s);
}

Error FlateReader::Close() {
  closed_ = true;
  return {};
}

Error FlateReader::Fill() {
  if (src_ == nullptr) {
    src_eof_ = true;
    return {};
  }
  auto n = src_->Read(std::span<uint8_t>(in_.data(), in_.size()));
  if (!n.ok()) {
    if (Is(n.error(), Eof())) {
      src_eof_ = true;
      return {};
    }
    return n.error();
  }
  in_pos_ = 0;
  in_end_ = *n;
  return {};
}

Result<size_t> FlateReader::Read(std::span<uint8_t> buf) {
  if (closed_) return ErrReadAfterClose();
  if (err_) return err_;
  if (done_) return Eof();
  if (buf.empty()) return size_t{0};
  z_stream& s = z_->s;
  if (!z_->init) {
    const int window = format_ == FlateFormat::kRaw ? -MAX_WBITS : MAX_WBITS;
    if (inflateInit2(&s, window) != Z_OK) return err_ = Error::New("flate: cannot initialise decompressor");
    z_->init = true;
  }
  const size_t want = std::min(buf.size(), kMaxZChunk);
  for (;;) {
    if (in_pos_ == in_end_ && !src_eof_) {
      if (auto e = Fill()) return err_ = e;
    }
    const size_t avail = in_end_ - in_pos_;
    s.next_in = in_.data() + in_pos_;
    s.avail_in = static_cast<uInt>(avail);
    s.next_out = buf.data();
    s.avail_out = static_cast<uInt>(want);
    const int ret = inflate(&s, Z_NO_FLUSH);
    const size_t used = avail - s.avail_in;
    in_pos_ += used;
    consumed_ += static_cast<int64_t>(used);
    const size_t produced = want - s.avail_out;
    switch (ret) {
      case Z_STREAM_END:
        done_ = true;
        if (produced > 0) return produced;
        return Eof();
      case Z_OK:
      case Z_BUF_ERROR:
        if (produced > 0) return produced;
        if (in_pos_ == in_end_ && src_eof_) return err_ = UnexpectedEof();
        continue;
      case Z_NEED_DICT:
        return err_ = Error::New("zlib: invalid dictionary");
      case Z_DATA_ERROR: {
        const std::string_view msg = s.msg ? s.msg : "";
        if (format_ == FlateFormat::kZlib) {
          if (msg == "incorrect header check" || msg == "unknown compression method" ||
              msg == "invalid window size")
            return err_ = Error::New("zlib: invalid header");
          if (msg == "incorrect data check") return err_ = Error::New("zlib: invalid checksum");
        }
        return err_ = Errorf("flate: corrupt input before offset %d", consumed_);
      }
      default:
        return err_ = Error::New("flate: decompressor failure");
    }
  }
}

// ---------------------------------------------------------------------------
// One-shot

Error DeflateBytes(std::span<const uint8_t> in, int level, std::vector<uint8_t>& out,
                   FlateFormat format) {
  if (level < kHuffmanOnly || level > kBestCompression) return InvalidLevelError(level);
  if (level == kHuffmanOnly) {
    VectorWriter vw;
    vw.buf.swap(out);
    auto w = FlateWriter::New(&vw, level, format);
    Error e = w.ok() ? (*w)->Write(in) : w.error();
    if (!e) e = (*w)->Close();
    out.swap(vw.buf);
    return e;
  }
  Pool<LdCompressor>& pool = LdCompressorPool(EffectiveLevel(level));
  auto c = pool.Get();
  if (c->c == nullptr) return Error::New("flate: cannot initialise compressor");
  const bool zlib = format == FlateFormat::kZlib;
  const size_t bound = zlib ? libdeflate_zlib_compress_bound(c->c, in.size())
                            : libdeflate_deflate_compress_bound(c->c, in.size());
  const size_t base = out.size();
  out.resize(base + bound);
  const size_t n = zlib ? libdeflate_zlib_compress(c->c, in.data(), in.size(), out.data() + base, bound)
                        : libdeflate_deflate_compress(c->c, in.data(), in.size(), out.data() + base, bound);
  pool.Put(std::move(c));
  out.resize(base + n);
  if (n == 0) return Error::New("flate: compression failed");
  return {};
}

Result<size_t> InflateBytes(std::span<const uint8_t> in, std::span<uint8_t> out, FlateFormat format) {
  Pool<LdDecompressor>& pool = LdDecompressorPool();
  auto d = pool.Get();
  if (d->d == nullptr) return Error::New("flate: cannot initialise decompressor");
  size_t actual = 0;
  const libdeflate_result r =
      format == FlateFormat::kZlib
          ? libdeflate_zlib_decompress(d->d, in.data(), in.size(), out.data(), out.size(), &actual)
          : libdeflate_deflate_decompress(d->d, in.data(), in.size(), out.data(), out.size(), &actual);
  pool.Put(std::move(d));
  switch (r) {
    case LIBDEFLATE_SUCCESS: return actual;
    case LIBDEFLATE_INSUFFICIENT_SPACE: return ErrInflateTooLarge();
    default: return ErrInflateCorrupt();
  }
}

// ---------------------------------------------------------------------------
// Pools

namespace {

constexpr int kPooledLevels = 11;  // -1 .. 9

Pool<FlateWriter>& WriterPool(int level, FlateFormat format) {
  static std::array<std::unique_ptr<Pool<FlateWriter>>, 2 * kPooledLevels> pools = [] {
    std::array<std::unique_ptr<Pool<FlateWriter>>, 2 * kPooledLevels> p;
    for (int f = 0; f < 2; f++)
      for (int i = 0; i < kPooledLevels; i++) {
        const int level = i - 1;
        const FlateFormat fmt = f == 0 ? FlateFormat::kRaw : FlateFormat::kZlib;
        p[f * kPooledLevels + i] = std::make_unique<Pool<FlateWriter>>([level, fmt] {
          return std::move(FlateWriter::New(nullptr, level, fmt)).value();
        });
      }
    return p;
  }();
  return *pools[(format == FlateFormat::kZlib ? kPooledLevels : 0) + level + 1];
}

bool Pooled(int level) { return level >= kDefaultCompression && level <= kBestCompression; }

class PooledWriteCloser final : public WriteCloser {
 public:
  explicit PooledWriteCloser(std::unique_ptr<FlateWriter> w) : w_(std::move(w)) {}
  ~PooledWriteCloser() override { ReleaseFlateWriter(std::move(w_)); }
  Error Write(std::span<const uint8_t> data) override {
    if (!w_) return ErrWriterClosed();
    return w_->Write(data);
  }
  Error Close() override {
    if (!w_) return {};
    Error e = w_->Close();
    ReleaseFlateWriter(std::move(w_));
    return e;
  }

 private:
  std::unique_ptr<FlateWriter> w_;
};

Pool<FlateReader>& ReaderPool() {
  static Pool<FlateReader> pool([] { return std::make_unique<FlateReader>(nullptr); }, 64);
  return pool;
}

class PooledReadCloser final : public ReadCloser {
 public:
  explicit PooledReadCloser(std::unique_ptr<FlateReader> r) : r_(std::move(r)) {}
  ~PooledReadCloser() override { Release(); }
  Result<size_t> Read(std::span<uint8_t> buf) override {
    if (!r_) return ErrReadAfterClose();
    return r_->Read(buf);
  }
  Error Close() override {
    Release();
    return {};
  }

 private:
  void Release() {
    if (!r_) return;
    // The pooled reader must not keep pointing at this entry's source.
    r_->Reset(nullptr);
    ReaderPool().Put(std::move(r_));
  }
  std::unique_ptr<FlateReader> r_;
};

}  // namespace

Result<std::unique_ptr<FlateWriter>> AcquireFlateWriter(int level, platform::Writer* dst,
                                                        FlateFormat format) {
  if (!Pooled(level)) return FlateWriter::New(dst, level, format);
  auto w = WriterPool(level, format).Get();
  w->Reset(dst);
  return w;
}

void ReleaseFlateWriter(std::unique_ptr<FlateWriter> w) {
  if (!w) return;
  w->Reset(nullptr);
  if (!Pooled(w->level())) return;
  WriterPool(w->level(), w->format()).Put(std::move(w));
}

Compressor PooledDeflateCompressor(int level) {
  return [level](platform::Writer& dst) -> Result<std::unique_ptr<WriteCloser>> {
    VARNEL_ASSIGN_OR_RETURN(auto w, AcquireFlateWriter(level, &dst));
    return std::unique_ptr<WriteCloser>(new PooledWriteCloser(std::move(w)));
  };
}

Decompressor PooledDeflateDecompressor() {
  return [](platform::Reader& src) -> std::unique_ptr<ReadCloser> {
    auto r = ReaderPool().Get();
    r->Reset(&src);
    return std::make_unique<PooledReadCloser>(std::move(r));
  };
}

}  // namespace platform::zip
