#include "varnel/reader/entry_read.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "internal/platform/format.h"
#include "internal/platform/pool.h"
#include "varnel/reader/reader.h"

namespace varnel {

using platform::Error;
using platform::Result;
namespace zip = platform::zip;

const Error& errEntryTooLarge() {
  static const Error e = Error::New("package entry exceeds size limit");
  return e;
}

Error entrySizeError(std::string_view name, int64_t limit) {
  return platform::Errorf("package entry %s (%d bytes): %w", name, limit, errEntryTooLarge());
}

// ---- pools ----

namespace {

// One pool per buffer size. Idle buffers are kept for reuse up to a count
// that keeps the idle memory of a tier near 16 MiB at most; beyond it a
// returned buffer is freed.
class bufferTier {
 public:
  explicit bufferTier(size_t size) : size_(size), maxIdle_(std::max<size_t>(8, (16u << 20) / size)) {}
  std::unique_ptr<uint8_t[]> get() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        auto b = std::move(idle_.back());
        idle_.pop_back();
        return b;
      }
    }
    return std::make_unique_for_overwrite<uint8_t[]>(size_);
  }
  void put(std::unique_ptr<uint8_t[]> b) {
    std::lock_guard lk(mu_);
    if (idle_.size() < maxIdle_) idle_.push_back(std::move(b));
  }

 private:
  const size_t size_;
  const size_t maxIdle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<uint8_t[]>> idle_;
};

bufferTier& tierPool(size_t i) {
  static bufferTier* tiers = [] {
    // Never destroyed: buffers may be released from static destructors of
    // other objects at exit.
    auto* t = static_cast<bufferTier*>(::operator new(sizeof(bufferTier) * kZipReadBufTiers.size()));
    for (size_t k = 0; k < kZipReadBufTiers.size(); k++) new (&t[k]) bufferTier(kZipReadBufTiers[k]);
    return t;
  }();
  return tiers[i];
}

platform::Pool<zip::FlateReader>& inflaterPool() {
  static auto* pool = new platform::Pool<zip::FlateReader>(
      [] { return std::make_unique<zip::FlateReader>(nullptr, zip::FlateFormat::kRaw); }, 256);
  return *pool;
}

int tierFor(size_t size) {
  for (size_t i = 0; i < kZipReadBufTiers.size(); i++)
    if (kZipReadBufTiers[i] >= size) return static_cast<int>(i);
  return -1;
}

}  // namespace

void releaseZipReadBuf(std::unique_ptr<uint8_t[]> buf, int tier) {
  if (!buf || tier < 0 || tier >= static_cast<int>(kZipReadBufTiers.size())) return;
  tierPool(static_cast<size_t>(tier)).put(std::move(buf));
}

entryBuffer::entryBuffer(entryBuffer&& o) noexcept
    : len(o.len), charge(std::move(o.charge)), pooled_(std::move(o.pooled_)), tier_(o.tier_), owned_(std::move(o.owned_)) {
  o.tier_ = -1;
  o.len = 0;
}

entryBuffer& entryBuffer::operator=(entryBuffer&& o) noexcept {
  if (this != &o) {
    reset();
    pooled_ = std::move(o.pooled_);
    tier_ = o.tier_;
    owned_ = std::move(o.owned_);
    len = o.len;
    charge = std::move(o.charge);
    o.tier_ = -1;
    o.len = 0;
  }
  return *this;
}

entryBuffer entryBuffer::acquire(size_t size, bool pooled) {
  entryBuffer b;
  if (pooled && size <= kPooledBufCeiling) {
    const int t = tierFor(size);
    b.pooled_ = tierPool(static_cast<size_t>(t)).get();
    b.tier_ = t;
  } else {
    b.owned_.resize(size);
  }
  return b;
}

size_t entryBuffer::capacityFor(size_t size, bool pooled) {
  if (pooled && size <= kPooledBufCeiling) return kZipReadBufTiers[static_cast<size_t>(tierFor(size))];
  return size;
}

void entryBuffer::reset() {
  if (pooled_) releaseZipReadBuf(std::move(pooled_), tier_);
  pooled_.reset();
  tier_ = -1;
  owned_ = {};
  len = 0;
  charge.reset();
}

