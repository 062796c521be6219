// Turning one package entry into bytes for the ZIP archive.
//
// A save decides per entry whether it is stored, deflated, or copied raw from
// the source package. Data that is already compressed (by extension, and for
// TIFF by looking at its image directories) is stored. In an optimising save
// (Mode 1 or 2) entries up to 64 MiB are deflated at level 9 and the result is
// kept only when it is strictly shorter; in a plain save (Mode 0) parts are
// deflated at the default level (6) whatever the result.
//
// The process-wide pools below (compressors at level 9 and at the default
// level, 32 KiB copy buffers, growable byte buffers of up to 2 MiB) are shared
// by every thread; each member belongs to one thread between taking and
// returning it. The handles return their member to its pool when they are
// destroyed, so every way out of a routine gives pooled memory back.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/context.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"
#include "internal/platform/result.h"
#include "internal/platform/zip/flate.h"
#include "internal/platform/zip/zip.h"

namespace varnel {

// Entries above this size are never compressed in memory: they are streamed
// through the archive's own compressor, or copied raw.
inline constexpr int64_t kOutputMaxInMemoryEntry = 64ll << 20;
// Compression and writing go in pieces of this size so that cancellation is
// seen quickly.
inline constexpr size_t kOutputPieceSize = 64 << 10;
inline constexpr size_t kOutputCopyBufferSize = 32 << 10;
// Byte buffers with a larger capacity are dropped instead of pooled.
inline constexpr size_t kOutputBytesBufPoolMax = 2 << 20;

// ---- Pools ---------------------------------------------------------------

struct outputDeflaterReturn {
  void operator()(platform::zip::FlateWriter* w) const;
};
// A pooled DEFLATE compressor (raw format). Destroying the handle resets it
// onto a discarding sink and returns it to the pool of its level.
using outputDeflater = std::unique_ptr<platform::zip::FlateWriter, outputDeflaterReturn>;

// A level-9 compressor, reset onto `w` (null: discarding sink).
platform::Result<outputDeflater> acquireOutputDeflater(platform::Writer* w);
// A compressor at the default level (6), reset onto `w`.
platform::Result<outputDeflater> acquireDefaultDeflater(platform::Writer* w);
// Returns the compressor to its pool now; null does nothing.
void releaseOutputDeflater(outputDeflater d);

struct outputCopyBufferReturn {
  void operator()(std::array<uint8_t, kOutputCopyBufferSize>* b) const;
};
using outputCopyBuffer = std::unique_ptr<std::array<uint8_t, kOutputCopyBufferSize>, outputCopyBufferReturn>;
outputCopyBuffer acquireOutputCopyBuffer();

struct outputBytesBufReturn {
  void operator()(std::vector<uint8_t>* b) const;
};
// A pooled growable byte buffer; when released it is emptied and pooled only
// when its capacity is at most 2 MiB.
using outputBytesBuf = std::unique_ptr<std::vector<uint8_t>, outputBytesBufReturn>;
// An empty buffer; a positive hint raises its capacity to at least
// min(hint, 2 MiB).
outputBytesBuf acquireOutputBytesBuf(int64_t hint);
void releaseOutputBytesBuf(outputBytesBuf b);

// Idle members (tests and diagnostics).
size_t outputCopyBufferPoolIdle();
size_t outputBytesBufPoolIdle();

// ---- One package write ------------------------------------------------------

// Progress callback: stage, done, total; an error stops the write. The same
// signature as the editor's write progress callback.
using outputProgress = std::function<platform::Error(std::string_view stage, int64_t done, int64_t total)>;

// One package write as the entry writers see it: its cancellation and
// progress (the writers test `ctx` before every step, and count each entry
// they finish in `completed`, reporting it to `progress`), how to compress,
// and the compressor of the writing thread. The caller owns it for the
// length of the write; the writers keep no reference beyond that.
struct outputWriteState {
  // The write's context; every step checks it.
  platform::Context ctx;
  // An optimising write: in-memory entries up to kOutputMaxInMemoryEntry are
  // deflated at level 9 and kept compressed only when that is shorter.
  bool optimize = false;
  // Every entry is stored without compression (the plain inner package of an
  // encrypted save).
  bool storeOnly = false;
  // Entries finished, reported with the stage "compress".
  int64_t completed = 0;
  // The editor's progress callback (may be empty).
  outputProgress progress;
  // The save's own level-9 compressor for entries compressed on the saving
  // thread; taken on first use.
  outputDeflater deflater;

