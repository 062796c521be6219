// The arithmetic of the baseline JPEG decoder: Huffman decoding tables, the
// bit reader over entropy-coded bytes (unstuffing, markers, restart
// synchronisation), decoding and dequantising one 8x8 block, and the integer
// inverse DCT. Nothing here allocates.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

namespace cardel {

// One Huffman decoding table.
struct jpegDecHuff {
  bool valid = false;
  // Indexed by the next 10 bits: length << 8 | symbol for every code of up
  // to 10 bits those bits begin with; 0 for longer codes.
  uint16_t lut[1024];
  // Indexed by the next 10 bits, for codes whose extra bits follow within
  // those 10: value << 16 | symbol << 4 | code and extra bits length; 0
  // when the code or its value reaches past them.
  int32_t fast[1024];
  int32_t maxCode[16];    // largest code of length L (index L - 1), -1 when none
  int32_t valOffset[16];  // index of the first symbol of length L in vals, minus its first code
  uint8_t vals[256];      // symbols in code order
};

// Builds the table from the 16 code-length counts and the symbols; false
// when the counts describe more codes than a length can hold.
bool buildJPEGDecHuff(jpegDecHuff& h, const uint8_t counts[16], std::span<const uint8_t> values);

// Reader over one range of entropy-coded bytes: a whole scan or one restart
// interval. Valid bits sit at the top of acc; the bits below them are zero.
struct jpegBitReader {
  const uint8_t* data = nullptr;
  int64_t pos = 0;
  int64_t end = 0;
  uint64_t acc = 0;
  unsigned nbits = 0;
  uint8_t marker = 0;  // the marker met in the data; D9 when the range ended in FF fill
  bool bad = false;

  jpegBitReader(const uint8_t* d, int64_t start, int64_t stop) : data(d), pos(start), end(stop) {}

  // Adds bits: four bytes at once when none is FF, else byte by byte up to
  // a marker or the end of the range.
  void refill() {
    if (marker == 0 && nbits <= 32 && end - pos >= 4) {
      uint32_t w;
      std::memcpy(&w, data + pos, 4);
      const uint32_t inv = ~w;  // an FF byte is a zero byte of the complement
      if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
        w = __builtin_bswap32(w);
        acc |= static_cast<uint64_t>(w) << (32 - nbits);
        nbits += 32;
        pos += 4;
        return;
      }
    }
    refillSlow();
  }
  void refillSlow();

  // Decodes one symbol of the table; sets bad when no code matches or the
  // data ran out.
  int decodeHuff(const jpegDecHuff& h);

  // At the end of a restart interval: the next marker must be the expected
  // one with no whole unused byte before it.
  bool syncRestart(uint8_t expected);
};

// Scratch of one decoding thread.
struct jpegDecMCUWork {
  int32_t coeff[64];  // dequantised coefficients, natural order
  int64_t ws[64];     // inverse DCT workspace
  uint8_t yBlk[4][64];
  uint8_t cbBlk[64];
  uint8_t crBlk[64];
};

struct jpegBlockResult {
  int32_t pred = 0;       // the new DC predictor
  uint32_t rowMask = 0;   // bit r: row r may hold a non-zero coefficient
  bool dcOnly = false;    // no AC coefficient: the block is flat
  uint8_t flat = 0;       // the flat sample value of a DC-only block
};

// Decodes and dequantises one block into work.coeff (left untouched for a
// DC-only block). The caller tests br.bad afterwards.
jpegBlockResult decodeJPEGBlock(jpegBitReader& br, const jpegDecHuff& dc, const jpegDecHuff& ac, const int32_t q[64],
                                int32_t pred, jpegDecMCUWork& work);

// The accurate integer inverse DCT (64-bit, constants scaled by 2^15) of
// coeff into 8-bit samples, skipping the rows outside rowMask.
void jpegIDCTLLM(const int32_t coeff[64], int64_t ws[64], uint32_t rowMask, uint8_t out[64]);

}  // namespace cardel