std::vector<uint8_t> entryBuffer::takeVector() && {
  std::vector<uint8_t> out;
  if (pooled_) {
    out.assign(pooled_.get(), pooled_.get() + len);
  } else {
    owned_.resize(len);
    out = std::move(owned_);
  }
  reset();
  return out;
}

std::unique_ptr<uint8_t[]> entryBuffer::releasePooled(int* tier) {
  *tier = tier_;
  tier_ = -1;
  len = 0;
  return std::move(pooled_);
}

std::unique_ptr<zip::FlateReader> acquireZipFlateReader(platform::Reader& raw) {
  auto fr = inflaterPool().Get();
  fr->Reset(&raw);
  return fr;
}

void releaseZipFlateReader(std::unique_ptr<zip::FlateReader> fr) {
  if (!fr) return;
  // The pooled decompressor must hold no reference to the archive.
  fr->Reset(nullptr);
  inflaterPool().Put(std::move(fr));
}

void registerPackageCompressor(zip::Writer& w, int compressionMode) {
  w.RegisterCompressor(zip::kDeflate,
                       zip::PooledDeflateCompressor(compressionMode != 0 ? zip::kBestCompression
                                                                         : zip::kDefaultCompression));
}

// ---- pooledBytes ----

pooledBytes::pooledBytes(pooledBytes&& o) noexcept
    : buf_(std::move(o.buf_)), tier_(o.tier_), keep_(std::move(o.keep_)), view_(o.view_) {
  o.tier_ = -1;
  o.view_ = {};
}

pooledBytes& pooledBytes::operator=(pooledBytes&& o) noexcept {
  if (this != &o) {
    release();
    buf_ = std::move(o.buf_);
    tier_ = o.tier_;
    keep_ = std::move(o.keep_);
    view_ = o.view_;
    o.tier_ = -1;
    o.view_ = {};
  }
  return *this;
}

void pooledBytes::release() {
  if (buf_) releaseZipReadBuf(std::move(buf_), tier_);
  buf_.reset();
  tier_ = -1;
}

// ---- reading ----

namespace {

// Reads exactly buf.size() bytes of `raw` from offset `off`, in pieces of at
// most kReadChunk when `chunked`, testing the context before each piece. A
// source that ends early fails with UnexpectedEof.
Error readFullChunked(const platform::Context& ctx, const zip::RawReader& raw, std::span<uint8_t> buf, bool chunked) {
  size_t got = 0;
  while (got < buf.size()) {
    if (Error e = ctx.Err()) return e;
    const size_t want = chunked ? std::min(kReadChunk, buf.size() - got) : buf.size() - got;
    size_t piece = 0;
    while (piece < want) {
      auto n = raw.ReadAt(buf.subspan(got + piece, want - piece), static_cast<int64_t>(got + piece));
      if (!n.ok()) {
        if (platform::Is(n.error(), platform::Eof())) return platform::UnexpectedEof();
        return n.error();
      }
      if (*n == 0) return platform::UnexpectedEof();
      piece += *n;
    }
    got += want;
  }
  return {};
}

// Consecutive empty reads after which a stream is taken to be stuck.
constexpr int kMaxEmptyReads = 100;

Error noProgress() {
  static const Error e = Error::New("multiple Read calls return no data or error");
  return e;
}

// The DEFLATE route for entries that fit one buffer: the compressed bytes
// are read in pieces under cancellation and inflated in one call. Returns
// nothing (and no error) when the entry must take the streaming route, which
// then finds the exact outcome of anything unusual.
Result<std::optional<entryBuffer>> inflateWhole(const platform::Context& ctx, const zip::File& f,
                                                const zip::RawReader& raw, int64_t budget, bool pooled,
                                                const memoryCharge& memory, std::string_view name) {
  const uint64_t declared = f.uncompressed_size64;
  const uint64_t stored = f.compressed_size64;
  if (declared == 0 || declared > kDirectReadCeiling || (budget > 0 && static_cast<uint64_t>(budget) < declared) ||
      stored > kDirectReadCeiling + (kDirectReadCeiling >> 4))
    return std::optional<entryBuffer>();
  memoryCharge inCharge = memory.sibling(), outCharge = memory.sibling();
  if (Error e = inCharge.grow(static_cast<int64_t>(entryBuffer::capacityFor(static_cast<size_t>(stored), true))))
    return platform::Errorf("package entry %s: %w", name, e);
  if (Error e = outCharge.grow(static_cast<int64_t>(entryBuffer::capacityFor(static_cast<size_t>(declared), pooled))))
    return platform::Errorf("package entry %s: %w", name, e);
  entryBuffer in = entryBuffer::acquire(static_cast<size_t>(stored), true);
  if (Error e = readFullChunked(ctx, raw, std::span<uint8_t>(in.data(), static_cast<size_t>(stored)), true)) {
    if (platform::IsContextError(e)) return e;
    return std::optional<entryBuffer>();
  }
  entryBuffer out = entryBuffer::acquire(static_cast<size_t>(declared), pooled);
  auto n = zip::InflateBytes(std::span<const uint8_t>(in.data(), static_cast<size_t>(stored)),
                             std::span<uint8_t>(out.data(), static_cast<size_t>(declared)));
  if (!n.ok() || *n != declared) return std::optional<entryBuffer>();
  out.len = static_cast<size_t>(declared);
  out.charge = std::move(outCharge);
  return std::optional<entryBuffer>(std::move(out));
}

}  // namespace

