// Bounded reading of package entries: the machinery behind the Reader's part
// reads, exposed for the code that reads archive entries directly (encrypted
// package sources, package writers) and for tests.
//
// One uncompressed entry may not exceed the budget (the Runtime's
// MaxEntryBytes; 0 or less: no limit). Stored entries up to 8 MiB are read
// straight into one buffer; everything else streams through a buffer that
// grows by doubling from the declared size (at most 8 MiB to begin with) and
// never holds more than the budget. Every buffer is charged to the conversion's
// memory (the Runtime pool's limit) before it is allocated and stays
// charged while it lives: a growth that the memory cannot hold fails with
// errMemoryBudget. Growth stops at the declared size, and a buffer full at
// the budget is never grown just to find the entry too large. The size and CRC-32 of every entry are verified
// against the central directory. Reads are cut into pieces of at most
// 256 KiB with a cancellation test before each. Buffers up to 2 MiB and the
// DEFLATE decompressors come from process-wide pools, so the many small
// parts of a package cost few allocations. All of it is safe from many
// threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/zip.h"
#include "varnel/runtime/conversion_pool.h"

namespace varnel {

// Stored entries up to this size are read directly; also the largest first
// buffer of a streaming read.
inline constexpr uint64_t kDirectReadCeiling = 8388608;
// The largest single read; cancellation is tested before each.
inline constexpr size_t kReadChunk = 262144;
// The largest pooled buffer, and the buffer sizes of the pools.
inline constexpr size_t kPooledBufCeiling = 2097152;
inline constexpr std::array<size_t, 6> kZipReadBufTiers = {4096, 16384, 65536, 262144, 1048576, 2097152};

// The buffer an entry is read into: a pooled buffer (tier >= 0, capacity the
// tier's size) or an owned one. Move-only; a pooled buffer returns to its
// pool when the holder is destroyed or reset.
class entryBuffer {
 public:
  entryBuffer() = default;
  entryBuffer(entryBuffer&& o) noexcept;
  entryBuffer& operator=(entryBuffer&& o) noexcept;
  entryBuffer(const entryBuffer&) = delete;
  entryBuffer& operator=(const entryBuffer&) = delete;
  ~entryBuffer() { reset(); }

  // A buffer of at least `size` bytes: pooled when asked and size is at most
  // 2 MiB, else owned and of exactly `size` bytes.
  static entryBuffer acquire(size_t size, bool pooled);
  // The capacity acquire gives for these arguments.
  static size_t capacityFor(size_t size, bool pooled);

  uint8_t* data() { return pooled_ ? pooled_.get() : owned_.data(); }
  const uint8_t* data() const { return pooled_ ? pooled_.get() : owned_.data(); }
  size_t capacity() const { return tier_ >= 0 ? kZipReadBufTiers[static_cast<size_t>(tier_)] : owned_.size(); }
  int tier() const { return tier_; }
  // Bytes of the buffer in use.
  size_t len = 0;
  // The buffer's bytes as charged to the conversion's memory; given back
  // when the buffer is.
  memoryCharge charge;

  // Gives a pooled buffer back and empties the holder.
  void reset();
  // The bytes in use as an owned vector (moved when owned, copied when pooled).
  std::vector<uint8_t> takeVector() &&;
  // Hands the pooled buffer over (for pooledBytes); the holder becomes empty.
  std::unique_ptr<uint8_t[]> releasePooled(int* tier);
  std::vector<uint8_t>& owned() { return owned_; }

 private:
  std::unique_ptr<uint8_t[]> pooled_;
  int tier_ = -1;
  std::vector<uint8_t> owned_;
};

// Puts a pooled buffer back into the pool of its tier.
void releaseZipReadBuf(std::unique_ptr<uint8_t[]> buf, int tier);

// A DEFLATE decompressor from the pool, reading from `raw`.
std::unique_ptr<platform::zip::FlateReader> acquireZipFlateReader(platform::Reader& raw);
// Detaches the decompressor from its source and puts it back.
void releaseZipFlateReader(std::unique_ptr<platform::zip::FlateReader> fr);

// "package entry %s (%d bytes): %w" around errEntryTooLarge.
platform::Error entrySizeError(std::string_view name, int64_t limit);

// Reads a stored or DEFLATE entry whole. `ctx` may be null (no cancellation).
// Its buffers are charged to the pool of `memory` (see memoryCharge::sibling).
platform::Result<entryBuffer> readZipFileInternal(const platform::Context& ctx, const platform::zip::File& f,
                                                  std::string_view name, int64_t budget, bool pooled,
                                                  const memoryCharge& memory = memoryCharge());

// Reads a stream whose length is not trusted, checking it against the entry's
// declared size and CRC-32 and the budget.
platform::Result<entryBuffer> readZipStreamBoundedInternal(const platform::Context& ctx, platform::Reader& stream,
                                                           const platform::zip::File& f, std::string_view name,
                                                           int64_t budget, bool pooled,
                                                           const memoryCharge& memory = memoryCharge());

// A stream that fails with entrySizeError once more than `limit` bytes came
// through; it asks the inner stream for at most one byte beyond the limit.
class limitedEntryReader final : public platform::zip::ReadCloser {
 public:
  limitedEntryReader(std::unique_ptr<platform::zip::ReadCloser> inner, std::string name, int64_t limit)
      : inner_(std::move(inner)), name_(std::move(name)), remaining_(limit), limit_(limit) {}
  platform::Result<size_t> Read(std::span<uint8_t> buf) override;
  platform::Error Close() override { return inner_->Close(); }

 private:
  std::unique_ptr<platform::zip::ReadCloser> inner_;
  std::string name_;
  int64_t remaining_;
  int64_t limit_;
};


// Registers on a package writer the pooled DEFLATE compressor for method 8:
// level 9 when the output's compression mode is set (not 0), the default
// level otherwise.
void registerPackageCompressor(platform::zip::Writer& w, int compressionMode);

}  // namespace varnel
