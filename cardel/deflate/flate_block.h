// DEFLATE block encoding (RFC 1951): the little-endian bit writer with its
// 8 KiB output buffer, and the writer of one block from the raw bytes, the
// matches and the symbol counts that the match finder collected. Each block
// is sent stored, with the fixed codes or with dynamic codes, whichever costs
// the fewest bits by an exact count.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "internal/platform/errors.h"
#include "internal/platform/io.h"

namespace cardel {

// One match of a block: the literal bytes before it (read back from the
// block's bytes), its length and its distance.
struct pngFlateLZSeq {
  uint32_t litLen = 0;
  uint16_t matchLen = 0;  // 3..258
  uint16_t dist = 0;      // 1..32768
};

inline constexpr int kFlateLitSyms = 286;
inline constexpr int kFlateDistSyms = 30;
inline constexpr int kFlateBufFlush = 8192;

// Stores the low 8 bytes of v at p, least significant first.
inline void flateStore64LE(uint8_t* p, uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// Bits are collected in a 64-bit word, oldest in the lowest bit, and stored
// four bytes at a time into buf; buf goes to dst once it holds 8,192 bytes.
// The first error of dst is kept and every later hand-over is skipped.
struct pngFlateBitWriter {
  platform::Writer* dst = nullptr;
  uint64_t bits = 0;
  unsigned nbits = 0;
  int n = 0;
  platform::Error err;
  // 8,192 bytes plus room for whole-word stores past the flush mark.
  alignas(8) std::array<uint8_t, 8448> buf{};

  // Empties the writer and aims it at d.
  void reset(platform::Writer* d) {
    dst = d;
    bits = 0;
    nbits = 0;
    n = 0;
    err = {};
  }

  // Appends the count (at most 32) low bits of value.
  void writeBits(uint64_t value, unsigned count) {
    bits |= value << nbits;
    nbits += count;
    if (nbits >= 32) {
      uint32_t w = static_cast<uint32_t>(bits);
      if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
      std::memcpy(&buf[static_cast<size_t>(n)], &w, 4);
      n += 4;
      bits >>= 32;
      nbits -= 32;
      if (n >= kFlateBufFlush) flushBuf();
    }
  }

  // Writes the pending bits, padding the last byte with zero bits.
  void alignByte();
  // Appends bytes at a byte boundary.
  void writeBytesAligned(std::span<const uint8_t> p);
  // Hands the buffered bytes to dst (unless an error is pending) and empties
  // the buffer.
  void flushBuf();
  // alignByte and flushBuf; returns the pending error.
  platform::Error flushAligned();
};

struct pngFlateSymFreq {
  uint16_t sym = 0;
  uint32_t freq = 0;
};

struct pngFlateHuffNode {
  uint64_t weight = 0;
  int16_t parent = -1;
};

// Code tables that the body writer reads: codes stored bit-reversed so that
// they go out low bit first.
struct pngFlateCodes {
  const uint16_t* litCodes;
  const uint8_t* litLens;
  const uint16_t* distCodes;
  const uint8_t* distLens;
};

// Scratch for building one block's codes; rebuilt for every block.
struct pngFlateHuffScratch {
  std::array<pngFlateSymFreq, kFlateLitSyms> active{};
  std::array<pngFlateHuffNode, 2 * kFlateLitSyms> nodes{};
  std::array<uint16_t, 2 * kFlateLitSyms> depth{};
  std::array<uint8_t, kFlateLitSyms> litLens{};
  std::array<uint16_t, kFlateLitSyms> litCodes{};
  std::array<uint8_t, kFlateDistSyms> distLens{};
  std::array<uint16_t, kFlateDistSyms> distCodes{};
  std::array<uint32_t, 19> clFreq{};
  std::array<uint8_t, 19> clLens{};
  std::array<uint16_t, 19> clCodes{};
  std::array<uint8_t, kFlateLitSyms + kFlateDistSyms> rleSym{};
  std::array<uint8_t, kFlateLitSyms + kFlateDistSyms> rleExtra{};

  // Writes one block. litFreq must count every literal byte and one length
  // symbol per sequence, distFreq one distance symbol per sequence; the
  // end-of-block count is set here.
  void writeOptimalBlock(pngFlateBitWriter& bw, std::span<const pngFlateLZSeq> seqs,
                         std::span<const uint8_t> block, uint32_t* litFreq, const uint32_t* distFreq, bool final);

  // Length-limited Huffman code lengths for counts[0..n) into lens.
  void buildCodeLengths(const uint32_t* counts, int n, int maxLen, uint8_t* lens);

  // Run-length codes the hlit literal/length lengths followed by the hdist
  // distance lengths into rleSym/rleExtra, counting the symbols in clFreq;
  // returns the number of symbols.
  int encodeTreeRLE(const uint8_t* litLens, int hlit, const uint8_t* distLens, int hdist);
};

// Canonical codes (bit-reversed within their length) for lens[0..n); unused
// symbols get 0.
void pngFlateAssignCanonicalCodes(const uint8_t* lens, int n, int maxLen, uint16_t* codes);

// Writes the block body: the sequences with their literals, the trailing
// literals and the end-of-block code.
void pngFlateWriteSeqs(pngFlateBitWriter& bw, std::span<const pngFlateLZSeq> seqs, std::span<const uint8_t> block,
                       const pngFlateCodes& codes);

// The standard tables: base values and extra bits of the 29 length codes
// and the 30 distance codes, the length and distance code lookups, and the
// fixed literal/length code lengths.
inline constexpr std::array<uint16_t, 29> kFlateLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                              15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                              67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<uint8_t, 29> kFlateLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<uint16_t, 30> kFlateDistBase = {1,    2,    3,    4,    5,    7,     9,     13,
                                                            17,   25,   33,   49,   65,   97,    129,   193,
                                                            257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                            4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<uint8_t, 30> kFlateDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

namespace flate_detail {
constexpr std::array<uint8_t, 256> makeLengthCodes() {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 28; c++) {
    for (int l = kFlateLengthBase[c]; l < kFlateLengthBase[c] + (1 << kFlateLengthExtra[c]) && l <= 258; l++) {
      t[l - 3] = static_cast<uint8_t>(c);
    }
  }
  t[255] = 28;  // 258 has a code of its own
  return t;
}
constexpr std::array<uint8_t, 512> makeDistCodes() {
  std::array<uint8_t, 512> t{};
  for (int c = 0; c < 30; c++) {
    const int end = kFlateDistBase[c] + (1 << kFlateDistExtra[c]);
    for (int d = kFlateDistBase[c]; d < end; d++) {
      if (d <= 256) {
        t[d - 1] = static_cast<uint8_t>(c);
      } else {
        t[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(c);
      }
    }
  }
  return t;
}
}  // namespace flate_detail

inline constexpr std::array<uint8_t, 256> kFlateLengthCode = flate_detail::makeLengthCodes();
inline constexpr std::array<uint8_t, 512> kFlateDistCode = flate_detail::makeDistCodes();

// The length code index (0..28) of a match length 3..258.
inline uint8_t flateLengthCode(int length) { return kFlateLengthCode[static_cast<size_t>(length - 3)]; }
// The distance code (0..29) of a distance 1..32768.
inline uint8_t flateDistCode(int dist) {
  return dist <= 256 ? kFlateDistCode[static_cast<size_t>(dist - 1)]
                     : kFlateDistCode[256 + (static_cast<size_t>(dist - 1) >> 7)];
}
// Fixed literal/length code length of a symbol 0..287.
inline constexpr uint8_t flateFixedLitLen(int sym) { return sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8; }

}  // namespace cardel