Result<entryBuffer> readZipStreamBoundedInternal(const platform::Context& ctx, platform::Reader& stream,
                                                 const zip::File& f, std::string_view name, int64_t budget,
                                                 bool pooled, const memoryCharge& memory) {
  const uint64_t declared = f.uncompressed_size64;
  const bool limited = budget > 0;
  const uint64_t ubudget = limited ? static_cast<uint64_t>(budget) : 0;
  // An entry that declares more than the budget fails whatever it holds:
  // either it is too large, or it holds less than it declares, which is a
  // checksum error. Refused before anything is inflated, a small archive
  // declaring a huge entry costs no memory and no time.
  if (limited && declared > ubudget) return entrySizeError(name, budget);
  uint64_t first = 512;
  if (declared != 0) {
    first = declared;
    if (limited && ubudget < first) first = ubudget;
    first = std::min<uint64_t>(first, kDirectReadCeiling);
  }
  // The bytes every buffer of this read holds are charged before it is
  // allocated and handed on with the final one.
  memoryCharge charge = memory.sibling();
  const auto memoryError = [&](const Error& e) { return platform::Errorf("package entry %s: %w", name, e); };
  if (Error e = charge.grow(static_cast<int64_t>(entryBuffer::capacityFor(static_cast<size_t>(first), pooled))))
    return memoryError(e);
  entryBuffer buf = entryBuffer::acquire(static_cast<size_t>(first), pooled);
  uint64_t count = 0;
  uint32_t crc = 0;
  int empty = 0;
  for (;;) {
    if (Error e = ctx.Err()) return e;
    if (count == buf.capacity()) {
      if (declared != 0 && count == declared) {
        // Full at the declared size: the stream must end here.
        uint8_t one[1];
        auto n = stream.Read(one);
        if (!n.ok()) {
          if (platform::Is(n.error(), platform::Eof())) break;
          return n.error();
        }
        if (*n == 0) {
          if (++empty >= kMaxEmptyReads) return noProgress();
          continue;
        }
        if (limited && count + *n > ubudget) return entrySizeError(name, budget);
        return zip::ErrChecksum();
      }
      if (limited && count >= ubudget) {
        // Full at the budget: one more byte proves the entry too large,
        // without a buffer beyond the budget to read it into.
        uint8_t one[1];
        auto n = stream.Read(one);
        if (!n.ok()) {
          if (platform::Is(n.error(), platform::Eof())) break;
          return n.error();
        }
        if (*n == 0) {
          if (++empty >= kMaxEmptyReads) return noProgress();
          continue;
        }
        return entrySizeError(name, budget);
      }
      // While the stream keeps to its declared size, the first buffer (cut
      // to the direct-read ceiling) grows once, straight to that size: the
      // doublings in between would hold half the entry beside the whole of
      // it at the last copy. Without a declared size it doubles.
      uint64_t grown = declared > count ? declared
                                        : std::max<uint64_t>(static_cast<uint64_t>(buf.capacity()) * 2, 4096);
      if (limited && ubudget < grown) grown = ubudget;
      // The old buffer stays until its bytes are copied, so both are charged
      // for a moment; a growth the memory cannot hold ends the read.
      if (Error e = charge.grow(static_cast<int64_t>(entryBuffer::capacityFor(static_cast<size_t>(grown), pooled))))
        return memoryError(e);
      const size_t old = buf.capacity();
      entryBuffer next = entryBuffer::acquire(static_cast<size_t>(grown), pooled);
      std::memcpy(next.data(), buf.data(), static_cast<size_t>(count));
      buf = std::move(next);
      charge.shrink(static_cast<int64_t>(old));
    }
    uint64_t want = std::min<uint64_t>(buf.capacity() - count, kReadChunk);
    if (limited) want = std::min<uint64_t>(want, ubudget + 1 - count);
    auto n = stream.Read(std::span<uint8_t>(buf.data() + count, static_cast<size_t>(want)));
    if (!n.ok()) {
      if (platform::Is(n.error(), platform::Eof())) break;
      return n.error();
    }
    if (*n == 0) {
      if (++empty >= kMaxEmptyReads) return noProgress();
      continue;
    }
    empty = 0;
    crc = zip::Crc32(std::span<const uint8_t>(buf.data() + count, *n), crc);
    count += *n;
    if (limited && count > ubudget) return entrySizeError(name, budget);
  }
  if (Error e = ctx.Err()) return e;
  if (count != declared || crc != f.crc32) return zip::ErrChecksum();
  buf.len = static_cast<size_t>(count);
  buf.charge = std::move(charge);
  return buf;
}

