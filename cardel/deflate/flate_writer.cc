#include "cardel/deflate/flate_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>

namespace cardel {

namespace {

// Per finder class: block limit, window size (history, one block, 512
// spare), initial sequence capacity and the base at which absolute
// positions start over.
struct classParams {
  int maxBlock;
  int window;
  int seqCap;
  uint32_t resetLimit;
};
constexpr classParams kClass[3] = {
    {65535, 32768 + 65535 + 512, 16384, 0xD0000},
    {131072, 32768 + 131072 + 512, 24576, 1u << 30},
    {262144, 32768 + 262144 + 512, 32768, 1u << 30},
};

struct fastParams {
  uint32_t missCap;
  uint32_t shortAdd;
  uint32_t shift;
};
constexpr fastParams kFast[3] = {{384, 8, 4}, {256, 6, 4}, {256, 4, 5}};

struct mediumParams {
  uint32_t threshold;
  uint32_t inc;
};
constexpr mediumParams kMedium[2] = {{128, 2}, {64, 1}};

struct chainParams {
  int budget;
  int lazyBudget;
  int nice;
  int insertLimit;
  uint32_t maxDist3;
};
constexpr chainParams kChain[4] = {
    {16, 8, 64, 64, 8192}, {32, 16, 128, 96, 8192}, {64, 32, 192, 128, 16384}, {128, 64, 258, 258, 16384}};

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Length of the common prefix of a and b, at most limit bytes; reads no
// byte past a + limit or b + limit.
inline int matchLength(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = load64(a + n) ^ load64(b + n);
    if (x != 0) return n + (std::countr_zero(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) n++;
  return n;
}

inline uint32_t fastHash(uint32_t v) { return v * 0x1E35A7BDu; }
inline uint32_t hash3Slot(uint32_t v) { return ((v & 0xFFFFFFu) * 0x1E35A7BDu) >> 18; }
inline uint32_t hash4Slot(uint32_t v) { return (v * 0x9E3779B1u) >> 17; }

class discardSink final : public platform::Writer {
 public:
  platform::Error Write(std::span<const uint8_t>) override { return {}; }
};

// Idle writers; a bounded free list, since each writer holds up to a
// megabyte of window and tables.
class flateWriterPool {
 public:
  std::unique_ptr<pngFlateWriter> get() {
    std::lock_guard lk(mu_);
    if (idle_.empty()) return nullptr;
    auto w = std::move(idle_.back());
    idle_.pop_back();
    return w;
  }
  void put(std::unique_ptr<pngFlateWriter> w) {
    std::lock_guard lk(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(w));
  }

 private:
  static constexpr size_t kMaxIdle = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<pngFlateWriter>> idle_;
};

flateWriterPool& writerPool() {
  static flateWriterPool* p = new flateWriterPool;
  return *p;
}

int clampLevel(int level) { return level <= 0 ? 1 : level > 9 ? 9 : level; }

}  // namespace

platform::Writer& flateDiscardSink() {
  static discardSink* s = new discardSink;
  return *s;
}

pngFlateWriter::pngFlateWriter(platform::Writer* dst, int level) {
  level_ = clampLevel(level);
  const classParams& c = kClass[levelClass()];
  win_.assign(static_cast<size_t>(c.window), 0);
  seqs_.reserve(static_cast<size_t>(c.seqCap));
  if (levelClass() == 1) table2_.assign(32768, 0);
  if (levelClass() == 2) {
    table4_.assign(32768, 0);
    prev_.assign(32768, 0);
  }
  absBase_ = kBaseStart;
  minValidAbs_ = kBaseStart;
  bw_.reset(dst);
}

int pngFlateWriter::maxBlockBytes() const { return kClass[levelClass()].maxBlock; }
uint32_t pngFlateWriter::absBaseResetLimit() const { return kClass[levelClass()].resetLimit; }

void pngFlateWriter::clearHashTables() {
  table_.fill(0);
  std::fill(table2_.begin(), table2_.end(), 0);
  std::fill(table4_.begin(), table4_.end(), 0);
  std::fill(prev_.begin(), prev_.end(), 0);
}

void pngFlateWriter::setLevel(int level) {
  level = clampLevel(level);
  const int oldClass = levelClass();
  level_ = level;
  if (levelClass() != oldClass) {
    clearHashTables();
    absBase_ = kBaseStart;
    minValidAbs_ = absAt(pos_);
  }
  const classParams& c = kClass[levelClass()];
  if (win_.size() < static_cast<size_t>(c.window)) win_.resize(static_cast<size_t>(c.window), 0);
  if (levelClass() == 1 && table2_.empty()) table2_.assign(32768, 0);
  if (levelClass() == 2) {
    if (table4_.empty()) table4_.assign(32768, 0);
    if (prev_.empty()) prev_.assign(32768, 0);
  }
}

void pngFlateWriter::reset(platform::Writer* dst) {
  bw_.reset(dst);
  uint32_t base = static_cast<uint32_t>(pos_) + absBase_ + 32769u;
  if (base > absBaseResetLimit() || base < absBase_) {
    clearHashTables();
    base = kBaseStart;
  }
  absBase_ = base;
  minValidAbs_ = base;
  pos_ = 0;
  blockStart_ = 0;
  pendingLit_ = 0;
  seqs_.clear();
  litFreq_.fill(0);
  distFreq_.fill(0);
  miss_ = 0;
}

void pngFlateWriter::maybeSlideWindow() {
  if (pos_ != blockStart_ || pos_ <= kHistory) return;
  const int delta = pos_ - kHistory;
  std::memmove(win_.data(), win_.data() + delta, kHistory);
  pos_ = kHistory;
  blockStart_ = kHistory;
  absBase_ += static_cast<uint32_t>(delta);
  if (absBase_ > absBaseResetLimit()) {
    clearHashTables();
    absBase_ = kBaseStart;
    minValidAbs_ = absAt(pos_);
  }
}

void pngFlateWriter::emitCurrentBlock(bool final) {
  huff_.writeOptimalBlock(
      bw_, seqs_,
      std::span<const uint8_t>(win_.data() + blockStart_, static_cast<size_t>(pos_ - blockStart_)),
      litFreq_.data(), distFreq_.data(), final);
  seqs_.clear();
  pendingLit_ = 0;
  litFreq_.fill(0);
  distFreq_.fill(0);
  blockStart_ = pos_;
}

platform::Error pngFlateWriter::write(std::span<const uint8_t> p, size_t* written) {
  if (written != nullptr) *written = 0;
  if (bw_.err) return bw_.err;
  const int limit = maxBlockBytes();
  const int window = static_cast<int>(win_.size());
  size_t done = 0;
  while (done < p.size()) {
    maybeSlideWindow();
    int room = std::min(window - pos_ - 16, blockStart_ + limit - pos_);
    if (room <= 0 || static_cast<int>(seqs_.size()) >= kMaxSeqs) {
      emitCurrentBlock(false);
      if (bw_.err) {
        if (written != nullptr) *written = done;
        return bw_.err;
      }
      maybeSlideWindow();
      room = std::min(window - pos_ - 16, limit);
    }
    const int k = static_cast<int>(std::min<size_t>(static_cast<size_t>(room), p.size() - done));
    std::memcpy(win_.data() + pos_, p.data() + done, static_cast<size_t>(k));
    const int start = pos_;
    switch (levelClass()) {
      case 0: compressFast(start, start + k); break;
      case 1: compressMedium(start, start + k); break;
      default: compressChain(start, start + k); break;
    }
    done += static_cast<size_t>(k);
    if (pos_ - blockStart_ >= limit || static_cast<int>(seqs_.size()) >= kMaxSeqs) {
      emitCurrentBlock(false);
      if (bw_.err) {
        if (written != nullptr) *written = done;
        return bw_.err;
      }
      maybeSlideWindow();
    }
  }
  if (written != nullptr) *written = done;
  return bw_.err;
}

platform::Error pngFlateWriter::writeZeroUpRow(int64_t n) {
  if (bw_.err) return bw_.err;
  if (n <= 0) {
    static constexpr uint8_t kTwo[1] = {2};
    return write(kTwo);
  }
  const int limit = maxBlockBytes();
  const int window = static_cast<int>(win_.size());
  maybeSlideWindow();
  if (blockStart_ + limit - pos_ < 2 || window - pos_ - 16 < 2 || static_cast<int>(seqs_.size()) >= kMaxSeqs) {
    emitCurrentBlock(false);
    if (bw_.err) return bw_.err;
    maybeSlideWindow();
  }
  win_[static_cast<size_t>(pos_)] = 2;
  win_[static_cast<size_t>(pos_) + 1] = 0;
  litFreq_[2]++;
  litFreq_[0]++;
  pendingLit_ += 2;
  pos_ += 2;
  miss_ = 0;

  int64_t remaining = n - 1;
  while (remaining > 0) {
    maybeSlideWindow();
    int room = std::min(window - pos_ - 16, blockStart_ + limit - pos_);
    if (room <= 0 || static_cast<int>(seqs_.size()) >= kMaxSeqs) {
      emitCurrentBlock(false);
      if (bw_.err) return bw_.err;
      maybeSlideWindow();
      room = std::min(window - pos_ - 16, limit);
    }
    const int k = static_cast<int>(std::min<int64_t>(room, remaining));
    std::memset(win_.data() + pos_, 0, static_cast<size_t>(k));
    // The byte before the chunk is zero (the literal above or earlier
    // zeros), so every run is a distance-1 match.
    int q = k;
    while (q > 258) {
      addMatch(0, 258, 1);
      q -= 258;
    }
    if (q >= 3) {
      addMatch(0, q, 1);
    } else {
      litFreq_[0] += static_cast<uint32_t>(q);
      pendingLit_ += q;
    }
    pos_ += k;
    remaining -= k;
  }
  if (pos_ - blockStart_ >= limit || static_cast<int>(seqs_.size()) >= kMaxSeqs) {
    emitCurrentBlock(false);
    if (bw_.err) return bw_.err;
    maybeSlideWindow();
  }
  return bw_.err;
}

platform::Error pngFlateWriter::flush() {
  if (bw_.err) return bw_.err;
  if (blockStart_ < pos_) {
    emitCurrentBlock(false);
    maybeSlideWindow();
  }
  // An empty stored block: 3 header bits, padding, LEN 0 and NLEN FFFF.
  bw_.writeBits(0, 3);
  bw_.alignByte();
  bw_.writeBits(0xFFFF0000u, 32);
  bw_.flushBuf();
  return bw_.err;
}

platform::Error pngFlateWriter::close() {
  if (bw_.err) return bw_.err;
  if (blockStart_ < pos_) {
    emitCurrentBlock(true);
  } else {
    // An empty final block with the fixed codes: header 1, 01 and the 7-bit
    // end-of-block code.
    bw_.writeBits(3, 3);
    bw_.writeBits(0, 7);
  }
  bw_.alignByte();
  bw_.flushBuf();
  return bw_.err;
}

void pngFlateWriter::compressFast(int start, int end) {
  const fastParams& prm = kFast[level_ - 1];
  uint8_t* const w = win_.data();
  const uint32_t vAbs = validAbs();
  const int vs = validStart();
  int litStart = start;
  int g = start;
  if (end - start >= 8) {
    const uint32_t h = fastHash(load32(w + start));
    table_[h >> 18] = (h << 20) | absAt(start);
    g = start + 1;
  }
  const int last = end - 8;
  while (g <= last) {
    const uint32_t cur = load32(w + g);
    const uint32_t h = fastHash(cur);
    const uint32_t slot = h >> 18;
    const uint32_t e = table_[slot];
    const uint32_t absG = absAt(g);
    table_[slot] = (h << 20) | absG;
    // A different tag leaves high bits set, so the distance test fails
    // without touching the window.
    const uint32_t cand = e ^ (h << 20);
    const uint32_t d = absG - cand;
    if (d - 1 < 32768u && cand >= vAbs && load32(w + g - d) == cur && (d < 257 || w[g - d + 4] == w[g + 4])) {
      const int dist = static_cast<int>(d);
      int m = g;
      while (m > litStart && m - dist - 1 >= vs && w[m - 1] == w[m - dist - 1]) m--;
      countLiterals(litStart, m);
      const int len = matchLength(w + m, w + m - dist, std::min(258, end - m));
      addMatch(m - litStart, len, dist);
      if (len > 6) {
        miss_ = 0;
      } else if (miss_ < prm.missCap) {
        miss_ += prm.shortAdd;
      }
      g = m + len;
      litStart = g;
    } else {
      const uint32_t step = (miss_ >> prm.shift) + 1;
      g += static_cast<int>(step);
      if (miss_ < prm.missCap) miss_ += step;
    }
  }
  countLiterals(litStart, end);
  pendingLit_ += end - litStart;
  pos_ = end;
}

void pngFlateWriter::compressMedium(int start, int end) {
  const mediumParams& prm = kMedium[level_ - 4];
  uint8_t* const w = win_.data();
  uint32_t* const t2 = table2_.data();
  const uint32_t vAbs = validAbs();
  const int vs = validStart();
  const int last = end - 8;
  auto insert = [&](int k) {
    uint32_t* b = t2 + 2 * (fastHash(load32(w + k)) >> 18);
    b[1] = b[0];
    b[0] = absAt(k);
  };
  int litStart = start;
  int e = start;
  while (e <= last) {
    const uint32_t cur = load32(w + e);
    const int lim = std::min(258, end - e);
    int len = 0;
    int dist = 0;
    if (cur == 0 && e - 1 >= vs && e >= 1 && w[e - 1] == 0) {
      len = matchLength(w + e, w + e - 1, lim);
      dist = 1;
    } else {
      uint32_t* b = t2 + 2 * (fastHash(cur) >> 18);
      const uint32_t c0 = b[0];
      const uint32_t c1 = b[1];
      const uint32_t absE = absAt(e);
      b[1] = c0;
      b[0] = absE;
      auto measure = [&](uint32_t c) -> int {
        const uint32_t d = absE - c;
        if (c < vAbs || d - 1 >= 32768u) return 0;
        const uint8_t* q = w + e - d;
        if (load32(q) != cur) return 0;
        if (d > 256 && q[4] != w[e + 4]) return 0;
        return matchLength(w + e, q, lim);
      };
      const int l0 = measure(c0);
      if (l0 >= 12 || l0 == lim) {
        len = l0;
        dist = static_cast<int>(absE - c0);
      } else {
        const int l1 = measure(c1);
        if (l1 > l0) {
          len = l1;
          dist = static_cast<int>(absE - c1);
        } else if (l0 > 0) {
          len = l0;
          dist = static_cast<int>(absE - c0);
        }
      }
    }
    if (len == 0) {
      const uint32_t step = miss_ / 32 + 1;
      if (miss_ < prm.threshold) miss_ += step;
      e += static_cast<int>(step);
      continue;
    }
    int m = e;
    if (dist > 1) {
      while (m > litStart && m - dist - 1 >= vs && len < 258 && w[m - 1] == w[m - dist - 1]) {
        m--;
        len++;
      }
    }
    countLiterals(litStart, m);
    addMatch(m - litStart, len, dist);
    const int mend = m + len;
    if (len > 6) {
      if (dist == 1) {
        if (mend - 1 <= last) insert(mend - 1);
      } else if (level_ == 5 && len >= 8) {
        const int a = m + 1;
        if (a <= last) insert(a);
        const int b = mend - 2;
        if (b > a && b <= last) insert(b);
      }
      miss_ = 0;
    } else if (miss_ < prm.threshold) {
      miss_ += prm.inc;
    }
    e = mend;
    litStart = mend;
  }
  countLiterals(litStart, end);
  pendingLit_ += end - litStart;
  pos_ = end;
}

void pngFlateWriter::chainInsert(int k, int end) {
  const uint8_t* w = win_.data();
  const uint32_t v = load32(w + k);
  const uint32_t a = absAt(k);
  table_[hash3Slot(v)] = a;
  if (k + 4 <= end) {
    uint32_t& head = table4_[hash4Slot(v)];
    prev_[a & 32767u] = head;
    head = a;
  }
}

pngFlateWriter::chainMatch pngFlateWriter::chainSearch(int p, int have, int budget, int end) {
  const chainParams& prm = kChain[level_ - 6];
  const uint8_t* w = win_.data();
  const uint32_t vAbs = validAbs();
  const uint32_t absP = absAt(p);
  const uint32_t v = load32(w + p);
  uint32_t& slot3 = table_[hash3Slot(v)];
  const uint32_t c3 = slot3;
  slot3 = absP;
  uint32_t cand = 0;
  const bool chain = p + 4 <= end;
  if (chain) {
    uint32_t& head = table4_[hash4Slot(v)];
    cand = head;
    prev_[absP & 32767u] = head;
    head = absP;
  }
  const int limit = std::min(end - p, 258);
  chainMatch best;
  if (have >= limit) return best;
  int bestLen = have;
  if (have <= 2 && c3 >= vAbs && c3 < absP && absP - c3 <= prm.maxDist3) {
    const int d = static_cast<int>(absP - c3);
    const uint8_t* q = w + p - d;
    if (q[0] == w[p] && q[1] == w[p + 1] && q[2] == w[p + 2]) {
      const int len = matchLength(w + p, q, limit);
      best = {len, d};
      bestLen = len;
      if (len >= prm.nice || len >= limit) return best;
    }
  }
  if (!chain) return best;
  if (bestLen >= 16 && budget > 4) budget /= 2;
  while (budget > 0 && cand >= vAbs && cand < absP) {
    const uint32_t d = absP - cand;
    if (d > 32768u) break;
    const uint8_t* q = w + p - d;
    if (q[bestLen] == w[p + bestLen] && load32(q) == v) {
      const int len = 4 + matchLength(w + p + 4, q + 4, limit - 4);
      if (len > bestLen || (len == bestLen && best.dist != 0 && static_cast<int>(d) < best.dist)) {
        best = {len, static_cast<int>(d)};
        bestLen = len;
        if (len >= prm.nice || len >= limit) break;
      }
    }
    const uint32_t next = prev_[cand & 32767u];
    if (next >= cand) break;
    cand = next;
    budget--;
  }
  return best;
}

void pngFlateWriter::compressChain(int start, int end) {
  const chainParams& prm = kChain[level_ - 6];
  int litStart = start;
  int a = start;
  while (a <= end - 3) {
    const chainMatch f = chainSearch(a, 2, prm.budget, end);
    if (f.dist == 0) {
      a++;
      continue;
    }
    int m = a;
    int len = f.len;
    int dist = f.dist;
    int skip = 1;
    if (len < prm.nice && a + 1 <= end - 3) {
      const chainMatch g = chainSearch(a + 1, len, prm.lazyBudget, end);
      if (g.dist != 0 && (g.len > len + 1 || (g.len == len + 1 && (g.dist < dist || len == 3)))) {
        m = a + 1;
        len = g.len;
        dist = g.dist;
      } else {
        skip = 2;  // a and a + 1 are in the tables already
      }
    }
    countLiterals(litStart, m);
    addMatch(m - litStart, len, dist);
    const int mend = m + len;
    const int from = len > prm.insertLimit ? std::max(mend - 3, m + skip) : m + skip;
    const int to = std::min(mend, end - 2);  // positions up to end - 3
    for (int k = from; k < to; k++) chainInsert(k, end);
    a = mend;
    litStart = mend;
  }
  countLiterals(litStart, end);
  pendingLit_ += end - litStart;
  pos_ = end;
}

std::unique_ptr<pngFlateWriter> newPNGFlateWriter(platform::Writer* dst, int level) {
  return std::make_unique<pngFlateWriter>(dst, level);
}

std::unique_ptr<pngFlateWriter> acquirePNGFlateWriter(platform::Writer* dst, int level) {
  auto w = writerPool().get();
  if (!w) return newPNGFlateWriter(dst, level);
  w->setLevel(level);
  w->reset(dst);
  return w;
}

void releasePNGFlateWriter(std::unique_ptr<pngFlateWriter> w) {
  if (!w) return;
  w->reset(&flateDiscardSink());
  writerPool().put(std::move(w));
}

}  // namespace cardel
