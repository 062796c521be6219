// Reusable zlib (RFC 1950) readers over byte slices, shared by the whole
// process: PNG profile inflation and TIFF Deflate blocks take one, point it
// at their bytes and give it back, so no inflater is built per block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "internal/platform/errors.h"
#include "internal/platform/result.h"

namespace tolvey {

class tiffPooledZlibReader {
 public:
  tiffPooledZlibReader();
  ~tiffPooledZlibReader();
  tiffPooledZlibReader(const tiffPooledZlibReader&) = delete;
  tiffPooledZlibReader& operator=(const tiffPooledZlibReader&) = delete;

  // Points the reader at `src` and reads the two-byte zlib header.
  platform::Error reset(std::span<const uint8_t> src);
  // Fills `dst` from the stream. Returns the bytes written; an error when
  // the data is corrupt, the checksum fails or the input ends inside the
  // stream (as "unexpected EOF"); platform::Eof() alone when the stream had
  // ended before anything was written.
  platform::Result<size_t> read(std::span<uint8_t> dst);
  // True once the stream's end (with a good checksum) was reached.
  bool ended() const { return ended_; }
  // Input bytes not consumed by the stream.
  size_t remaining() const;
  // Drops the reference to the caller's bytes.
  void clear();

 private:
  struct state;
  std::unique_ptr<state> s_;
  std::span<const uint8_t> src_;
  bool ended_ = false;
};

// A pooled reader set onto `src` with its zlib header read, or the zlib
// layer's error.
platform::Result<std::unique_ptr<tiffPooledZlibReader>> acquireTIFFZlibBytesReader(std::span<const uint8_t> src);
// Clears the reader's source and returns it to the pool.
void releaseTIFFZlibBytesReader(std::unique_ptr<tiffPooledZlibReader> r);

}  // namespace tolvey