Result<entryBuffer> readZipFileInternal(const platform::Context& ctx, const zip::File& f, std::string_view name,
                                        int64_t budget, bool pooled, const memoryCharge& memory) {
  if (Error e = ctx.Err()) return e;
  auto raw = f.OpenRaw();
  if (!raw.ok()) return raw.error();

  if (f.method != zip::kStore) {
    auto whole = inflateWhole(ctx, f, **raw, budget, pooled, memory, name);
    if (!whole.ok()) return whole.error();
    if (whole->has_value()) {
      entryBuffer out = std::move(**whole);
      if (Error e = ctx.Err()) return e;
      if (zip::Crc32(std::span<const uint8_t>(out.data(), out.len)) != f.crc32) return zip::ErrChecksum();
      return out;
    }
    auto fr = acquireZipFlateReader(**raw);
    auto res = readZipStreamBoundedInternal(ctx, *fr, f, name, budget, pooled, memory);
    releaseZipFlateReader(std::move(fr));
    return res;
  }

  const uint64_t size = f.uncompressed_size64;
  if (size != f.compressed_size64 || size > kDirectReadCeiling || (budget > 0 && static_cast<uint64_t>(budget) < size))
    return readZipStreamBoundedInternal(ctx, **raw, f, name, budget, pooled, memory);
  memoryCharge charge = memory.sibling();
  if (Error e = charge.grow(static_cast<int64_t>(entryBuffer::capacityFor(static_cast<size_t>(size), pooled && size >= 1))))
    return platform::Errorf("package entry %s: %w", name, e);
  entryBuffer buf = entryBuffer::acquire(static_cast<size_t>(size), pooled && size >= 1);
  if (Error e = readFullChunked(ctx, **raw, std::span<uint8_t>(buf.data(), static_cast<size_t>(size)),
                                size > kReadChunk))
    return e;
  if (Error e = ctx.Err()) return e;
  if (zip::Crc32(std::span<const uint8_t>(buf.data(), static_cast<size_t>(size))) != f.crc32)
    return zip::ErrChecksum();
  buf.len = static_cast<size_t>(size);
  buf.charge = std::move(charge);
  return buf;
}

Result<size_t> limitedEntryReader::Read(std::span<uint8_t> buf) {
  if (remaining_ < 0) return entrySizeError(name_, limit_);
  if (static_cast<uint64_t>(buf.size()) > static_cast<uint64_t>(remaining_) + 1)
    buf = buf.first(static_cast<size_t>(remaining_) + 1);
  auto n = inner_->Read(buf);
  if (!n.ok()) return n;
  remaining_ -= static_cast<int64_t>(*n);
  if (remaining_ < 0) return entrySizeError(name_, limit_);
  return n;
}

}  // namespace varnel