  // The save's compressor reset onto `w` (null: discarding sink).
  platform::Result<platform::zip::FlateWriter*> compressor(platform::Writer* w);
  // Returns the compressor to its pool; nothing when there is none.
  void release();
  // Reports "compress" with done = completed and total 0.
  platform::Error reportCompress() const;
};

// ---- Decisions -------------------------------------------------------------

// The lower-cased extension of the last path segment, dot included; empty
// when that segment has no dot.
std::string outputExtension(std::string_view path);
// True for the 16 extensions of formats that are already compressed (PNG,
// JPEG, JPEG 2000, JPEG XR, JPEG XL, GIF, WebP, JBIG2, ZIP, OFD, PDF).
bool isPrecompressedOutputExt(std::string_view path);
// True when the bytes are a TIFF whose every image directory, as far as the
// bytes reach, declares a compression. Unanalysable data gives false.
bool isCompressedTIFF(std::span<const uint8_t> data);
// ".tif"/".tiff" entry whose first min(size, 64 KiB) decompressed bytes pass
// isCompressedTIFF; false when the entry cannot be opened or is shorter than
// 8 bytes.
bool isCompressedTIFFFile(const platform::zip::File& f);
bool isPrecompressedOutputData(std::string_view path, std::span<const uint8_t> data);

// ---- Compression -----------------------------------------------------------

// Deflates with `d` (any level); the result whatever its size.
platform::Result<outputBytesBuf> compressDefaultBytesWithDeflater(const platform::Context& ctx,
                                                                  platform::zip::FlateWriter& d,
                                                                  std::span<const uint8_t> data);
// Deflates with `d`; a buffer only when the result is shorter than `limit`,
// else null (no error unless the context is cancelled).
platform::Result<outputBytesBuf> compressOutputBytesWithDeflater(const platform::Context& ctx,
                                                                 platform::zip::FlateWriter& d,
                                                                 std::span<const uint8_t> data, int64_t limit);
// The same for the decompressed data of a source entry, read through `copy`.
platform::Result<outputBytesBuf> compressOutputFileWithDeflater(const platform::Context& ctx,
                                                                platform::zip::FlateWriter& d,
                                                                const platform::zip::File& f,
                                                                std::span<uint8_t> copy, int64_t limit);
// The two routines above with the save's context and level-9 compressor.
platform::Result<outputBytesBuf> compressOutputBytes(outputWriteState& save, std::span<const uint8_t> data,
                                                     int64_t limit);
platform::Result<outputBytesBuf> compressOutputFile(outputWriteState& save, const platform::zip::File& f,
                                                    std::span<uint8_t> copy, int64_t limit);

// ---- Headers ---------------------------------------------------------------

// Completes a header for a raw entry: method, versions 2.0, CRC-32, 64-bit
// sizes, no data descriptor, no ZIP64 records, and the UTF-8 flag when the
// name or comment needs it.
void prepareOutputHeader(platform::zip::FileHeader& h, uint16_t method, uint64_t uncompressed,
                         uint64_t compressed, uint32_t crc);
// The extra field without ZIP64 (0x0001) records; a truncated tail is kept.
std::vector<uint8_t> outputZIPExtra(std::span<const uint8_t> extra);

// ---- Serial writers (no parallel writer in use) ----------------------------

// Writes the bytes in 64 KiB pieces, testing the save's context before each
// piece and after the last.
platform::Error writeOutputBytes(const outputWriteState& save, platform::Writer& w,
                                 std::span<const uint8_t> data);
// Copies `src` to `w` through `copy`, every read testing `ctx`.
platform::Error copyOutputData(const platform::Context& ctx, platform::Writer& w, platform::Reader& src,
                               std::span<uint8_t> copy);

// Writes one in-memory part. `save` may be null (a save without an
// optimisation record): the part then goes through the archive's own
// compressor with the caller's method (Store for compressed data).
platform::Error writeOutputEntry(outputWriteState* save, platform::zip::Writer& archive,
                                 std::span<const uint8_t> data, const platform::zip::FileHeader& fh);
// Copies one source entry: recompressed when that is smaller, stored when the
// uncompressed size is smaller than the compressed one, else raw.
platform::Error writeOutputFile(outputWriteState& save, platform::zip::Writer& archive,
                                const platform::zip::File& f, std::span<uint8_t> copy);

// Registers the archive's DEFLATE compressor: level 9 from the pool for an
// optimising write, else the default level.
void configureOutputArchive(platform::zip::Writer& archive, bool optimize);

}  // namespace varnel
