// Test support for DEFLATE streams: inflation through zlib and, batched,
// through python3's zlib (the outside oracles), and a block walker that
// reports each block's type, size and code lengths so that tests can check
// how a stream was cut into blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cardel::deflatetest {

// Raw DEFLATE (wbits -15) or zlib (wbits 15) inflation through zlib; no
// value when the stream is broken or has bytes after its end.
std::optional<std::vector<uint8_t>> zlibInflate(std::span<const uint8_t> in, int wbits);

// The outcome of inflating one stream in python3.
struct pythonInflated {
  bool ok = false;
  uint64_t len = 0;
  uint32_t crc = 0;  // CRC-32 of the inflated bytes
  std::string error;
};

// True when /usr/bin/python3 is there (the tests skip otherwise).
bool havePython();

// Inflates every stream with python3's zlib.decompressobj(wbits) in one
// python process, checking that each stream ends exactly at its last byte.
std::vector<pythonInflated> pythonInflateAll(const std::vector<std::vector<uint8_t>>& streams, int wbits);

// CRC-32 of bytes (zlib).
uint32_t crc32Of(std::span<const uint8_t> b);

// One block of a walked stream.
struct blockInfo {
  int type = 0;  // 0 stored, 1 fixed, 2 dynamic
  bool final = false;
  uint64_t rawLen = 0;  // bytes the block produces
  int hlit = 0, hdist = 0, hclen = 0;
  int maxLitLen = 0, maxDistLen = 0, maxCLLen = 0;
  std::vector<uint8_t> distLens;  // dynamic blocks: the HDIST distance lengths
  std::vector<int> rleSyms;       // dynamic blocks: the code-length symbols in order
  std::vector<int> rleExtras;
};

// Walks a raw DEFLATE stream block by block up to its final block, decoding
// it fully so that the next header can be found (out receives the bytes).
// No value for a malformed stream.
std::optional<std::vector<blockInfo>> walkBlocks(std::span<const uint8_t> in, std::vector<uint8_t>* out = nullptr);

}  // namespace cardel::deflatetest
