// What every PNG writer of the module shares at the file level: the chunk
// writers (signature and IHDR, tEXt, generic chunks, IEND), the zlib header
// chosen by level, and the IDAT writer that cuts the zlib stream into chunks
// of 262,144 bytes without copying large inputs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"

namespace cardel {

// One tEXt chunk: keyword (1 to 79 bytes, else the entry is skipped) and
// text, written as given.
struct PNGTextChunk {
  std::string Keyword;
  std::string Text;
};

inline constexpr size_t kPNGIDATChunkBytes = 262144;

// The PNG level: 0 or less means 5, above 9 means 9.
inline int normalizePNGLevel(int level) { return level <= 0 ? 5 : level > 9 ? 9 : level; }

// The two zlib header bytes for a normalised level.
std::array<uint8_t, 2> pngZlibHeader(int level);

// Length, type, data and CRC-32 of one chunk, in three writes (none for
// empty data). Data longer than a chunk can hold is refused.
platform::Error writePNGChunk(platform::Writer& w, const char type[4], std::span<const uint8_t> data);

// The signature and IHDR in one 33-byte write (8-bit samples or fewer, no
// interlace), then the text chunks.
platform::Error writePNGSignatureAndIHDR(platform::Writer& w, uint32_t width, uint32_t height, uint8_t bitDepth,
                                         uint8_t colorType, std::span<const PNGTextChunk> texts);

// One tEXt chunk per entry whose keyword is 1 to 79 bytes long.
platform::Error writePNGTextChunks(platform::Writer& w, std::span<const PNGTextChunk> texts);

// The 12-byte IEND chunk in one write.
platform::Error writePNGIEND(platform::Writer& w);

// Collects a zlib stream and writes it as IDAT chunks of exactly 262,144
// bytes; flush writes the rest as a last, shorter chunk. One thread at a
// time.
class pngIDATWriter final : public platform::Writer {
 public:
  platform::Writer* dst = nullptr;
  size_t n = 0;
  std::array<uint8_t, kPNGIDATChunkBytes> buf{};

  platform::Error Write(std::span<const uint8_t> p) override { return write(p, nullptr); }
  // count receives the bytes accepted: copied into the buffer, or written
  // straight from p as whole chunks.
  platform::Error write(std::span<const uint8_t> p, size_t* count);
  // Writes the held bytes, if any, as one chunk and empties the buffer.
  platform::Error flush();
};

// An IDAT writer from the pool (or a new one) aimed at dst.
std::unique_ptr<pngIDATWriter> acquirePNGIDATWriter(platform::Writer* dst);
// Clears a writer and gives it back; null is ignored.
void releasePNGIDATWriter(std::unique_ptr<pngIDATWriter> iw);

// Puts an IDAT writer back on every way out.
struct pngIDATWriterRelease {
  void operator()(pngIDATWriter* iw) const { releasePNGIDATWriter(std::unique_ptr<pngIDATWriter>(iw)); }
};
using pngIDATWriterRef = std::unique_ptr<pngIDATWriter, pngIDATWriterRelease>;
inline pngIDATWriterRef acquirePNGIDATWriterRef(platform::Writer* dst) {
  return pngIDATWriterRef(acquirePNGIDATWriter(dst).release());
}

}  // namespace cardel
