// DEFLATE (RFC 1951) and zlib (RFC 1950) streams, CRC-32 and Adler-32.
//
// The codecs are zlib's (streaming, reset in place) and libdeflate's (whole
// buffers, much faster). FlateWriter combines them: a stream that is finished
// before it grows past an internal threshold, and is never flushed, is
// compressed in one libdeflate call at Close (streams of up to 1 MiB, which
// is most parts of a document package); a longer or flushed stream is handed
// to zlib. Both produce valid streams of the requested level; the
// exact bytes differ between the two routes.
//
// Compressors and decompressors are reusable: Reset aims them at a new
// destination or source, so they are pooled (AcquireFlateWriter,
// PooledDeflateCompressor, PooledDeflateDecompressor).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/zip.h"

namespace platform::zip {

// Compression levels (Go's compress/flate values).
inline constexpr int kHuffmanOnly = -2;
inline constexpr int kDefaultCompression = -1;  // level 6
inline constexpr int kNoCompression = 0;
inline constexpr int kBestSpeed = 1;
inline constexpr int kBestCompression = 9;

enum class FlateFormat {
  kRaw,   // bare DEFLATE, as in ZIP entries
  kZlib,  // zlib header and Adler-32 trailer
};

// CRC-32 with the IEEE polynomial, continuing from `crc` (0 to start).
uint32_t Crc32(std::span<const uint8_t> data, uint32_t crc = 0);
// Adler-32, continuing from `adler` (1 to start).
uint32_t Adler32(std::span<const uint8_t> data, uint32_t adler = 1);

// "flate: invalid compression level %d: want value in range [-2, 9]"
Error InvalidLevelError(int level);

// A resettable DEFLATE or zlib compressor writing to a destination Writer.
class FlateWriter final : public WriteCloser {
 public:
  // `dst` may be null: output is discarded until Reset.
  static Result<std::unique_ptr<FlateWriter>> New(platform::Writer* dst, int level,
                                                  FlateFormat format = FlateFormat::kRaw);
  ~FlateWriter() override;

  Error Write(std::span<const uint8_t> data) override;
  // Writes everything so far as complete blocks, ending on a byte boundary
  // with an empty stored block (a sync flush), so a reader can decode all of
  // it before the stream ends.
  Error Flush();
  // Ends the stream. Later calls do nothing; writes fail.
  Error Close() override;
  // Starts a new stream at the same level aimed at `dst` (null: discard).
  void Reset(platform::Writer* dst);

  int level() const { return level_; }
  FlateFormat format() const { return format_; }

 private:
  struct ZStream;
  FlateWriter(platform::Writer* dst, int level, FlateFormat format);
  Error StartStreaming();
  Error Deflate(std::span<const uint8_t> data, int flush);
  Error Emit(std::span<const uint8_t> out);

  platform::Writer* dst_;
  int level_;
  FlateFormat format_;
  bool closed_ = false;
  bool streaming_ = false;
  Error err_;
  std::vector<uint8_t> pending_;  // input held back for the one-shot route
  std::vector<uint8_t> out_;
  std::unique_ptr<ZStream> z_;
};

// A resettable DEFLATE or zlib decompressor reading from a source Reader.
// Reads return Eof at the end of the compressed stream; a source that ends
// early gives UnexpectedEof; bad data gives "flate: corrupt input before
// offset %d". The source is read ahead in 32 KiB pieces, so bytes after the
// stream may have been consumed from it.
class FlateReader final : public ReadCloser {
 public:
  explicit FlateReader(platform::Reader* src, FlateFormat format = FlateFormat::kRaw);
  ~FlateReader() override;

  Result<size_t> Read(std::span<uint8_t> buf) override;
  // Later reads fail; the source is not closed.
  Error Close() override;
  // Starts decoding a new stream from `src` (null: an empty source).
  void Reset(platform::Reader* src);

 private:
  struct ZStream;
  Error Fill();

  platform::Reader* src_;
  FlateFormat format_;
  std::unique_ptr<ZStream> z_;
  std::vector<uint8_t> in_;
  size_t in_pos_ = 0, in_end_ = 0;
  int64_t consumed_ = 0;  // compressed bytes consumed, for error offsets
  bool src_eof_ = false;
  bool done_ = false;
  bool closed_ = false;
  Error err_;
};

// Whole-buffer compression: appends the compressed form of `in` to `out`.
Error DeflateBytes(std::span<const uint8_t> in, int level, std::vector<uint8_t>& out,
                   FlateFormat format = FlateFormat::kRaw);

// Whole-buffer decompression into `out`, which must have room for the whole
// result. On success returns the number of bytes produced. A result larger
// than `out` fails with ErrInflateTooLarge; bad or truncated input with
// ErrInflateCorrupt.
Result<size_t> InflateBytes(std::span<const uint8_t> in, std::span<uint8_t> out,
                            FlateFormat format = FlateFormat::kRaw);
// "flate: decompressed data exceeds the output buffer"
const Error& ErrInflateTooLarge();
// "flate: corrupt or truncated input"
const Error& ErrInflateCorrupt();

// Process-wide pools of compressors. Levels -1 and 0..9 are pooled; the
// writer comes back reset onto `dst`.
Result<std::unique_ptr<FlateWriter>> AcquireFlateWriter(int level, platform::Writer* dst,
                                                        FlateFormat format = FlateFormat::kRaw);
// Resets the writer onto a discarding sink and keeps it for reuse. Null is
// ignored.
void ReleaseFlateWriter(std::unique_ptr<FlateWriter> w);

// A compressor for Writer::RegisterCompressor: DEFLATE at `level`, from the
// process-wide pool; closing the entry finishes the stream and returns the
// compressor to the pool.
Compressor PooledDeflateCompressor(int level);
// A decompressor for Reader::RegisterDecompressor: DEFLATE from a
// process-wide pool; closing the stream returns it.
Decompressor PooledDeflateDecompressor();

}  // namespace platform::zip
