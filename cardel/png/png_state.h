// Working state of the PNG writers: the per-stripe state with its DEFLATE
// writer and buffers, the reusable PNGEncoder that keeps stripe states and
// band pixel buffers between encodes, and the module-wide pools behind it.
// Encoding many images in a row then allocates almost nothing, and the
// memory held between encodes stays bounded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "cardel/deflate/flate_writer.h"
#include "internal/platform/io.h"

namespace cardel {

// A growable byte buffer with a read offset; the DEFLATE writer of a state
// without an outside sink writes into it.
class pngByteBuffer final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t> p) override {
    data.insert(data.end(), p.begin(), p.end());
    return {};
  }
  // The bytes not yet read.
  std::span<const uint8_t> unread() const { return std::span<const uint8_t>(data).subspan(off); }
  void reset() {
    data.clear();
    off = 0;
  }

  std::vector<uint8_t> data;
  size_t off = 0;
};

// The working state of one stripe, band or stream; one thread at a time.
struct pngStripeState {
  std::unique_ptr<pngFlateWriter> fw;
  pngByteBuffer buf;
  // Filtered rows waiting for fw: batchLen bytes used of batch.size().
  std::vector<uint8_t> batch;
  size_t batchLen = 0;
  std::vector<uint8_t> raw;   // the current packed row
  std::vector<uint8_t> prev;  // the previous packed row
  std::array<std::vector<uint8_t>, 5> cand;

  // Sizes the working buffers: a batch of at least max(2 * rowBytes + 2,
  // 65,536), packed-row buffers of rowBytes when asked, five candidates of
  // rowBytes + 1 at level 6 and above. Large-enough buffers are kept.
  void ensureWorkBuffers(size_t rowBytes, int level, bool packedRows);
  std::array<uint8_t*, 5> candidates() {
    return {cand[0].data(), cand[1].data(), cand[2].data(), cand[3].data(), cand[4].data()};
  }
  // Hands the batch to the DEFLATE writer and empties it.
  platform::Error flushBatch() {
    if (batchLen == 0) return {};
    const size_t n = batchLen;
    batchLen = 0;
    return fw->write(std::span<const uint8_t>(batch.data(), n));
  }
};

// A band pixel buffer: a shared growable array whose length and capacity
// travel with it.
using pngBandPix = std::shared_ptr<std::vector<uint8_t>>;

inline constexpr size_t kPNGBandPixMax = 8388608;

// Keeps up to 8 stripe states and 8 band pixel buffers between encodes; may
// be shared by any number of concurrent encodes. The zero value is ready.
class PNGEncoder {
 public:
  PNGEncoder() = default;
  PNGEncoder(const PNGEncoder&) = delete;
  PNGEncoder& operator=(const PNGEncoder&) = delete;

  // A stripe state at the level whose DEFLATE writer goes to sink, or to the
  // state's own buffer when sink is null. A null encoder means the module
  // pool.
  static std::unique_ptr<pngStripeState> acquire(PNGEncoder* enc, int level, platform::Writer* sink);
  // Trims a state and keeps it (up to 8) or gives it to the module pool.
  static void release(PNGEncoder* enc, std::unique_ptr<pngStripeState> st);
  // A band pixel buffer of length n.
  static pngBandPix acquireBandPix(PNGEncoder* enc, size_t n);
  static void releaseBandPix(PNGEncoder* enc, pngBandPix b);

  size_t slotsForTesting();
  size_t bandPixForTesting();

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<pngStripeState>> slots_;
  std::vector<pngBandPix> bandPix_;
};

std::unique_ptr<PNGEncoder> NewPNGEncoder();

// Gives a stripe state back on every way out.
class pngStateRef {
 public:
  pngStateRef() = default;
  pngStateRef(PNGEncoder* enc, std::unique_ptr<pngStripeState> st) : enc_(enc), st_(std::move(st)) {}
  pngStateRef(pngStateRef&&) = default;
  pngStateRef& operator=(pngStateRef&& o) noexcept {
    if (this != &o) {
      reset();
      enc_ = o.enc_;
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~pngStateRef() { reset(); }
  void reset() {
    if (st_) PNGEncoder::release(enc_, std::move(st_));
  }
  pngStripeState* get() const { return st_.get(); }
  pngStripeState* operator->() const { return st_.get(); }
  explicit operator bool() const { return st_ != nullptr; }

 private:
  PNGEncoder* enc_ = nullptr;
  std::unique_ptr<pngStripeState> st_;
};

// The tiered module pool of band pixel buffers (16 MiB at most held).
pngBandPix acquirePNGBandPix(size_t n);
void releasePNGBandPix(pngBandPix b);
// Bytes held by the module band pool and the states it keeps.
int64_t pngBandPoolBytesForTesting();
size_t pngStatePoolSizeForTesting();

}  // namespace cardel
