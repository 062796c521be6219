// The module's own DEFLATE compressor for PNG image data: raw DEFLATE blocks
// (no zlib header or trailer; the PNG writers add those) from three match
// finders chosen by level, a shortcut for scanlines equal to the row above,
// a sync flush that ends a byte-aligned segment which joins other segments
// into one stream, and a close that writes the final block.
//
// One writer belongs to one thread at a time; writers are pooled and reused,
// and a new stream starts without clearing the hash tables: positions of
// earlier streams are disowned by moving the absolute base.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "cardel/deflate/flate_block.h"
#include "internal/platform/errors.h"
#include "internal/platform/io.h"

namespace cardel {

class pngFlateWriter {
 public:
  // Most sequences one block may hold.
  static constexpr int kMaxSeqs = 87744;
  static constexpr int kHistory = 32768;
  static constexpr uint32_t kBaseStart = 0x10000;

  pngFlateWriter(platform::Writer* dst, int level);

  // Takes all the bytes into the stream. Returns the error of the
  // destination (pending or new); written receives the bytes taken.
  platform::Error write(std::span<const uint8_t> p, size_t* written = nullptr);
  // Appends the byte 2 and n zero bytes: a scanline under the Up filter that
  // equals the row above.
  platform::Error writeZeroUpRow(int64_t n);
  // Ends the segment on a byte boundary (pending block, then an empty stored
  // block) and hands every byte to the destination.
  platform::Error flush();
  // Writes the final block and hands every byte to the destination.
  platform::Error close();
  // Starts a new stream into dst.
  void reset(platform::Writer* dst);
  // Changes the level (clamped to 1..9); a change of finder class disowns
  // the hash tables and grows the window as the class needs.
  void setLevel(int level);

  int level() const { return level_; }
  const platform::Error& err() const { return bw_.err; }

  // Test hooks: the state that the window and stream rules govern.
  int posForTesting() const { return pos_; }
  int blockStartForTesting() const { return blockStart_; }
  uint32_t absBaseForTesting() const { return absBase_; }
  uint32_t minValidAbsForTesting() const { return minValidAbs_; }
  size_t windowSizeForTesting() const { return win_.size(); }
  const std::vector<pngFlateLZSeq>& seqsForTesting() const { return seqs_; }
  int pendingLitForTesting() const { return pendingLit_; }

 private:
  int levelClass() const { return level_ <= 3 ? 0 : level_ <= 5 ? 1 : 2; }
  int maxBlockBytes() const;
  uint32_t absBaseResetLimit() const;
  void clearHashTables();
  void maybeSlideWindow();
  void emitCurrentBlock(bool final);
  // The lowest absolute position a table entry may name and be trusted.
  uint32_t validAbs() const { return minValidAbs_ > absBase_ ? minValidAbs_ : absBase_; }
  // Window index of validAbs().
  int validStart() const { return static_cast<int>(validAbs() - absBase_); }
  uint32_t absAt(int i) const { return absBase_ + static_cast<uint32_t>(i); }

  // Counts window bytes [from, to) as literals.
  void countLiterals(int from, int to) {
    for (int i = from; i < to; i++) litFreq_[win_[static_cast<size_t>(i)]]++;
  }
  // Appends a match preceded by litCount literals of this chunk.
  void addMatch(int litCount, int len, int dist) {
    seqs_.push_back({static_cast<uint32_t>(pendingLit_ + litCount), static_cast<uint16_t>(len),
                     static_cast<uint16_t>(dist)});
    pendingLit_ = 0;
    litFreq_[257 + flateLengthCode(len)]++;
    distFreq_[flateDistCode(dist)]++;
  }

  void compressFast(int start, int end);
  void compressMedium(int start, int end);
  void compressChain(int start, int end);
  struct chainMatch {
    int len = 0;
    int dist = 0;
  };
  chainMatch chainSearch(int p, int have, int budget, int end);
  void chainInsert(int k, int end);

  int level_ = 1;
  pngFlateBitWriter bw_;
  std::vector<uint8_t> win_;
  int pos_ = 0;
  int blockStart_ = 0;
  int pendingLit_ = 0;
  uint32_t absBase_ = kBaseStart;
  uint32_t minValidAbs_ = kBaseStart;
  std::array<uint32_t, 16384> table_{};
  std::vector<uint32_t> table2_;
  std::vector<uint32_t> table4_;
  std::vector<uint32_t> prev_;
  std::vector<pngFlateLZSeq> seqs_;
  std::array<uint32_t, kFlateLitSyms> litFreq_{};
  std::array<uint32_t, kFlateDistSyms> distFreq_{};
  uint32_t miss_ = 0;
  pngFlateHuffScratch huff_;
};

// A new writer, aimed at dst.
std::unique_ptr<pngFlateWriter> newPNGFlateWriter(platform::Writer* dst, int level);
// A writer from the shared pool (or a new one), at the level and aimed at
// dst. Never fails.
std::unique_ptr<pngFlateWriter> acquirePNGFlateWriter(platform::Writer* dst, int level);
// Gives a writer back to the pool; a null writer is ignored.
void releasePNGFlateWriter(std::unique_ptr<pngFlateWriter> w);

// A sink that keeps nothing; safe to share between threads.
platform::Writer& flateDiscardSink();

}  // namespace cardel
